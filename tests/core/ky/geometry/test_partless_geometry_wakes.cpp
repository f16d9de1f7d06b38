// A ground geometry placed in the universe without a part, under a box asleep on it: moved, resized
// or given another material, it wakes the box as a ground on a part does. Lowered, the box falls
// onto it; raised into the box, it pushes the box up.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "../universe/sleep_scene.h"

namespace partless_wakes {

using sleep_scene::Case;
using sleep_scene::Scene;
using sleep_scene::Vec;

enum class Edit { Moved, Resized };

// A slab 3 sizes and 2 m wide and 2 sizes deep whose top is at z = 0, in the universe without a
// part.
double slabWidth(double size) { return 3 * size + 2.0; }

Ky::KyCollisionGeometry* addPartlessSlab(Scene& s) {
  const double size = s.c.size;
  auto* slab =
      new Ky::KyCollisionGeometry(new Ky::KyBox(slabWidth(size), slabWidth(size), 2 * size), s.material.get());
  Ky::KyTransform at;
  at.setTranslation(Vec(0, 0, -size));
  slab->setTransformRelative(at);
  s.universe->addCollisionGeometry(slab);
  return slab;
}

// The slab's top goes by `by` along z, by moving it or by resizing its box about its centre.
void shiftTop(Ky::KyCollisionGeometry* slab, double size, double by, Edit edit) {
  if (edit == Edit::Moved) {
    Ky::KyTransform at;
    at.setTranslation(Vec(0, 0, -size + by));
    slab->setTransformRelative(at);
  } else {
    static_cast<Ky::KyBox*>(slab->getGeometry())->setDimensions(Vec(slabWidth(size), slabWidth(size), 2 * size + 2 * by));
  }
}

TEST(PartlessGeometryWakes, TheBoxAsleepOnItFollowsItsTop) {
  for (const Case& c : sleep_scene::grid())
    for (const Edit edit : {Edit::Moved, Edit::Resized})
      for (const double by : {0.01, -0.3 * c.size}) {
        SCOPED_TRACE(testing::PrintToString(c));
        SCOPED_TRACE(testing::Message() << (edit == Edit::Moved ? "moved " : "resized ") << by);
        Scene s(c);
        Ky::KyCollisionGeometry* slab = addPartlessSlab(s);
        Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
        ASSERT_TRUE(s.sleepAll({box}));
        shiftTop(slab, c.size, by, edit);
        EXPECT_TRUE(box->isDynamicsAwake());
        s.step(s.steps(2.0));  // the 10 m box falls 3 m and settles
        EXPECT_NEAR(box->getPosition().z, 0.5 * c.size + by, 2e-3);
      }
}

// A material of no friction given to the tilted slab: the box asleep on it slides down the slope.
TEST(PartlessGeometryWakes, AFrictionlessMaterialLetsTheBoxAsleepOnASlopeSlide) {
  constexpr double kTilt = 0.2;  // rad: held by a friction of 0.5, not by none
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    s.universe->setGravity(-sleep_scene::kG * std::sin(kTilt), 0.0, -sleep_scene::kG * std::cos(kTilt));
    Ky::KyCollisionGeometry* slab = addPartlessSlab(s);
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    ASSERT_TRUE(s.sleepAll({box}));
    const double x0 = box->getPosition().x;
    Ky::KySmartPtr<Ky::KyMaterial> ice = new Ky::KyMaterial();
    ice->setName("ice");
    ice->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    ice->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.0);
    ice->setRestitution(0.0);
    slab->setMaterial(ice.get());
    EXPECT_TRUE(box->isDynamicsAwake());
    const double t = 0.5;
    s.step(s.steps(t));
    // Sliding without friction: x = g sin(tilt) t^2 / 2 down the slope.
    const double expected = 0.5 * sleep_scene::kG * std::sin(kTilt) * t * t;
    EXPECT_NEAR(x0 - box->getPosition().x, expected, 0.05 * expected);
  }
}

}  // namespace partless_wakes
