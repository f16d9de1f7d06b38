// A host swaps the shape of a geometry on a part asleep on the ground: the part wakes and rests on
// its new shape, and the swap reports nothing (the old model used to be put back into the space by
// the wake its leaving caused, and destroyed there with a warning).
#include <gtest/gtest.h>

#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace shape_swapped_on_sleeper {

class ShapeSwappedOnSleeper : public KyTest::LogTest {};

TEST_F(ShapeSwappedOnSleeper, ThePartRestsOnItsNewShapeAndNothingIsReported) {
  struct Swap {
    const char* name;
    Ky::KyGeometry* (*make)();
    double restHeight;
  };
  const Swap swaps[] = {
      {"larger sphere", [] { return static_cast<Ky::KyGeometry*>(new Ky::KySphere(0.4)); }, 0.4},
      {"tall box", [] { return static_cast<Ky::KyGeometry*>(new Ky::KyBox(0.4, 0.4, 1.0)); }, 0.5},
      {"standing cylinder", [] { return static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(0.3, 0.6)); }, 0.3},
  };
  for (const Swap& swap : swaps)
    for (bool boxGround : {false, true})
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double mass : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(std::string(swap.name) + (boxGround ? " on a static box" : " on a plane") + ", h " +
                       std::to_string(h) + ", " + std::to_string(mass) + " kg");
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setEarthGravity();
          if (boxGround) {
            auto* floor = new Ky::KyPart(1.0);
            floor->setControl(Ky::KyPart::kStatic);
            floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(4.0, 4.0, 1.0)));
            floor->setPosition(0.0, 0.0, -0.5);
            u->addPart(floor);
          } else {
            KyTest::addGround(u);
          }
          auto* part = new Ky::KyPart(mass);
          auto* g = new Ky::KyCollisionGeometry(new Ky::KySphere(0.2));
          part->addCollisionGeometry(g);
          part->setMass(mass);
          part->resetInertiaAndCOMFromCollisionGeometry();
          part->setPosition(0.1, 0.0, 0.25);
          u->addPart(part);
          for (int i = 0; i < 40 && part->isDynamicsAwake(); ++i) KyTest::runSteps(static_cast<int>(0.25 / h));
          ASSERT_FALSE(part->isDynamicsAwake());
          log.clear();
          g->setGeometry(swap.make());
          EXPECT_EQ(log.count(Ky::KY_LOG_WARN) + log.count(Ky::KY_LOG_ERROR), 0u);
          part->resetInertiaAndCOMFromCollisionGeometry();
          KyTest::runSteps(static_cast<int>(2.0 / h));
          EXPECT_NEAR(part->getPosition().z, swap.restHeight, 2e-3);
          EXPECT_LT(part->getLinearVelocity().norm(), 1e-2);
          Ky::KyFrame::release();
        }
}

}  // namespace shape_swapped_on_sleeper
