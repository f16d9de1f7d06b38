#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "KyPlatform/KyThread.h"
#include "KyPlatform/Mutex.h"
#include "KyTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace std::chrono_literals;

// Runs f on a thread of its own and returns its result once that thread has ended.
int32_t onOtherThread(const std::function<int32_t()>& f) {
  int32_t result = 0;
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// Waits (up to a generous limit, for loaded machines) until done() holds.
bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PlatformMutex, IsRecursiveAndExcludesOtherThreads) {
  KyPlatform::Mutex mutex;
  mutex.lock();
  mutex.lock();
  mutex.unlock();  // still held once
  std::atomic<bool> entered{false};
  std::thread other([&] {
    std::lock_guard<KyPlatform::Mutex> guard(mutex);
    entered = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered.load());
  mutex.unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(Semaphore, InitialCountThenBlocksUntilRelease) {
  KyPlatform::Semaphore semaphore(2);
  semaphore.acquire();
  semaphore.acquire();
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    semaphore.acquire();
    passed = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(passed.load());
  semaphore.release();
  waiter.join();
  EXPECT_TRUE(passed.load());
}

TEST(Semaphore, DefaultCountIsZeroAndEveryReleaseIsConsumedOnce) {
  KyPlatform::Semaphore semaphore;
  constexpr int kProducers = 4, kConsumers = 2, kPerProducer = 1000;
  std::atomic<int> consumed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConsumers; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kProducers * kPerProducer / kConsumers; ++k) {
        semaphore.acquire();
        ++consumed;
      }
    });
  }
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(consumed.load(), 0);
  for (int i = 0; i < kProducers; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kPerProducer; ++k) semaphore.release();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
}

TEST(Semaphore, CountAboveTheMaximumIsClamped) {
  // Would be refused by the system; taken as the maximum instead of a dead semaphore.
  KyPlatform::Semaphore semaphore(0xffffffffu);
  semaphore.acquire();
  semaphore.release();
  semaphore.release();  // at the maximum: no effect, no overflow
  semaphore.acquire();
}

TEST(KyMutex, ResultCodesForOwnerAndOtherThreads) {
  Ky::KyMutex* mutex = Ky::KyMutexCreate();
  ASSERT_NE(mutex, nullptr);
  const auto tryLockElsewhere = [mutex] {
    return onOtherThread([mutex] {
      const int32_t r = Ky::KyMutexTryLock(mutex);
      if (r == Ky::KY_MUTEX_ACQUIRED) Ky::KyMutexUnlock(mutex);
      return r;
    });
  };

  EXPECT_EQ(Ky::KyMutexTryLock(mutex), 0);
  EXPECT_EQ(Ky::KyMutexLock(mutex), 0);  // recursion
  EXPECT_EQ(tryLockElsewhere(), 0x102);
  EXPECT_EQ(onOtherThread([mutex] { return Ky::KyMutexUnlock(mutex); }), 0);  // not the owner
  EXPECT_NE(Ky::KyMutexUnlock(mutex), 0);
  EXPECT_EQ(tryLockElsewhere(), 0x102);  // one level still held
  EXPECT_NE(Ky::KyMutexUnlock(mutex), 0);
  EXPECT_EQ(Ky::KyMutexUnlock(mutex), 0);  // no longer owned
  EXPECT_EQ(tryLockElsewhere(), 0);
  Ky::KyMutexDestroy(mutex);
}

TEST(KyMutex, OwnerThatEndedHoldingItGivesAbandonedThenItIsUsable) {
  using Acquire = int32_t (*)(Ky::KyMutex*);
  for (Acquire acquire : {&Ky::KyMutexLock, &Ky::KyMutexTryLock}) {
    Ky::KyMutex* mutex = Ky::KyMutexCreate();
    ASSERT_NE(mutex, nullptr);
    std::thread owner([mutex] {
      Ky::KyMutexLock(mutex);
      Ky::KyMutexLock(mutex);  // ends holding two levels
    });
    owner.join();

    EXPECT_EQ(acquire(mutex), 0x80);
    EXPECT_EQ(onOtherThread([mutex] { return Ky::KyMutexTryLock(mutex); }), 0x102);
    EXPECT_NE(Ky::KyMutexUnlock(mutex), 0);  // one level: the dead owner's count is gone
    EXPECT_EQ(Ky::KyMutexUnlock(mutex), 0);
    EXPECT_EQ(onOtherThread([mutex] {
                const int32_t r = Ky::KyMutexLock(mutex);
                Ky::KyMutexUnlock(mutex);
                return r;
              }),
              0);
    EXPECT_EQ(Ky::KyMutexLock(mutex), 0);
    EXPECT_NE(Ky::KyMutexUnlock(mutex), 0);
    Ky::KyMutexDestroy(mutex);
  }
}

