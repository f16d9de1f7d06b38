// What a host reads back from its contacts after a step, built through the public headers and
// checked against statics under every solver, at 1/60 to 1/240 s, for bodies of 0.1 to 10 kg and
// 0.1 to 10 m: each interface of a stack carries the weight above it, a box sticking on a slope
// is held by m g cos a along the normal and m g sin a along the slope, a host's push reads in the
// step it acts, and a sliding box's friction reads mu N. The readings are forces in N, the same
// at every step: a reading that scaled with h would be an impulse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace host_reads_contacts {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

// kPile: the iterative solver on the README's pile settings (warm started, 50 sweeps, contacts
// compliant by the bodies' mass).
enum class Solver { kDirect, kHybrid, kIterative, kPile };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kPile};
const double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};

std::string name(Solver s, double h) {
  const char* names[] = {"direct", "hybrid", "iterative", "iterative, pile settings"};
  return std::string(names[static_cast<int>(s)]) + ", step 1/" + std::to_string(std::lround(1.0 / h));
}

// Relative error the solver's readings keep at rest: the sweeps stop short of the exact answer,
// and compliant contacts are still settling by a few parts in 10^4 after half a second.
double tolerance(Solver s) {
  switch (s) {
    case Solver::kIterative: return 1e-4;
    case Solver::kPile: return 5e-4;
    default: return 1e-5;
  }
}

Ky::KyMaterial* material(Solver s, double m, double mu) {
  auto* mat = new Ky::KyMaterial();
  mat->setName("hostReads");
  mat->setRestitution(0.0);
  mat->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  mat->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  if (s == Solver::kPile) {
    const double compliance = 3e-5 / m;
    mat->setCompliance(compliance);
    mat->setDamping(0.03 / compliance);
  }
  return mat;
}

Ky::KyUniverse* start(Solver s, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s == Solver::kIterative || s == Solver::kPile) p->setConstraintSolverByName("itr_constraint_solver");
  if (s == Solver::kPile) {
    p->enableWarmStarting(true);
    p->setConstraintIterativeSolverMaxIteration(50);
  }
  return u;
}

// A cube of mass m and side a centred at c.
Ky::KyPart* cube(Ky::KyUniverse* u, double m, double a, const Vec& c, Ky::KyMaterial* mat) {
  auto* part = new Ky::KyPart(m);
  const double i = m * a * a / 6.0;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(m, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(a, a, a), mat));
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  u->addPart(part);
  return part;
}

void run(double seconds, double h) {
  for (int i = 0; i < static_cast<int>(std::lround(seconds / h)); ++i) Ky::KyFrame::instance()->step();
}

// The contacts between parts a and b (a static part reads as itself), as a's side reads them.
struct Interface {
  Vec onA{0, 0, 0}, onB{0, 0, 0};  // summed getForce of a's slot and of b's slot
  Vec torqueOnA{0, 0, 0};          // summed getTorque of a's slot
  double alongNormal = 0;          // the force on a along the normal pointing at a
  double estimate = 0;             // summed getContactNormalForce
  int count = 0;
};

Interface between(Ky::KyUniverse* u, Ky::KyPart* a, Ky::KyPart* b) {
  Interface r;
  for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
    Ky::KyPart *first, *second;
    c->getPartPair(first, second);
    const int slot = first == a && second == b ? 0 : (first == b && second == a ? 1 : -1);
    if (slot < 0) continue;
    double x, y, z, nx, ny, nz;
    c->getForce(slot, x, y, z);
    const Vec f(x, y, z);
    r.onA = r.onA + f;
    c->getForce(1 - slot, x, y, z);
    r.onB = r.onB + Vec(x, y, z);
    c->getTorque(slot, x, y, z);
    r.torqueOnA = r.torqueOnA + Vec(x, y, z);
    c->getNormal(nx, ny, nz);  // from the second side towards the first
    r.alongNormal += (slot == 0 ? 1.0 : -1.0) * f.dot(Vec(nx, ny, nz));
    r.estimate += c->getContactNormalForce();
    ++r.count;
  }
  return r;
}

