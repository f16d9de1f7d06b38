#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "KyPlatform/KyRefCount.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyRefCount;
using Ky::KySmartPtr;
using Ky::KyWeakPtr;

// Counts its deletions and poisons itself on the way out, so a late use is visible.
struct Tracked : KyRefCount {
  explicit Tracked(std::atomic<int>* deletions) : deletions(deletions) {}
  Tracked(const Tracked& other) : KyRefCount(other), deletions(other.deletions) {}
  ~Tracked() override {
    alive = 0;
    deletions->fetch_add(1);
  }
  std::atomic<int>* deletions;
  std::atomic<int> alive{1};
};

struct Derived : Tracked {
  using Tracked::Tracked;
};

struct RecordingSubscriber : KyRefCount::Subscriber {
  void notifyDeleted() override { ++notices; }
  int notices = 0;
};

TEST(RefCount, CountsFollowTheHandles) {
  std::atomic<int> deletions{0};
  Tracked* object = new Tracked(&deletions);
  EXPECT_EQ(object->getRefCount(), 0);

  KySmartPtr<Tracked> a(object);
  EXPECT_EQ(object->getRefCount(), 1);
  KySmartPtr<Tracked> b = a;
  EXPECT_EQ(object->getRefCount(), 2);
  a = object;  // the same object again: no change
  EXPECT_EQ(object->getRefCount(), 2);
  KySmartPtr<Tracked> c(std::move(b));
  EXPECT_FALSE(b);
  EXPECT_EQ(object->getRefCount(), 2);

  a.release();
  EXPECT_FALSE(a);
  EXPECT_EQ(object->getRefCount(), 1);
  EXPECT_EQ(deletions, 0);
  c = nullptr;
  EXPECT_EQ(deletions, 1);
}

TEST(RefCount, HandleToDerivedConvertsAndSharesTheCount) {
  std::atomic<int> deletions{0};
  KySmartPtr<Derived> derived(new Derived(&deletions));
  KySmartPtr<Tracked> base(derived);
  EXPECT_EQ(base.get(), derived.get());
  EXPECT_EQ(base->getRefCount(), 2);
  derived.release();
  EXPECT_EQ(deletions, 0);
  base.release();
  EXPECT_EQ(deletions, 1);
}

TEST(RefCount, ACopiedObjectHasCountsOfItsOwn) {
  std::atomic<int> deletions{0};
  KySmartPtr<Tracked> original(new Tracked(&deletions));
  KySmartPtr<Tracked> copy(new Tracked(*original));
  EXPECT_EQ(original->getRefCount(), 1);
  EXPECT_EQ(copy->getRefCount(), 1);
  EXPECT_NE(original->getRefCountData(), copy->getRefCountData());
  copy.release();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(original->getRefCount(), 1);
}

TEST(RefCount, ReleaseClearsWeakHandlesAndTellsSubscribers) {
  std::atomic<int> deletions{0};
  Tracked* object = new Tracked(&deletions);
  KySmartPtr<Tracked> strong(object);

  std::vector<Tracked*> seen;
  KyWeakPtr<Tracked> first(object, [&](Tracked* t) {
    // Still whole while subscribers are told.
    EXPECT_EQ(t->alive, 1);
    seen.push_back(t);
  });
  KyWeakPtr<Tracked> second(strong);
  RecordingSubscriber subscriber;
  ASSERT_TRUE(object->getRefCountData()->addSubscriber(&subscriber));
  ASSERT_TRUE(object->getRefCountData()->addSubscriber(&subscriber));  // listed once

  {
    KySmartPtr<Tracked> locked = second.lock();
    EXPECT_EQ(locked.get(), object);
    EXPECT_EQ(object->getRefCount(), 2);
  }
  EXPECT_EQ(object->getRefCount(), 1);

  auto data = object->getRefCountData();
  strong.release();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(seen, std::vector<Tracked*>{object});
  EXPECT_EQ(subscriber.notices, 1);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_FALSE(first.lock());
  EXPECT_FALSE(second.lock());
  // The record outlives the object for the weak handles.
  EXPECT_TRUE(data->isDestroying());
  EXPECT_EQ(data->getObject(), nullptr);
  EXPECT_FALSE(data->addSubscriber(&subscriber));
}

TEST(RefCount, RemovedSubscribersAreNotTold) {
  std::atomic<int> deletions{0};
  KySmartPtr<Tracked> strong(new Tracked(&deletions));
  RecordingSubscriber kept, removed;
  auto data = strong->getRefCountData();
  data->addSubscriber(&removed);
  data->addSubscriber(&kept);
  data->removeSubscriber(&removed);
  data->removeSubscriber(&removed);  // not listed: nothing
  KyWeakPtr<Tracked> retargeted(strong.get());
  std::atomic<int> otherDeletions{0};
  KySmartPtr<Tracked> other(new Tracked(&otherDeletions));
  retargeted = other.get();  // leaves the first object's list
  strong.release();
  EXPECT_EQ(kept.notices, 1);
  EXPECT_EQ(removed.notices, 0);
  EXPECT_EQ(retargeted.get(), other.get());
}

