// The collision geometry: refused shapes, models made with each shape, response ids, placement
// on parts, same-part pairs, the space settings, states, filter boxes, callbacks and clones.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/universe/KyUniverse.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandBody.h"
#include "../fixtures/transform_util.h"

namespace Ky {
// A stand-in height field: what counts is its class number.
class FakeHeightField : public KySphere {
  KY_DECLARE_CLASS_TYPE(FakeHeightField, 303)

 public:
  // A real sphere of radius 1 backs this class, so a geometry built on it has a usable shape while
  // its class number is 303. ANewShapeGetsAFreshModel expects request id 1 for it, against 0 for a
  // plain sphere.
  FakeHeightField() : KySphere(1) {}
};
KY_DEFINE_CLASS_TYPE(FakeHeightField, KySphere)
}  // namespace Ky

namespace {

using Ky::KyCollisionGeometry;
using Ky::KySmartPtr;
using Ky::KyTransform;

using KyTest::translation;

// A plain TEST installs no fixture, so the default handler is in force and the error surfaces as
// an exception. Under the CollisionGeometry fixture the same construction returns an object
// without shape or model, as RefusedShapesChangeNothing shows.
TEST(CollisionGeometryShape, NullShapeThrowsUnderTheDefaultHandler) {
  // The destructor does not run for an object whose constructor throws, so a reference taken on
  // the library before the failure has to be given back during unwinding. Comparing the count
  // before and after catches one that stays behind.
  const int before = KyCollisionDetection_getRefCount();
  EXPECT_THROW(KyCollisionGeometry g(nullptr), std::runtime_error);
  EXPECT_EQ(KyCollisionDetection_getRefCount(), before);
}

class CollisionGeometry : public KyTest::LogTest {
 protected:
  // Assertions report their place before the message.
  bool asserted(const std::string& message) const {
    // This looks through the whole error log so far, so a message left by an earlier step of the
    // same test satisfies it too. Clear the log first when the same text is expected twice.
    for (const std::string& text : log.texts(Ky::KY_LOG_ERROR))
      if (text.find(message) != std::string::npos) return true;
    return false;
  }
};

TEST_F(CollisionGeometry, RefusedShapesChangeNothing) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  KyCollisionGeometry g(sphere.get());
  ZancModel* model = g.getZancModel();
  ASSERT_NE(model, nullptr);
  g.setGeometry(nullptr);
  EXPECT_TRUE(asserted("KyCollisionGeometry::setGeometry: geometry can not be NULL.\n"));
  // A default-constructed mesh is a valid pointer without a collision record, so it gets past the
  // null check and has to be stopped by the second one.
  KySmartPtr<Ky::KyConvexMesh> empty = new Ky::KyConvexMesh();
  g.setGeometry(empty.get());
  EXPECT_TRUE(asserted("KyCollisionGeometry::setGeometry: geometry has no collision record.\n"));
  EXPECT_EQ(g.getGeometry(), sphere.get());
  EXPECT_EQ(g.getZancModel(), model);
  // One reference belongs to the smart pointer and one to g. The two refused calls neither
  // released the old shape nor took it a second time.
  EXPECT_EQ(sphere->getRefCount(), 2);

  KyCollisionGeometry none(nullptr);
  EXPECT_EQ(none.getGeometry(), nullptr);
  EXPECT_EQ(none.getZancModel(), nullptr);
}

TEST_F(CollisionGeometry, ANewShapeGetsAFreshModel) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  KyCollisionGeometry g(box.get());
  EXPECT_TRUE(g.setRequestID(3, false));
  g.setContactTolerance(0.05);
  EXPECT_EQ(g.getRequestID(), 3);
  // Request id and contact tolerance go with the model, and a new shape brings a new model. The
  // values set above are therefore lost: 3 falls back to 0 and 0.05 to 0.001. Code that swaps
  // shapes must set them again afterwards.
  g.setGeometry(sphere.get());
  EXPECT_EQ(g.getRequestID(), 0);
  EXPECT_EQ(g.getContactTolerance(), 0.001);
  // Only the smart pointer still holds the box, so the swap released the reference that g had
  // taken.
  EXPECT_EQ(box->getRefCount(), 1);

  KySmartPtr<Ky::FakeHeightField> field = new Ky::FakeHeightField();
  KyCollisionGeometry onField(field.get());
  EXPECT_EQ(onField.getRequestID(), 1);
}

