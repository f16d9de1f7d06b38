// The host places a static or animated table with setTransformKinematic and no time (a placing,
// not a motion): the box asleep on it follows, as it does a table placed with setPosition.
#include <gtest/gtest.h>

#include <cmath>

#include "sleep_scene.h"

namespace kinematic_placing_wakes {

using sleep_scene::Case;
using sleep_scene::kG;
using sleep_scene::Scene;
using sleep_scene::Vec;

// Placed half a size lower, the table drops the box by g; placed a hundredth of a size higher,
// it lifts the box by as much. (A static table so placed into the box woke nothing: the box
// stayed sunk in it, asleep.)
TEST(KinematicPlacingWakes, ATablePlacedWithoutTimeUnderASleepingBoxMovesIt) {
  for (const Case& c : sleep_scene::grid()) {
    for (const auto control : {Ky::KyPart::kStatic, Ky::KyPart::kAnimated}) {
      for (const double shift : {-0.5, 0.01}) {
        SCOPED_TRACE(testing::PrintToString(c) + (control == Ky::KyPart::kStatic ? " static" : " animated") +
                     " shift " + std::to_string(shift));
        Scene s(c);
        Ky::KyPart* table = s.table(control);
        Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
        ASSERT_TRUE(s.sleepAll({box}));
        const double z0 = box->getPosition().z;
        Ky::KyTransform t = table->getTransform();
        t.setTranslation(Ky::KyTransform::Vector3(0, 0, (shift - 0.5) * c.size));
        table->setTransformKinematic(t, 0.0);
        if (shift < 0) {
          const int n = s.steps(0.9 * std::sqrt(c.size / kG));
          s.step(n);
          const double t2 = (n * c.h) * (n * c.h);
          EXPECT_NEAR(box->getPosition().z, z0 - 0.5 * kG * t2, 0.5 * kG * c.h * n * c.h + 1e-6 * c.size);
        } else {
          s.step(s.steps(1.0));
          EXPECT_NEAR(box->getPosition().z, z0 + shift * c.size, 0.2 * shift * c.size);
        }
      }
    }
  }
}

}  // namespace kinematic_placing_wakes
