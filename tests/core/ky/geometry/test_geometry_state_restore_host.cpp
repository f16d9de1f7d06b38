// A geometry's saved state rolled back by a host while its part is in another sleep state than when
// it was saved: a ball saved asleep on the ground, its collision switched off for a moment, put back
// above the ground awake and its geometry rolled back, rests on the ground again.
#include <gtest/gtest.h>

#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace geometry_state_restore_host {

using V3 = KyMath::Vector3T<double>;

enum class Ground { kPlane, kBox };
enum class Held { kAlone, kInComposite };

TEST(GeometryStateRestoreHost, ABallSavedAsleepRestsAgainAfterItsGeometryIsRolledBackAwake) {
  const double r = 0.2;
  for (Ground ground : {Ground::kPlane, Ground::kBox})
    for (Held held : {Held::kAlone, Held::kInComposite})
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double mass : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(std::string(ground == Ground::kPlane ? "plane" : "static box") +
                       (held == Held::kAlone ? ", sphere" : ", sphere in a composite") + ", h " +
                       std::to_string(h) + ", " + std::to_string(mass) + " kg");
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setEarthGravity();
          if (ground == Ground::kPlane) {
            KyTest::addGround(u);
          } else {
            auto* floor = new Ky::KyPart(1.0);
            floor->setControl(Ky::KyPart::kStatic);
            floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(4.0, 4.0, 1.0)));
            floor->setPosition(0.0, 0.0, -0.5);
            u->addPart(floor);
          }
          auto* ball = new Ky::KyPart(mass);
          Ky::KyCollisionGeometry* g = nullptr;
          if (held == Held::kAlone) {
            g = new Ky::KyCollisionGeometry(new Ky::KySphere(r));
          } else {
            auto* composite = new Ky::KyCompositeCollisionGeometry();
            composite->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(r)));
            g = composite;
          }
          ball->addCollisionGeometry(g);
          ball->setMass(mass);
          ball->resetInertiaAndCOMFromCollisionGeometry();
          ball->setPosition(0.1, 0.0, r + 0.05);
          u->addPart(ball);
          for (int i = 0; i < 40 && ball->isDynamicsAwake(); ++i) KyTest::runSteps(static_cast<int>(0.25 / h));
          ASSERT_FALSE(ball->isDynamicsAwake());
          ASSERT_NEAR(ball->getPosition().z, r, 2e-3);

          Ky::KyCollisionGeometryState* saved = g->createState();
          g->enableCollision(false);
          KyTest::runSteps(static_cast<int>(0.1 / h));
          ASSERT_LT(ball->getPosition().z, r - 0.01);  // it fell into the ground
          ball->setPosition(0.1, 0.0, r + 0.05);
          ball->setLinearVelocity(V3(0.0, 0.0, 0.0));
          ASSERT_TRUE(ball->isDynamicsAwake());
          EXPECT_TRUE(g->restoreState(saved));
          delete saved;
          EXPECT_TRUE(g->isCollisionEnabled());
          KyTest::runSteps(static_cast<int>(1.5 / h));
          EXPECT_NEAR(ball->getPosition().z, r, 2e-3);
          EXPECT_LT(ball->getLinearVelocity().norm(), 1e-2);
          Ky::KyFrame::release();
        }
}

}  // namespace geometry_state_restore_host
