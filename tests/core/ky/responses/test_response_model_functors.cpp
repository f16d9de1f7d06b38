// Response models choose the functors of the pairs of response ids: the rigid-body model and its
// clones, the touch sensor's hello and request, the contact sensor that answers nobody, and the
// rigid-body model's material table.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySensorResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

namespace {

using Ky::KyResponseModel;
using Ky::KyResponsePair;
using Ky::KySmartPtr;
using Ky::KyUniverse;

// Fixture for tests that run mostly without a frame. They take response ids or a model, ask which
// functors fill the pair, and read assertion failures back from the recorded log, since a failed
// engine assertion here logs an error and lets the test go on.
class ResponseFunctors : public KyTest::LogTest {
 protected:
  void SetUp() override {
    // A frame left over from another test is released before the universe or model of this one is
    // built.
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // All four functors null is how these tests say that no model answers a pair.
  static bool isEmpty(const KyResponsePair* pair) {
    return !pair->hello && !pair->active && !pair->goodbye && !pair->notify;
  }
  // The pair holds exactly the rigid-body model's four functors.
  static void expectRigidBody(const KyResponsePair* pair, const Ky::KyRigidBodyResponseModel& model) {
    // The functors are compared by address, so an equal but separate functor would fail. That is
    // what lets the clone test show that a clone hands out its source's functors and not copies.
    EXPECT_EQ(pair->hello.get(), model.getHelloFunctor().get());
    EXPECT_EQ(pair->active.get(), model.getActiveFunctor().get());
    EXPECT_EQ(pair->goodbye.get(), model.getGoodbyeFunctor().get());
    EXPECT_EQ(pair->notify.get(), model.getNotifyFunctor().get());
  }
};

TEST_F(ResponseFunctors, DefaultPairsOfAUniverse) {
  KyUniverse universe;
  const Ky::KyBridge* bridge = universe.getBridge();
  const auto rigid = universe.getRigidBodyResponseModel();
  const auto touch = universe.getTouchSensorResponseModel();
  expectRigidBody(bridge->getResponse(0, 0), *rigid);
  EXPECT_EQ(rigid->getActiveFunctor()->getModel(), rigid.get());

  // The touch sensor answers the rigid body, the contact sensor and itself, with hello alone.
  for (int other : {KyUniverse::kResponseRigidBody, KyUniverse::kResponseSensorTouch,
                    KyUniverse::kResponseSensorContact}) {
    // The touch sensor's id comes first here; the clone test asks with it second and expects the
    // same hello functor, so the answer must not depend on the order of the ids.
    const KyResponsePair* pair = bridge->getResponse(KyUniverse::kResponseSensorTouch, other);
    EXPECT_EQ(pair->hello.get(), touch->getHelloFunctor().get()) << other;
    EXPECT_FALSE(pair->active || pair->goodbye || pair->notify) << other;
  }
  // Nobody answers the contact sensor but the touch sensor; particles answer with their own
  // functors.
  EXPECT_TRUE(isEmpty(bridge->getResponse(KyUniverse::kResponseSensorContact, KyUniverse::kResponseRigidBody)));
  EXPECT_TRUE(isEmpty(bridge->getResponse(KyUniverse::kResponseSensorContact, KyUniverse::kResponseSensorContact)));
  const auto particles = universe.getPsStdResponseModel();
  // Against a rigid body the particle model sets the active functor alone. Against a touch sensor,
  // below, it sets both hello and active, so there the hello is not the touch sensor's own.
  const KyResponsePair* withBody = bridge->getResponse(KyUniverse::kResponseRigidBody, KyUniverse::kResponseParticle);
  EXPECT_EQ(withBody->active.get(), particles->getBodyResponse().get());
  EXPECT_FALSE(withBody->hello || withBody->goodbye || withBody->notify);
  const KyResponsePair* withTouch =
      bridge->getResponse(KyUniverse::kResponseSensorTouch, KyUniverse::kResponseParticle);
  EXPECT_EQ(withTouch->hello.get(), particles->getTouchSensorStart().get());
  EXPECT_EQ(withTouch->active.get(), particles->getSensorResponse().get());
}

TEST_F(ResponseFunctors, ACloneOfTheRigidBodyModelAnswersUnderItsNewId) {
  KyUniverse universe;
  const auto rigid = universe.getRigidBodyResponseModel();
  KySmartPtr<Ky::KyResponseModelClone> clone = rigid->clone();
  ASSERT_TRUE(universe.registerResponseModel(clone));
  const int id = clone->getResponseID();
  // The id is read only once registration has succeeded. The lookups below use the variable, so
  // this line alone depends on the number 6.
  ASSERT_EQ(id, 6);
  const Ky::KyBridge* bridge = universe.getBridge();
  expectRigidBody(bridge->getResponse(id, KyUniverse::kResponseRigidBody), *rigid);
  // Both sides are the clone's id, so neither is the source's own; the pair must still resolve to
  // the source's functors.
  expectRigidBody(bridge->getResponse(id, id), *rigid);
  // The touch sensor takes the clone for the rigid body it stands for.
  EXPECT_EQ(bridge->getResponse(id, KyUniverse::kResponseSensorTouch)->hello.get(),
            universe.getTouchSensorResponseModel()->getHelloFunctor().get());
  EXPECT_TRUE(isEmpty(bridge->getResponse(id, KyUniverse::kResponseSensorContact)));

  // Cloning the clone clones its source.
  KySmartPtr<Ky::KyResponseModelClone> again = clone->clone();
  // Clones do not chain: the second clone points at the rigid-body model itself, not at the first
  // clone, and so avoids the assertion that the next test provokes.
  EXPECT_EQ(again->getClonedResponseModel().get(), rigid.get());
  EXPECT_TRUE(log.texts(Ky::KY_LOG_ERROR).empty());

  // Unregistering must empty the pairs of the clone's id and leave pair (0, 0) alone, although
  // both held the very same functor objects.
  ASSERT_TRUE(universe.unregisterResponseModel(clone));
  EXPECT_TRUE(isEmpty(bridge->getResponse(id, KyUniverse::kResponseRigidBody)));
  expectRigidBody(bridge->getResponse(0, 0), *rigid);
}

TEST_F(ResponseFunctors, AClonedCloneFailsItsAssertion) {
  KySmartPtr<Ky::KyRigidBodyResponseModel> model = new Ky::KyRigidBodyResponseModel();
  KySmartPtr<Ky::KyResponseModelClone> clone = model->clone();
  // Drops whatever was logged so far, so that the count of 1 below belongs to the constructor call
  // alone. That call bypasses clone(), which would have gone back to the source.
  log.clear();
  KySmartPtr<Ky::KyResponseModelClone> bad = new Ky::KyResponseModelClone(KySmartPtr<KyResponseModel>(clone.get()));
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  // Index 0 is valid only because the ASSERT above ended the test on any other count. The search
  // is for a substring, so a prefix in the log line does no harm.
  EXPECT_NE(log.texts(Ky::KY_LOG_ERROR)[0].find(
                "KyResponseModelClone::CONSTRUCTOR: can only be used to clone an uncloned response model."),
            std::string::npos);
  log.clear();
  // No source: the same assertion.
  KySmartPtr<Ky::KyResponseModelClone> orphan = new Ky::KyResponseModelClone(KySmartPtr<KyResponseModel>());
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
}

TEST_F(ResponseFunctors, AnUnregisteredTouchSensorFailsItsAssertion) {
  KySmartPtr<Ky::KyTouchSensorResponseModel> touch = new Ky::KyTouchSensorResponseModel();
  KySmartPtr<Ky::KyRigidBodyResponseModel> rigid = new Ky::KyRigidBodyResponseModel();
  KyResponsePair pair;
  // With no universe the model must refuse: it returns false, leaves the pair empty and logs
  // exactly one error.
  EXPECT_FALSE(touch->_specifyResponseFunctions(*rigid, pair));
  EXPECT_TRUE(isEmpty(&pair));
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_NE(log.texts(Ky::KY_LOG_ERROR)[0].find(
                "KyTouchSensorResponseModel::_specifyResponseFunctions: internal error: universe must be present."),
            std::string::npos);
  // A maximum of 0 contacts is why the sensor scene further down hears a touching pair with a
  // contact count of 0.
  EXPECT_EQ(touch->getTouchRequest().getContactMaxCount(), 0);
}

TEST_F(ResponseFunctors, RigidBodyModelOnlyAnswersItsOwnId) {
  KyUniverse universe;
  const auto rigid = universe.getRigidBodyResponseModel();
  KyResponsePair pair;
  // A refusal must leave the pair as it was. The same pair object is then passed again with the
  // model's own id, and this time all four functors are filled in.
  EXPECT_FALSE(rigid->_specifyResponseFunctions(*universe.getTouchSensorResponseModel(), pair));
  EXPECT_TRUE(isEmpty(&pair));
  EXPECT_TRUE(rigid->_specifyResponseFunctions(*rigid, pair));
  expectRigidBody(&pair, *rigid);
}

// Material tables.

TEST_F(ResponseFunctors, SettingTheTableAlreadyHeldChangesNothing) {
  // The model is not registered with a universe, so the rule that the universe must be empty
  // cannot refuse the table changes below.
  KySmartPtr<Ky::KyRigidBodyResponseModel> model = new Ky::KyRigidBodyResponseModel();
  Ky::KyMaterialTable* owned = model->getMaterialTable();
  model->setMaterialTable(owned);  // it owns this table: it must not delete it
  EXPECT_EQ(model->getMaterialTable(), owned);
  KySmartPtr<Ky::KyMaterial> steel(new Ky::KyMaterial());
  steel->setName("steel");
  // Registering through the model and finding the material in the table shows that the table
  // survived being set to itself.
  Ky::KyMaterial* registered = model->registerMaterial(steel.get(), nullptr);
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(owned->getMaterial("steel"), registered);
  EXPECT_TRUE(log.texts(Ky::KY_LOG_ERROR).empty());

  // A table of the host's replaces the owned one and is not deleted with the model.
  Ky::KyMaterialTable* host = new Ky::KyMaterialTable();
  model->setMaterialTable(host);
  EXPECT_EQ(model->getMaterialTable(), host);
  // This drops the test's only reference to the model. The lookup that follows reads the host's
  // table after the model has gone, and the delete after it is the host's to make.
  model = nullptr;
  EXPECT_NE(host->getMaterial("default"), nullptr);
  delete host;
}

TEST_F(ResponseFunctors, MaterialsStayWhileUsedAndTheDefaultStaysAlways) {
  KySmartPtr<Ky::KyRigidBodyResponseModel> model = new Ky::KyRigidBodyResponseModel();
  Ky::KyMaterialTable* table = model->getMaterialTable();
  // Users: any engine objects.
  KySmartPtr<Ky::KyMaterial> userA(new Ky::KyMaterial());
  KySmartPtr<Ky::KyMaterial> userB(new Ky::KyMaterial());
  KySmartPtr<Ky::KyMaterial> rubber(new Ky::KyMaterial());
  rubber->setName("rubber");
  Ky::KyMaterial* first = model->registerMaterial(rubber.get(), userA.get());
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, rubber.get());  // the table keeps a copy
  // The same name again: the table's material, with the use recorded on it.
  KySmartPtr<Ky::KyMaterial> again(new Ky::KyMaterial());
  again->setName("rubber");
  // A different object with the same name returns the first material, now with two users, A and B.
  EXPECT_EQ(model->registerMaterial(again.get(), userB.get()), first);
  EXPECT_EQ(model->registerMaterial(nullptr, userA.get()), nullptr);
  // Taken with rubber in the table once, despite two registrations. Removing A leaves B and the
  // same count; removing B leaves no user, and the count falls by exactly one.
  const size_t count = table->getMaterialCount();

