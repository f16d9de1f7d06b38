/*
 * Runs lists of work units on a pool and checks that each unit runs once, that exceptions reach
 * the caller and that no more threads work than the pool was given. Units are passed as plain
 * pointers, so the tests own them and keep them in place until execute returns. Further tests call
 * the pool from inside its own units and from several threads at once. The last ones cover the
 * shared instance, which lives as long as someone holds a handle to it.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KyPlatform/CPU.h"
#include "KyPlatform/ThreadPool.h"

namespace {

using KyPlatform::ThreadPool;

// The count is atomic because units run on pool threads. That also makes the type impossible to
// copy, so vectors of it are created at their full size.
struct CountingUnit : ThreadPool::WorkUnit {
  void execute() override { runs++; }
  std::atomic<int> runs{0};
};

struct ThrowingUnit : ThreadPool::WorkUnit {
  void execute() override { throw std::runtime_error("unit failed"); }
};

// Runs an inner list of its own on the same pool.
struct NestingUnit : ThreadPool::WorkUnit {
  // The list stores addresses of elements in units, so units must not be resized after this.
  NestingUnit(ThreadPool* pool, size_t inner) : pool(pool), units(inner) {
    for (CountingUnit& u : units) list.push_back(&u);
  }
  void execute() override { pool->execute(list); }
  ThreadPool* pool;
  std::vector<CountingUnit> units;
  std::vector<ThreadPool::WorkUnit*> list;
};

// The pointers lead into the caller's vector, which has to outlive the execute call and keep its
// size.
std::vector<ThreadPool::WorkUnit*> listOf(std::vector<CountingUnit>& units) {
  std::vector<ThreadPool::WorkUnit*> list;
  for (CountingUnit& u : units) list.push_back(&u);
  return list;
}

TEST(ThreadPool, RunsEveryUnitExactlyOnce) {
  ThreadPool pool(4);
  pool.execute({});  // returns at once
  // A single unit, fewer units than threads, and far more.
  for (size_t n : {size_t{1}, size_t{2}, size_t{1000}}) {
    SCOPED_TRACE(n);
    std::vector<CountingUnit> units(n);
    pool.execute(listOf(units));
    for (CountingUnit& u : units) ASSERT_EQ(u.runs, 1);
  }
}

TEST(ThreadPool, AUnitsExceptionReachesTheCaller) {
  ThreadPool pool(4);
  for (size_t n : {size_t{1}, size_t{100}}) {
    SCOPED_TRACE(n);
    std::vector<CountingUnit> units(n - 1);
    std::vector<ThreadPool::WorkUnit*> list = listOf(units);
    ThrowingUnit thrower;
    // With n = 1 the thrower is the only unit. With n = 100 it goes to index 49, between ordinary
    // units that may be running or still waiting when it throws.
    list.insert(list.begin() + static_cast<ptrdiff_t>(list.size() / 2), &thrower);
    try {
      pool.execute(list);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "unit failed");
    }
    // Cancelled units may not have run, but none ran twice.
    for (CountingUnit& u : units) ASSERT_LE(u.runs, 1);
  }
  // The pool is usable afterwards.
  std::vector<CountingUnit> units(10);
  pool.execute(listOf(units));
  for (CountingUnit& u : units) EXPECT_EQ(u.runs, 1);
}

TEST(ThreadPool, UnitsMayCallExecuteThemselves) {
  ThreadPool pool(4);
  // Held by pointer so that each unit keeps its address while the vector grows.
  std::vector<std::unique_ptr<NestingUnit>> outer;
  std::vector<ThreadPool::WorkUnit*> list;
  for (int i = 0; i < 16; ++i) {
    outer.push_back(std::make_unique<NestingUnit>(&pool, 50));
    list.push_back(outer.back().get());
  }
  // Sixteen outer units on four threads each wait for fifty inner ones. If waiting threads only
  // blocked, all four could be stuck while the inner units had no thread to run on.
  pool.execute(list);
  for (auto& o : outer) {
    for (CountingUnit& u : o->units) ASSERT_EQ(u.runs, 1);
  }
}

TEST(ThreadPool, AnInnerExceptionReachesTheOuterCaller) {
  ThreadPool pool(4);
  struct FailingNest : ThreadPool::WorkUnit {
    explicit FailingNest(ThreadPool* pool) : pool(pool) {}
    void execute() override {
      // Both units live on this stack frame, so execute must be done with them before its
      // exception leaves the function.
      ThrowingUnit a, b;
      pool->execute({&a, &b});
    }
    ThreadPool* pool;
  };
  FailingNest n1(&pool), n2(&pool);
  CountingUnit plain;
  // Two nests fail, possibly at the same time, yet the caller gets a single exception.
  EXPECT_THROW(pool.execute({&n1, &plain, &n2}), std::runtime_error);
}

TEST(ThreadPool, SeveralThreadsMayExecuteAtOnce) {
  ThreadPool pool(4);
  constexpr int kCallers = 4;
  std::vector<std::vector<CountingUnit>> units(kCallers);
  // Replaces each empty inner vector with a new one of 200, as the elements cannot be copied in.
  for (auto& u : units) u = std::vector<CountingUnit>(200);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      // Each caller has its own units, so five rounds must give exactly five runs per unit,
      // however the lists mix in the pool.
      for (int round = 0; round < 5; ++round) pool.execute(listOf(units[c]));
    });
  }
  for (std::thread& t : callers) t.join();
  for (auto& list : units) {
    for (CountingUnit& u : list) ASSERT_EQ(u.runs, 5);
  }
}

// Records how many units run at once and on which threads.
struct Concurrency {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  void enter() {
    const int now = ++running;
    int seen = peak.load();
    // Raises the peak without a lock. A failed exchange reloads seen: if now is 3 and another
    // thread has just stored 4, the loop ends and 4 stays.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // The set, unlike the counters, cannot be changed by two threads at once.
    std::lock_guard<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
  }
  void leave() { --running; }
};

struct SlowUnit : ThreadPool::WorkUnit {
  explicit SlowUnit(Concurrency* c) : c(c) {}
  void execute() override {
    c->enter();
    // Keeps the unit inside long enough for others to overlap with it; instant units would rarely
    // show a peak above 1.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    c->leave();
  }
  Concurrency* c;
};

TEST(ThreadPool, RunsOnNoMoreThreadsThanItsCount) {
  for (uint32_t count : {1u, 2u, 3u}) {
    SCOPED_TRACE(count);
    ThreadPool pool(count);
    Concurrency units;
    std::vector<std::unique_ptr<SlowUnit>> owned;
    std::vector<ThreadPool::WorkUnit*> list;
    for (int i = 0; i < 64; ++i) {
      owned.push_back(std::make_unique<SlowUnit>(&units));
      list.push_back(owned.back().get());
    }
    pool.execute(list);
    // An upper bound only, since a busy machine may run fewer units at once.
    EXPECT_LE(units.peak.load(), int(count));
    // What run() spawns is bounded the same way.
    Concurrency loop;
    pool.run([&] {
      tbb::parallel_for(0, 64, [&](int) {
        loop.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        loop.leave();
      });
    });
    EXPECT_LE(loop.peak.load(), int(count));
    if (count == 1) {
      // With a count of one the calling thread does all the work itself and no worker joins in.
      EXPECT_EQ(units.threads, std::set<std::thread::id>{std::this_thread::get_id()});
      EXPECT_EQ(loop.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(ThreadPool, ConstructorKeepsTheCountAsGiven) {
  // The constructor takes 0 literally, whereas instance(0) below yields the number of cores.
  EXPECT_EQ(ThreadPool(0).getThreadCount(), 0u);
  EXPECT_EQ(ThreadPool(3).getThreadCount(), 3u);
}

TEST(ThreadPool, InstanceIsSharedWhileHeldAndRemadeAfter) {
  const uint32_t cores = static_cast<uint32_t>(KyPlatform::CPU::getCoreCount());
  Ky::KySmartPtr<ThreadPool> first = ThreadPool::instance(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getThreadCount(), cores);
  // The test's handle is the only one counted, so the shared instance does not keep itself alive.
  EXPECT_EQ(first->getRefCount(), 1);

  Ky::KySmartPtr<ThreadPool> second = ThreadPool::instance(3);
  // While a pool exists the requested count is ignored: asking for 3 returns the first pool with
  // its own count.
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(second->getThreadCount(), cores);
  EXPECT_EQ(first->getRefCount(), 2);

  // A weak pointer adds no reference, so it can show the deletion without preventing it.
  Ky::KyWeakPtr<ThreadPool> watch(first);
  first.release();
  second.release();
  EXPECT_EQ(watch.get(), nullptr);  // deleted with its last handle

  Ky::KySmartPtr<ThreadPool> third = ThreadPool::instance(2);
  // No pool was left, so this time the requested count is used.
  EXPECT_EQ(third->getThreadCount(), 2u);
  std::vector<CountingUnit> units(8);
  third->execute(listOf(units));
  for (CountingUnit& u : units) EXPECT_EQ(u.runs, 1);
}

// A host pinned to one core (taskset -c 0) gets a pool of one: the scheduler is asked for no
// worker it may not run. The pin is set on a thread of its own, as it is inherited by threads.
TEST(ThreadPool, APoolMadeOnOneCoreHasOneThread) {
  cpu_set_t allowed;
  // Looks for the first core this thread may use, as core 0 may itself be excluded.
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  int cores = 0, threads = 0, concurrency = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // If pinning fails the three results stay 0 and the checks after the join report it.
    if (sched_setaffinity(0, sizeof(one), &one) != 0) return;
    cores = KyPlatform::CPU::getCoreCount();
    // Makes a new pool only if no handle to an earlier one is left; otherwise it would return that
    // pool with its old count.
    Ky::KySmartPtr<ThreadPool> pool = ThreadPool::instance(0);
    threads = static_cast<int>(pool->getThreadCount());
    // Asked from inside run, so that the answer is the limit of the pool's arena and not that of
    // the surrounding thread.
    pool->run([&] { concurrency = tbb::this_task_arena::max_concurrency(); });
  });
  pinned.join();
  EXPECT_EQ(cores, 1);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(concurrency, 1);
}

}  // namespace
