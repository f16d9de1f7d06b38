// Dynamics extensions, their states, factories and registry, and the intersect subscribers'
// destruction callbacks and lists.
#include <gtest/gtest.h>

#include <memory>

#include "Ky/contacts/KyBridge.h"
#include "Ky/universe/KyDynamicsExtensionFactory.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "KyTestSupport.h"
#include "../fixtures/universe_test_support.h"

namespace {

using Ky::KyUniverse;
using UniverseTest::Extension;

// Supplies only the object: createExtension() calls create(), records the result in
// getExtensions() and makes the factory its owner.
class Factory : public Ky::KyDynamicsExtensionFactory {
 public:
  explicit Factory(const std::string& name) : KyDynamicsExtensionFactory(name) {}

 protected:
  Ky::KyDynamicsExtension* create() override { return new Extension(); }
};

TEST(DynamicsExtensions, AStateRestoresOnlyItsOwnExtension) {
  Extension a;
  Extension b;
  std::unique_ptr<Ky::KyDynamicsExtensionState> state(a.createState());
  EXPECT_EQ(state->getExtension(), &a);
  EXPECT_FALSE(b.restoreState(state.get()));
  EXPECT_FALSE(b.restoreState(nullptr));
  EXPECT_EQ(b.restored, 0);
  EXPECT_TRUE(a.restoreState(state.get()));
  // The second route to the same restore: the state calls back into its own extension. With the
  // direct call above that makes a.restored 2.
  state->restore();
  EXPECT_EQ(a.restored, 2);
  // A copied state points at the same extension; the extension itself is not duplicated.
  Ky::KyDynamicsExtensionState copy(*state);
  EXPECT_EQ(copy.getExtension(), &a);
  EXPECT_STREQ(a.getClassName(), "KyDynamicsExtension");
}

// The state must notice the deletion and drop its pointer. The closing restore() has no
// expectation after it: the test passes if the call touches no freed memory.
TEST(DynamicsExtensions, AStateOfADeletedExtensionRestoresNothing) {
  auto* a = new Extension();
  std::unique_ptr<Ky::KyDynamicsExtensionState> state(a->createState());
  delete a;
  EXPECT_EQ(state->getExtension(), nullptr);
  state->restore();
}

TEST(DynamicsExtensions, MovingBetweenUniversesTellsTheExtensionTwice) {
  Ky::KyFrame::release();
  {
    KyUniverse u1;
    KyUniverse u2;
    auto* e = new Extension();
    u1.addExtension(e);
    // Drops what the first addExtension() recorded, so that only the move is compared below.
    e->changes.clear();
    u2.addExtension(e);
    // Leaving is told before arriving, each as (old, new) with null for no universe: {u1, null},
    // then {null, u2}.
    EXPECT_EQ(e->changes, (std::vector<std::pair<KyUniverse*, KyUniverse*>>{{&u1, nullptr}, {nullptr, &u2}}));
    // Adding it again to the universe it is already in returns false and sends no further
    // notification, so the count stays 2.
    EXPECT_FALSE(u2.addExtension(e));
    EXPECT_EQ(e->changes.size(), 2u);
  }
  Ky::KyFrame::release();
}

TEST(DynamicsExtensions, FactoriesOwnWhatTheyMake) {
  Factory factory("f");
  for (int i = 0; i < 3; ++i) ASSERT_NE(factory.createExtension(), nullptr);
  EXPECT_EQ(factory.getExtensions().size(), 3u);
  EXPECT_EQ(factory.getExtensions()[0]->getFactory(), &factory);
  // Deletes the extensions but leaves the factory usable, as the next createExtension() shows.
  factory.destroyAll();
  EXPECT_TRUE(factory.getExtensions().empty());
  Ky::KyDynamicsExtension* later = factory.createExtension();
  EXPECT_EQ(factory.getExtensions().size(), 1u);
  delete later;  // leaves its factory
  EXPECT_TRUE(factory.getExtensions().empty());

  // A factory deleted with extensions in a universe deletes them, and they leave it.
  Ky::KyFrame::release();
  {
    KyUniverse universe;
    // Held by pointer so that the factory can die while the universe still lives.
    auto owner = std::make_unique<Factory>("g");
    universe.addExtension(owner->createExtension());
    owner.reset();
    EXPECT_TRUE(universe.getExtensions().empty());
  }
  Ky::KyFrame::release();
}

TEST(DynamicsExtensions, TheRegistryFindsFactoriesByName) {
  Ky::KyDynamicsExtensionRegistry& registry = Ky::KyDynamicsExtensionRegistry::instance();
  // The registry is shared by the whole process and may already hold factories, so the counts are
  // taken relative to this one.
  const size_t before = registry.getFactories().size();
  {
    // Constructing a factory registers it and destroying it takes it out; the size is back at its
    // starting value after the block.
    Factory x("same");
    Factory y("same");
    EXPECT_EQ(registry.getFactories().size(), before + 2);
    // Of two factories with one name the one at the lower address is found, whichever was made
    // first. std::less gives a total order even for unrelated pointers, which plain < does not
    // promise.
    EXPECT_EQ(registry.getFactory("same"), std::less<void*>()(&x, &y) ? &x : &y);
    EXPECT_EQ(registry.getFactory("none"), nullptr);
    registry.registerFactory(&x);  // twice: one entry
    registry.registerFactory(nullptr);
    EXPECT_EQ(registry.getFactories().size(), before + 2);
  }
  EXPECT_EQ(registry.getFactories().size(), before);
}

// Empty handlers are enough: these tests check registration, order and lifetime, and never step a
// universe.
struct Subscriber : KyUniverse::IntersectSubscriber {
  void notifyDisjoint(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*, Ky::KyDynamicsResponseInput*) override {
  }
};

TEST(IntersectSubscribers, DestructionCallbacksRunInOrderSkippingRemovedAndEmptyOnes) {
  // Declared outside the block because the callbacks write to it while s is being destroyed.
  std::vector<int> calls;
  {
    Subscriber s;
    const int first = s.registerDestructionCallback([&] { calls.push_back(1); });
    const int second = s.registerDestructionCallback([&] { calls.push_back(2); });
    const int gone = s.registerDestructionCallback([&] { calls.push_back(3); });
    // Calling an empty std::function would throw std::bad_function_call, here from within a
    // destructor.
    s.registerDestructionCallback(std::function<void()>());  // empty: skipped, not thrown
    s.registerDestructionCallback([&] { calls.push_back(4); });
    EXPECT_LT(first, second);
    s.unregisterDestructionCallback(gone);
    // An id that was never handed out is ignored.
    s.unregisterDestructionCallback(12345);
  }
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 4}));
}

