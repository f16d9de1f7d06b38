/*
 * Wraps a ZanPool of fixed-size records, owned for the life of the object.
 */
#include "Ky/KyMemoryPool.h"

#include <limits>

#include "KyPlatform/KyMemory.h"
#include "ZanPool.h"

namespace Ky {

namespace {

int32_t clampToInt32(size_t value) {
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  // Clamping before the cast keeps a large size from wrapping to a negative: 2147483648 becomes
  // 2147483647.
  return static_cast<int32_t>(value > kMax ? kMax : value);
}

}  // namespace

KyMemoryPool::KyMemoryPool(size_t recordSize, size_t initialCount, size_t alignment) : m_pool(new ZanPool()) {
  // ZanPoolInit takes the count before the record size, the reverse of this constructor.
  ZanPoolInit(m_pool, clampToInt32(initialCount), clampToInt32(recordSize), 0, 2.0f, clampToInt32(alignment));
}

KyMemoryPool::~KyMemoryPool() {
  // Release comes first because it works on the struct that delete frees.
  ZanPoolRelease(m_pool);
  delete m_pool;
}

size_t KyMemoryPool::getStructSize() const { return static_cast<size_t>(m_pool->record_size); }

void* KyMemoryPool::_get() { return ZanPoolAlloc(m_pool); }

void KyMemoryPool::_put(void* record) { ZanPoolFree(m_pool, record); }

}  // namespace Ky
