#pragma once
// Threads, thread identity, sleeps and handle-style locks: kernel-style mutexes with wait results,
// light recursive mutexes and auto-reset condition variables.
#include <cstdint>

#include "KyPlatform/CPU.h"  // KyThreadGetCPUCount belongs to this family
#include "KyPlatform/KyPlatformExport.h"

namespace Ky {

// Opaque handles; each is made by its create function and given back to its destroy function.
struct KyMutex;
struct KyThreadMutex;
struct KyConditionVariable;

// Wait results of the kernel-style mutex.
constexpr int32_t KY_MUTEX_ACQUIRED = 0;
constexpr int32_t KY_MUTEX_ABANDONED = 0x80;  // acquired from an owner that ended holding it
constexpr int32_t KY_MUTEX_TIMEOUT = 0x102;   // held by another thread
constexpr int32_t KY_MUTEX_FAILED = -1;       // 0xFFFFFFFF

using KyThreadFunction = uint32_t (*)(void* argument);

// Starts a detached thread running function(argument) and returns its id, the value
// KyThreadGetID gives inside it. Raises std::system_error when no thread can be started.
KY_PLATFORM_API uint64_t KyThreadCreate(KyThreadFunction function, void* argument);
// The calling thread's id: stable for the thread's life, comparable only (it is a hash).
KY_PLATFORM_API uint64_t KyThreadGetID();
KY_PLATFORM_API void KyThreadSleep(uint32_t milliseconds);
KY_PLATFORM_API void KyThreadMicroSleep(uint32_t microseconds);

// Recursive for its owner. If the owner thread ends while holding it, the next locker gets
// KY_MUTEX_ABANDONED and owns a usable mutex. Null on failure.
KY_PLATFORM_API KyMutex* KyMutexCreate();
KY_PLATFORM_API void KyMutexDestroy(KyMutex* mutex);
// Waits without limit: KY_MUTEX_ACQUIRED, KY_MUTEX_ABANDONED or KY_MUTEX_FAILED.
KY_PLATFORM_API int32_t KyMutexLock(KyMutex* mutex);
// Releases one level: nonzero on success, 0 when the caller does not own it.
KY_PLATFORM_API int32_t KyMutexUnlock(KyMutex* mutex);
// Does not wait: KY_MUTEX_ACQUIRED, KY_MUTEX_TIMEOUT, KY_MUTEX_ABANDONED or KY_MUTEX_FAILED.
KY_PLATFORM_API int32_t KyMutexTryLock(KyMutex* mutex);

// A recursive in-process mutex. Lock and unlock return 0.
KY_PLATFORM_API KyThreadMutex* KyThreadMutexCreate();
KY_PLATFORM_API void KyThreadMutexDestroy(KyThreadMutex* mutex);
KY_PLATFORM_API int32_t KyThreadMutexLock(KyThreadMutex* mutex);
KY_PLATFORM_API int32_t KyThreadMutexUnlock(KyThreadMutex* mutex);
// 0 when entered (also again by its owner), 1 when another thread holds it.
KY_PLATFORM_API int32_t KyThreadMutexTryLock(KyThreadMutex* mutex);

// An auto-reset event: a signal wakes one waiter; a signal that finds no waiter stays pending
// (at most one) and lets the next waiter through at once.
KY_PLATFORM_API KyConditionVariable* KyConditionVariableCreate();
// The caller owns mutex. Releases it (one level) and waits for a signal as one step, then takes
// it again.
KY_PLATFORM_API void KyConditionVariableWait(KyConditionVariable* condition, KyMutex* mutex);
KY_PLATFORM_API void KyConditionVariableSignal(KyConditionVariable* condition);
KY_PLATFORM_API void KyConditionVariableDestroy(KyConditionVariable* condition);

// Holds a KyThreadMutex until released or destroyed; a null mutex holds nothing.
class KY_PLATFORM_API KyMutexScopedLock {
 public:
  explicit KyMutexScopedLock(KyThreadMutex* mutex);
  ~KyMutexScopedLock();
  KyMutexScopedLock(const KyMutexScopedLock&) = delete;
  KyMutexScopedLock& operator=(const KyMutexScopedLock&) = delete;

  // Leaves the mutex once and forgets it; later calls do nothing.
  void release();

 private:
  KyThreadMutex* mutex_;
};

}  // namespace Ky