struct Body {
  double m, a;
};
const Body kBodies[] = {{0.1, 0.1}, {0.1, 10.0}, {1.0, 1.0}, {10.0, 0.1}, {10.0, 10.0}};

// Three cubes of m, 2m and m/2 from the bottom: the ground carries 3.5 m g, the next interface
// 2.5 m g, the top one m g / 2, each straight up on the upper cube and straight down on the lower,
// with no torque about the upper cube's centre.
TEST(HostReadsContactForces, EachInterfaceOfAStackCarriesTheWeightAboveItUnderEverySolver) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const Body& b : kBodies) {
        SCOPED_TRACE(name(s, h) + ", m " + std::to_string(b.m) + " kg, side " + std::to_string(b.a) + " m");
        Ky::KyUniverse* u = start(s, h);
        Ky::KyPart* ground = KyTest::addGround(u, material(s, b.m, 0.5));
        const double masses[3] = {b.m, 2.0 * b.m, 0.5 * b.m};
        Ky::KyPart* cubes[3];
        for (int k = 0; k < 3; ++k) cubes[k] = cube(u, masses[k], b.a, Vec(0, 0, (k + 0.5) * b.a), material(s, b.m, 0.5));
        run(0.5, h);
        double above = 3.5 * b.m * kG;
        for (int k = 0; k < 3; ++k) {
          const Interface r = between(u, cubes[k], k == 0 ? ground : cubes[k - 1]);
          EXPECT_EQ(r.count, 4) << "interface " << k;
          EXPECT_NEAR(r.onA.z / above, 1.0, tolerance(s)) << "interface " << k;
          EXPECT_NEAR(r.alongNormal / above, 1.0, tolerance(s)) << "interface " << k;
          EXPECT_NEAR(r.estimate / above, 1.0, tolerance(s)) << "interface " << k;
          EXPECT_LT(std::hypot(r.onA.x, r.onA.y) / above, 10 * tolerance(s)) << "interface " << k;
          EXPECT_LT(r.torqueOnA.norm() / (above * b.a), 10 * tolerance(s)) << "interface " << k;
          // The ground is static: its side reads nothing. Between cubes, action and reaction.
          EXPECT_LT((r.onA + r.onB).norm() / above, k == 0 ? 1.0 + tolerance(s) : 1e-12) << "interface " << k;
          above -= masses[k] * kG;
        }
        Ky::KyFrame::release();
      }
    }
  }
}

// A cube sticking on a 20 degree slope at friction 0.8: the contacts hold it by m g straight up,
// m g cos a of it along the slope's normal and m g sin a up the slope.
TEST(HostReadsContactForces, ABoxStickingOnASlopeIsHeldByMgCosAlongTheNormalAndMgSinAlongTheSlope) {
  const KyTest::Slope slope{20.0 * M_PI / 180.0, -50.0, 50.0, 50.0};
  const double cosA = std::cos(slope.theta), sinA = std::sin(slope.theta);
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const Body& b : kBodies) {
        SCOPED_TRACE(name(s, h) + ", m " + std::to_string(b.m) + " kg, side " + std::to_string(b.a) + " m");
        Ky::KyUniverse* u = start(s, h);
        Ky::KyPart* ground = KyTest::addOnSlope(u, slope, new Ky::KyPlane(), material(s, b.m, 0.8), Vec(0, 0, 0));
        const Vec at = slope.n() * (0.5 * b.a);
        Ky::KyPart* box = cube(u, b.m, b.a, at, material(s, b.m, 0.8));
        double q[4];
        slope.quaternion(q);
        box->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
        box->setPosition(at.x, at.y, at.z);
        run(0.5, h);
        const double w = b.m * kG, tol = 2 * tolerance(s);
        const Interface r = between(u, box, ground);
        EXPECT_NEAR(r.onA.x / w, 0.0, tol);
        EXPECT_NEAR(r.onA.z / w, 1.0, tol);
        EXPECT_NEAR(r.alongNormal / (w * cosA), 1.0, tol);
        EXPECT_NEAR(-r.onA.dot(slope.s()) / (w * sinA), 1.0, tol);
        EXPECT_NEAR(r.estimate / (w * cosA), 1.0, tol);
        EXPECT_LT((box->getPosition() - at).norm(), 1e-3 * b.a) << "it sticks";
        Ky::KyFrame::release();
      }
    }
  }
}

