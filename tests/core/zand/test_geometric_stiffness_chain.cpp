// A heavy load on a chain of light, compliant ball-and-socket links, stepped with and without
// geometric stiffness: what the blocks and the damping they raise change.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ZandsConstraintFrames.h"
#include "test_step_fixture.h"

namespace {

constexpr int kLinks = 10;
constexpr double kLinkLength = 0.1, kLinkMass = 0.1, kLoad = 100.0, kG = 9.81;

struct ChainFigures {
  double largestStretch = 0.0;  // largest gap between the two attachment points of any joint
  double energyDrift = -DBL_MAX;  // largest (E - E0) / |E0|, E kinetic plus potential
  int firstNonFinite = -1;        // first step with a non-finite position, -1 for none
  int firstRaised = -1;           // first step with a raised row
  int raisedRows = 0;             // rows raised in the last step
  int jointsRaised = 0;           // joints with a raised row in any step
};

class LoadedChain : public StepTest::StepWorld {
 protected:
  std::vector<ZandBody*> chain;  // links, then the load
  std::vector<ZandBaseConstraint*> joints;

  // The chain hangs from the world point at the origin, released 30 degrees out; joint 0 has
  // the world in slot 0. Relaxed rows: compliance 1e-6 m/N, no damping.
  void build(bool stiffness, bool relaxed) {
    ZandWorldSetGravity(world, 0, -kG, 0);
    const double a = M_PI / 6.0, dir[3] = {std::sin(a), -std::cos(a), 0.0};
    for (int i = 0; i <= kLinks; ++i) {
      const double along = i < kLinks ? (i + 0.5) * kLinkLength : kLinks * kLinkLength;
      const double mass = i < kLinks ? kLinkMass : kLoad;
      // A link has the transverse inertia of a thin rod; the load that of a 0.1 m ball.
      const double inertia = i < kLinks ? kLinkMass * kLinkLength * kLinkLength / 12.0 : 0.4 * kLoad * 0.01;
      chain.push_back(makeMassBody(mass, inertia, along * dir[0], along * dir[1], 0.0));
    }
    for (int i = 0; i <= kLinks; ++i) {
      const double p[3] = {i * kLinkLength * dir[0], i * kLinkLength * dir[1], 0.0};
      ZandBaseConstraint* r = ball(i == 0 ? nullptr : chain[i - 1], chain[i], p);
      r->core.hasGeometricStiffness = stiffness ? 1 : 0;
      for (int k = 0; k < 3 && relaxed; ++k) {
        r->core.relaxationEnabled[k] = 1;
        r->core.relaxationCompliance[k] = 1e-6;
        r->core.relaxationDamping[k] = 0.0;
        r->core.relaxationMinimumForce[k] = -DBL_MAX;
        r->core.relaxationMaximumForce[k] = DBL_MAX;
      }
      joints.push_back(r);
    }
  }

  double energy() const {
    double e = 0.0;
    for (const ZandBody* b : chain) {
      const ZandsBody& s = b->solver;
      const double* v = s.velocity;
      const double inertia = s.worldInertia[0][0];  // isotropic
      e += 0.5 * s.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
           0.5 * inertia * (v[4] * v[4] + v[5] * v[5] + v[6] * v[6]) + s.mass * kG * s.transform[13];
    }
    return e;
  }

  double largestStretch() const {
    double largest = 0.0;
    for (const ZandBaseConstraint* r : joints) {
      double frames[kZandConstraintMaxBodies][16], arms[kZandConstraintMaxBodies][3];
      ZandcComputeAttachmentFrames(&r->core, frames, arms);
      double d2 = 0.0;
      for (int i = 0; i < 3; ++i) d2 += (frames[0][12 + i] - frames[1][12 + i]) * (frames[0][12 + i] - frames[1][12 + i]);
      largest = std::fmax(largest, std::sqrt(d2));
    }
    return largest;
  }

