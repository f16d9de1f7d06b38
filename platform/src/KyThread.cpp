#include "KyPlatform/KyThread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "KyPlatform/KyLog.h"

namespace Ky {

// Owner and depth are kept beside the pthread mutex: a caller that does not own it is answered
// without an unlock attempt, and destroy knows how many levels its caller holds.
struct KyMutex {
  pthread_mutex_t mutex;
  std::atomic<uint64_t> owner{0};  // serial of the holding thread, 0 when free
  uint32_t depth = 0;              // written by the holder only
};

struct KyThreadMutex {
  std::recursive_mutex mutex;
};

// An auto-reset event: one pending signal at most, consumed by the waiter that passes.
struct KyConditionVariable {
  std::mutex mutex;
  std::condition_variable signalled;
  bool pending = false;
};

namespace {

// 64-bit FNV-1a over the 4 bytes of the kernel thread id, least significant first.
uint64_t hashThreadId(uint32_t tid) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 4; ++i) {
    hash ^= (tid >> (8 * i)) & 0xffu;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The kernel id costs a system call; each thread keeps its own once asked.
thread_local pid_t tKernelId = 0;

pid_t kernelId() {
  if (tKernelId == 0) tKernelId = gettid();
  return tKernelId;
}

// The thread that forks goes on in the child under a new kernel id.
void forgetIdInChild() { tKernelId = 0; }
[[maybe_unused]] const int gAtFork = pthread_atfork(nullptr, nullptr, forgetIdInChild);

// Mutex ownership is recorded by a per-thread serial rather than the kernel id, which the
// system reuses once a thread has ended.
std::atomic<uint64_t> gThreadSerials{0};
thread_local uint64_t tSerial = 0;

uint64_t threadSerial() {
  if (tSerial == 0) tSerial = gThreadSerials.fetch_add(1, std::memory_order_relaxed) + 1;
  return tSerial;
}

// What a starting thread needs, and how it tells its creator its id.
struct StartRecord {
  KyThreadFunction function;
  void* argument;
  std::mutex mutex;
  std::condition_variable started;
  bool ready = false;
  uint64_t id = 0;
};

void threadMain(StartRecord* record) {
  const KyThreadFunction function = record->function;
  void* const argument = record->argument;
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    record->id = KyThreadGetID();
    record->ready = true;
    // Under the lock: the creator's record goes as soon as it sees ready.
    record->started.notify_one();
  }
  if (function) function(argument);
}

bool ownedByCaller(const KyMutex* mutex) {
  return mutex->owner.load(std::memory_order_relaxed) == threadSerial();
}

// Bookkeeping once the pthread mutex is taken with `result` (0 or EOWNERDEAD).
int32_t acquired(KyMutex* mutex, int result) {
  if (result == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex->mutex);
    mutex->depth = 0;  // the levels of the ended owner went with it
  }
  ++mutex->depth;
  mutex->owner.store(threadSerial(), std::memory_order_relaxed);
  return result == EOWNERDEAD ? KY_MUTEX_ABANDONED : KY_MUTEX_ACQUIRED;
}

// Leaves one level; the caller owns the mutex. The record is updated before the unlock, after
// which the next owner writes it.
void releaseLevel(KyMutex* mutex) {
  if (--mutex->depth == 0) mutex->owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex->mutex);
}

}  // namespace

uint64_t KyThreadCreate(KyThreadFunction function, void* argument) {
  StartRecord record{function, argument, {}, {}, false, 0};
  std::thread thread(threadMain, &record);  // raises std::system_error when it cannot start
  {
    std::unique_lock<std::mutex> guard(record.mutex);
    record.started.wait(guard, [&record] { return record.ready; });
  }
  thread.detach();
  return record.id;
}

uint64_t KyThreadGetID() { return hashThreadId(static_cast<uint32_t>(kernelId())); }

void KyThreadSleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void KyThreadMicroSleep(uint32_t microseconds) {
  // An absolute deadline: a sleep cut short by a signal resumes for the remainder only.
  timespec deadline;
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return;
  deadline.tv_sec += static_cast<time_t>(microseconds / 1000000u);
  deadline.tv_nsec += static_cast<long>(microseconds % 1000000u) * 1000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

KyMutex* KyMutexCreate() {
  KyMutex* mutex = new (std::nothrow) KyMutex;
  if (!mutex) return nullptr;
  pthread_mutexattr_t attributes;
  bool ok = pthread_mutexattr_init(&attributes) == 0;
  if (ok) {
    ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
         pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
         pthread_mutex_init(&mutex->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
  }
  if (!ok) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

void KyMutexDestroy(KyMutex* mutex) {
  if (!mutex) return;
  // A held robust mutex is linked into its holder's robust list through its own memory: it
  // must be free before it is freed.
  while (ownedByCaller(mutex)) releaseLevel(mutex);
  const int result = pthread_mutex_trylock(&mutex->mutex);
  if (result != 0 && result != EOWNERDEAD) {
    // Another live thread holds it: freeing now would let that thread's unlock or exit write
    // into freed memory. Left allocated.
    LogDebug("KyMutexDestroy: mutex is held by another thread; it is not freed.\n");
    return;
  }
  if (result == EOWNERDEAD) pthread_mutex_consistent(&mutex->mutex);
  pthread_mutex_unlock(&mutex->mutex);
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

int32_t KyMutexLock(KyMutex* mutex) {
  if (!mutex) return KY_MUTEX_FAILED;
  const int result = pthread_mutex_lock(&mutex->mutex);
  if (result != 0 && result != EOWNERDEAD) return KY_MUTEX_FAILED;
  return acquired(mutex, result);
}

int32_t KyMutexUnlock(KyMutex* mutex) {
  if (!mutex || !ownedByCaller(mutex)) return 0;
  releaseLevel(mutex);
  return 1;
}

int32_t KyMutexTryLock(KyMutex* mutex) {
  if (!mutex) return KY_MUTEX_FAILED;
  const int result = pthread_mutex_trylock(&mutex->mutex);
  if (result == EBUSY) return KY_MUTEX_TIMEOUT;
  if (result != 0 && result != EOWNERDEAD) return KY_MUTEX_FAILED;
  return acquired(mutex, result);
}

KyThreadMutex* KyThreadMutexCreate() { return new (std::nothrow) KyThreadMutex; }

void KyThreadMutexDestroy(KyThreadMutex* mutex) { delete mutex; }

int32_t KyThreadMutexLock(KyThreadMutex* mutex) {
  if (mutex) mutex->mutex.lock();
  return 0;
}

int32_t KyThreadMutexUnlock(KyThreadMutex* mutex) {
  if (mutex) mutex->mutex.unlock();
  return 0;
}

int32_t KyThreadMutexTryLock(KyThreadMutex* mutex) {
  if (!mutex) return 1;
  return mutex->mutex.try_lock() ? 0 : 1;
}

KyConditionVariable* KyConditionVariableCreate() { return new (std::nothrow) KyConditionVariable; }

void KyConditionVariableWait(KyConditionVariable* condition, KyMutex* mutex) {
  if (!condition || !mutex) return;
  {
    // The event's lock is taken before the mutex goes, so no signal falls between the two.
    std::unique_lock<std::mutex> guard(condition->mutex);
    if (ownedByCaller(mutex)) {
      releaseLevel(mutex);
      condition->signalled.wait(guard, [condition] { return condition->pending; });
      condition->pending = false;
    }
    // A caller that did not own the mutex does not wait; it takes the mutex below.
  }
  KyMutexLock(mutex);
}

void KyConditionVariableSignal(KyConditionVariable* condition) {
  if (!condition) return;
  std::lock_guard<std::mutex> guard(condition->mutex);
  condition->pending = true;
  condition->signalled.notify_one();
}

void KyConditionVariableDestroy(KyConditionVariable* condition) { delete condition; }

KyMutexScopedLock::KyMutexScopedLock(KyThreadMutex* mutex) : mutex_(mutex) {
  if (mutex_) KyThreadMutexLock(mutex_);
}

KyMutexScopedLock::~KyMutexScopedLock() { release(); }

void KyMutexScopedLock::release() {
  if (!mutex_) return;
  KyThreadMutexUnlock(mutex_);
  mutex_ = nullptr;
}

}  // namespace Ky