  model->unregisterMaterial(first, userA.get());
  EXPECT_EQ(table->getMaterial("rubber"), first);  // userB still uses it
  EXPECT_EQ(table->getMaterialCount(), count);
  model->unregisterMaterial(first, userB.get());
  EXPECT_EQ(table->getMaterial("rubber"), nullptr);
  EXPECT_EQ(table->getMaterialCount(), count - 1);

  Ky::KyMaterial* fallback = table->getMaterial("default");
  ASSERT_NE(fallback, nullptr);
  // No user was ever recorded on the default material in this test, yet unregistering it must not
  // remove it as it would rubber.
  model->unregisterMaterial(fallback, nullptr);
  EXPECT_EQ(table->getMaterial("default"), fallback);
  model->unregisterMaterial(nullptr, userA.get());  // nothing
}

TEST_F(ResponseFunctors, SetMaterialTableAssertions) {
  KyUniverse universe;
  const auto rigid = universe.getRigidBodyResponseModel();
  Ky::KyMaterialTable* before = rigid->getMaterialTable();
  rigid->setMaterialTable(nullptr);
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_NE(log.texts(Ky::KY_LOG_ERROR)[0].find("KyRigidBodyResponseModel::setMaterialTable: table cannot be null."),
            std::string::npos);
  EXPECT_EQ(rigid->getMaterialTable(), before);

  // A registered model whose universe holds a geometry.
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  // One geometry is enough to make the universe count as not empty, even though it belongs to no
  // part.
  universe.addCollisionGeometry(new Ky::KyCollisionGeometry(box.get()));
  Ky::KyMaterialTable other;
  log.clear();
  rigid->setMaterialTable(&other);
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_NE(log.texts(Ky::KY_LOG_ERROR)[0].find("KyRigidBodyResponseModel::setMaterialTable: response model must be "
                                                 "unregistered or associated universe must be empty."),
            std::string::npos);
  // Refused: the model keeps (and still owns) the table its contacts point into.
  EXPECT_EQ(rigid->getMaterialTable(), before);
  // Looking up a material reads the table itself, so this also checks that the refused call did
  // not delete it.
  EXPECT_NE(before->getMaterial("default"), nullptr);
}

// Touch and contact sensors over real shapes.

class Listener : public KyUniverse::IntersectSubscriber {
 public:
  // Plain values copied during the callback, so a test can check them after the update without
  // keeping the engine's result or input pointers.
  struct Heard {
    int type;
    int contacts;
    bool touching;
    bool hasChain;
  };
  std::vector<Heard> heard;
  void notifyDisjoint(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput* input) override {
    heard.push_back({type, result->getContactCount(), result->isPairTouching(), input != nullptr});
  }
};

struct SensorScene {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  KyUniverse universe;
  Ky::KyPart* body = new Ky::KyPart(1.0);
  Ky::KyPart* sensorPart = new Ky::KyPart(1.0);
  Ky::KyCollisionGeometry* a = new Ky::KyCollisionGeometry(box.get());
  Ky::KyCollisionGeometry* sensor = new Ky::KyCollisionGeometry(box.get());

