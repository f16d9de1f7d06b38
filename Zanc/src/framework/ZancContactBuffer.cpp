/*
 * Lends a contact-producing routine a contact array of its own and reduces the outcome into the
 * caller's. The constructor saves the result's array and capacity and puts its own in their place;
 * finish puts them back, merges the gathered contacts and frees the thread's block for the next
 * user. The starting sizes are shared by threads and double when a run fills its array.
 */
#include "ZancContactBuffer.h"

#include <climits>

#include "KyPlatform/KyLog.h"
#include "ZancContactSimplify.h"

int gZancBoxHeightFieldQueryInterfaceContactBufferSize = 512;
int gZancCapsuleHeightFieldQueryInterfaceContactBufferSize = 128;
int gZancCylinderHeightFieldQueryInterfaceContactBufferSize = 400;
int gZancSphereHeightFieldQueryInterfaceContactBufferSize = 128;
int gZancBoxTriListContactBufferSize = 400;
int gZancCapsuleTriListContactBufferSize = 400;
int gZancCylinderTriListContactBufferSize = 400;
int gZancSphereTriListContactBufferSize = 400;

template class Ky::KyHybridArray<ZancContact, 512>;

namespace {

// The block of one thread for buffers past the inline storage: it only grows, and goes with the
// thread.
struct ThreadBlock {
  ZancContact* data = nullptr;
  size_t capacity = 0;
  bool inUse = false;
  ~ThreadBlock() { delete[] data; }
  ZancContact* take(size_t n) {
    if (inUse) return nullptr;  // a nested buffer on this thread gets its own
    if (n > capacity) {
      // Allocated before the old block goes, so a throwing new leaves the block as it was. Old
      // contacts are not carried over.
      ZancContact* grown = new ZancContact[n];
      delete[] data;
      data = grown;
      capacity = n;
    }
    inUse = true;
    return data;
  }
};
thread_local ThreadBlock tThreadBlock;

}  // namespace

int32_t ZancContactBufferSizeRead(const int* size) { return __atomic_load_n(size, __ATOMIC_RELAXED); }

// The swap succeeds just for a caller whose seen value is still current, so two threads that both
// filled 400 raise it to 800 once, not to 1600.
bool ZancContactBufferSizeDouble(int* size, int32_t seen, const char* routineName) {
  const int32_t from = seen < 1 ? 1 : seen;
  const int32_t to = from > INT_MAX / 2 ? INT_MAX : 2 * from;
  if (to == seen) return false;
  int expected = seen;
  // Relaxed: the size is a tuning value that orders no other memory.
  if (!__atomic_compare_exchange_n(size, &expected, to, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return false;
  Ky::LogDebug("Contact buffer full in %s. Buffer size was increased to %d\n", routineName, to);
  return true;
}

ZancScopedContactArray::ZancScopedContactArray(ZancIntersectResult* result, int* exportedSize, int32_t slack)
    : result_(result),
      exportedSize_(exportedSize),
      seen_(ZancContactBufferSizeRead(exportedSize)),
      size_(seen_ < 1 ? 1 : seen_),
      savedContacts_(result->contacts),
      savedCapacity_(result->contactMaxCount),
      lent_(false),
      threadBlock_(false),
      data_(nullptr) {
  // Formed in 64 bits: a size near INT_MAX plus the slack must not wrap.
  const size_t n = static_cast<size_t>(static_cast<int64_t>(size_) + (slack > 0 ? slack : 0));
  if (n > 512) data_ = tThreadBlock.take(n);
  threadBlock_ = data_ != nullptr;
  if (!data_) {
    buffer_.resize(n);
    data_ = buffer_.data();
  }
  result->contacts = data_;
  // The slack stays hidden from the routine: size 600 with slack 8 has 608 slots but a stated
  // capacity of 600.
  result->contactMaxCount = size_;
  lent_ = true;
}

void ZancScopedContactArray::restore() {
  if (!lent_) return;
  result_->contacts = savedContacts_;
  result_->contactMaxCount = savedCapacity_;
  lent_ = false;
}

int32_t ZancScopedContactArray::finish(const char* routineName, int32_t strictMerge) {
  const int32_t count = lent_ ? result_->contactCount : 0;
  // Must precede the merge, which is handed a result that points to the caller's array and
  // capacity again.
  restore();
  if (count >= size_) ZancContactBufferSizeDouble(exportedSize_, seen_, routineName);
  result_->contactCount = 0;
  if (count > 0)
    result_->contactCount =
        ZancContactSimplify(result_->contactsNormal, data_, count, result_, nullptr, strictMerge);
  // data_ may lie in the thread's block, so the block is given up after the merge has read it.
  release();
  return result_->contactCount;
}

void ZancScopedContactArray::release() {
  if (threadBlock_) tThreadBlock.inUse = false;
  threadBlock_ = false;
}
