#pragma once
// Contact buffers of the height-field and triangle-list routines: the exported sizes a host may
// change between steps, their thread-safe doubling, and a local buffer that stands in for the
// result's own contact array while a routine's worker fills it.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyHybridArray.h"
#include "ZancContact.h"

KY_CORE_C_API int gZancBoxHeightFieldQueryInterfaceContactBufferSize;       // 512
KY_CORE_C_API int gZancCapsuleHeightFieldQueryInterfaceContactBufferSize;   // 128
KY_CORE_C_API int gZancCylinderHeightFieldQueryInterfaceContactBufferSize;  // 400
KY_CORE_C_API int gZancSphereHeightFieldQueryInterfaceContactBufferSize;    // 128
KY_CORE_C_API int gZancBoxTriListContactBufferSize;                         // 400
KY_CORE_C_API int gZancCapsuleTriListContactBufferSize;                     // 400, read by no routine
KY_CORE_C_API int gZancCylinderTriListContactBufferSize;                    // 400
KY_CORE_C_API int gZancSphereTriListContactBufferSize;                      // 400

// One read of an exported size; a routine uses that value for its whole call.
KY_CORE_C_API int32_t ZancContactBufferSizeRead(const int* size);
// Doubles *size from `seen`, the value this call read (a size below 1 counts as 1), saturating at
// INT_MAX. When another routine changed it since, nothing happens: two routines that fill one size
// at once double it once. The routine that doubled it logs "Contact buffer full in <routine>.
// Buffer size was increased to <n>" and gets true.
KY_CORE_C_API bool ZancContactBufferSizeDouble(int* size, int32_t seen, const char* routineName);

extern template class KY_CORE_API Ky::KyHybridArray<ZancContact, 512>;

// A local buffer of (exported size + slack) contacts, 512 of them without allocation, lent to the
// result in place of its own array for one routine call. A larger buffer is a block kept per
// thread and reused, so a steady-state call allocates nothing:
//   ZancScopedContactArray buffer(result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, 20);
//   const bool found = worker(result);  // adds while result->contactCount < buffer.size()
//   buffer.finish("BoxHeightField", 0);
// The result's array and capacity come back on every way out, an exception included.
class KY_CORE_API ZancScopedContactArray {
 public:
  ZancScopedContactArray(ZancIntersectResult* result, int* exportedSize, int32_t slack);
  ~ZancScopedContactArray() {
    restore();
    release();
  }
  ZancScopedContactArray(const ZancScopedContactArray&) = delete;
  ZancScopedContactArray& operator=(const ZancScopedContactArray&) = delete;

  // The size read at the start (at least 1), which is the result's capacity meanwhile.
  int32_t size() const { return size_; }
  ZancContact* data() { return data_; }
  // Ends the loan: the result gets its own array back; a buffer the worker filled to the size
  // doubles the exported size for later calls; the worker's contacts are simplified into the
  // result (reference normal: the result's). Returns the result's new contact count.
  int32_t finish(const char* routineName, int32_t strictMerge);

 private:
  void restore();
  void release();

  ZancIntersectResult* result_;
  int* exportedSize_;
  int32_t seen_;
  int32_t size_;
  ZancContact* savedContacts_;
  int32_t savedCapacity_;
  bool lent_;
  bool threadBlock_;  // data_ is this thread's kept block for buffers past the inline 512
  ZancContact* data_;
  Ky::KyHybridArray<ZancContact, 512> buffer_;
};
