// Response models through the whole pipeline: a clone of the rigid-body model makes real
// contacts under its new id, a touch sensor touches without holding anything up.
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/responses/KyResponseModel.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "ZandWorld.h"
#include "../fixtures/contact_scene.h"

namespace {

class ResponseModelPhysics : public KyTest::ContactScene {
 protected:
  // Listens to one key.
  struct Listener : Ky::KyUniverse::IntersectSubscriber {
    int touching = 0;
    int contacts = 0;
    void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
    void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult* result,
                         Ky::KyDynamicsResponseInput*) override {
      touching += result->isPairTouching() ? 1 : 0;
      contacts += result->getContactCount();
    }
  };
};

TEST_F(ResponseModelPhysics, ACloneMakesContactsWithTheRigidBodyIdAndAmongItsOwn) {
  Ky::KySmartPtr<Ky::KyResponseModelClone> clone = universe->getRigidBodyResponseModel()->clone();
  ASSERT_TRUE(universe->registerResponseModel(clone));
  const int id = clone->getResponseID();

  Ky::KyCollisionGeometry* lower = nullptr;
  Ky::KyCollisionGeometry* upper = nullptr;
  Ky::KyPart* bottom = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.4995, &lower);
  Ky::KyPart* top = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 1.499, &upper);
  ASSERT_TRUE(lower->replaceAllResponseIDs(id));
  ASSERT_TRUE(upper->replaceAllResponseIDs(id));
  step(60);
  EXPECT_GE(chain(lower, groundGeometry).size(), 4u);  // (new, 0)
  EXPECT_GE(chain(upper, lower).size(), 4u);           // (new, new)
  // The stack stands.
  EXPECT_NEAR(bottom->getPosition().z, 0.5, 0.01);
  EXPECT_NEAR(top->getPosition().z, 1.5, 0.02);
  EXPECT_LT(top->getLinearVelocity().norm(), 1e-2);
}

// Unregistering the clone takes its id from the geometries: the chains nothing answers any more
// go back to the world's pool, and the box falls.
TEST_F(ResponseModelPhysics, UnregisteringACloneEndsTheChainsOnlyItKept) {
  Ky::KySmartPtr<Ky::KyResponseModelClone> clone = universe->getRigidBodyResponseModel()->clone();
  ASSERT_TRUE(universe->registerResponseModel(clone));
  Ky::KyCollisionGeometry* cloned = nullptr;
  Ky::KyCollisionGeometry* both = nullptr;
  Ky::KyPart* falling = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.4995, &cloned);
  body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 3.0, 0.0, 0.4995, &both);
  ASSERT_TRUE(cloned->replaceAllResponseIDs(clone->getResponseID()));
  ASSERT_TRUE(both->assignResponseID(clone->getResponseID()));  // keeps 0 as well
  step(10);
  const size_t kept = chain(both, groundGeometry).size();
  const size_t orphaned = chain(cloned, groundGeometry).size();
  ASSERT_GE(orphaned, 4u);
  ASSERT_GE(kept, 4u);
  const int32_t before = universe->getZandWorld()->constraintRecordCount;

  ASSERT_TRUE(universe->unregisterResponseModel(clone));
  EXPECT_TRUE(chain(cloned, groundGeometry).empty());
  EXPECT_EQ(chain(both, groundGeometry).size(), kept);  // (0, 0) still answers it
  EXPECT_EQ(universe->getZandWorld()->constraintRecordCount, before - static_cast<int32_t>(orphaned));
  step(10);
  EXPECT_LT(falling->getPosition().z, 0.4);
}

TEST_F(ResponseModelPhysics, ATouchSensorFallsThroughTheGroundAndIsHeard) {
  Ky::KyCollisionGeometry* sensor = nullptr;
  Ky::KyPart* part = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.4995, &sensor);
  ASSERT_TRUE(sensor->replaceAllResponseIDs(Ky::KyUniverse::kResponseSensorTouch));
  Listener begin, going;
  universe->addIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, &begin, 0);
  universe->addIntersectSubscriber(0, 1, Ky::kIntersectEventContinue, &going, 0);
  step(30);
  EXPECT_EQ(begin.touching, 1);
  EXPECT_GT(going.touching, 0);
  EXPECT_EQ(begin.contacts + going.contacts, 0);
  EXPECT_TRUE(chain(sensor, groundGeometry).empty());
  // Free fall: nothing held it up.
  const double t = 30 * kH;
  EXPECT_NEAR(part->getLinearVelocity().z, -kG * t, 1e-6);
  universe->removeIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, &begin);
  universe->removeIntersectSubscriber(0, 1, Ky::kIntersectEventContinue, &going);
}

}  // namespace
