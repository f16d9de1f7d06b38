// The iterative solver's forces stay within their rows' bounds, also warm started, where a step's
// forces may be scaled back towards no force: boxes that hold a force above 0, below 0 or at a
// given value are not left.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "test_solver_fixture.h"

using namespace SolverTest;

namespace {

// Joints of 1 to 6 rows on one or two of the bodies, random Jacobians and target velocities, boxes
// of every kind, some without 0.
void addRandomJoints(Partition& part, int bodies, int constraints, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> pickBody(0, bodies - 1), rowCount(1, 6), kind(0, 5);
  for (int k = 0; k < constraints; ++k) {
    const int a = pickBody(rng), b = pickBody(rng);
    std::vector<Row> rows(rowCount(rng));
    for (Row& r : rows) {
      r = Row{};
      for (auto& slot : r.jacobian) {
        for (double& e : slot) e = 2.0 * u(rng) - 1.0;
      }
      r.epsilon = 1e-4 * (0.1 + u(rng));
      r.velocityTerm = 4.0 * u(rng) - 2.0;
      switch (kind(rng)) {
        case 0: r.lower = -u(rng), r.upper = u(rng); break;
        case 1: r.lower = 0.2, r.upper = 0.2 + u(rng); break;            // above 0
        case 2: r.lower = -0.2 - u(rng), r.upper = -0.2; break;          // below 0
        case 3: r.lower = r.upper = u(rng) - 0.5; break;                 // a given force
        case 4: r.lower = 0.1 + u(rng), r.upper = kNoUpper; break;       // at least a force
        default: r.lower = kNoLower, r.upper = kNoUpper; break;
      }
    }
    if (b != a) {
      part.add(kJointType, {a, b}, rows);
    } else {
      part.add(kJointType, {a}, rows);
    }
  }
}

}  // namespace

TEST(IterativeBounds, WarmStartedForcesStayInTheirBoxes) {
  std::mt19937 seeds(5);
  int outside = 0, rows = 0;
  for (const double mass : {0.2, 2.0, 20.0}) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const int bodies : {1, 2, 5}) {
        for (const int constraints : {1, 3, 8}) {
          for (int trial = 0; trial < 8; ++trial) {
            const std::string what = "mass " + std::to_string(mass) + " h " + std::to_string(h) + " bodies " +
                                     std::to_string(bodies) + " constraints " + std::to_string(constraints) +
                                     " trial " + std::to_string(trial);
            Partition part(bodies, constraints, 6 * constraints + 16, mass);
            std::mt19937 rng(seeds());
            addRandomJoints(part, bodies, constraints, rng);
            part.p.timeStep = h;
            part.p.lcp.warmStarting = 1;
            // The second step starts from the first one's forces.
            part.step(1);
            part.step(1, 1, false);
            const ZandsConstraints* c = part.c;
            for (int i = 0; i < c->rowCount; ++i, ++rows) {
              const double x = c->lambda[i], lo = c->lower[i], hi = c->upper[i];
              const bool in = x >= lo - 1e-9 * (1.0 + std::fabs(lo)) && x <= hi + 1e-9 * (1.0 + std::fabs(hi));
              if (!in) ++outside;
              EXPECT_TRUE(in) << what << " row " << i << ": " << x << " outside [" << lo << ", " << hi << "]";
            }
            part.set()->stepper.cleanup();
          }
        }
      }
    }
  }
  EXPECT_EQ(outside, 0) << "of " << rows << " rows";
}

// A host's constant-force motor: a hinge or slider motor whose least and greatest force are one
// value F holds its coordinate at rest with desired speed 0, so it is the only push on a free part:
// the part speeds up at F / m (or F / I), warm started or not, on every solver.
namespace {

double motorSpeedAfter(const char* solver, bool warm, bool hinge, double mass, double h, double force, int steps) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, 0.0, 0.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  p->setConstraintSolverByName(solver);
  p->enableWarmStarting(warm);
  auto* part = new Ky::KyPart(mass);
  const double tensor[3][3] = {{mass, 0, 0}, {0, mass, 0}, {0, 0, mass}};
  part->setMassAndInertia(mass, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  universe->addPart(part);
  const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  Ky::KyConstraint* joint = hinge ? static_cast<Ky::KyConstraint*>(new Ky::KyHinge(part, nullptr, origin, z))
                                  : static_cast<Ky::KyConstraint*>(new Ky::KyPrismatic(part, nullptr, origin, x));
  const int k = hinge ? Ky::KyHinge::kAngularCoordinate : Ky::KyPrismatic::kLinearCoordinate;
  universe->addConstraint(joint);
  EXPECT_TRUE(joint->setControl(k, Ky::KyConstraint::kControlMotorized));
  joint->setMotorParameters(k, 0.0, force, 0.0);
  joint->setMotorMinimumAndMaximumForce(k, force, force);
  for (int n = 0; n < steps; ++n) Ky::KyFrame::instance()->step();
  const double speed = joint->recalculateCoordinateVelocity(k);
  delete joint;
  Ky::KyFrame::release();
  return speed;
}

}  // namespace

TEST(IterativeBounds, AConstantForceMotorSpeedsItsPartUpAtForceOverMass) {
  for (const char* solver : {"itr_constraint_solver", "std_constraint_solver", "HybridDirectIterativeConstraintSolver"}) {
    for (const bool warm : {false, true}) {
      for (const bool hinge : {true, false}) {
        for (const double mass : {0.1, 1.0, 10.0}) {
          for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
            const double force = 2.0;
            const int steps = 12;
            const double expected = steps * h * force / mass;
            const double speed = motorSpeedAfter(solver, warm, hinge, mass, h, force, steps);
            EXPECT_NEAR(speed, expected, 1e-3 * expected)
                << solver << (warm ? " warm" : " cold") << (hinge ? " hinge" : " slider") << " mass " << mass
                << " h " << h;
          }
        }
      }
    }
  }
}
