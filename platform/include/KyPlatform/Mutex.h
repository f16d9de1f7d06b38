#pragma once
// Class-style locks of the shared registries and pools.
#include <cstdint>
#include <mutex>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

// Recursive: the owning thread may lock again and unlocks as often. Usable with
// std::lock_guard / std::unique_lock.
class KY_PLATFORM_API Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  std::recursive_mutex mutex_;
};

// A counting semaphore; the count never exceeds 0x7fffffff.
class KY_PLATFORM_API Semaphore {
 public:
  static constexpr uint32_t kMaximumCount = 0x7fffffff;

  Semaphore();
  // A count above kMaximumCount is taken as kMaximumCount.
  explicit Semaphore(uint32_t initialCount);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until the count is positive, then decrements it.
  void acquire();
  // Increments the count by one (not beyond kMaximumCount) and wakes one waiter.
  void release();

 private:
  struct Record;
  Record* record_;
};

}  // namespace KyPlatform
