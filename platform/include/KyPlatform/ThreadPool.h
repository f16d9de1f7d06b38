#pragma once
// The process-wide pool that runs lists of work units on the task scheduler's threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "KyPlatform/KyPlatformExport.h"
#include "KyPlatform/KyRefCount.h"

namespace KyPlatform {

class KY_PLATFORM_API ThreadPool : public Ky::KyRefCount {
 public:
  // One piece of a parallel section. The caller owns the units; the pool neither copies nor
  // deletes them.
  class KY_PLATFORM_API WorkUnit {
   public:
    virtual ~WorkUnit();
    virtual void execute() = 0;
  };

  // Work given to the pool runs on at most threadCount threads, the caller's included (0 runs
  // as 1; the count is kept as given).
  explicit ThreadPool(uint32_t threadCount);
  ~ThreadPool() override;

  // The process-wide pool while anyone holds it, else a new one with threadCount threads
  // (0: one per logical processor).
  static Ky::KySmartPtr<ThreadPool> instance(uint32_t threadCount = 0);

  uint32_t getThreadCount() const;

  // Runs every unit once and returns when all have returned. Units run concurrently in any
  // order, on any thread (the caller's included), and may call execute themselves. The first
  // exception a unit raises cancels the units not yet started and is raised again here.
  // A host's own pool derives from this class and runs the units on its TBB arena or task group.
  virtual void execute(const std::vector<WorkUnit*>& units);

  // Runs body on the caller's thread inside the pool's arena: the task-scheduler algorithms it
  // calls (parallel_for and the like) use at most the pool's threads.
  virtual void run(const std::function<void()>& body);

 private:
  struct Arena;
  uint32_t m_threadCount;
  std::unique_ptr<Arena> m_arena;
};

}  // namespace KyPlatform