TEST_F(CollisionGeometry, ResponseIdsAreCheckedOnEnteringAUniverse) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  auto* g = new KyCollisionGeometry(sphere.get());
  // Outside a universe there are no response models to check against, so 7 is accepted. Assigning
  // it twice still leaves a single entry beside the initial 0.
  EXPECT_TRUE(g->assignResponseID(7));
  EXPECT_TRUE(g->assignResponseID(7));
  EXPECT_EQ(g->getResponseIDs(), (std::vector<int>{0, 7}));
  // Until the geometry enters a universe the ids are held by the geometry alone and the model's
  // own list stays empty.
  EXPECT_EQ(g->getZancModel()->responseIds.size(), 0u);
  Ky::KyUniverse universe;
  // The test rests on this count: with six models, 5 is accepted and 7 is refused. If a new
  // universe came with more models, 7 could become valid and nothing would be removed below.
  ASSERT_EQ(universe.getResponseModelCount(), 6u);
  universe.addCollisionGeometry(g);
  EXPECT_EQ(g->getResponseIDs(), (std::vector<int>{0}));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyCollisionGeometry::_validateAndUpdateResponseIDs: response ID 7 is invalid and will be "
                           "removed.\n"));
  EXPECT_FALSE(g->assignResponseID(7));
  EXPECT_TRUE(g->replaceAllResponseIDs(5));
  ASSERT_EQ(g->getZancModel()->responseIds.size(), 1u);
  EXPECT_EQ(g->getZancModel()->responseIds[0], 5u);
  // One id is left, so index 1 is just past the end. The call answers -1 and reports an error
  // instead of reading beyond the list.
  EXPECT_EQ(g->getAssignedResponseID(1), -1);
  EXPECT_TRUE(asserted("KyCollisionGeometry::getResponseID: internal error: index out of bounds.\n"));
}

TEST_F(CollisionGeometry, ModelsFollowTheirPartsBody) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyPart part(1.0);
  auto* g = new KyCollisionGeometry(box.get());
  ASSERT_TRUE(part.addCollisionGeometry(g));
  ZandBody* body = part.getZandBody();
  ASSERT_NE(body, nullptr);
  ZancModel* model = g->getZancModel();
  // With an identity relative placement the model points straight at the body's matrix and
  // velocity, so it follows the body without any copying.
  EXPECT_EQ(model->transform, body->partTransform);
  EXPECT_EQ(model->body, body);
  EXPECT_EQ(model->linearVelocity, body->solver.velocity);

  // An offset from the part cannot share the body's matrix. The model now points at the geometry's
  // own absolute transform and gets a callback and a parent pointer, from which that transform is
  // recomputed.
  g->setTransformRelative(translation(1, 2, 3));
  EXPECT_EQ(model->transform, &g->getTransformAbsolute().data()[0]);
  EXPECT_NE(model->transform, body->partTransform);
  EXPECT_EQ(model->updateCallback, &ZancModelUpdateTransformFromParent);
  EXPECT_EQ(model->parentTransform, body->partTransform);
  // Element 12 is the x translation. The value goes straight into the body's matrix, so the update
  // is requested by hand: 10 from the body plus 1 from the relative placement gives 11.
  body->partTransform[12] = 10.0;
  g->updateAbsoluteTransform();
  EXPECT_EQ(g->getTransformAbsolute().getTranslation().x, 11.0);

  // Going back to the identity undoes the switch: the model shares the body's matrix again instead
  // of keeping a separate one.
  g->setTransformRelative(KyTransform::createIdentity());
  EXPECT_EQ(model->transform, body->partTransform);
  // Leaves with the part, before the body goes.
}

