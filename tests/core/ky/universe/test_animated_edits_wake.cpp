// The host places an animated part into a sleeping one, each step a little further, without
// giving it a velocity (setPosition, or setTransformKinematic with no time): the sleeper wakes
// and is pushed along, then sleeps again against the pusher once it stops.
#include <gtest/gtest.h>

#include <cmath>

#include "sleep_scene.h"

namespace animated_edits_wake {

using sleep_scene::Case;
using sleep_scene::Scene;
using sleep_scene::Vec;

enum class Placing { kSetPosition, kKinematicWithoutTime };

// A box asleep on the ground, an animated box of its size placed a size behind it and moved at
// v = size / 2 per second for 3 s: it meets the box after 2 s and pushes it half a size. (Placed
// into it, the pusher passed through: the sleeper got no contact from it and never woke.)
TEST(AnimatedEditsWake, AnAnimatedPartPlacedStepByStepPushesASleepingBox) {
  for (const Case& c : sleep_scene::grid()) {
    for (const Placing placing : {Placing::kSetPosition, Placing::kKinematicWithoutTime}) {
      SCOPED_TRACE(testing::PrintToString(c) + (placing == Placing::kSetPosition ? " setPosition" : " kinematic"));
      Scene s(c);
      s.ground();
      Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
      const double lift = 0.01 * c.size;
      Ky::KyPart* pusher = s.box(Vec(-2.0 * c.size, 0, 0.5 * c.size + lift));
      pusher->setControl(Ky::KyPart::kAnimated);
      ASSERT_TRUE(s.sleepAll({box}));
      const double v = 0.5 * c.size;
      double x = pusher->getPosition().x;
      for (int i = 0; i < s.steps(3.0); ++i) {
        x += v * c.h;
        if (placing == Placing::kSetPosition) {
          pusher->setPosition(x, 0, 0.5 * c.size + lift);
        } else {
          Ky::KyTransform t = pusher->getTransform();
          t.setTranslation(Ky::KyTransform::Vector3(x, 0, 0.5 * c.size + lift));
          pusher->setTransformKinematic(t, 0.0);
        }
        s.step();
      }
      // The pusher's front is at x + size / 2, the box's back at its x - size / 2.
      EXPECT_GT(box->getPosition().x - 0.5 * c.size, x + 0.5 * c.size - 0.1 * c.size);
      EXPECT_NEAR(box->getPosition().z, 0.5 * c.size, 0.02 * c.size);
      EXPECT_TRUE(s.sleepAll({box}, 3.0)) << "asleep against the stopped pusher";
    }
  }
}

}  // namespace animated_edits_wake
