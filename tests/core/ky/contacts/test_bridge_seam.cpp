// The bridge as the universe builds it: its batch, its response table, and the subscriber lists
// of its base handler.
#include <gtest/gtest.h>

#include "Ky/contacts/KyBridge.h"
#include "Ky/frame/KyFrame.h"
#include "KyTestSupport.h"

namespace {

struct Subscriber : Ky::KyUniverse::IntersectSubscriber {
  int calls = 0;
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override { ++calls; }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    ++calls;
  }
};

TEST(BridgeSeam, TheBatchOnlyGrows) {
  Ky::KyFrame::release();
  {
    Ky::KyUniverse universe(2000, 100, nullptr);
    Ky::KyBridge* bridge = universe.getBridge();
    const ZancPairBatch* batch = bridge->getPairBatch();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->capacity, 100u);
    EXPECT_EQ(batch->half, 50);
    bridge->setCollisionPairsMaxCount(40);
    EXPECT_EQ(bridge->getPairBatch(), batch);
    EXPECT_EQ(universe.getCollisionGeometryPairMaxCount(), 100);
    bridge->setCollisionPairsMaxCount(301);
    EXPECT_EQ(bridge->getPairBatch()->capacity, 301u);
    EXPECT_EQ(bridge->getPairBatch()->half, 150);
    EXPECT_TRUE(bridge->getMultithreaded());
    bridge->updateTransitions();  // an empty space: nothing to walk
    EXPECT_EQ(bridge->getWorld(), universe.getZandWorld());
  }
  Ky::KyFrame::release();
}

TEST(BridgeSeam, ListsNotifyInOrderAndCanBeTakenOut) {
  Ky::KySubscriberListResponseHandler handler;
  EXPECT_FALSE(handler.mayHaveSubscribers());
  Subscriber a;
  Subscriber b;
  handler.addIntersectSubscriber(2, 1, Ky::kIntersectEventContinue, &a, 3);
  handler.addIntersectSubscriber(1, 2, Ky::kIntersectEventContinue, &b, 0);
  Ky::KyIntersectSubscriberList* list = handler.getIntersectSubscriberList(1, 2, Ky::kIntersectEventContinue);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->priority(&b), 0);
  EXPECT_EQ(list->priority(&a), 1);
  list->notifyIntersect(Ky::kIntersectEventContinue, nullptr, nullptr);
  list->notifyDisjoint(Ky::kIntersectEventContinue, nullptr);
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(b.calls, 2);
  // Taking the list out leaves it alive and the map empty.
  EXPECT_TRUE(handler.remove(list));
  EXPECT_FALSE(handler.mayHaveSubscribers());
  EXPECT_FALSE(handler.remove(list));
  delete list;  // unregisters its callbacks: a and b die later without calling into it (ASan)
}

}  // namespace

// A contact reset without responses switches them off only for its own update.
TEST(BridgeSeam, ResetContactsLeavesResponsesOn) {
  Ky::KyFrame::release();
  {
    Ky::KyUniverse universe(2000, 100, nullptr);
    Ky::KyBridge* bridge = universe.getBridge();
    EXPECT_TRUE(bridge->getResponsesEnabled());
    bridge->setResponsesEnabled(false);
    EXPECT_FALSE(bridge->getResponsesEnabled());
    universe.resetContacts(true);  // responding reset: the switch is not touched
    EXPECT_FALSE(bridge->getResponsesEnabled());
    universe.resetContacts(false);
    EXPECT_TRUE(bridge->getResponsesEnabled());
    universe.resetContacts(true);
    EXPECT_TRUE(bridge->getResponsesEnabled());
    EXPECT_EQ(bridge->getAccumulatedIntersectSubscriberTime(), 0.0);
    EXPECT_EQ(bridge->getAccumulatedResponseTime(), 0.0);
  }
  Ky::KyFrame::release();
}