TEST_F(CollisionGeometry, GeometriesOfOnePartNeverPair) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  Ky::KyUniverse universe;
  auto* first = new Ky::KyPart(1.0);
  auto* second = new Ky::KyPart(1.0);
  // The parts join the universe first, so a geometry added to them enters the universe's space at
  // once. The space ids used below depend on that.
  universe.addPart(first);
  universe.addPart(second);
  auto* a = new KyCollisionGeometry(sphere.get());
  auto* b = new KyCollisionGeometry(sphere.get());
  first->addCollisionGeometry(a);
  first->addCollisionGeometry(b);
  ASSERT_EQ(a->getUniverse(), &universe);
  ZancSpace* space = universe.getZancSpace();
  ZancModel* ma = a->getZancModel();
  ZancModel* mb = b->getZancModel();
  ASSERT_EQ(ma->space, space);
  EXPECT_FALSE(space->isPairEnabled(ma->spaceId, mb->spaceId));
  // Adding b to the second part also takes it off the first; no explicit removal is needed. The
  // pair has to be enabled again as part of the move, or the two parts would go on ignoring each
  // other's geometries.
  second->addCollisionGeometry(b);
  EXPECT_EQ(b->getPart(), second);
  EXPECT_EQ(first->getCollisionGeometries().size(), 1u);
  EXPECT_TRUE(space->isPairEnabled(ma->spaceId, mb->spaceId));
  a->invariant();
  b->invariant();
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

// Records what a geometry asks of the space it is in.
class SpySpace : public ZancSpace {
 public:
  // Only setModelInactive, setModelEnabled and pathUpdateModel write here. The other overrides
  // record nothing, so a test can compare the whole list, order included.
  std::vector<std::string> calls;
  // Switched by setChanging and clearChanging and reported by isChanging. beginChanges and
  // endChanges leave it alone, so a test that needs the change phase must call setChanging itself.
  bool changing = false;
  // Keeps the last value given to setModelEnabled, whatever the model id, so that isModelEnabled
  // answers in line with it.
  bool enabled = true;

  uint32_t getModelCapacity() override { return 1; }
  uint32_t getPairCapacity() override { return 0; }
  uint32_t getFreeModelCount() override { return 0; }
  int32_t insertModel(ZancModel*, bool) override { return 0; }
  uint64_t getEnabledPairCount() override { return 0; }
  bool removeModel(int32_t) override { return true; }
  void setModelInactive(int32_t, bool inactive) override { calls.push_back(inactive ? "inactive" : "active"); }
  void setUserData(void*) override {}
  ZancModel* getModel(int32_t) override { return nullptr; }
  void* getUserData() override { return nullptr; }
  bool setModelEnabled(int32_t, bool on) override {
    enabled = on;
    calls.push_back(on ? "enable" : "disable");
    return true;
  }
  bool isModelEnabled(int32_t) override { return enabled; }
  void setAABBFunction(ZancSpaceAABBFn) override {}
  void setBoundingSphereFunction(ZancSpaceBoundingSphereFn) override {}
  bool updateModel(int32_t, double) override { return true; }
  bool beginChanges() override { return true; }
  bool endChanges() override { return true; }
  bool pathUpdateModel(int32_t, double dt, bool force) override {
    // std::to_string prints six decimals, so a step of zero reads "path 0.000000". A forced update
    // would carry " force" at the end and fail an exact comparison.
    calls.push_back("path " + std::to_string(dt) + (force ? " force" : ""));
    return true;
  }
  void clearChanging() override { changing = false; }
  void setChanging() override { changing = true; }
  bool update(double) override { return true; }
  bool isValidModelId(int32_t) override { return true; }
  ZancSpaceListNode* getNewPairs() override { return nullptr; }
  ZancSpaceListNode* getCurrentPairs() override { return nullptr; }
  ZancSpaceListNode* getRemovedPairs() override { return nullptr; }
  ZancSpaceListNode* getRemovedModelPairs() override { return nullptr; }
  bool setPairsEnabledForModel(int32_t, bool) override { return true; }
  bool setPairEnabled(int32_t, int32_t, bool) override { return true; }
  bool isPairEnabled(int32_t, int32_t) override { return true; }
  bool isPairOverlapping(int32_t, int32_t) override { return false; }
  ZancModelPair* getPairData(int32_t, int32_t) override { return nullptr; }
  bool isChanging() override { return changing; }
  void sortFreeModelIds() override {}
};