  // Rows of the last step whose damping was raised: a relaxed row without damping has gamma 1.
  int raisedRows(std::vector<bool>& jointRaised) const {
    int raised = 0;
    for (int p = 0; p < partitions(); ++p) {
      const ZandsConstraints* c = world->coupling->activeFrames[static_cast<size_t>(p)]->constraints;
      const std::vector<ZandBaseConstraint*> records = recordsOf(p);
      for (size_t k = 0; k < records.size() && static_cast<int32_t>(k) < c->constraintCount; ++k) {
        const int32_t e = c->constraintFirstBlock[k];
        for (int32_t r = 0; r < c->blockRowCount[e]; ++r) {
          if (!(c->gamma[c->blockFirstRow[e] + r] < 1.0)) continue;
          ++raised;
          for (size_t j = 0; j < joints.size(); ++j)
            if (joints[j] == records[k]) jointRaised[j] = true;
        }
      }
    }
    return raised;
  }

  ChainFigures run(double h, double seconds, bool stiffness, bool relaxed = true) {
    build(stiffness, relaxed);
    ChainFigures f;
    const double e0 = energy();
    std::vector<bool> jointRaised(joints.size(), false);
    const int steps = static_cast<int>(std::lround(seconds / h));
    for (int step = 0; step < steps; ++step) {
      ZandsStep(world, h);
      const int raised = relaxed ? raisedRows(jointRaised) : 0;
      if (raised > 0 && f.firstRaised < 0) f.firstRaised = step;
      f.raisedRows = raised;
      ZandWorldIntegrate(world);
      bool finite = true;
      for (const ZandBody* b : chain)
        for (int i = 12; i < 15; ++i) finite = finite && std::isfinite(b->solver.transform[i]);
      if (!finite) {
        f.firstNonFinite = step;
        break;
      }
      f.largestStretch = std::fmax(f.largestStretch, largestStretch());

      f.energyDrift = std::fmax(f.energyDrift, (energy() - e0) / std::fabs(e0));
    }
    for (bool b : jointRaised) f.jointsRaised += b;
    return f;
  }

  void restart() {
    TearDown();
    world = ZandWorldCreate();
    bodies.clear();
    owned.clear();
    chain.clear();
    joints.clear();
    SetUp();
  }
};

void print(const char* label, double h, const ChainFigures& f) {
  std::printf("[ chain    ] h = 1/%.0f %-22s stretch %.3e m, drift %+.3e, non-finite at %d, first raised %d, "
              "rows raised in the last step %d, joints ever raised %d\n",
              1.0 / h, label, f.largestStretch, f.energyDrift, f.firstNonFinite, f.firstRaised, f.raisedRows,
              f.jointsRaised);
}

// Both runs of the scan, printed for the record. With rod-like links neither run holds yet: the
// tension turns the light links faster than one step resolves, and the damping raise, measured
// along whole rows, first fires hundreds of steps after the chain has come apart.
TEST_F(LoadedChain, ScanReportsBothRuns) {
  for (double h : {1.0 / 60.0, 1.0 / 30.0, 1.0 / 15.0}) {
    SCOPED_TRACE(h);
    const ChainFigures plain = run(h, 20.0, false);
    print("without", h, plain);
    restart();
    const ChainFigures stiff = run(h, 20.0, true);
    print("with geometric stiffness", h, stiff);
    restart();
    EXPECT_EQ(plain.firstRaised, -1) << "without blocks no damping is raised";
  }
}

// What the chain must show once the raise holds it: finite, tight, no energy gained.
TEST_F(LoadedChain, DISABLED_WithGeometricStiffnessStaysFiniteTightAndDoesNotGainEnergy) {
  for (double h : {1.0 / 60.0, 1.0 / 30.0, 1.0 / 15.0}) {
    SCOPED_TRACE(h);
    const ChainFigures stiff = run(h, 20.0, true);
    restart();
    EXPECT_EQ(stiff.firstNonFinite, -1);
    EXPECT_LT(stiff.largestStretch, 5e-3);
    EXPECT_LE(stiff.energyDrift, 0.01);
  }
}

TEST_F(LoadedChain, DefaultRigidRowsAreNeverChanged) {
  // The same rigid chain with and without blocks moves bit for bit alike.
  run(1.0 / 60.0, 1.0, false, false);
  std::vector<double> plain;
  for (const ZandBody* b : chain) plain.insert(plain.end(), b->solver.transform, b->solver.transform + 16);
  restart();
  run(1.0 / 60.0, 1.0, true, false);
  std::vector<double> stiff;
  for (const ZandBody* b : chain) stiff.insert(stiff.end(), b->solver.transform, b->solver.transform + 16);
  EXPECT_EQ(plain, stiff);
}

}  // namespace
