#pragma once
// Services for an inner library's world, space or registrations in a test: a thread pool of the
// test's own count, without the engine's frame; and a recorder of the intervals handed to them.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"
#include "ZanServices.h"

namespace KyTest {

class PoolServices {
 public:
  explicit PoolServices(uint32_t threads = 1) : m_pool(new KyPlatform::ThreadPool(threads)) {
    m_record.context = this;
    m_record.threadPool = [](void* context) { return static_cast<PoolServices*>(context)->m_pool.get(); };
  }
  PoolServices(const PoolServices&) = delete;
  PoolServices& operator=(const PoolServices&) = delete;

  // A new pool when the count changes, as the engine's frame does.
  void setThreadCount(uint32_t threads) {
    if (m_pool->getThreadCount() != threads) m_pool = new KyPlatform::ThreadPool(threads);
  }
  KyPlatform::ThreadPool* pool() const { return m_pool.get(); }
  const ZanServices* get() const { return &m_record; }

 private:
  Ky::KySmartPtr<KyPlatform::ThreadPool> m_pool;
  ZanServices m_record{};
};

// Services that keep every interval the inner code ends: its name, its integer attribute ("" for
// none) and its primary flag (-1: none). The thread pool is `base`'s. Intervals may end on pool
// threads.
class IntervalRecorder {
 public:
  struct Ended {
    std::string name;
    std::string key;
    int64_t value;
    int32_t primary;
  };

  explicit IntervalRecorder(const ZanServices* base) : m_base(base) {
    m_record.context = this;
    m_record.threadPool = [](void* context) {
      return ZanServicesThreadPool(static_cast<IntervalRecorder*>(context)->m_base);
    };
    m_record.beginInterval = [](void* context) {
      IntervalRecorder* self = static_cast<IntervalRecorder*>(context);
      std::lock_guard<std::mutex> lock(self->m_mutex);
      ++self->begun;
      return reinterpret_cast<Ky::KyTimeline::Interval*>(self);
    };
    m_record.endInterval = [](void* context, Ky::KyTimeline::Interval* interval, const char* name, const char* key,
                              int64_t value, int32_t primary) {
      IntervalRecorder* self = static_cast<IntervalRecorder*>(context);
      std::lock_guard<std::mutex> lock(self->m_mutex);
      if (reinterpret_cast<IntervalRecorder*>(interval) != self) ++self->foreign;
      self->ended.push_back({name ? name : "", key ? key : "", value, primary});
    };
  }
  IntervalRecorder(const IntervalRecorder&) = delete;
  IntervalRecorder& operator=(const IntervalRecorder&) = delete;

  const ZanServices* get() const { return &m_record; }
  std::vector<Ended> named(const std::string& name) const {
    std::vector<Ended> all;
    for (const Ended& e : ended)
      if (e.name == name) all.push_back(e);
    return all;
  }

  int begun = 0;
  int foreign = 0;  // intervals ended here that were not begun here
  std::vector<Ended> ended;

 private:
  std::mutex m_mutex;
  const ZanServices* m_base;
  ZanServices m_record{};
};

}  // namespace KyTest
