#include "Ky/util/KyMemoryPool.h"

#include <limits>

#include "KyPlatform/KyMemory.h"
#include "ZanPool.h"

namespace Ky {

namespace {

int32_t clampToInt32(size_t value) {
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value > kMax ? kMax : value);
}

}  // namespace

KyMemoryPool::KyMemoryPool(size_t recordSize, size_t initialCount, size_t alignment) : m_pool(new ZanPool()) {
  // Blocks grow from the first one's count: from none, the pool would never hand out a record.
  const size_t firstCount = initialCount > 0 ? initialCount : 1;
  ZanPoolInit(m_pool, clampToInt32(firstCount), clampToInt32(recordSize), 0, 2.0f, clampToInt32(alignment));
  m_structSize = static_cast<size_t>(m_pool->record_size);
}

KyMemoryPool::~KyMemoryPool() {
  ZanPoolRelease(m_pool);
  delete m_pool;
}

void* KyMemoryPool::_get() {
  // The free list first, here without a call: the common case of a pool in steady use.
  if (void* record = m_pool->free_list) {
    m_pool->free_list = *static_cast<void**>(record);
    m_pool->in_use++;
    return record;
  }
  return ZanPoolAlloc(m_pool);
}

void KyMemoryPool::_put(void* record) {
  if (!record) return;
  *static_cast<void**>(record) = m_pool->free_list;
  m_pool->free_list = record;
  m_pool->in_use--;
}

}  // namespace Ky
