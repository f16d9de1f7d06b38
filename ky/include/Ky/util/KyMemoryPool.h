#pragma once
// A pool of fixed-size records: grows by blocks (each twice the last), hands records out from a
// free list and takes them back without freeing memory; every block goes back to the memory
// table when the pool is destroyed. Records are raw storage: get<T>() constructs nothing and
// put<T>() destroys nothing. One thread at a time.
#include <cstddef>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyLog.h"

struct ZanPool;

namespace Ky {

class KY_CORE_API KyMemoryPool {
 public:
  KyMemoryPool(size_t recordSize, size_t initialCount, size_t alignment);
  ~KyMemoryPool();
  // A copy would give the same blocks back twice.
  KyMemoryPool(const KyMemoryPool&) = delete;
  KyMemoryPool& operator=(const KyMemoryPool&) = delete;

  // The record size in use (at least 8: a free record holds the free-list link).
  size_t getStructSize() const { return m_structSize; }

  // Storage for one T; null when T does not fit a record or the pool cannot grow.
  template <typename T>
  T* get() {
    if (sizeof(T) > getStructSize()) {
      KY_ASSERT(false, "KyMemoryPool::get: struct size too small for this type.\n");
      return nullptr;
    }
    return static_cast<T*>(_get());
  }
  // Gives a record of this pool back; it is the next one handed out.
  template <typename T>
  void put(T* record) {
    _put(record);
  }

 private:
  void* _get();
  void _put(void* record);

  ZanPool* m_pool;
  // The pool's record size, kept here so the typed accessors check it without a call.
  size_t m_structSize;
};

}  // namespace Ky
