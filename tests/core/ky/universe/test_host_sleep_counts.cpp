// The host sets the steps an awake part has counted (setEnabledSteps): whatever the count, the
// part moves on by its forces, wakes when pushed, and falls asleep once at rest.
#include <gtest/gtest.h>

#include <cmath>

#include "sleep_scene.h"

namespace host_sleep_counts {

using sleep_scene::Case;
using sleep_scene::kG;
using sleep_scene::Scene;
using sleep_scene::Vec;

// A box falling free from rest falls g h^2 n (n + 1) / 2 in n steps. Given a count below zero
// after two steps, it falls on by that law (a count of -1 hung it in the air, and the next wake
// listed it twice among the awake bodies: the step never returned); held by m g up it keeps its
// speed; let go, it lands and sleeps.
TEST(HostSleepCounts, ACountBelowZeroLeavesAFallingPartFalling) {
  for (const Case& c : sleep_scene::grid()) {
    for (const int count : {-1, -3}) {
      SCOPED_TRACE(testing::PrintToString(c) + " count " + std::to_string(count));
      Scene s(c);
      s.ground();
      const double z0 = 0.5 * c.size + 1.0;
      Ky::KyPart* box = s.box(Vec(0, 0, z0));
      s.step(2);
      box->setEnabledSteps(count);
      int n = 2;
      for (; n < 2 + s.steps(0.2); ++n) {
        s.step();
        ASSERT_TRUE(box->isDynamicsAwake()) << "step " << n + 1;
      }
      const double h2 = c.h * c.h;
      ASSERT_NEAR(box->getPosition().z, z0 - 0.5 * kG * h2 * n * (n + 1), 1e-9);
      const double v = box->getLinearVelocity().z;
      for (int k = 0; k < 5; ++k) {
        box->addForce(Vec(0, 0, c.mass * kG));
        s.step();
      }
      EXPECT_NEAR(box->getLinearVelocity().z, v, 1e-9);
      EXPECT_TRUE(s.sleepAll({box}, 3.0));
      EXPECT_NEAR(box->getPosition().z, 0.5 * c.size, 1e-3 * c.size);
    }
  }
}

}  // namespace host_sleep_counts
