// Contact transitions: hello and goodbye, events begin, continue and end, the answer of every
// response-id combination once per result, subscribers after the functors, detectCollisions.
#include "../fixtures/bridge_test_fixture.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyIntersect.h"

namespace {

using BridgeTest::BareBridge;
using BridgeTest::Call;

TEST_F(BareBridge, APairBeginsContinuesAndEndsOnce) {
  install(0, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  step();
  ZancModelPair* pair = pairOf(a, b);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(rec.of("hello", pair).size(), 1u);
  step();
  step();
  script(a, b).touching = false;
  step();
  step();
  EXPECT_EQ(rec.events("active", pair), (std::vector<int>{2, 0, 0, 3}));
  const std::vector<Call> active = rec.of("active", pair);
  EXPECT_EQ(active[0].contacts, 4);
  EXPECT_TRUE(active[0].touching);
  EXPECT_EQ(active[3].contacts, 0);  // the end carries no contacts
  EXPECT_FALSE(active[3].touching);
  EXPECT_EQ(pair->flags & kZancModelPairTouching, 0u);
  EXPECT_TRUE(rec.of("goodbye", pair).empty());  // the boxes still overlap
}

TEST_F(BareBridge, OverlapWithoutTouchingSaysHelloAndGoodbyeOnly) {
  install(0, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  script(a, b).touching = false;
  step();
  const ZancModelPair* pair = pairOf(a, b);
  step();
  moveTo(b, 0, 0, 10);
  step();
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].kind, "hello");
  EXPECT_EQ(rec.calls[0].pair, pair);
  EXPECT_EQ(rec.calls[1].kind, "goodbye");
  EXPECT_EQ(rec.calls[1].pair, pair);
}

TEST_F(BareBridge, APairRemovedWhileTouchingIsToldDisjointBeforeGoodbye) {
  install(0, 0);
  BridgeTest::Subscriber subscriber(&rec);
  bridge->addIntersectSubscriber(0, 0, Ky::kIntersectEventEnd, &subscriber, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  step();
  const ZancModelPair* pair = pairOf(a, b);
  moveTo(b, 0, 0, 10);
  rec.calls.clear();
  step();
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].kind, "disjoint");
  EXPECT_EQ(rec.calls[0].event, 3);
  EXPECT_TRUE(rec.calls[0].touching);  // the view carries the pair's touching bit
  EXPECT_EQ(rec.calls[1].kind, "goodbye");
  EXPECT_EQ(rec.calls[1].pair, pair);
  EXPECT_TRUE(rec.of("active").empty());
}

// Ids [0, 1] against [1, 0]: combinations (0,1), (0,0), (1,1), (1,0); the last is the first's
// entry again.
TEST_F(BareBridge, EachResponseIdCombinationIsAnsweredOncePerResult) {
  install(0, 0);
  install(0, 1);
  install(1, 1);
  BridgeTest::Subscriber subscriber(&rec);
  for (int event : {0, 2}) bridge->addIntersectSubscriber(0, 1, Ky::KyIntersectEventType(event), &subscriber, 0);
  ZancModel* a = add(0, 0, 0, {0, 1});
  ZancModel* b = add(0, 0, 0.9, {1, 0});
  step();
  step();
  const ZancModelPair* pair = pairOf(a, b);
  // Walked in the pair's model order: the first combination is (0, 1) or (1, 0), the entry (0,1).
  const int first0 = static_cast<int>(pair->model[0]->responseIds[0]);
  const int first1 = static_cast<int>(pair->model[1]->responseIds[0]);
  std::vector<std::pair<int, int>> reached;
  for (const Call& c : rec.of("active", pair)) reached.emplace_back(c.a, c.b);
  ASSERT_EQ(reached.size(), 6u);
  EXPECT_EQ(reached[0], std::make_pair(0, 1));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(reached[k], reached[k + 3]);
  std::vector<std::pair<int, int>> distinct(reached.begin(), reached.begin() + 3);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(distinct, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(rec.of("hello", pair).size(), 3u);
  // One notification of (0, 1, event) per result, after that combination's functor.
  const std::vector<Call> heard = rec.of("intersect", pair);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].event, 2);
  EXPECT_EQ(heard[1].event, 0);
  EXPECT_EQ(heard[0].a, first0);  // the view's ids are the combination's, in model order
  EXPECT_EQ(heard[0].b, first1);
  EXPECT_EQ(rec.calls[3].kind, "active");  // three hellos, then (0,1)'s functor, then its list
  EXPECT_EQ(rec.calls[4].kind, "intersect");
}

