// Response models under response ids: registration and reuse of ids, defaults that stay, clones,
// models of another universe, refusals that change nothing, and the geometries' response ids.
#include <gtest/gtest.h>

#include "Ky/contacts/KyBridge.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySensorResponseModel.h"
#include "KyTestSupport.h"
#include "../fixtures/universe_test_support.h"

namespace {

using Ky::KyResponseModel;
using Ky::KySmartPtr;
using Ky::KyUniverse;

// Checks how a universe gives response ids to models and takes them back, while the bridge's table
// of response pairs follows along. A new universe already holds six default models under ids 0 to
// 5, so the first model a test adds gets id 6. Model counts how often it is told of a change of
// universe, and Answering puts a functor into its pairs so that filled and cleared pairs can be
// told apart. The fixture releases the frame around each test and sets the debug level, since most
// refusals are checked through their debug message.
class Model : public KyResponseModel {
 public:
  int universeChanges = 0;
  void _onUniverseChanged(KyUniverse*) override { ++universeChanges; }
};

// Fills the hello functor of every pair it is asked about.
struct Hello : Ky::KyResponseHello {
  // The body is empty because the tests only look at whether a pair holds this functor.
  void operator()(Ky::KyBridge*, Ky::KyCollisionGeometryPair*, const Ky::KyResponsePair*) const override {}
};
// Gives the same functor to every pair, whichever model is on the other side, so each pair of its
// id should end up with a hello.
class Answering : public KyResponseModel {
 public:
  KySmartPtr<Hello> hello = new Hello();
  bool _specifyResponseFunctions(const KyResponseModel&, Ky::KyResponsePair& pair) const override {
    pair.hello = hello;
    return true;
  }
};

class ResponseModels : public KyTest::LogTest {
 protected:
  void SetUp() override {
    // Released here as well as in TearDown, so a frame left by an earlier test cannot reach this
    // one.
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(ResponseModels, NewModelsTakeTheNextIdAndReuseFreedOnes) {
  KyUniverse universe;
  KySmartPtr<Model> a = new Model();
  ASSERT_TRUE(universe.registerResponseModel(a));
  EXPECT_EQ(a->getResponseID(), 6);
  EXPECT_EQ(a->getUniverse(), &universe);
  EXPECT_EQ(a->universeChanges, 1);
  EXPECT_EQ(universe.getResponseModelCount(), 7u);
  // The bridge has to grow with the universe, since its pairs are looked up by the same ids.
  EXPECT_EQ(universe.getBridge()->getResponseCount(), 7u);
  EXPECT_TRUE(universe.registerResponseModel(a));  // again: nothing changes
  EXPECT_EQ(universe.getResponseModelCount(), 7u);

  ASSERT_TRUE(universe.unregisterResponseModel(a));
  EXPECT_EQ(a->getResponseID(), KyResponseModel::kInvalidResponseID);
  EXPECT_EQ(a->getUniverse(), nullptr);
  // One call for joining and one for leaving: the repeated registration above did not notify the
  // model.
  EXPECT_EQ(a->universeChanges, 2);
  EXPECT_TRUE(universe.isResponseIDValid(6));  // the slot stays
  // A valid id can have no model behind it, so a caller that checks the id must still check the
  // model.
  EXPECT_FALSE(universe.getResponseModel(6));
  EXPECT_TRUE(universe.unregisterResponseModel(a));  // in no universe: fine

  KySmartPtr<Model> b = new Model();
  ASSERT_TRUE(universe.registerResponseModel(b));
  // The free slot is used before the table grows. The count stays 7 because it counts slots,
  // including empty ones.
  EXPECT_EQ(b->getResponseID(), 6);
  EXPECT_EQ(universe.getResponseModelCount(), 7u);
  EXPECT_FALSE(universe.isResponseIDValid(-1));
  // Seven slots give ids 0 to 6, so 7 is the first one past the end.
  EXPECT_FALSE(universe.isResponseIDValid(7));
  EXPECT_FALSE(universe.getResponseModel(-1));
}

TEST_F(ResponseModels, DefaultsStayAndNullIsRefused) {
  KyUniverse universe;
  KySmartPtr<KyResponseModel> rigid = universe.getRigidBodyResponseModel();
  EXPECT_FALSE(universe.unregisterResponseModel(rigid));
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG).back(),
            "KyUniverse::unregisterResponseModel: response model with name 'DefaultRigidBodyResponseModel' is a "
            "default response and can't be unregistered.\n");
  EXPECT_EQ(rigid->getResponseID(), 0);
  // Null is refused, unlike a model that is in no universe, for which unregistering succeeds.
  EXPECT_FALSE(universe.unregisterResponseModel(KySmartPtr<KyResponseModel>()));
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG).back(), "KyUniverse::unregisterResponseModel: response model can't be null.\n");
  EXPECT_FALSE(universe.registerResponseModel(KySmartPtr<KyResponseModel>()));
}