// A geometry whose model sits in a spy space.
struct Spied {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  KyCollisionGeometry g{sphere.get()};
  SpySpace space;
  Spied() {
    // The model is put into the space by hand rather than through insertModel. Id 0 is the one the
    // spy's insertModel would have returned, and the call list is still empty when a test starts.
    g.getZancModel()->space = &space;
    g.getZancModel()->spaceId = 0;
  }
  // Members are destroyed in reverse order, so space goes before g. Without this reset the
  // geometry would be torn down while its model still pointed at a destroyed space.
  ~Spied() { g.getZancModel()->space = nullptr; }
};

TEST(CollisionGeometrySpace, StaticOutsideTheChangePhaseOnlyDisables) {
  Spied s;
  s.g.setStatic(true);
  EXPECT_EQ(s.space.calls, (std::vector<std::string>{"disable"}));
  s.space.calls.clear();
  // Repeating the current value is no change and must not reach the space, so the cleared list
  // stays empty.
  s.g.setStatic(true);
  EXPECT_TRUE(s.space.calls.empty());
  s.g.setStatic(false);
  EXPECT_EQ(s.space.calls, (std::vector<std::string>{"enable"}));
}

TEST(CollisionGeometrySpace, StaticInsideTheChangePhasePathUpdatesOnceAtTimeZero) {
  Spied s;
  // This has to come before setStatic: outside the change phase the same call records only
  // "disable", as the previous test shows.
  s.space.setChanging();
  s.g.enableFastMoving(true);
  EXPECT_EQ(s.g.getZancModel()->fastMotion, 1);
  // Drops whatever enableFastMoving recorded, so the comparison below sees the calls of setStatic
  // alone.
  s.space.calls.clear();
  s.g.setStatic(true);
  // The order matters: one unforced path update with a zero step comes first, then the model is
  // disabled. Fast motion, which was 1, is switched off along the way.
  EXPECT_EQ(s.space.calls, (std::vector<std::string>{"path 0.000000", "disable"}));
  EXPECT_EQ(s.g.getZancModel()->fastMotion, 0);
}

TEST(CollisionGeometrySpace, LongTermDisableLeavesTheSortedAxes) {
  Spied s;
  // A short-term disable changes only the model's state; the space hears nothing of it.
  s.g.setTemporaryDisabledStatus(KyCollisionGeometry::kTemporaryDisabledShortTerm);
  EXPECT_TRUE(s.space.calls.empty());
  EXPECT_EQ(s.g.getZancModel()->state, 1);
  s.g.setTemporaryDisabledStatus(KyCollisionGeometry::kTemporaryDisabledLongTerm);
  // Stepping down from long term to short term makes the model active in the space again, yet its
  // state stays at 1, just as after the first short-term call.
  s.g.setTemporaryDisabledStatus(KyCollisionGeometry::kTemporaryDisabledShortTerm);
  EXPECT_EQ(s.space.calls, (std::vector<std::string>{"inactive", "active"}));
  EXPECT_EQ(s.g.getZancModel()->state, 1);
}

