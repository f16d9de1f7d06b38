// Two long cylinders dropped crossed onto each other on the ground: they touch side against side,
// far from every cap, and the upper one must rest on the lower.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"

namespace {

// A log of radius 0.1 and length 2 lying along x (about y) or y (about x), its axis at height z.
Ky::KyPart* log(Ky::KyUniverse* universe, bool alongX, double z) {
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(0.1, 2.0)));
  part->resetInertiaAndCOMFromCollisionGeometry();
  const double c = std::sqrt(0.5);
  if (alongX)
    part->setOrientationQuaternion(c, 0.0, c, 0.0);
  else
    part->setOrientationQuaternion(c, c, 0.0, 0.0);
  part->setPosition(0.0, 0.0, z);
  universe->addPart(part);
  return part;
}

TEST(CrossedLogs, TheUpperRestsOnTheLower) {
  auto* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  universe->setEarthGravity();
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(10.0, 10.0, 1.0)));
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0.0, 0.0, -0.5);
  universe->addPart(ground);
  Ky::KyPart* lower = log(universe, true, 0.15);
  Ky::KyPart* upper = log(universe, false, 0.4);
  for (int i = 0; i < 180; ++i) frame->step();
  EXPECT_NEAR(lower->getPosition().z, 0.1, 0.01);
  EXPECT_NEAR(upper->getPosition().z, 0.3, 0.01);
  EXPECT_LT(std::hypot(upper->getPosition().x, upper->getPosition().y), 0.05);
  EXPECT_LT(upper->getLinearVelocity().norm(), 0.05);
  EXPECT_LT(lower->getLinearVelocity().norm(), 0.05);
  Ky::KyFrame::release();
}

}  // namespace
