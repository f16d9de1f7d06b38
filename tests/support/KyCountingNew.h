/*
 * Each form of new adds one to a process-wide and a per-thread counter, then takes its memory from
 * the C heap, and each form of delete hands it back with free. The count goes up before the memory
 * is requested, so a failed request is counted too. Deletes leave both counters alone, so they
 * only grow and a reader takes the difference of two readings.
 */
#pragma once
// A counting replacement of every global operator new and delete. It holds definitions: include it
// in exactly one source file of a program (test or benchmark); the others read the count through
// KyHeapCount.h. Needs no test framework, so benchmarks may use it too.
#include <atomic>
#include <cstdlib>
#include <new>

#include "KyHeapCount.h"

namespace {

std::atomic<size_t> gKyHeapAllocations{0};
// Plain, not atomic, because each thread touches only its own copy.
thread_local size_t tKyHeapAllocations = 0;

void kyCount() {
  gKyHeapAllocations.fetch_add(1, std::memory_order_relaxed);
  ++tKyHeapAllocations;
}

void* kyCountedAlloc(size_t size) {
  kyCount();
  // malloc(0) may return null, which would be taken for a failure here, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* kyCountedAlignedAlloc(size_t size, std::align_val_t alignment) {
  kyCount();
  const size_t a = static_cast<size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 20 bytes
  // at alignment 16 become (20 + 15) / 16 * 16 = 32.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

size_t KyTest::heapAllocationCount() { return gKyHeapAllocations.load(std::memory_order_relaxed); }
size_t KyTest::threadHeapAllocationCount() { return tKyHeapAllocations; }

void* operator new(size_t size) { return kyCountedAlloc(size); }
void* operator new[](size_t size) { return kyCountedAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  kyCount();
  return std::malloc(size ? size : 1);
}
// Forwards without counting, as the form it calls already counts once.
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t alignment) { return kyCountedAlignedAlloc(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return kyCountedAlignedAlloc(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  // The helper reports failure by throwing, and an exception leaving a noexcept function would end
  // the program.
  try {
    return kyCountedAlignedAlloc(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// free also takes blocks from aligned_alloc, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