TEST_F(BareBridge, AResponseSwitchedOffAnswersNothing) {
  install(0, 0);
  BridgeTest::Subscriber subscriber(&rec);
  bridge->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &subscriber, 0);
  add(0, 0, 0);
  add(0, 0, 0.9);
  bridge->setResponsesEnabled(false);
  step();
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(bridge->getTouchingPairCount(), 1u);
}

TEST_F(BareBridge, CallbacksDisabledSilenceSubscribersNotFunctors) {
  install(0, 0);
  BridgeTest::Subscriber subscriber(&rec);
  bridge->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &subscriber, 0);
  add(0, 0, 0);
  add(0, 0, 0.9);
  bridge->setCallBackEnabled(false);
  step();
  EXPECT_EQ(rec.of("active").size(), 1u);
  EXPECT_TRUE(rec.of("intersect").empty());
}

TEST_F(BareBridge, AnInactiveModelGetsGoodbyeFunctorsOnly) {
  install(0, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  step();
  const ZancModelPair* pair = pairOf(a, b);
  a->state = 1;
  rec.calls.clear();
  step();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, "goodbye");
  EXPECT_EQ(rec.calls[0].pair, pair);
  EXPECT_EQ(pair->flags & kZancModelPairTouching, 0u);
  step();
  EXPECT_EQ(rec.calls.size(), 1u);  // said once
  a->state = 0;
}

// Counts subscribers only when inserted.
TEST_F(BareBridge, SubscriberCountersCountInsertionsOnly) {
  BridgeTest::Subscriber s(&rec);
  bridge->addIntersectSubscriber(1, 5, Ky::kIntersectEventDisabledTouch, &s, 0);
  bridge->addIntersectSubscriber(1, 5, Ky::kIntersectEventDisabledTouch, &s, 0);
  EXPECT_TRUE(bridge->hasIntersectSubscribers());
  EXPECT_TRUE(bridge->hasSensorPairSubscribers());
  EXPECT_TRUE(bridge->removeIntersectSubscriber(1, 5, Ky::kIntersectEventDisabledTouch, &s));
  EXPECT_FALSE(bridge->hasIntersectSubscribers());
  EXPECT_FALSE(bridge->hasSensorPairSubscribers());
  bridge->addIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, &s, 0);
  EXPECT_TRUE(bridge->hasSensorSubscribers());
  bridge->removeAllIntersectSubscriber();
  EXPECT_FALSE(bridge->hasSensorSubscribers());
  EXPECT_FALSE(bridge->mayHaveSubscribers());
}

struct Finder : Ky::KyIntersect::IntersectSubscriber {
  IntersectAction action = kUseStandardFilter;
  bool goOn = true;
  int found = 0;
  bool sawResult = false;
  IntersectAction collisionFilter(Ky::KyCollisionGeometry*) override { return action; }
  bool collisionFound(Ky::KyCollisionGeometry*) override {
    ++found;
    sawResult = result != nullptr && result->isPairTouching();
    return goOn;
  }
};

TEST_F(BareBridge, DetectCollisionsAnswersAndLeavesTouchingBitsAlone) {
  // detectCollisions takes a collision geometry: here a bare one over a scripted model.
  Ky::KySmartPtr<Ky::KyBox> shape = new Ky::KyBox(1, 1, 1);
  auto* owned = new Ky::KyCollisionGeometry(shape.get());
  Ky::KyCollisionGeometry& geometry = *owned;
  ZancModel* a = geometry.getZancModel();
  a->transform = add(0, 0, 0)->transform;  // borrow a placed transform
  a->linearVelocity = a->angularVelocity = a->linearAcceleration = models[0]->linearVelocity;
  ZancSpaceRemoveModel(models[0]);
  ZancSpaceInsertModel(space, a);
  ZancModel* b = add(0, 0, 0.9);
  ZancModel* c = add(0, 0.5, 0.5);
  step();
  const uint32_t bits[2] = {pairOf(a, b)->flags, pairOf(a, c)->flags};
  rec.calls.clear();

  EXPECT_EQ(bridge->detectCollisions(&geometry, 0.01, nullptr), Ky::KyBridge::kCollisionStopped);
  Finder all;
  EXPECT_EQ(bridge->detectCollisions(&geometry, 0.01, &all), Ky::KyBridge::kCollisionsFound);
  EXPECT_EQ(all.found, 2);
  EXPECT_TRUE(all.sawResult);
  EXPECT_EQ(all.result, nullptr);
  Finder stop;
  stop.action = Finder::kStop;
  EXPECT_EQ(bridge->detectCollisions(&geometry, 0.01, &stop), Ky::KyBridge::kNoCollision);
  Finder skip;
  skip.action = Finder::kSkip;
  EXPECT_EQ(bridge->detectCollisions(&geometry, 0.01, &skip), Ky::KyBridge::kNoCollision);
  Finder first;
  first.goOn = false;
  EXPECT_EQ(bridge->detectCollisions(&geometry, 0.01, &first), Ky::KyBridge::kCollisionStopped);
  EXPECT_EQ(first.found, 1);

  EXPECT_EQ(pairOf(a, b)->flags, bits[0]);
  EXPECT_EQ(pairOf(a, c)->flags, bits[1]);
  EXPECT_TRUE(rec.calls.empty());
  ZancSpaceRemoveModel(a);
  delete owned;
}

}  // namespace

