// A small cylinder set standing on its cap on a plane comes to rest and falls asleep on the
// iterative solver, with its defaults and with the README's pile settings, as a box does.
#include <gtest/gtest.h>

#include <cmath>

#include "sleep_scene.h"

namespace standing_cylinder_sleeps {

using sleep_scene::Case;
using sleep_scene::Scene;
using sleep_scene::Vec;

// The README's settings for a pile of bodies of mass m on the iterative solver.
void usePileSettings(Scene& s, double mass) {
  Ky::KySolverParameters* p = s.universe->getSolverParameters(0);
  p->enableWarmStarting(true);
  p->setConstraintIterativeSolverMaxIteration(50);
  const double compliance = 3e-5 / mass;
  s.material->setCompliance(compliance);
  s.material->setDamping(0.03 / compliance);
}

// Slim and stout cans of 5 to 20 cm, 0.1 to 10 kg, set 1 mm above the plane: each sleeps within
// 2 s standing where it was set (a can's rim kept its foot turning from step to step, and the
// slim ones never slept).
TEST(StandingCylinderSleeps, ASmallCanOnAPlaneSleepsOnTheIterativeSolver) {
  struct Can {
    double radius, height;
  };
  for (const bool pile : {false, true}) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const Can can : {Can{0.025, 0.1}, Can{0.05, 0.1}, Can{0.05, 0.2}, Can{0.1, 0.1}}) {
        for (const double mass : {0.1, 1.0, 10.0}) {
          const Case c{"itr_constraint_solver", h, mass, 2.0 * can.radius};
          SCOPED_TRACE(testing::PrintToString(c) + (pile ? " pile settings" : " defaults") + " height " +
                       std::to_string(can.height));
          Scene s(c);
          if (pile) usePileSettings(s, mass);
          s.ground();
          Ky::KyPart* cylinder = s.add(new Ky::KyCylinder(can.radius, can.height), mass,
                                       Vec(0.0, 0.0, 0.5 * can.height + 1e-3));
          EXPECT_TRUE(s.sleepAll({cylinder}, 2.0));
          const Vec at = cylinder->getPosition();
          EXPECT_LT(std::hypot(at.x, at.y), 1e-3 * can.height);
          double q[4];
          cylinder->getOrientationQuaternion(q);
          EXPECT_LT(2.0 * std::hypot(q[1], q[2]), 1e-3);  // tilt, radians
        }
      }
    }
  }
}

}  // namespace standing_cylinder_sleeps
