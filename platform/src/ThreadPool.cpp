#include "KyPlatform/ThreadPool.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <mutex>

#include "KyPlatform/CPU.h"

namespace KyPlatform {
namespace {

struct ProcessPool {
  std::mutex lock;  // instance() is cheap to make safe, so it is
  Ky::KyWeakPtr<ThreadPool> pool;
};

ProcessPool& processPool() {
  static ProcessPool p;
  return p;
}

// The task scheduler's library is not instrumented, so a thread-sanitizer build would not see
// that a run's units start after the caller's work and end before its wait returns; the pool
// says so itself. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void handOver(void* run) { __tsan_release(run); }
inline void takeOver(void* run) { __tsan_acquire(run); }
#else
inline void handOver(void*) {}
inline void takeOver(void*) {}
#endif

}  // namespace

// The arena bounds the threads: its concurrency counts the thread that enters it, so a pool of
// one runs everything on the caller's thread.
struct ThreadPool::Arena {
  explicit Arena(uint32_t threads) : arena(static_cast<int>(threads)) {}
  tbb::task_arena arena;
};

ThreadPool::WorkUnit::~WorkUnit() = default;

// The arena (and with the first one the scheduler itself) is set up here, not on the first
// execute: that is the first step's broad phase, which would otherwise pay for it.
ThreadPool::ThreadPool(uint32_t threadCount)
    : m_threadCount(threadCount), m_arena(new Arena(threadCount > 0 ? threadCount : 1)) {
  m_arena->arena.initialize();
}

ThreadPool::~ThreadPool() = default;

Ky::KySmartPtr<ThreadPool> ThreadPool::instance(uint32_t threadCount) {
  ProcessPool& p = processPool();
  std::lock_guard<std::mutex> guard(p.lock);
  Ky::KySmartPtr<ThreadPool> live = p.pool.lock();
  if (live) return live;
  if (threadCount == 0) threadCount = static_cast<uint32_t>(CPU::getCoreCount());
  Ky::KySmartPtr<ThreadPool> made(new ThreadPool(threadCount));
  p.pool = made;
  return made;
}

uint32_t ThreadPool::getThreadCount() const { return m_threadCount; }

void ThreadPool::execute(const std::vector<WorkUnit*>& units) {
  if (units.empty()) return;
  // A lone unit gains nothing from a task: it runs on the caller's thread, and its exception
  // reaches the caller the same way. It still runs in the arena, so what it spawns is bounded.
  if (units.size() == 1) {
    if (units.front()) m_arena->arena.execute([&] { units.front()->execute(); });
    return;
  }
  // One task per unit; the group's context is bound to the caller's, so a unit may call
  // execute again and the inner call waits only for its own units. Tasks hand half their
  // range to a new task before running a unit, so the spawning spreads over the workers
  // instead of queueing every task from the calling thread.
  WorkUnit* const* const first = units.data();
  struct Runner {
    tbb::task_group* group;
    WorkUnit* const* begin;
    WorkUnit* const* end;
    void operator()() const {
      takeOver(group);
      WorkUnit* const* b = begin;
      WorkUnit* const* e = end;
      while (e - b > 1) {
        WorkUnit* const* mid = b + (e - b) / 2;
        handOver(group);
        group->run(Runner{group, mid, e});
        e = mid;
      }
      if (*b) (*b)->execute();  // a null entry is a gap in the list, not a unit
      handOver(group);
    }
  };
  m_arena->arena.execute([&] {
    tbb::task_group group;
    handOver(&group);
    group.run(Runner{&group, first, first + units.size()});
    group.wait();
    takeOver(&group);
  });
}

void ThreadPool::run(const std::function<void()>& body) { m_arena->arena.execute(body); }

}  // namespace KyPlatform