// On a cube at rest, a host's push down of 2 m g reads 3 m g in the step it acts, and m g again in
// the next. getContactNormalForce is the estimate the next solve's friction bounds start from: it
// reads the step before's force, 3 m g one step late. A sideways push of 0.3 m g on the top face,
// within the friction, reads back as -0.3 m g, its torque about the centre as the opposite, and
// the cube stays. The pile settings' compliant contacts
// answer a push over their relaxation time, not within the step, so they are left out here.
TEST(HostReadsContactForces, AHostsPushReadsInTheStepItActs) {
  for (const Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative}) {
    for (const double h : kSteps) {
      for (const Body& b : kBodies) {
        SCOPED_TRACE(name(s, h) + ", m " + std::to_string(b.m) + " kg, side " + std::to_string(b.a) + " m");
        Ky::KyUniverse* u = start(s, h);
        Ky::KyPart* ground = KyTest::addGround(u, material(s, b.m, 0.5));
        Ky::KyPart* box = cube(u, b.m, b.a, Vec(0, 0, 0.5 * b.a), material(s, b.m, 0.5));
        run(0.25, h);
        const double w = b.m * kG, tol = s == Solver::kIterative ? 1e-3 : 1e-4;
        box->addForce(Vec(0, 0, -2.0 * w));
        Ky::KyFrame::instance()->step();
        Interface r = between(u, box, ground);
        EXPECT_NEAR(r.onA.z / w, 3.0, tol);
        EXPECT_NEAR(r.estimate / w, 1.0, tol);
        Ky::KyFrame::instance()->step();
        r = between(u, box, ground);
        EXPECT_NEAR(r.onA.z / w, 1.0, tol);
        EXPECT_NEAR(r.estimate / w, 3.0, tol);
        run(0.25, h);
        box->addForceAtRelativePosition(Vec(0.3 * w, 0, 0), Vec(0, 0, 0.5 * b.a));
        Ky::KyFrame::instance()->step();
        r = between(u, box, ground);
        EXPECT_NEAR(r.onA.x / w, -0.3, tol);
        EXPECT_NEAR(r.onA.z / w, 1.0, tol);
        // About the cube's centre the contacts answer the push's torque, 0.15 m g a.
        EXPECT_NEAR(r.torqueOnA.y / (w * b.a), -0.15, tol);
        EXPECT_LT(std::fabs(box->getLinearVelocity().x), 1e-3);
        Ky::KyFrame::release();
      }
    }
  }
}

// A cube sliding at 3 m/s on friction 0.5 reads mu m g against its motion, m g up, under every
// solver, whatever the step.
TEST(HostReadsContactForces, ASlidingBoxsFrictionReadsMuTimesItsWeight) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const Body& b : kBodies) {
        SCOPED_TRACE(name(s, h) + ", m " + std::to_string(b.m) + " kg, side " + std::to_string(b.a) + " m");
        Ky::KyUniverse* u = start(s, h);
        Ky::KyPart* ground = KyTest::addGround(u, material(s, b.m, 0.5));
        Ky::KyPart* box = cube(u, b.m, b.a, Vec(0, 0, 0.5 * b.a), material(s, b.m, 0.5));
        Ky::KyFrame::instance()->step();
        box->setLinearVelocity(Vec(3.0, 0, 0));
        run(0.2, h);
        const double w = b.m * kG;
        const Interface r = between(u, box, ground);
        EXPECT_NEAR(box->getLinearVelocity().x, 3.0 - 0.5 * kG * 0.2, 1e-3);
        EXPECT_NEAR(-r.onA.x / (0.5 * w), 1.0, 1e-4);
        EXPECT_NEAR(r.onA.z / w, 1.0, 1e-4);
        Ky::KyFrame::release();
      }
    }
  }
}

}  // namespace host_reads_contacts