TEST_F(ResponseModels, ClonesAnswerForTheirSource) {
  KyUniverse universe;
  KySmartPtr<Ky::KyResponseModelClone> clone = universe.getRigidBodyResponseModel()->clone();
  ASSERT_TRUE(universe.registerResponseModel(clone));
  EXPECT_EQ(clone->getResponseID(), 6);
  // Being a clone has a direction: 6 is a clone of 0, but 0 is not a clone of 6. Equivalence,
  // checked further down, holds both ways.
  EXPECT_TRUE(universe.isResponseIDCloneOf(6, 0));
  EXPECT_FALSE(universe.isResponseIDCloneOf(0, 6));
  EXPECT_FALSE(universe.isResponseIDCloneOf(6, 1));
  // An id beyond the table answers false, so callers need no range check first.
  EXPECT_FALSE(universe.isResponseIDCloneOf(6, 99));
  EXPECT_TRUE(universe.areResponseIDsEquivalent(0, 6));
  EXPECT_TRUE(universe.areResponseIDsEquivalent(6, 0));
  EXPECT_TRUE(universe.areResponseIDsEquivalent(3, 3));
  EXPECT_FALSE(universe.areResponseIDsEquivalent(1, 6));
  EXPECT_FALSE(universe.areResponseIDsEquivalent(0, -1));
  EXPECT_STREQ(clone->getClassName(), "KyResponseModel");
  // A clone of a clone is a clone of the same source.
  KySmartPtr<Ky::KyResponseModelClone> again = clone->clone();
  EXPECT_EQ(again->getClonedResponseModel().get(),
            static_cast<KyResponseModel*>(universe.getRigidBodyResponseModel().get()));
}

TEST_F(ResponseModels, RefusalsChangeNothing) {
  KyUniverse universe;
  KyUniverse other;
  // A model of another universe.
  KySmartPtr<Model> foreign = new Model();
  ASSERT_TRUE(other.registerResponseModel(foreign));
  // Clears what the setup logged, so that the comparison below sees the messages of this refusal
  // alone.
  log.clear();
  EXPECT_FALSE(universe.registerResponseModel(foreign));
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>({"KyUniverse::registerResponseModel: response model with name  already "
                                      "registered in another universe.\n"}));
  // Only the universe that holds a model can let it go.
  EXPECT_FALSE(universe.unregisterResponseModel(foreign));
  EXPECT_EQ(universe.getResponseModelCount(), 6u);

  // A clone whose source lives elsewhere: refused, and the grown slot goes again.
  KySmartPtr<Ky::KyResponseModelClone> clone = other.getTouchSensorResponseModel()->clone();
  clone->setName("c");
  log.clear();
  EXPECT_FALSE(universe.registerResponseModel(clone));
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>({"KyUniverse::_registerResponseModel: response model with name 'c' is a clone "
                                      "but its underlying cloned model is not registered in this universe.\n"}));
  EXPECT_EQ(universe.getResponseModelCount(), 6u);
  // Both tables are back at six, so the slot added for the clone was removed from the bridge as
  // well.
  EXPECT_EQ(universe.getBridge()->getResponseCount(), 6u);
  EXPECT_EQ(clone->getUniverse(), nullptr);

  // With a free id: the refused registration gives it back.
  KySmartPtr<Model> m = new Model();
  // Registering and unregistering leaves slot 6 empty, so the clone now tries a reused slot
  // instead of a new one.
  universe.registerResponseModel(m);
  universe.unregisterResponseModel(m);
  EXPECT_FALSE(universe.registerResponseModel(clone));
  KySmartPtr<Model> next = new Model();
  ASSERT_TRUE(universe.registerResponseModel(next));
  // Had the refused clone kept slot 6, this model would get 7 and the count would be 8.
  EXPECT_EQ(next->getResponseID(), 6);
  EXPECT_EQ(universe.getResponseModelCount(), 7u);
}

