// A capsule lying on a box that stands on the floor, past the box's edge: one end beyond an edge
// and its centre over the box, or across a narrow box with both ends beyond. Resting, it sits a
// hair above the face or in it from step to step; across the gap its end sphere beyond the edge
// reaches nothing, and the segment over the edge had no contact there: held by the other end
// alone (or by nothing), it dropped onto the edge and bounced on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace capsule_over_a_box_edge {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

enum class Solver { kDirect, kHybrid, kIterative, kIterativeDefaults };
const char* name(Solver s) {
  const char* names[] = {"direct", "hybrid", "iterative", "iterative on its defaults"};
  return names[static_cast<int>(s)];
}

Ky::KyUniverse* start(Solver solver, double h, double weight) {
  const KyTest::HostSolver host = solver == Solver::kHybrid      ? KyTest::HostSolver::kHybrid
                                  : solver == Solver::kIterative ? KyTest::HostSolver::kIterative
                                                                 : KyTest::HostSolver::kDirect;
  Ky::KyUniverse* u = KyTest::startHostUniverse(host, h, weight, kG);
  if (solver == Solver::kIterativeDefaults)
    u->getSolverParameters(0)->setConstraintSolverByName("itr_constraint_solver");
  u->setAutoSleep(false);
  return u;
}

Ky::KyPart* addPart(Ky::KyUniverse* u, Ky::KyGeometry* shape, double mass) {
  return KyTest::addCoulombPart(u, shape, mass, "part", 0.5);
}

// The box, 1.2 x 1.2 x 0.3 m, on a static floor, its top at z = 0; the capsule (straight part
// 4 r + 0.4 m) along x on the top. One end over: its centre 0.1 m inside the box's +x edge and
// that end's sphere a radius and more beyond it. Across: centred, on a box as long as the straight
// part less 2 r.
TEST(CapsuleOverABoxEdge, RestsOnTheEdgeAndTheFace) {
  for (const bool across : {false, true})
    for (const Solver solver : {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativeDefaults})
      for (const double h : KyTest::kHostSteps)
        for (const double mass : {0.1, 1.0, 10.0})
          for (const double r : {0.05, 0.25}) {
            const double straight = 4.0 * r + 0.4;
            const double boxLength = across ? straight - 2.0 * r : 1.2;
            SCOPED_TRACE(testing::Message() << (across ? "across" : "one end over") << ", " << name(solver)
                                            << ", 1/" << std::lround(1.0 / h) << " s, " << mass << " kg, r " << r);
            Ky::KyUniverse* u = start(solver, h, 2.0 * mass * kG);
            auto* floor = new Ky::KyPart(1.0);
            floor->addCollisionGeometry(
                new Ky::KyCollisionGeometry(new Ky::KyBox(4, 4, 1), KyTest::coulombMaterial("floor", 0.5)));
            floor->setControl(Ky::KyPart::kStatic);
            floor->setPosition(0.0, 0.0, -0.8);
            u->addPart(floor);
            Ky::KyPart* box = addPart(u, new Ky::KyBox(boxLength, 1.2, 0.3), mass);
            box->setPosition(0.0, 0.0, -0.15);
            Ky::KyPart* capsule = addPart(u, new Ky::KyCapsule(r, straight), mass);
            const double c = std::sqrt(0.5);
            capsule->setOrientationQuaternion(c, 0.0, c, 0.0);
            const double x = across ? 0.0 : 0.5 * boxLength - 0.1;
            capsule->setPosition(x, 0.0, r);
            for (int i = 0; i < static_cast<int>(std::lround(1.0 / h)); ++i) Ky::KyFrame::instance()->step();
            double fastest = 0.0;
            for (int i = 0; i < static_cast<int>(std::lround(1.0 / h)); ++i) {
              Ky::KyFrame::instance()->step();
              fastest = std::max(fastest, capsule->getLinearVelocity().norm() + capsule->getAngularVelocity().norm() * r);
            }
            EXPECT_LT(fastest, 1e-4);
            const Vec at = capsule->getPosition();
            EXPECT_NEAR(at.z, r, 1e-3);
            EXPECT_LT(std::hypot(at.x - x, at.y), 1e-3);
            Ky::KyFrame::release();
          }
}

}  // namespace capsule_over_a_box_edge