TEST(KyMutex, NullHandleFails) {
  EXPECT_EQ(Ky::KyMutexLock(nullptr), -1);
  EXPECT_EQ(Ky::KyMutexTryLock(nullptr), -1);
  EXPECT_EQ(Ky::KyMutexUnlock(nullptr), 0);
  Ky::KyMutexDestroy(nullptr);
}

TEST(KyMutex, DestroyWhileTheCallerHoldsIt) {
  Ky::KyMutex* mutex = Ky::KyMutexCreate();
  ASSERT_NE(mutex, nullptr);
  Ky::KyMutexLock(mutex);
  Ky::KyMutexLock(mutex);
  Ky::KyMutexDestroy(mutex);
  // Another robust mutex locked and unlocked afterwards walks this thread's robust list: it
  // must no longer reach into the freed one.
  Ky::KyMutex* next = Ky::KyMutexCreate();
  EXPECT_EQ(Ky::KyMutexLock(next), 0);
  EXPECT_NE(Ky::KyMutexUnlock(next), 0);
  Ky::KyMutexDestroy(next);
}

class KyMutexLog : public KyTest::LogTest {};

TEST_F(KyMutexLog, DestroyWhileAnotherThreadHoldsItLeavesItAllocated) {
  Ky::KyMutex* mutex = Ky::KyMutexCreate();
  ASSERT_NE(mutex, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(mutex);  // kept on purpose
#endif
  KyPlatform::Semaphore locked, destroyed;
  std::thread holder([&] {
    Ky::KyMutexLock(mutex);
    locked.release();
    destroyed.acquire();
    Ky::KyMutexUnlock(mutex);  // must not touch freed memory
  });
  locked.acquire();
  Ky::KyMutexDestroy(mutex);
  destroyed.release();
  holder.join();
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyMutexDestroy: mutex is held by another thread; it is not freed.\n"));
}

TEST(KyThreadMutex, TryLockResultsAndRecursion) {
  Ky::KyThreadMutex* mutex = Ky::KyThreadMutexCreate();
  ASSERT_NE(mutex, nullptr);
  const auto tryLockElsewhere = [mutex] {
    return onOtherThread([mutex] {
      const int32_t r = Ky::KyThreadMutexTryLock(mutex);
      if (r == 0) Ky::KyThreadMutexUnlock(mutex);
      return r;
    });
  };
  EXPECT_EQ(Ky::KyThreadMutexTryLock(mutex), 0);
  EXPECT_EQ(Ky::KyThreadMutexTryLock(mutex), 0);  // the holder enters again
  EXPECT_EQ(Ky::KyThreadMutexLock(mutex), 0);
  EXPECT_EQ(tryLockElsewhere(), 1);
  EXPECT_EQ(Ky::KyThreadMutexUnlock(mutex), 0);
  EXPECT_EQ(Ky::KyThreadMutexUnlock(mutex), 0);
  EXPECT_EQ(tryLockElsewhere(), 1);  // one level left
  EXPECT_EQ(Ky::KyThreadMutexUnlock(mutex), 0);
  EXPECT_EQ(tryLockElsewhere(), 0);
  Ky::KyThreadMutexDestroy(mutex);
}

TEST(KyMutexScopedLock, HoldsUntilReleasedAndReleasesOnce) {
  { Ky::KyMutexScopedLock nothing(nullptr); nothing.release(); }  // holds nothing, does nothing

  Ky::KyThreadMutex* mutex = Ky::KyThreadMutexCreate();
  ASSERT_NE(mutex, nullptr);
  const auto heldElsewhere = [mutex] {
    return onOtherThread([mutex] {
      const int32_t r = Ky::KyThreadMutexTryLock(mutex);
      if (r == 0) Ky::KyThreadMutexUnlock(mutex);
      return r;
    }) == 1;
  };

  {
    Ky::KyMutexScopedLock lock(mutex);
    EXPECT_TRUE(heldElsewhere());
  }
  EXPECT_FALSE(heldElsewhere());  // the destructor left it

  Ky::KyThreadMutexLock(mutex);  // an outer level of our own
  {
    Ky::KyMutexScopedLock lock(mutex);
    lock.release();
    lock.release();  // the second release must not take the outer level
    EXPECT_TRUE(heldElsewhere());
  }  // nor the destructor
  EXPECT_TRUE(heldElsewhere());
  Ky::KyThreadMutexUnlock(mutex);
  EXPECT_FALSE(heldElsewhere());
  Ky::KyThreadMutexDestroy(mutex);
}

// A condition variable with its kernel-style mutex.
class ConditionVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    mutex = Ky::KyMutexCreate();
    condition = Ky::KyConditionVariableCreate();
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(condition, nullptr);
  }
  void TearDown() override {
    Ky::KyConditionVariableDestroy(condition);
    Ky::KyMutexDestroy(mutex);
  }
  // A thread that waits once and counts its passage.
  std::thread waiter() {
    return std::thread([this] {
      Ky::KyMutexLock(mutex);
      Ky::KyConditionVariableWait(condition, mutex);
      ++passed;
      Ky::KyMutexUnlock(mutex);
    });
  }
  Ky::KyMutex* mutex = nullptr;
  Ky::KyConditionVariable* condition = nullptr;
  std::atomic<int> passed{0};
};