TEST_F(ResponseModels, PairsAreFilledOnRegistrationAndClearedOnUnregistration) {
  KyUniverse universe;
  KySmartPtr<Answering> model = new Answering();
  ASSERT_TRUE(universe.registerResponseModel(model));
  Ky::KyBridge* bridge = universe.getBridge();
  // The range includes 6 itself, so the model's pair with itself is covered too.
  for (int k = 0; k <= 6; ++k) EXPECT_TRUE(bridge->getResponse(6, k)->hello) << k;
  // Pairs of other ids keep their own functors.
  EXPECT_EQ(bridge->getResponse(0, 0)->hello.get(), universe.getRigidBodyResponseModel()->getHelloFunctor().get());
  EXPECT_FALSE(bridge->getResponse(0, 2)->hello);
  ASSERT_TRUE(universe.unregisterResponseModel(model));
  // The slot outlives its model, so the bridge still returns these pairs and only their functor is
  // gone.
  for (int k = 0; k <= 6; ++k) EXPECT_FALSE(bridge->getResponse(6, k)->hello) << k;
}

TEST_F(ResponseModels, GeometriesLoseTheIdsOfModelsThatGo) {
  KyUniverse universe;
  auto* geometry = new UniverseTest::Geometry();
  universe.addCollisionGeometry(geometry);
  // No model answers to 6 yet: refused. 0 is every geometry's from construction.
  EXPECT_FALSE(geometry->assignResponseID(6));
  EXPECT_TRUE(geometry->assignResponseID(0));
  EXPECT_EQ(geometry->getResponseIDs(), (std::vector<int>{0}));

  KySmartPtr<Model> model = new Model();
  ASSERT_TRUE(universe.registerResponseModel(model));
  EXPECT_TRUE(geometry->assignResponseID(6));
  EXPECT_EQ(geometry->getResponseIDs(), (std::vector<int>{0, 6}));
  log.clear();
  // Use by a geometry does not block unregistering: the id is taken off the geometry and one
  // message is logged.
  ASSERT_TRUE(universe.unregisterResponseModel(model));
  EXPECT_FALSE(geometry->isResponseIDAssigned(6));
  EXPECT_TRUE(geometry->isResponseIDAssigned(0));
  ASSERT_EQ(log.texts(Ky::KY_LOG_DEBUG).size(), 1u);
  EXPECT_NE(log.texts(Ky::KY_LOG_DEBUG)[0].find("is still in use by collision geometries"), std::string::npos);
}

TEST_F(ResponseModels, ObserversHearOfModels) {
  KyUniverse universe;
  UniverseTest::Recorder recorder;
  universe.registerObserver(&recorder, false);
  KySmartPtr<Model> model = new Model();
  universe.registerResponseModel(model);
  universe.unregisterResponseModel(model);
  // The exact list shows one event for each change, in order.
  EXPECT_EQ(recorder.own, (std::vector<std::string>{"+model", "-model"}));
}

TEST_F(ResponseModels, TheRigidBodyModelOwnsATableOnlyWhenGivenNone) {
  // Declared first so that it outlives the models and the universe, which keep a pointer to it.
  Ky::KyMaterialTable table;
  KySmartPtr<Ky::KyRigidBodyResponseModel> shared = new Ky::KyRigidBodyResponseModel(&table);
  EXPECT_EQ(shared->getMaterialTable(), &table);
  KySmartPtr<Ky::KyRigidBodyResponseModel> own = new Ky::KyRigidBodyResponseModel();
  ASSERT_NE(own->getMaterialTable(), nullptr);
  own->setMaterialTable(&table);  // frees its own table
  EXPECT_EQ(own->getMaterialTable(), &table);
  // A table given to the universe is handed on to its default rigid body model.
  KyUniverse universe(2000, 10000, &table);
  EXPECT_EQ(universe.getRigidBodyResponseModel()->getMaterialTable(), &table);
}

}  // namespace