// A notice may destroy another weak handle of the same object on the same thread: the lock is
// taken again, and the destroyed handle is not told.
TEST(RefCount, ANoticeMayDestroyAnotherWeakHandle) {
  std::atomic<int> deletions{0};
  Tracked* object = new Tracked(&deletions);
  KySmartPtr<Tracked> strong(object);

  auto* victim = new KyWeakPtr<Tracked>(object, [](Tracked*) { ADD_FAILURE() << "destroyed handle told"; });
  KyWeakPtr<Tracked> late;
  KyWeakPtr<Tracked> killer(object, [&](Tracked* t) {
    delete victim;
    victim = nullptr;
    late = t;  // cannot subscribe to a dying object
  });
  // The killer is listed before the victim.
  object->getRefCountData()->removeSubscriber(victim);
  object->getRefCountData()->addSubscriber(victim);

  strong.release();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(late.get(), nullptr);
  EXPECT_EQ(killer.get(), nullptr);
}

class RefCountLog : public KyTest::LogTest {};

TEST_F(RefCountLog, DeletingAReferencedObjectIsReported) {
  std::atomic<int> deletions{0};
  Tracked* object = new Tracked(&deletions);
  KyWeakPtr<Tracked> weak(object);
  // Two counts that no handle will give back.
  object->getRefCountData()->addReference();
  object->getRefCountData()->addReference();
  delete object;
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            (std::vector<std::string>{"KyRefCount: deleting still referenced object (refcount = 2)\n",
                                      "KyRefCount: memory corruption is possible.\n"}));
  // The weak handle is not left pointing at the dead object.
  EXPECT_EQ(weak.get(), nullptr);
  EXPECT_FALSE(weak.lock());
}

TEST_F(RefCountLog, AnOwnerMayDeleteAnObjectNoHandleHeld) {
  std::atomic<int> deletions{0};
  Tracked* object = new Tracked(&deletions);
  int told = 0;
  KyWeakPtr<Tracked> weak(object, [&](Tracked*) { ++told; });
  delete object;
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(weak.get(), nullptr);
}

TEST(RefCount, ReleasingMoreThanTakenDoesNotDelete) {
  std::atomic<int> deletions{0};
  Tracked object(&deletions);  // owned by this scope
  auto data = object.getRefCountData();
  data->release();
  EXPECT_EQ(object.getRefCount(), -1);
  KySmartPtr<Tracked> handle(&object);  // the count comes back to 0: not kept
  EXPECT_FALSE(handle);
  EXPECT_EQ(object.getRefCount(), 0);
  EXPECT_EQ(deletions, 0);
}

TEST(RefCount, EightThreadsCopyingAndReleasingDeleteOnce) {
  std::atomic<int> deletions{0};
  Tracked* object = new Tracked(&deletions);
  constexpr int kThreads = 8;
  std::vector<KySmartPtr<Tracked>> handles;
  {
    KySmartPtr<Tracked> shared(object);
    for (int i = 0; i < kThreads; ++i) handles.push_back(shared);
  }
  ASSERT_EQ(object->getRefCount(), kThreads);

  std::atomic<bool> go{false};
  std::atomic<int> deadSeen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      KySmartPtr<Tracked> mine = std::move(handles[i]);
      for (int n = 0; n < 20000; ++n) {
        KySmartPtr<Tracked> copy = mine;
        KySmartPtr<Tracked> other;
        other = copy;
        if (other.get() != mine.get() || mine->alive != 1) deadSeen++;
      }
      // The last of these releases deletes, on whichever thread it happens.
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(deadSeen, 0);
}

// Weak handles locked on other threads while the last count goes: a lock either gets a live
// object or nothing, and the object is deleted once.
TEST(RefCount, LockingWeakHandlesRacesTheLastReleaseSafely) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> deletions{0};
    KySmartPtr<Tracked> strong(new Tracked(&deletions));
    constexpr int kThreads = 4;
    std::vector<KyWeakPtr<Tracked>> weak(kThreads, KyWeakPtr<Tracked>(strong));
    std::atomic<int> started{0};
    std::atomic<int> deadSeen{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        started++;
        for (;;) {
          KySmartPtr<Tracked> locked = weak[i].lock();
          if (!locked) break;
          if (locked->alive != 1) deadSeen++;
        }
      });
    }
    while (started < kThreads) std::this_thread::yield();
    strong.release();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(deadSeen, 0);
  }
}

}  // namespace
