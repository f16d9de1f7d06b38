// The bulk float kernels behind the structured arrays and the particle accessors. The vector sets
// are compiled per function for their target, so the library runs on any x86-64; each lane does
// the same single rounding as the plain loop, so all sets agree bit for bit (the fused set aside).
#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "KyPlatform/CPU.h"
#include "particles/StructuredArrayKernelTable.h"

namespace Ky {

namespace {

// kernels() hands out a reference to this one object, so a table put in later by install or
// restore also shows through references taken earlier.
StructuredArrayKernels gKernels;
// Whether gKernels is filled; a table put back empty is filled again by the next selection.
std::atomic<bool> gSelected{false};
// Held while selectKernels fills the table, so that two threads which both find gSelected false
// don't write it at the same time.
std::mutex gSelecting;

// ---- blocks ----
void* plainAllocate(uint64_t bytes) { return std::malloc(static_cast<size_t>(bytes ? bytes : 1)); }
// posix_memalign wants a power of two that is also a multiple of the pointer size; the 16 and 32
// passed below are both. It reports failure by its return value, so null is returned explicitly
// instead of p.
void* alignedAllocate(uint64_t bytes, size_t alignment) {
  void* p = nullptr;
  // Zero bytes are asked for as one, so a null result means failure and not an empty block.
  if (posix_memalign(&p, alignment, static_cast<size_t>(bytes ? bytes : 1)) != 0) return nullptr;
  return p;
}
// 16 bytes is the width of one four-float vector.
void* sseAllocate(uint64_t bytes) { return alignedAllocate(bytes, 16); }
// 32 bytes is the width of one eight-float vector.
void* avxAllocate(uint64_t bytes) { return alignedAllocate(bytes, 32); }
// Blocks from malloc and from posix_memalign both go back through free, so one function serves
// each set and a block can still be released after the table has changed.
void release(void* block) { std::free(block); }

// ---- plain ----
void plainScale(float* a, double s, int32_t n) {
  // The factor is narrowed to float once, before the loop, so the products are float by float. The
  // vector kernels narrow it in the same way; multiplying in double here would round differently
  // from them.
  const float f = static_cast<float>(s);
  for (int32_t i = 0; i < n; ++i) a[i] *= f;
}
void plainAdd(float* a, const float* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] += b[i];
}
void plainScaleCopy(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  // Overwrites a without reading its old values, unlike plainScaleAdd.
  for (int32_t i = 0; i < n; ++i) a[i] = f * b[i];
}
void plainAddScalar(float* a, double s, int32_t n) {
  const float f = static_cast<float>(s);
  for (int32_t i = 0; i < n; ++i) a[i] += f;
}
void plainScaleAdd(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  for (int32_t i = 0; i < n; ++i) {
    // Product and sum are two separate float steps, matching the multiply followed by an add in
    // the unfused vector kernels.
    const float p = f * b[i];
    a[i] += p;
  }
}

// ---- SSE ----
__attribute__((target("sse"))) void sseScale(float* a, double s, int32_t n) {
  const float f = static_cast<float>(s);
  const __m128 v = _mm_set1_ps(f);
  int32_t i = 0;
  // Takes whole groups of four and leaves the rest to the scalar loop: with n = 10 the groups
  // start at 0 and 4, and elements 8 and 9 remain. The loads and stores are the unaligned kind, so
  // a may point into the middle of a block.
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(a + i, _mm_mul_ps(_mm_loadu_ps(a + i), v));
  for (; i < n; ++i) a[i] *= f;
}
__attribute__((target("sse"))) void sseAdd(float* a, const float* b, int32_t n) {
  int32_t i = 0;
  // Both groups are loaded before the store, so a and b may be the same array. A partial overlap
  // such as b = a - 1 would differ from the plain loop, which reads values it has just written.
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) a[i] += b[i];
}
__attribute__((target("sse"))) void sseScaleCopy(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  const __m128 v = _mm_set1_ps(f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(a + i, _mm_mul_ps(v, _mm_loadu_ps(b + i)));
  for (; i < n; ++i) a[i] = f * b[i];
}
__attribute__((target("sse"))) void sseAddScalar(float* a, double s, int32_t n) {
  const float f = static_cast<float>(s);
  const __m128 v = _mm_set1_ps(f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), v));
  for (; i < n; ++i) a[i] += f;
}
__attribute__((target("sse"))) void sseScaleAdd(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  const __m128 v = _mm_set1_ps(f);
  int32_t i = 0;
  // Multiply and add stay separate instructions to keep the two roundings of plainScaleAdd.
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_mul_ps(v, _mm_loadu_ps(b + i))));
  for (; i < n; ++i) {
    const float p = f * b[i];
    a[i] += p;
  }
}