TEST_F(CollisionGeometry, StatesRestoreWhatTheyCarry) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  Ky::KyPart part(1.0);
  auto* g = new KyCollisionGeometry(sphere.get());
  part.addCollisionGeometry(g);
  g->assignResponseID(2);
  // Taken while the ids are {0, 2}, mass is enabled and the geometry is not static. The changes
  // that follow must not alter what was saved.
  std::unique_ptr<Ky::KyCollisionGeometryState> state(g->createState());
  g->setTransformRelative(translation(0, 0, 4));
  g->enableMass(false);
  g->setStatic(true);
  g->replaceResponseID(0, 3);
  // The list was {0, 2}. Replacing 0 by 3 does not put 3 into the first slot: 2 moves up and 3
  // comes after it.
  EXPECT_EQ(g->getResponseIDs(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(g->restoreState(state.get()));
  // On a part the state holds no transform: the relative placement stays.
  EXPECT_EQ(g->getTransformRelative().getTranslation().z, 4.0);
  EXPECT_TRUE(g->isMassEnabled());
  EXPECT_FALSE(g->isStatic());
  // The result is not the saved list {0, 2}. The saved 0 takes the place of the current first id
  // 2, and 3 stays, so a state must not be relied on to bring back a whole list of ids.
  EXPECT_EQ(g->getResponseIDs(), (std::vector<int>{0, 3}));

  KyCollisionGeometry other(sphere.get());
  // A state belongs to the geometry that created it, so another one refuses it even with the same
  // shape. Null is refused too, and neither refusal may log an error, since the error count is
  // checked further down.
  EXPECT_FALSE(other.restoreState(state.get()));
  EXPECT_FALSE(other.restoreState(nullptr));

  // Without ids: saved as none, restored as none; an id comes back into an empty list.
  other.clearResponseID();
  std::unique_ptr<Ky::KyCollisionGeometryState> bare(other.createState());
  other.assignResponseID(4);
  EXPECT_TRUE(other.restoreState(bare.get()));
  EXPECT_EQ(other.getAssignedResponseIDCount(), 0u);
  std::unique_ptr<Ky::KyCollisionGeometryState> withId(g->createState());
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);

  // The state follows its geometry's life.
  delete g;
  EXPECT_EQ(state->getCollisionGeometry(), nullptr);
  // The geometry is gone by now, so restore has nothing to act on and must simply return.
  state->restore();
}

TEST_F(CollisionGeometry, FreeGeometryStatesCarryTheWorldTransform) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  KyCollisionGeometry g(sphere.get());
  // There is no part here, so the state holds the absolute transform, unlike in
  // StatesRestoreWhatTheyCarry. After the move to the origin, y has to come back from 0 to 2.
  g.setTransformAbsolute(translation(1, 2, 3));
  std::unique_ptr<Ky::KyCollisionGeometryState> state(g.createState());
  g.setTransformAbsolute(translation(0, 0, 0));
  g.restoreState(state.get());
  EXPECT_EQ(g.getTransformAbsolute().getTranslation().y, 2.0);
}

TEST(CollisionGeometryFilterBoxes, RemoveIgnoresTheFourthColumnValues) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  KyCollisionGeometry g(sphere.get());
  g.setTransformAbsolute(translation(10, 0, 0));
  const Ky::KyOBB box(1, 2, 3, translation(0, 1, 0));
  g.addFilterBox(box);
  ASSERT_EQ(g.getFilterBoxesAbsolute().size(), 1u);
  EXPECT_EQ(g.getFilterBoxesAbsolute()[0].getTransform().getTranslation().x, 10.0);
  // The callback keeps the absolute boxes in step with the geometry. It is set while a filter box
  // exists and is null again once the last one is removed.
  EXPECT_EQ(g.getZancModel()->updateCallback, &KyCollisionGeometry::updateFilterBoxFunction);
  // The absolute box is centred at (10, 1, 0) and 1 long in x, so it spans 9.5 to 10.5. The point
  // at 10.2 is inside, while the one at 10.5 lies on the face and does not count as contained.
  const double inside[3] = {10.2, 1.0, 0.0};
  const double onFace[3] = {10.5, 1.0, 0.0};
  EXPECT_TRUE(g.getFilterBoxesAbsolute()[0].contains(inside));
  EXPECT_FALSE(g.getFilterBoxesAbsolute()[0].contains(onFace));

  KyTransform t = translation(0, 1, 0);
  // Elements 3 and 15 hold neither rotation nor translation. Changing them must not stop this box
  // from matching the one added above, so removal cannot compare all sixteen values.
  t.data()[3] = 7.0;
  t.data()[15] = 2.0;
  g.removeFilterBox(Ky::KyOBB(1, 2, 3, t));
  EXPECT_TRUE(g.getFilterBoxes().empty());
  EXPECT_TRUE(g.getFilterBoxesAbsolute().empty());
  EXPECT_EQ(g.getZancModel()->updateCallback, nullptr);
}

