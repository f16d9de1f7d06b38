#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "KyPlatform/StepperThread.h"
#include "KyTestSupport.h"

namespace {

using namespace std::chrono_literals;
using KyPlatform::StepperThread;

// Counts its steps; stops after `limit` of them (0: never), sleeps `sleep` in each, throws on
// the step numbered `throwAt`.
class Counter : public StepperThread {
 public:
  ~Counter() override { stop(); }
  std::atomic<int> steps{0};
  std::atomic<bool> inStep{false};
  int limit = 0;
  int throwAt = 0;
  std::chrono::milliseconds sleep{0};

 protected:
  bool step() override {
    inStep = true;
    const int n = ++steps;
    if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
    inStep = false;
    if (n == throwAt) throw std::runtime_error("boom");
    return limit == 0 || n < limit;
  }
};

void waitForState(const StepperThread& t, StepperThread::eState state) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (t.getThreadState() != state && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

TEST(StepperThread, FalseOnTheThirdStepEndsAfterThree) {
  Counter t;
  t.limit = 3;
  EXPECT_EQ(t.getThreadState(), StepperThread::STOPPED);
  ASSERT_TRUE(t.start());
  t.join();
  waitForState(t, StepperThread::STOPPED);
  EXPECT_EQ(t.steps.load(), 3);
  EXPECT_EQ(t.getThreadState(), StepperThread::STOPPED);
  EXPECT_FALSE(t.isCurrentThread());
}

TEST(StepperThread, PauseWaitsForTheStepAndHoldsUntilResumed) {
  Counter t;
  t.sleep = 50ms;
  ASSERT_TRUE(t.start());
  EXPECT_TRUE(t.start());  // running: starts nothing
  while (!t.inStep) std::this_thread::sleep_for(1ms);
  t.pause(true);
  EXPECT_FALSE(t.inStep.load());  // the step in progress ended first
  EXPECT_EQ(t.getThreadState(), StepperThread::PAUSED);
  const int before = t.steps.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(t.steps.load(), before);

  // Another thread may resume.
  std::thread([&t] { t.pause(false); }).join();
  EXPECT_EQ(t.getThreadState(), StepperThread::RUNNING);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (t.steps.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GT(t.steps.load(), before);
  t.stop();
  EXPECT_EQ(t.getThreadState(), StepperThread::STOPPED);
}

TEST(StepperThread, StopFromAnotherThreadWhilePaused) {
  Counter t;
  t.sleep = 5ms;
  ASSERT_TRUE(t.start());
  t.pause(true);
  const int before = t.steps.load();
  std::thread([&t] { t.stop(); }).join();
  EXPECT_EQ(t.getThreadState(), StepperThread::STOPPED);
  EXPECT_LE(t.steps.load(), before + 1);
}

TEST(StepperThread, ExceptionStopsTheThreadWhichStartsAgain) {
  Counter t;
  t.throwAt = 2;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(t.start());
  t.join();
  waitForState(t, StepperThread::STOPPED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "StepperThread exception thrown in thread: boom\n");
  EXPECT_EQ(t.steps.load(), 2);

  t.throwAt = 0;
  t.limit = 5;
  ASSERT_TRUE(t.start());
  t.join();
  waitForState(t, StepperThread::STOPPED);
  EXPECT_EQ(t.steps.load(), 5);
}

// Set by the worker's thread-local cleanup, which runs only after the worker has returned from
// everything that touches the thread object; the pause widens the window an early return opens.
std::atomic<bool> workerGone{false};
struct ThreadExitMarker {
  ~ThreadExitMarker() {
    std::this_thread::sleep_for(30ms);
    workerGone = true;
  }
};

// Ends itself: returns false on the third step, or throws on the second.
class EndsItself : public StepperThread {
 public:
  explicit EndsItself(bool throws) : throws_(throws) {}
  ~EndsItself() override { stop(); }

 protected:
  bool step() override {
    thread_local ThreadExitMarker marker;
    (void)marker;
    const int n = ++steps_;
    if (throws_ && n == 2) throw std::runtime_error("boom");
    return n < 3;
  }

 private:
  bool throws_;
  int steps_ = 0;
};

TEST(StepperThread, JoinAndDeleteWaitForAWorkerThatEndedItself) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throwing step" : "step returning false");
    if (throws) testing::internal::CaptureStderr();
    // join returns only once the worker is done with the object.
    workerGone = false;
    {
      EndsItself t(throws);
      ASSERT_TRUE(t.start());
      t.join();
      EXPECT_TRUE(workerGone.load());
    }
    // Deleting right after the worker reports itself stopped.
    workerGone = false;
    auto* t = new EndsItself(throws);
    ASSERT_TRUE(t->start());
    waitForState(*t, StepperThread::STOPPED);
    t->destroy();
    EXPECT_TRUE(workerGone.load());
    if (throws) testing::internal::GetCapturedStderr();
  }
}

TEST(StepperThread, RestartsAfterEndingItselfManyTimes) {
  Counter t;
  t.limit = 3;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(t.start());
    t.join();
    ASSERT_EQ(t.getThreadState(), StepperThread::STOPPED);
  }
  EXPECT_EQ(t.steps.load(), 1002);  // three, then one per restart (the count goes on)
}