// ---- AVX ----
__attribute__((target("avx"))) void avxScale(float* a, double s, int32_t n) {
  const float f = static_cast<float>(s);
  const __m256 v = _mm256_set1_ps(f);
  int32_t i = 0;
  // Eight at a time: with n = 21 the groups start at 0 and 8, and elements 16 to 20 go through the
  // scalar loop.
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(a + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), v));
  for (; i < n; ++i) a[i] *= f;
}
__attribute__((target("avx"))) void avxAdd(float* a, const float* b, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) a[i] += b[i];
}
__attribute__((target("avx"))) void avxScaleCopy(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  const __m256 v = _mm256_set1_ps(f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(a + i, _mm256_mul_ps(v, _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) a[i] = f * b[i];
}
__attribute__((target("avx"))) void avxAddScalar(float* a, double s, int32_t n) {
  const float f = static_cast<float>(s);
  const __m256 v = _mm256_set1_ps(f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(a + i), v));
  for (; i < n; ++i) a[i] += f;
}
__attribute__((target("avx"))) void avxScaleAdd(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  const __m256 v = _mm256_set1_ps(f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_mul_ps(v, _mm256_loadu_ps(b + i))));
  for (; i < n; ++i) {
    const float p = f * b[i];
    a[i] += p;
  }
}
// No Set names this kernel, so make never hands it out; selectKernels puts it in by hand.
__attribute__((target("sse,fma"))) void sseFmaScaleAdd(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  const __m128 v = _mm_set1_ps(f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(a + i, _mm_fmadd_ps(v, _mm_loadu_ps(b + i), _mm_loadu_ps(a + i)));
  for (; i < n; ++i) {
    const float p = f * b[i];
    a[i] += p;
  }
}
// The fused kernels: a + s b rounded once on the vector part.
__attribute__((target("avx,fma"))) void fmaScaleAdd(float* a, double s, const float* b, int32_t n) {
  const float f = static_cast<float>(s);
  const __m256 v = _mm256_set1_ps(f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(a + i, _mm256_fmadd_ps(v, _mm256_loadu_ps(b + i), _mm256_loadu_ps(a + i)));
  // With n = 13, elements 0 to 7 take the fused path and 8 to 12 this loop.
  for (; i < n; ++i) {
    const float p = f * b[i];
    a[i] += p;
  }
}


}  // namespace

namespace StructuredArrayKernelSets {

// make and install don't ask this themselves, so a caller must, before running the kernels of a
// set the processor may lack.
bool available(Set set) {
  const KyPlatform::CPU::Features& f = KyPlatform::CPU::getFeatures();
  switch (set) {
    case Set::Plain: return true;
    case Set::Sse: return f.sse;
    case Set::Avx: return f.avx;
    // Both features are needed because this table mixes plain AVX kernels with fmaScaleAdd.
    case Set::AvxFma: return f.avx && f.fma3;
  }
  return false;
}

StructuredArrayKernels make(Set set) {
  StructuredArrayKernels k;
  // Set ahead of the switch so that a value outside the enumerators still yields a usable release
  // function.
  k.releaseBlock = release;
  switch (set) {
    case Set::Plain:
      // The initialisers are positional: scale, scale-add, add, scale-copy, release, allocate,
      // add-scalar. They must follow the field order of the struct, and several share a signature,
      // so the compiler wouldn't notice a swap.
      k = {plainScale, plainScaleAdd, plainAdd, plainScaleCopy, release, plainAllocate, plainAddScalar};
      break;
    case Set::Sse:
      k = {sseScale, sseScaleAdd, sseAdd, sseScaleCopy, release, sseAllocate, sseAddScalar};
      break;
    case Set::Avx:
      k = {avxScale, avxScaleAdd, avxAdd, avxScaleCopy, release, avxAllocate, avxAddScalar};
      break;
    case Set::AvxFma:
      // Differs from the AVX table only in scale-add, the one kernel with a product and a sum to
      // fuse.
      k = {avxScale, fmaScaleAdd, avxAdd, avxScaleCopy, release, avxAllocate, avxAddScalar};
      break;
  }
  return k;
}

StructuredArrayKernels install(Set set) {
  // Selecting first makes previous a filled table and leaves gSelected true, so a later
  // selectKernels doesn't replace the installed set.
  KyStructuredArrays::selectKernels();
  const StructuredArrayKernels previous = gKernels;
  gKernels = make(set);
  return previous;
}

void restore(const StructuredArrayKernels& previous) {
  gKernels = previous;
  // The allocator pointer stands for the whole table: null means it was empty, and selection is
  // opened again.
  gSelected = previous.allocateBlock != nullptr;
}

}  // namespace StructuredArrayKernelSets

void KyStructuredArrays::selectKernels() {
  using StructuredArrayKernelSets::Set;
  // Only while the table is empty: a filled one, chosen or installed, stays.
  if (gSelected) return;
  std::lock_guard<std::mutex> lock(gSelecting);
  // Tested again under the lock, because another thread may have filled the table while this one
  // waited.
  if (gSelected) return;
  const KyPlatform::CPU::Features& f = KyPlatform::CPU::getFeatures();
  // Takes the widest set on offer: AVX with FMA, AVX alone, SSE, then plain.
  const Set set = f.avx ? (f.fma3 ? Set::AvxFma : Set::Avx) : f.sse ? Set::Sse : Set::Plain;
  gKernels = StructuredArrayKernelSets::make(set);
  if (set == Set::Sse && f.fma3) gKernels.scaleAddFloats = sseFmaScaleAdd;
  // Raised last, so a thread that reads true without taking the lock finds the table complete.
  gSelected = true;
}

bool KyStructuredArrays::kernelsSelected() { return gSelected; }

// Doesn't select by itself; selectKernels has to have run before the entries are called.
const StructuredArrayKernels& KyStructuredArrays::kernels() { return gKernels; }

}  // namespace Ky