TEST(CollisionGeometryFilterBoxes, UpdatesAllocateNothingOnceSized) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyPart part(1.0);
  auto* g = new KyCollisionGeometry(box.get());
  part.addCollisionGeometry(g);
  // With an offset from the part, the geometry has an absolute transform of its own to recompute,
  // so each update in the counted loop has work to do.
  g->setTransformRelative(translation(0, 0, 1));
  for (int i = 0; i < 4; ++i) g->addFilterBox(Ky::KyOBB(1, 1, 1, translation(i, 0, 0)));
  // Counting starts once the four boxes are in, so the growth of the box lists stays outside it.
  // Only this thread's heap use is counted.
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  KyTest::MemoryApiCounter memory;
  double sum = 0;
  for (int i = 0; i < 10; ++i) {
    g->updateAbsoluteTransform();
    sum += g->getBoundingBox().max.x;
  }
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_GT(sum, 0.0);
}

TEST(CollisionGeometryCallbacks, RunOnceEachInOrder) {
  std::vector<int> order;
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  auto* g = new KyCollisionGeometry(sphere.get());
  // The callbacks hold order by reference, so it has to outlive the geometry. It does, as g is
  // deleted inside the test.
  const int first = g->registerDestructionCallback([&] { order.push_back(1); });
  const int dropped = g->registerDestructionCallback([&] { order.push_back(9); });
  g->registerDestructionCallback([&] { order.push_back(2); });
  EXPECT_GT(dropped, first);
  // An empty callback is not registered and gets 0 in place of an id.
  EXPECT_EQ(g->registerDestructionCallback(KyCollisionGeometry::DestructionCallback()), 0);
  g->unregisterDestructionCallback(dropped);
  delete g;
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(CollisionGeometryClone, TakesOnlyWhatAStateCarries) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(2);
  KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  KyCollisionGeometry g(sphere.get(), material.get());
  g.clearResponseID();
  g.assignResponseID(3);
  g.assignResponseID(1);
  g.setTransformAbsolute(translation(5, 0, 0));
  // Passing true copies the shape as well, so the clone's sphere is a different object with the
  // same radius of 2. The composite's clone test passes false and gets the original shape back.
  std::unique_ptr<KyCollisionGeometry> copy(g.clone(true));
  EXPECT_EQ(copy->getMaterial(), nullptr);
  // Ids 3 and 1 were assigned, but only 1 arrives: the clone is filled the way a state is, which
  // does not carry the whole list.
  EXPECT_EQ(copy->getResponseIDs(), (std::vector<int>{1}));
  EXPECT_NE(copy->getGeometry(), sphere.get());
  EXPECT_EQ(static_cast<Ky::KySphere*>(copy->getGeometry())->getRadius(), 2.0);
  EXPECT_EQ(copy->getTransformAbsolute().getTranslation().x, 5.0);

  // Planes are shared, not copied.
  KySmartPtr<Ky::KyPlane> plane = new Ky::KyPlane();
  KyCollisionGeometry ground(plane.get());
  std::unique_ptr<KyCollisionGeometry> groundCopy(ground.clone(true));
  EXPECT_EQ(groundCopy->getGeometry(), plane.get());
  // The smart pointer, ground and its copy hold one reference each. Asking for a deep clone did
  // not create a second plane.
  EXPECT_EQ(plane->getRefCount(), 3);
}

