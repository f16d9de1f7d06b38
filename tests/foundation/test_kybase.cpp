/*
 * Checks the life of a KyBase object: its creation index, its place in the global live list, and
 * the event 0 that its destructor sends to subscribers. The subscriber classes record or disturb
 * these notifications, and the tests then compare what arrived with what the list says. Counter,
 * live list and tracking switch are shared by the whole process, so tests measure the list against
 * a size taken at their start and put back the switch or the list when they change it. Subscribers
 * are held by pointer and must outlive the object or be removed from it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyRefCount.h"

using Ky::KyBase;

namespace {

// Exposes the protected counter reset, as the frame does.
class TestObject : public KyBase {
 public:
  using KyBase::resetKyBaseCounter;
  using KyBase::setKyName;
  // Counts passes through the virtual setName, which tells it apart from setKyName.
  int setNameCalls = 0;
  void setName(const char* name) override {
    ++setNameCalls;
    KyBase::setName(name);
  }
};

// valid is taken during the notify, since by the time a test looks at the call the object is gone.
struct Call {
  int event;
  KyBase* object;
  bool valid;
};

class RecordingSubscriber : public KyBase::Subscriber {
 public:
  void notify(int event, KyBase* object) override { calls.push_back({event, object, KyBase::isKyBaseValid(object)}); }
  std::vector<Call> calls;
};

// Deletes another subscriber from inside its notify, as an owner tearing down its observers would.
class DeletingSubscriber : public KyBase::Subscriber {
 public:
  KyBase* target = nullptr;
  KyBase::Subscriber* victim = nullptr;
  // The victim is unsubscribed before it is deleted, so the target holds no pointer to it when the
  // round of notifications goes on.
  void notify(int, KyBase*) override {
    target->removeSubscriber(0, victim);
    delete victim;
    victim = nullptr;
  }
};

// Compares addresses and never follows the pointer, so it may be asked about an object that has
// already been destroyed.
bool listed(const KyBase* object) {
  const auto& list = KyBase::getKyBaseList();
  return std::find(list.begin(), list.end(), object) != list.end();
}

// Restores the tracking switch whatever a test does with it.
struct TrackingGuard {
  // Read when the guard is constructed, so the guard has to be declared before the switch is
  // touched.
  bool saved = KyBase::getEnableMemoryTracking();
  ~TrackingGuard() { KyBase::setEnableMemoryTracking(saved); }
};

}  // namespace

TEST(KyBase, IdentityOfTheRoot) {
  // TestObject declares no class type of its own and so reports that of the root.
  TestObject o;
  EXPECT_STREQ(o.getClassName(), "KyBase");
  ASSERT_EQ(KyBase::getIDVector().size(), 1u);
  EXPECT_EQ(KyBase::getIDVector()[0], 1);
  EXPECT_EQ(o.getExactClassType(), 1);
  EXPECT_TRUE(o.isOfClassType(1));
  EXPECT_TRUE(o.isOfExactClassType(1));
  EXPECT_FALSE(o.isOfClassType(260));
}

TEST(KyBase, Names) {
  TestObject o;
  ASSERT_NE(o.getName(), nullptr);
  EXPECT_STREQ(o.getName(), "");
  o.setName("part");
  EXPECT_STREQ(o.getName(), "part");
  // A null name becomes the empty string; getName does not return null here.
  o.setName(nullptr);
  EXPECT_STREQ(o.getName(), "");
  EXPECT_EQ(o.setNameCalls, 2);
  o.setKyName("quiet");  // no virtual hook
  EXPECT_STREQ(o.getName(), "quiet");
  EXPECT_EQ(o.setNameCalls, 2);
}

TEST(KyBase, CreationIndicesNeverDecreaseAndRestartAfterReset) {
  std::vector<std::unique_ptr<TestObject>> objects;
  for (int i = 0; i < 50; ++i) objects.push_back(std::make_unique<TestObject>());
  for (size_t i = 1; i < objects.size(); ++i)
    EXPECT_LT(objects[i - 1]->getCreationIndex(), objects[i]->getCreationIndex());

  // The counter restarts although the 50 objects above are still alive and keep their indices, so
  // an index identifies an object only between two resets.
  TestObject::resetKyBaseCounter();
  TestObject a;
  TestObject b;
  EXPECT_EQ(a.getCreationIndex(), 0u);
  EXPECT_EQ(b.getCreationIndex(), 1u);
}

TEST(KyBase, CreationIndicesFromManyThreadsAreDistinct) {
  constexpr int kThreads = 8, kPerThread = 200;
  // Sized before the threads start: each thread then appends to its own inner vector and needs no
  // lock.
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kPerThread; ++i) {
        TestObject o;
        seen[t].push_back(o.getCreationIndex());
        EXPECT_TRUE(KyBase::isKyBaseValid(&o));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint32_t> all;
  for (auto& s : seen) {
    // Within one thread the indices must rise; across threads they need only differ, which the
    // sort and adjacent_find below check on all 1600.
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    all.insert(all.end(), s.begin(), s.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(KyBase, ObjectsDieOnManyThreadsAtOnce) {
  // Each thread holds a batch so that others move its objects in the list while it drops
  // them; ThreadSanitizer checks the list's bookkeeping here.
  constexpr int kThreads = 8, kRounds = 40, kBatch = 16;
  const size_t before = KyBase::getKyBaseList().size();
  std::atomic<int> wrongLists{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrongLists, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<TestObject>> batch;
        for (int i = 0; i < kBatch; ++i) batch.push_back(std::make_unique<TestObject>());
        for (const auto& o : batch)
          if (!KyBase::isKyBaseValid(o.get())) ++wrongLists;
        // Dropped from the middle out, in a different order on each thread.
        for (int i = 0; i < kBatch; ++i) batch[static_cast<size_t>((i * 7 + t) % kBatch)].reset();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrongLists.load(), 0);
  EXPECT_EQ(KyBase::getKyBaseList().size(), before);
}

TEST(KyBase, CopyIsANewObjectAndAssignmentCopiesTheName) {
  RecordingSubscriber sub;  // outlives the original it watches
  TestObject original;
  original.setName("original");
  original.addSubscriber(0, &sub);
  {
    // A copy takes the name but gets its own index and list entry, and no subscribers.
    TestObject copy(original);
    EXPECT_STREQ(copy.getName(), "original");
    EXPECT_GT(copy.getCreationIndex(), original.getCreationIndex());
    EXPECT_FALSE(copy.hasSubscriber(0, &sub));
    EXPECT_TRUE(listed(&copy));

    TestObject other;
    const uint32_t index = other.getCreationIndex();
    // Assignment changes neither the index nor the subscriptions of the target.
    other = original;
    EXPECT_STREQ(other.getName(), "original");
    EXPECT_EQ(other.getCreationIndex(), index);
    EXPECT_FALSE(other.hasSubscriber(0, &sub));
  }
  EXPECT_TRUE(sub.calls.empty());  // the copies' deaths are not the original's
}

TEST(KyBase, DeletionNotifiesEachSubscriberOnceWhileStillValid) {
  RecordingSubscriber first, second, all, other;
  auto* o = new TestObject;
  o->addSubscriber(0, &first);
  o->addSubscriber(0, &first);  // held once
  o->addSubscriber(0, &second);
  o->addSubscriber(&all);       // every event
  o->addSubscriber(0, &all);    // and event 0 as well: still one call
  o->addSubscriber(1, &other);  // another event only
  EXPECT_TRUE(KyBase::isKyBaseValid(o));
  // Kept for comparison only; nothing may be read through it after the delete.
  KyBase* address = o;
  delete o;

  for (RecordingSubscriber* s : {&first, &second, &all}) {
    ASSERT_EQ(s->calls.size(), 1u);
    EXPECT_EQ(s->calls[0].event, 0);
    EXPECT_EQ(s->calls[0].object, address);
    // The notification has to go out before the object leaves the live list.
    EXPECT_TRUE(s->calls[0].valid);
  }
  EXPECT_TRUE(other.calls.empty());
  EXPECT_FALSE(KyBase::isKyBaseValid(address));
}

TEST(KyBase, RemovedSubscribersAreNotCalled) {
  RecordingSubscriber kept, dropped, droppedAll;
  {
    TestObject o;
    o.addSubscriber(0, &kept);
    o.addSubscriber(0, &dropped);
    o.addSubscriber(&droppedAll);
    o.addSubscriber(0, &droppedAll);
    o.removeSubscriber(0, &dropped);
    // Without an event the removal also covers subscriptions made for a single event, here event
    // 0.
    o.removeSubscriber(&droppedAll);  // every subscription of it
    EXPECT_FALSE(o.hasSubscriber(0, &droppedAll));
  }
  EXPECT_EQ(kept.calls.size(), 1u);
  EXPECT_TRUE(dropped.calls.empty());
  EXPECT_TRUE(droppedAll.calls.empty());
}

TEST(KyBase, SubscriberDeletedByAnEarlierNotifyIsNotCalled) {
  // Under AddressSanitizer a call on the deleted subscriber would be a use after free.
  auto* o = new TestObject;
  DeletingSubscriber killer;
  auto* victim = new RecordingSubscriber;
  RecordingSubscriber after;
  killer.target = o;
  killer.victim = victim;
  // Notification follows the order of subscription, so killer runs before victim. The last one
  // must still get its call, although the list shrinks while it is being walked.
  o->addSubscriber(0, &killer);
  o->addSubscriber(0, victim);
  o->addSubscriber(0, &after);
  delete o;
  EXPECT_EQ(killer.victim, nullptr);
  EXPECT_EQ(after.calls.size(), 1u);
}

TEST(KyBase, ManySubscribersAreAllNotified) {
  // Created at full size, because o keeps the elements' addresses and a growing vector would move
  // them.
  std::vector<RecordingSubscriber> subs(20);
  {
    TestObject o;
    for (auto& s : subs) o.addSubscriber(0, &s);
  }
  for (auto& s : subs) EXPECT_EQ(s.calls.size(), 1u);
}

TEST(KyBase, TrackingOffKeepsObjectsOutOfTheLiveList) {
  TrackingGuard guard;
  KyBase::setEnableMemoryTracking(false);
  EXPECT_FALSE(KyBase::getEnableMemoryTracking());
  // The switch counts at construction: this object stays unlisted after tracking is turned on
  // again. It also dies with tracking on, so its destructor has to cope with not being in the
  // list.
  TestObject untracked;
  KyBase::setEnableMemoryTracking(true);
  TestObject tracked;
  EXPECT_FALSE(listed(&untracked));
  EXPECT_FALSE(KyBase::isKyBaseValid(&untracked));
  EXPECT_TRUE(listed(&tracked));
  EXPECT_TRUE(KyBase::isKyBaseValid(&tracked));
}

TEST(KyBase, ObjectsLeaveTheLiveListInAnyOrder) {
  const size_t before = KyBase::getKyBaseList().size();
  std::vector<std::unique_ptr<TestObject>> objects;
  for (int i = 0; i < 10; ++i) objects.push_back(std::make_unique<TestObject>());
  EXPECT_EQ(KyBase::getKyBaseList().size(), before + 10);
  // Takes one from the middle, the first, the last and one more. The vector keeps null entries for
  // them, hence the check in the loop below.
  for (size_t i : {3u, 0u, 9u, 5u}) objects[i].reset();
  EXPECT_EQ(KyBase::getKyBaseList().size(), before + 6);
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]) {
      EXPECT_TRUE(listed(objects[i].get())) << i;
    }
  }
  objects.clear();
  EXPECT_EQ(KyBase::getKyBaseList().size(), before);
}

TEST(KyBase, PlacementConstructedObjectLeavesTheListByHand) {
  // The storage is on the stack, so the destructors are called directly and delete must not be
  // used.
  alignas(TestObject) unsigned char pool[2 * sizeof(TestObject)];
  auto* a = new (pool) TestObject;
  auto* b = new (pool + sizeof(TestObject)) TestObject;
  EXPECT_TRUE(listed(a));
  a->~TestObject();
  EXPECT_FALSE(listed(a));
  EXPECT_TRUE(listed(b));
  b->~TestObject();
  EXPECT_FALSE(listed(b));
}

TEST(KyBase, ObjectsSurviveTheListBeingEmptiedByHand) {
  // The frame empties the list at shutdown while host objects may still be alive.
  auto survivor = std::make_unique<TestObject>();
  const KyBase* survivorAddress = survivor.get();
  // A copy of the list, not a reference, since the next line empties the original.
  auto list = KyBase::getKyBaseList();  // keep the others to put them back
  KyBase::getKyBaseList().clear();
  auto late = std::make_unique<TestObject>();
  EXPECT_FALSE(KyBase::isKyBaseValid(survivor.get()));
  // The destructor must not trust a remembered position: late may now sit there and has to stay
  // listed.
  survivor.reset();  // its old place now holds nothing of its own
  EXPECT_TRUE(listed(late.get()));
  late.reset();
  EXPECT_TRUE(KyBase::getKyBaseList().empty());
  // The survivor is skipped because it is dead by now; its address would be a dangling entry.
  for (KyBase* o : list)
    if (o != survivorAddress) KyBase::getKyBaseList().push_back(o);
}

TEST(KyBase, AsBaseAfterKyRefCount) {
  // Shared objects put the reference count first; KyBase must not assume it starts the object.
  struct Shape : Ky::KyRefCount, KyBase {};
  RecordingSubscriber sub;
  KyBase* base = nullptr;
  {
    Ky::KySmartPtr<Shape> s(new Shape);
    base = s.get();
    // Both sides are cast to void* because a plain comparison would convert the Shape pointer to
    // KyBase*, adjust it and find the two equal.
    EXPECT_NE(static_cast<void*>(base), static_cast<void*>(s.get()));
    base->addSubscriber(0, &sub);
    EXPECT_TRUE(KyBase::isKyBaseValid(base));
  }  // the last reference deletes it
  ASSERT_EQ(sub.calls.size(), 1u);
  EXPECT_EQ(sub.calls[0].object, base);
  EXPECT_FALSE(KyBase::isKyBaseValid(base));
}