namespace {

using BridgeTest::BareBridge;

// A first contact inside the step: with continuous collision detection the pair is not in
// contact yet and the safe time stops the sub-step there; without it, the contact stands.
TEST_F(BareBridge, AFirstContactInsideTheStepGivesTheSafeTime) {
  install(0, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  a->fastMotion = 1;
  script(a, b).firstContact = 0.004;
  Ky::KyFrame::instance()->setContinuousCollisionDetection(true);
  step(0.01);
  Ky::KyFrame::instance()->setContinuousCollisionDetection(false);
  EXPECT_DOUBLE_EQ(bridge->getCollisionSafeTime(), 0.004);
  EXPECT_TRUE(rec.of("active").empty());
  EXPECT_EQ(pairOf(a, b)->flags & kZancModelPairTouching, 0u);

  step(0.01);
  EXPECT_DOUBLE_EQ(bridge->getCollisionSafeTime(), 0.004);
  EXPECT_EQ(rec.events("active", pairOf(a, b)), (std::vector<int>{2}));

  // Not inside (0, dt): no cut.
  for (double t : {0.0, 0.01, 0.02}) {
    script(a, b).firstContact = t;
    step(0.01);
    EXPECT_DOUBLE_EQ(bridge->getCollisionSafeTime(), 0.01) << t;
  }
}

}  // namespace

namespace {

using BridgeTest::BareBridge;

// A touching pair of two disabled models is reported to the subscribers of event 1 while both
// models are active; when one is not any more, the pair ends with goodbye and event 3.
TEST_F(BareBridge, TouchingPairsOfDisabledModelsReachEventOneSubscribers) {
  install(0, 0);
  BridgeTest::Subscriber subscriber(&rec);
  for (int event : {1, 3}) bridge->addIntersectSubscriber(0, 0, Ky::KyIntersectEventType(event), &subscriber, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  step();
  const ZancModelPair* pair = pairOf(a, b);
  ASSERT_TRUE(pair->flags & kZancModelPairTouching);
  space->setModelEnabled(a->spaceId, false);
  space->setModelEnabled(b->spaceId, false);
  rec.calls.clear();
  step();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, "intersect");
  EXPECT_EQ(rec.calls[0].event, 1);
  EXPECT_EQ(rec.calls[0].contacts, 0);
  a->state = 1;
  rec.calls.clear();
  step();
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].kind, "goodbye");
  EXPECT_EQ(rec.calls[1].kind, "disjoint");
  EXPECT_EQ(rec.calls[1].event, 3);
  EXPECT_EQ(pair->flags & kZancModelPairTouching, 0u);
  a->state = 0;
}

// Switching part contact simplification on says goodbye to the pairs that hold dynamics
// contacts, so their chains start again; switching it off changes nothing.
TEST_F(BareBridge, PartContactSimplificationOnSaysGoodbyeToPairsWithContacts) {
  install(0, 0);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  ZancModel* c = add(0, 0.5, 0.5);
  step();
  step();  // the pairs are current now
  ZancModelPair* held = pairOf(a, b);
  held->responseData = BridgeTest::emptyContactChain();
  rec.calls.clear();
  bridge->setEnablePartContactSimplification(false);
  EXPECT_TRUE(rec.calls.empty());
  bridge->setEnablePartContactSimplification(true);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, "goodbye");
  EXPECT_EQ(rec.calls[0].pair, held);
  EXPECT_TRUE(held->flags & kZancModelPairTouching);  // bits stay
  EXPECT_TRUE(pairOf(a, c)->flags & kZancModelPairTouching);
  held->responseData = nullptr;
}

}  // namespace