// A pause asked for while the last step runs (a host's pause button as the run finishes, or a
// step that throws) waits for that step; the worker then ends, and the thread is stopped, not
// paused, and starts again.
TEST(StepperThread, APauseDuringTheLastStepLeavesTheThreadStoppedAndStartable) {
  for (const int throwing : {0, 1}) {
    for (const auto sleep : {1ms, 4ms}) {
      SCOPED_TRACE(testing::Message() << (throwing ? "throwing" : "returning false") << " step of " << sleep.count()
                                      << " ms");
      if (throwing) testing::internal::CaptureStderr();
      Counter t;
      t.sleep = sleep;
      for (int run = 1; run <= 10; ++run) {
        // Each run's one step is its last.
        if (throwing) t.throwAt = run; else t.limit = 1;
        t.inStep = false;
        ASSERT_TRUE(t.start());
        while (!t.inStep && t.steps.load() < run) std::this_thread::yield();
        t.pause(true);
        t.join();
        ASSERT_EQ(t.getThreadState(), StepperThread::STOPPED) << "run " << run;
        ASSERT_EQ(t.steps.load(), run);
      }
      if (throwing) testing::internal::GetCapturedStderr();
    }
  }
}

// Two threads that each make sure the worker runs (a host's start button and its auto-start,
// say) start one worker between them, over and over.
TEST(StepperThread, StartsFromTwoThreadsAtOnceStartOneWorker) {
  Counter t;
  t.sleep = 1ms;
  for (int i = 0; i < 50; ++i) {
    std::atomic<int> ready{0};
    auto starter = [&] {
      ++ready;
      while (ready.load() < 2) {
      }
      EXPECT_TRUE(t.start());
    };
    std::thread a(starter), b(starter);
    a.join();
    b.join();
    ASSERT_EQ(t.getThreadState(), StepperThread::RUNNING) << "round " << i;
    t.stop();
    ASSERT_EQ(t.getThreadState(), StepperThread::STOPPED) << "round " << i;
  }
}

TEST(StepperThread, DestroyStopsARunningThread) {
  Counter* t = new Counter;
  t->sleep = 1ms;
  ASSERT_TRUE(t->start());
  t->destroy();  // must return: stop, then delete
  SUCCEED();
}

// Calls `call` on itself from inside its first step and says when the call returned, then goes
// on stepping (slowly) until stopped; counts its own destruction. The flags live outside: the
// object may be gone when they are read.
class CallsFromItsStep : public StepperThread {
 public:
  CallsFromItsStep(std::function<void(StepperThread&)> call, std::atomic<bool>* returned, std::atomic<int>* destroyed)
      : call_(std::move(call)), returned_(returned), destroyed_(destroyed) {}
  ~CallsFromItsStep() override {
    stop();
    ++*destroyed_;
  }
  std::atomic<int> steps{0};

 protected:
  bool step() override {
    if (++steps == 1) {
      call_(*this);
      *returned_ = true;
    }
    std::this_thread::sleep_for(1ms);
    return true;
  }

 private:
  std::function<void(StepperThread&)> call_;
  std::atomic<bool>* returned_;
  std::atomic<int>* destroyed_;
};

template <typename Done>
bool waitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

class StepperThreadFromItsStep : public KyTest::LogTest {};

// Each call made from the worker's own step returns (a hang fails here by the time limit; the
// stuck object is then left alone), and the thread ends cleanly after the step where asked.
TEST_F(StepperThreadFromItsStep, StopJoinPauseAndDestroyReturn) {
  enum Call { Stop, Join, Pause, Destroy };
  for (const Call call : {Stop, Join, Pause, Destroy}) {
    SCOPED_TRACE(testing::Message() << "call " << call);
    log.clear();
    std::atomic<int> destroyed{0};
    std::atomic<bool> returned{false};
    auto* t = new CallsFromItsStep(
        [call](StepperThread& self) {
          switch (call) {
            case Stop: self.stop(); break;
            case Join: self.join(); break;
            case Pause: self.pause(true); break;
            case Destroy: self.destroy(); break;
          }
        },
        &returned, &destroyed);
    ASSERT_TRUE(t->start());
    if (!waitUntil([&returned] { return returned.load(); })) {
      ADD_FAILURE() << "the call from the step did not return";
      continue;  // the worker waits for itself: leave it
    }
    switch (call) {
      case Stop:
        ASSERT_TRUE(waitUntil([t] { return t->getThreadState() == StepperThread::STOPPED; }));
        EXPECT_EQ(t->steps.load(), 1);
        t->join();
        t->destroy();
        break;
      case Join:
        EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "StepperThread::join: called from inside its own step; the worker "
                                                   "cannot wait for itself.\n"));
        EXPECT_TRUE(waitUntil([t] { return t->steps.load() > 2; })) << "it goes on";
        t->destroy();
        break;
      case Pause: {
        EXPECT_EQ(t->getThreadState(), StepperThread::PAUSED);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(t->steps.load(), 1) << "held after the step";
        std::thread([t] { t->pause(false); }).join();
        EXPECT_TRUE(waitUntil([t] { return t->steps.load() > 2; }));
        t->destroy();
        break;
      }
      case Destroy:
        break;
    }
    EXPECT_TRUE(waitUntil([&destroyed] { return destroyed.load() == 1; })) << "deleted once, after the step";
    if (call != Join) {
      EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
    }
  }
}

}  // namespace
