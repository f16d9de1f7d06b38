#include "KyPlatform/Mutex.h"

#include <condition_variable>

namespace KyPlatform {

Mutex::Mutex() = default;
Mutex::~Mutex() = default;

void Mutex::lock() { mutex_.lock(); }
void Mutex::unlock() { mutex_.unlock(); }

struct Semaphore::Record {
  std::mutex mutex;
  std::condition_variable available;
  uint32_t count;
};

Semaphore::Semaphore() : Semaphore(0) {}

Semaphore::Semaphore(uint32_t initialCount)
    : record_(new Record{{}, {}, initialCount < kMaximumCount ? initialCount : kMaximumCount}) {}

Semaphore::~Semaphore() { delete record_; }

void Semaphore::acquire() {
  std::unique_lock<std::mutex> guard(record_->mutex);
  record_->available.wait(guard, [this] { return record_->count > 0; });
  --record_->count;
}

void Semaphore::release() {
  // Notify under the lock: the woken thread may destroy the semaphore as soon as it may run.
  std::lock_guard<std::mutex> guard(record_->mutex);
  if (record_->count >= kMaximumCount) return;
  ++record_->count;
  record_->available.notify_one();
}

}  // namespace KyPlatform