  explicit SensorScene(int sensorId) {
    body->addCollisionGeometry(a);
    sensorPart->addCollisionGeometry(sensor);
    universe.addPart(body);
    universe.addPart(sensorPart);
    // Only the sensor's geometry changes its id; the body's keeps the default, which the tests
    // subscribe to as 0. EXPECT is used because a fatal ASSERT cannot return from a constructor.
    EXPECT_TRUE(sensor->replaceAllResponseIDs(sensorId));
    body->setPosition(0, 0, 0);
    sensorPart->setPosition(0, 0, 0.9);
  }
  // Runs one contact pass by hand instead of stepping a frame: both models go through the path
  // update first, then the bridge. The tests call it once and expect exactly one begin event.
  void update() {
    ZancSpacePathUpdateModel(a->getZancModel(), 0.0, 1);
    ZancSpacePathUpdateModel(sensor->getZancModel(), 0.0, 1);
    universe.getBridge()->updateContacts(0.01);
  }
  ZancModelPair* pair() {
    return universe.getZancSpace()->getPairData(a->getZancModel()->spaceId, sensor->getZancModel()->spaceId);
  }
};

TEST_F(ResponseFunctors, ATouchSensorOnARigidBodyTouchesWithoutContacts) {
  SensorScene s(KyUniverse::kResponseSensorTouch);
  Listener listener;
  s.universe.addIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, &listener, 0);
  s.update();
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].type, Ky::kIntersectEventBegin);
  EXPECT_TRUE(listener.heard[0].touching);
  EXPECT_EQ(listener.heard[0].contacts, 0);
  ZancModelPair* pair = s.pair();
  ASSERT_NE(pair, nullptr);
  // The pair carries the touch model's own request, which is where the limit of 0 contacts comes
  // from.
  EXPECT_EQ(pair->request, s.universe.getTouchSensorResponseModel()->getTouchRequest().getZancRequest());
  EXPECT_EQ(pair->responseData, nullptr);  // no dynamics contact
  EXPECT_EQ(s.universe.getBridge()->getContactCount(), 0u);
}

TEST_F(ResponseFunctors, AContactSensorOnARigidBodyHasNoFunctorsButIsHeard) {
  SensorScene s(KyUniverse::kResponseSensorContact);
  Listener listener;
  // Id 5 is the contact sensor's. The subscriber is told of the pair although no functor answers
  // it, so hearing an event does not depend on a response model.
  s.universe.addIntersectSubscriber(0, 5, Ky::kIntersectEventBegin, &listener, 0);
  s.update();
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_TRUE(listener.heard[0].touching);
  EXPECT_GE(listener.heard[0].contacts, 4);  // the sensor's pair keeps its own request
  ZancModelPair* pair = s.pair();
  ASSERT_NE(pair, nullptr);
  // The collision contacts counted above exist, but with no functors on the pair nothing turns
  // them into a dynamics contact.
  EXPECT_EQ(pair->responseData, nullptr);
}

}  // namespace