TEST(IntersectSubscribers, ListsAreOrderedByPriorityAndForgetDestroyedSubscribers) {
  Ky::KyFrame::release();
  {
    KyUniverse universe;
    Subscriber s1;
    auto s2 = std::make_unique<Subscriber>();
    // The ids are given as (1, 0) here and as (0, 1) below: both orders name the same list.
    universe.addIntersectSubscriber(1, 0, Ky::kIntersectEventBegin, &s1, 5);
    universe.addIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, s2.get(), 0);
    // Adding a listed subscriber again does not change its priority. Had 9 replaced 0, s1 with 5
    // would now come first.
    universe.addIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, s2.get(), 9);  // stays first
    // The value returned is the position in the list, not the number passed in: s1 was added with
    // 5 and stands at 1, behind s2 with 0.
    EXPECT_EQ(universe.getIntersectSubscriberPriority(0, 1, Ky::kIntersectEventBegin, &s1), 1);
    EXPECT_EQ(universe.getIntersectSubscriberPriority(1, 0, Ky::kIntersectEventBegin, s2.get()), 0);
    // -1 means not listed; each event type has its own list.
    EXPECT_EQ(universe.getIntersectSubscriberPriority(0, 1, Ky::kIntersectEventEnd, &s1), -1);
    // The subscriber's destruction callback takes it out of the list, so s1 moves up from position
    // 1 to 0.
    s2.reset();
    EXPECT_EQ(universe.getIntersectSubscriberPriority(0, 1, Ky::kIntersectEventBegin, &s1), 0);
    Ky::KyBridge* bridge = universe.getBridge();
    EXPECT_TRUE(bridge->hasSensorSubscribers());
    EXPECT_FALSE(universe.removeIntersectSubscriber(0, 2, Ky::kIntersectEventBegin, &s1));
    EXPECT_TRUE(universe.removeIntersectSubscriber(0, 1, Ky::kIntersectEventBegin, &s1));
    // Removing the last subscriber must also bring the bridge's counters back down, not just empty
    // the list.
    EXPECT_FALSE(bridge->mayHaveSubscribers());

    // Counters for the disabled-touch event and sensor pairs.
    universe.addIntersectSubscriber(1, 5, Ky::kIntersectEventDisabledTouch, &s1, 0);
    EXPECT_TRUE(bridge->hasIntersectSubscribers());
    EXPECT_TRUE(bridge->hasSensorPairSubscribers());
    // Removed with the ids swapped; the counters must fall for the same pair that raised them.
    universe.removeIntersectSubscriber(5, 1, Ky::kIntersectEventDisabledTouch, &s1);
    EXPECT_FALSE(bridge->hasIntersectSubscribers());
    EXPECT_FALSE(bridge->hasSensorPairSubscribers());
    // A subscriber that outlives the universe: the lists unregister their callbacks.
    universe.addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &s1, 0);
  }
  Ky::KyFrame::release();
}

TEST(IntersectSubscribers, ACopyDoesNotCarryTheOriginalsCallbacks) {
  Ky::KySubscriberListResponseHandler handler;
  auto original = std::make_unique<Subscriber>();
  handler.addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, original.get(), 0);
  {
    // The handler registered its callback on the original. If copying or assigning took that
    // callback along, the end of this block would run it and unlist a subscriber that is still
    // alive.
    Subscriber copy(*original);
    Subscriber assigned;
    assigned = *original;
  }
  // The copies' deaths leave the original listed.
  EXPECT_EQ(handler.getIntersectSubscriberPriority(0, 0, Ky::kIntersectEventBegin, original.get()), 0);
  // Clearing the lists must also unregister the callbacks they placed on their subscribers, or the
  // reset below would call into a list that is gone.
  handler.removeAllIntersectSubscriber();
  original.reset();  // no callback into the deleted list (ASan)
}

TEST(IntersectSubscribers, KeysHashAndCompareSorted) {
  // The two ids are stored smaller first, so (3, 1) becomes (1, 3) and id1 is 1. Equal keys must
  // hash alike for a hashed lookup to find them.
  Ky::ResponseEventKey a(3, 1, 2);
  Ky::ResponseEventKey b(1, 3, 2);
  EXPECT_EQ(a.id1, 1);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(Ky::ResponseEventKeyHasher()(a), Ky::ResponseEventKeyHasher()(b));
  // The event, 2 against 0, is part of the key even when the ids match.
  EXPECT_FALSE(a == Ky::ResponseEventKey(1, 3, 0));
}

}  // namespace