TEST_F(CollisionGeometry, FluidInteractionNeedsASupportedShapeAndAPart) {
  KySmartPtr<Ky::KyPlane> plane = new Ky::KyPlane();
  Ky::KyUniverse universe;
  Ky::KyPart* part = new Ky::KyPart(1.0);
  universe.addPart(part);
  auto* ground = new KyCollisionGeometry(plane.get());
  part->addCollisionGeometry(ground);
  // A plane has no default force function, so the request is turned down with a debug message and
  // the flag stays off.
  ground->enableFluidInteraction(true);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyCollisionGeometry::setDefaultFluidInteractionForceFn: geom KyPlane not supported\n"));
  EXPECT_FALSE(ground->isFluidInteractionEnabled());

  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  auto* ball = new KyCollisionGeometry(sphere.get());
  part->addCollisionGeometry(ball);
  KyCollisionGeometry::FluidInteractionData data;
  data.fourth = 3.0;
  // Setting the data is enough to switch the interaction on, without a call to
  // enableFluidInteraction. It also picks the force function for spheres and registers the ball
  // with the universe's stepper.
  ball->setFluidInteractionData(data);
  EXPECT_TRUE(ball->isFluidInteractionEnabled());
  EXPECT_EQ(ball->getFluidInteractionForceFn(), &Ky::KyAddSphereFluidInteractionForce);
  ASSERT_NE(universe.getFluidInteractionStepper(), nullptr);
  EXPECT_TRUE(universe.getFluidInteractionStepper()->hasCollisionGeometry(ball));
  EXPECT_FALSE(universe.getFluidInteractionStepper()->hasCollisionGeometry(ground));
  ball->enableFluidInteraction(false);
  EXPECT_FALSE(universe.getFluidInteractionStepper()->hasCollisionGeometry(ball));
}

TEST_F(CollisionGeometry, SwitchingCollisionWakesADynamicPart) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  Ky::KyUniverse universe;
  auto* part = new Ky::KyPart(1.0);
  universe.addPart(part);
  auto* g = new KyCollisionGeometry(sphere.get());
  part->addCollisionGeometry(g);
  ZandBody* body = part->getZandBody();
  ZandBodySleep(body, 1);
  ASSERT_EQ(body->previousActiveLink, nullptr);
  // Putting the body to sleep makes its geometry read as static. Switching collision below wakes
  // the body, which shows as a link in the active list, and the static reading goes away with it.
  EXPECT_TRUE(g->isStatic());
  g->enableCollision(false);
  EXPECT_NE(body->previousActiveLink, nullptr);
  EXPECT_FALSE(g->isStatic());
  // Switching collision off takes the model out of the space altogether instead of disabling it
  // there; switching it on again puts it back into the universe's space.
  EXPECT_EQ(g->getZancModel()->space, nullptr);
  g->enableCollision(true);
  EXPECT_EQ(g->getZancModel()->space, universe.getZancSpace());
  g->invariant();
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

TEST(CollisionGeometryPairView, ReadsTheRecordOrNothing) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  KyCollisionGeometry a(sphere.get());
  KyCollisionGeometry b(sphere.get());
  ZancModelPair record{};
  record.model[0] = a.getZancModel();
  record.model[1] = b.getZancModel();
  record.flags = 1;
  // The pair is a view of the record, not a copy: user data set through it shows up in the record.
  // The record must therefore outlive the pair.
  Ky::KyCollisionGeometryPair pair(&record);
  KyCollisionGeometry* first = nullptr;
  KyCollisionGeometry* second = nullptr;
  pair.getCollisionGeometryPair(&first, &second);
  EXPECT_EQ(first, &a);
  EXPECT_EQ(second, &b);
  EXPECT_TRUE(pair.getWasIntersecting());
  int word = 0;
  pair.setUserData(&word);
  EXPECT_EQ(record.userData, &word);
  EXPECT_EQ(record.responseData, nullptr);  // the contact chain is not the host's word
  EXPECT_EQ(pair.getUserData(), &word);

  Ky::KyCollisionGeometryPair none;
  // Preset to a known pointer, so that an output left alone can be told from one overwritten with
  // null.
  first = &a;
  none.getCollisionGeometryPair(&first, &second);
  EXPECT_EQ(first, &a);
  EXPECT_FALSE(none.getWasIntersecting());
  EXPECT_EQ(none.getUserData(), nullptr);
  none.setUserData(&word);
}

}  // namespace