TEST_F(ConditionVariable, PendingSignalLetsExactlyOneWaiterPass) {
  Ky::KyConditionVariableSignal(condition);
  Ky::KyConditionVariableSignal(condition);  // does not accumulate
  EXPECT_EQ(Ky::KyMutexLock(mutex), 0);
  Ky::KyConditionVariableWait(condition, mutex);  // returns at once
  EXPECT_EQ(onOtherThread([this] { return Ky::KyMutexTryLock(mutex); }), 0x102)
      << "the waiter owns the mutex again";
  EXPECT_NE(Ky::KyMutexUnlock(mutex), 0);

  std::thread second = waiter();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(passed.load(), 0);
  Ky::KyConditionVariableSignal(condition);
  second.join();
  EXPECT_EQ(passed.load(), 1);
}

TEST_F(ConditionVariable, EachSignalWakesOneWaiter) {
  std::thread a = waiter(), b = waiter();
  std::this_thread::sleep_for(10ms);  // usually both wait by now; either order must hold
  Ky::KyConditionVariableSignal(condition);
  EXPECT_TRUE(eventually([this] { return passed.load() == 1; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(passed.load(), 1);
  Ky::KyConditionVariableSignal(condition);
  a.join();
  b.join();
  EXPECT_EQ(passed.load(), 2);
}

TEST_F(ConditionVariable, WaitWithoutOwningTheMutexDoesNotBlock) {
  // Nothing to release, so nothing to wait for: the caller only takes the mutex.
  Ky::KyConditionVariableWait(condition, mutex);
  EXPECT_NE(Ky::KyMutexUnlock(mutex), 0);
  EXPECT_EQ(Ky::KyMutexUnlock(mutex), 0);
  Ky::KyConditionVariableWait(nullptr, mutex);
  Ky::KyConditionVariableWait(condition, nullptr);
  EXPECT_EQ(Ky::KyMutexUnlock(mutex), 0);
}

TEST_F(ConditionVariable, PingPongLosesNoSignal) {
  // Two threads take turns through shared state; a lost wake-up would hang here.
  Ky::KyConditionVariable* back = Ky::KyConditionVariableCreate();
  constexpr int kRounds = 300;
  int turn = 0;  // guarded by mutex; even: ping's turn
  std::thread pong([&] {
    Ky::KyMutexLock(mutex);
    for (int i = 0; i < kRounds; ++i) {
      while (turn % 2 == 0) Ky::KyConditionVariableWait(condition, mutex);
      ++turn;
      Ky::KyConditionVariableSignal(back);
    }
    Ky::KyMutexUnlock(mutex);
  });
  Ky::KyMutexLock(mutex);
  for (int i = 0; i < kRounds; ++i) {
    while (turn % 2 == 1) Ky::KyConditionVariableWait(back, mutex);
    ++turn;
    Ky::KyConditionVariableSignal(condition);
  }
  while (turn < 2 * kRounds) Ky::KyConditionVariableWait(back, mutex);
  Ky::KyMutexUnlock(mutex);
  pong.join();
  EXPECT_EQ(turn, 2 * kRounds);
  Ky::KyConditionVariableDestroy(back);
}

}  // namespace
