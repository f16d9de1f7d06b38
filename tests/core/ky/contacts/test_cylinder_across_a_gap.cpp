// A cylinder set in touch with the static ground or up to 1.5 mm above it, standing on its cap or
// lying on its side, as a host builds it through the public headers: it gets its contacts in its
// first step and rests without falling in, on a plane and on a box, as a box or a sphere does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

TEST(CylinderAcrossAGap, InTouchOrAboveTheGroundGetsContactsInItsFirstStepAndRests) {
  const double r = 0.3, length = 0.8;
  for (bool onBox : {false, true})
    for (bool lying : {false, true})
      for (double gap : {0.0, 0.00005, 0.00015, 0.0005, 0.0015}) {
        SCOPED_TRACE(std::string(onBox ? "box" : "plane") + " ground, " + (lying ? "lying" : "standing") +
                     ", gap " + std::to_string(gap));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
        u->setGravity(0.0, 0.0, -9.81);
        auto* ground = new Ky::KyPart(1.0);
        if (onBox) {
          ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(20, 20, 1)));
          ground->setPosition(0.0, 0.0, -0.5);
        } else {
          ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
        }
        ground->setControl(Ky::KyPart::kStatic);
        u->addPart(ground);
        auto* cylinder = new Ky::KyPart(10.0);
        cylinder->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, length)));
        const double s = std::sqrt(0.5);
        if (lying) cylinder->setOrientationQuaternion(s, s, 0.0, 0.0);  // the axis along y
        const double half = lying ? r : length / 2;
        cylinder->setPosition(0.2, 0.1, half + gap);
        u->addPart(cylinder);
        double lowest = 1e9;
        for (int i = 0; i < 60; ++i) {
          Ky::KyFrame::instance()->step();
          if (i == 0) {
            EXPECT_GT(cylinder->getContactCount(), 0u);
          }
          lowest = std::min(lowest, cylinder->getPosition().z - half);
        }
        // Never in by more than 0.1 mm: no free fall of a step (2.7 mm) at the start; at rest on
        // the ground, the gap closed.
        EXPECT_GT(lowest, -1e-4);
        EXPECT_LT(cylinder->getPosition().z - half, 1e-4);
        EXPECT_LT(std::fabs(cylinder->getLinearVelocity().z), 1e-3);
        Ky::KyFrame::release();
      }
}

}  // namespace
