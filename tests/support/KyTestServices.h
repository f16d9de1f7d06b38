#pragma once
// Services for an inner library's world, space or registrations in a test: a thread pool of the
// test's own count, without the engine's frame.
#include <cstdint>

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

}  // namespace KyTest
