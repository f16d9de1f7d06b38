/*
 * Multiplies a run of 4x4 row-major tiles by successive 4-vectors and sums the products into four
 * row totals, in plain, SSE, AVX and AVX+FMA variants that share one signature. The first request
 * picks a variant from the processor's features and publishes it in one atomic pointer, which
 * later requests load. The capability queries compare that pointer with the variants' addresses,
 * so they report what was chosen, not what the processor offers, and answer false before the
 * choice. Forcing None empties the pointer, and the next request through the getter chooses again.
 */
#include "ZandsKernels.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>

#include "KyPlatform/CPU.h"
#include "KyPlatform/KyLog.h"

// Plain and SSE build for the x86-64 baseline; the AVX variants carry their own target so the
// library still loads on processors without AVX and runs them only after the choice allows it.

namespace {

// Tile i is the 16 doubles at tiles + 16 * i and pairs with the four at vector + 4 * i. A first
// row (1, 2, 3, 4) against (1, 1, 1, 1) adds 10 to sums[0]. The sums are overwritten, not added
// to, so a count of 0 stores four zeros.
void kernelPlain(int32_t count, const double* tiles, const double* vector, double* sums) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  // Adds one product at a time in column order, so each row total is a single left-to-right chain
  // of additions.
  auto tile = [&](const double* t, const double* v) {
    s0 += t[0] * v[0];
    s0 += t[1] * v[1];
    s0 += t[2] * v[2];
    s0 += t[3] * v[3];
    s1 += t[4] * v[0];
    s1 += t[5] * v[1];
    s1 += t[6] * v[2];
    s1 += t[7] * v[3];
    s2 += t[8] * v[0];
    s2 += t[9] * v[1];
    s2 += t[10] * v[2];
    s2 += t[11] * v[3];
    s3 += t[12] * v[0];
    s3 += t[13] * v[1];
    s3 += t[14] * v[2];
    s3 += t[15] * v[3];
  };
  int32_t i = 0;
  // Unrolling keeps the order of the additions: a count of 6 takes tiles 0 to 3 here and tiles 4
  // and 5 in the tail loop.
  for (; i + 4 <= count; i += 4) {
    tile(tiles + 16 * i, vector + 4 * i);
    tile(tiles + 16 * (i + 1), vector + 4 * (i + 1));
    tile(tiles + 16 * (i + 2), vector + 4 * (i + 2));
    tile(tiles + 16 * (i + 3), vector + 4 * (i + 3));
  }
  for (; i < count; ++i) tile(tiles + 16 * i, vector + 4 * i);
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}

void kernelSSE(int32_t count, const double* tiles, const double* vector, double* sums) {
  // Per row: lane 0 sums columns 0 and 2, lane 1 columns 1 and 3.
  __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
  for (int32_t i = 0; i < count; ++i) {
    const double* t = tiles + 16 * i;
    // Unaligned loads, so neither tiles nor vector needs 16-byte alignment here.
    const __m128d v01 = _mm_loadu_pd(vector + 4 * i);
    const __m128d v23 = _mm_loadu_pd(vector + 4 * i + 2);
    a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(t + 0), v01));
    a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(t + 2), v23));
    a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(t + 4), v01));
    a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(t + 6), v23));
    a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(t + 8), v01));
    a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(t + 10), v23));
    a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(t + 12), v01));
    a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(t + 14), v23));
  }
  // Horizontal additions: (row0 lanes, row1 lanes) -> (s0, s1), likewise for rows 2 and 3.
  const __m128d s01 = _mm_add_pd(_mm_unpacklo_pd(a0, a1), _mm_unpackhi_pd(a0, a1));
  const __m128d s23 = _mm_add_pd(_mm_unpacklo_pd(a2, a3), _mm_unpackhi_pd(a2, a3));
  _mm_storeu_pd(sums, s01);
  _mm_storeu_pd(sums + 2, s23);
}

// Four lane sums per row to the four row sums.
__attribute__((target("avx"))) inline __m256d horizontalSums(__m256d a0, __m256d a1, __m256d a2, __m256d a3) {
  const __m256d h01 = _mm256_hadd_pd(a0, a1);  // (a0[0]+a0[1], a1[0]+a1[1], a0[2]+a0[3], a1[2]+a1[3])
  const __m256d h23 = _mm256_hadd_pd(a2, a3);
  // 0x20 joins the low halves of h01 and h23, 0x31 the high halves. So lo holds lanes 0+1 of rows
  // 0 to 3, hi holds lanes 2+3 of the same rows, and their sum is in row order.
  const __m256d lo = _mm256_permute2f128_pd(h01, h23, 0x20);
  const __m256d hi = _mm256_permute2f128_pd(h01, h23, 0x31);
  return _mm256_add_pd(lo, hi);
}

// Lane c of each accumulator gathers column c, and the lanes meet only after the last tile. The
// additions are thus grouped differently from kernelPlain, and the last bits of a sum may differ
// between variants. Multiply and add stay separate so that AVX alone is enough.
__attribute__((target("avx"))) void kernelAVX(int32_t count, const double* tiles, const double* vector,
                                              double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
          a3 = _mm256_setzero_pd();
  for (int32_t i = 0; i < count; ++i) {
    const double* t = tiles + 16 * i;
    const __m256d v = _mm256_loadu_pd(vector + 4 * i);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(t + 0), v));
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(t + 4), v));
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(t + 8), v));
    a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(t + 12), v));
  }
  _mm256_storeu_pd(sums, horizontalSums(a0, a1, a2, a3));
}

// The fused multiply-add rounds once where kernelAVX rounds twice, so the two can differ in the
// last bits on equal input.
__attribute__((target("avx,fma"))) void kernelAVXFMA(int32_t count, const double* tiles, const double* vector,
                                                     double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
          a3 = _mm256_setzero_pd();
  for (int32_t i = 0; i < count; ++i) {
    const double* t = tiles + 16 * i;
    const __m256d v = _mm256_loadu_pd(vector + 4 * i);
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(t + 0), v, a0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(t + 4), v, a1);
    a2 = _mm256_fmadd_pd(_mm256_loadu_pd(t + 8), v, a2);
    a3 = _mm256_fmadd_pd(_mm256_loadu_pd(t + 12), v, a3);
  }
  _mm256_storeu_pd(sums, horizontalSums(a0, a1, a2, a3));
}

// kernelAVXFMA over C vectors: each vector's accumulators take its products in kernelAVXFMA's order.
template <int32_t C>
__attribute__((target("avx,fma"))) void columnsAVXFMA(int32_t count, const double* tiles,
                                                     const double* const* vectors, double (*sums)[4]) {
  // Unrolled whole, so that the accumulators stay in registers.
  __m256d a[C][4];
  const double* v[C];
#pragma GCC unroll 4
  for (int32_t c = 0; c < C; ++c) {
    v[c] = vectors[c];
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; ++r) a[c][r] = _mm256_setzero_pd();
  }
  for (int32_t i = 0; i < count; ++i) {
    const double* t = tiles + 16 * i;
#pragma GCC unroll 4
    for (int32_t c = 0; c < C; ++c) {
      // One load of the vector part serves all four rows of the tile, and the tile is passed once
      // for the C vectors together.
      const __m256d x = _mm256_loadu_pd(v[c] + 4 * i);
#pragma GCC unroll 4
      for (int32_t r = 0; r < 4; ++r) a[c][r] = _mm256_fmadd_pd(_mm256_loadu_pd(t + 4 * r), x, a[c][r]);
    }
  }
#pragma GCC unroll 4
  for (int32_t c = 0; c < C; ++c) _mm256_storeu_pd(sums[c], horizontalSums(a[c][0], a[c][1], a[c][2], a[c][3]));
}

// Two or three vectors share one pass over the tiles; other counts run one pass per vector with
// the same arithmetic. With columns at 0 nothing is written.
void columnsKernelAVXFMA(int32_t count, const double* tiles, const double* const* vectors, int32_t columns,
                         double (*sums)[4]) {
  switch (columns) {
    case 1:
      kernelAVXFMA(count, tiles, vectors[0], sums[0]);
      return;
    case 2:
      columnsAVXFMA<2>(count, tiles, vectors, sums);
      return;
    case 3:
      columnsAVXFMA<3>(count, tiles, vectors, sums);
      return;
    default:
      for (int32_t c = 0; c < columns; ++c) kernelAVXFMA(count, tiles, vectors[c], sums[c]);
  }
}

// The operating system saves the YMM state: OSXSAVE set, then XCR0 bits 1 (SSE) and 2 (AVX).
// xgetbv faults when OSXSAVE is clear, so it is asked only after.
bool osSavesYmm() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & (1u << 27))) return false;
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Both bits are required: a low word of 0x7 masks to 0x6 and passes, while 0x3 masks to 0x2 and
  // fails.
  return (lo & 0x6u) == 0x6u;
}

// None answers false, which makes ZandsGetBvbKernel return null for it.
bool machineRuns(ZandsBvbKernel variant) {
  switch (variant) {
    case ZandsBvbKernel::Plain:
      return true;
    case ZandsBvbKernel::SSE:
      return KyPlatform::CPU::is_sse2_supported();
    case ZandsBvbKernel::AVX:
      return KyPlatform::CPU::is_avx_supported() && osSavesYmm();
    case ZandsBvbKernel::AVXFMA:
      return KyPlatform::CPU::is_avx_supported() && KyPlatform::CPU::is_fma3_supported() && osSavesYmm();
    case ZandsBvbKernel::None:
      break;
  }
  return false;
}

// Maps without asking the machine, so a caller checks machineRuns or takes its variant from
// ZandsChooseBvbKernel first.
ZandsBvbKernelFn variantFunction(ZandsBvbKernel variant) {
  switch (variant) {
    case ZandsBvbKernel::Plain:
      return &kernelPlain;
    case ZandsBvbKernel::SSE:
      return &kernelSSE;
    case ZandsBvbKernel::AVX:
      return &kernelAVX;
    case ZandsBvbKernel::AVXFMA:
      return &kernelAVXFMA;
    case ZandsBvbKernel::None:
      break;
  }
  return nullptr;
}

// Null until the choice; set once by compare-exchange (tests may replace it).
std::atomic<ZandsBvbKernelFn> gKernel{nullptr};

// The acquire load pairs with the releasing stores of the selection and force functions.
ZandsBvbKernelFn chosen() { return gKernel.load(std::memory_order_acquire); }

}  // namespace

// Depends on its arguments alone, so each combination can be tried on one machine. AVX without
// saved YMM state falls back to SSE or Plain, and fma counts only once AVX is usable.
ZandsBvbKernel ZandsChooseBvbKernel(bool sse, bool avx, bool fma, bool osSavesYmmState) {
  if (avx && osSavesYmmState) return fma ? ZandsBvbKernel::AVXFMA : ZandsBvbKernel::AVX;
  if (sse) return ZandsBvbKernel::SSE;
  return ZandsBvbKernel::Plain;
}

ZandsBvbKernelFn ZandsGetBvbKernel(ZandsBvbKernel variant) {
  return machineRuns(variant) ? variantFunction(variant) : nullptr;
}

// A variant the machine cannot run returns false and leaves the current choice in place.
bool ZandsForceBvbKernel(ZandsBvbKernel variant) {
  if (variant == ZandsBvbKernel::None) {
    gKernel.store(nullptr, std::memory_order_release);
    return true;
  }
  if (!machineRuns(variant)) return false;
  gKernel.store(variantFunction(variant), std::memory_order_release);
  return true;
}

extern "C" {

void ZandsSelectBvbKernel(void) {
  if (chosen()) return;
  const bool avx = KyPlatform::CPU::is_avx_supported();
  const ZandsBvbKernel variant = ZandsChooseBvbKernel(KyPlatform::CPU::is_sse_supported(), avx,
                                                      KyPlatform::CPU::is_fma3_supported(), avx && osSavesYmm());
  ZandsBvbKernelFn expected = nullptr;
  // The exchange succeeds only from null, so of several threads arriving together one publishes
  // and logs, and the others return with its choice standing.
  if (!gKernel.compare_exchange_strong(expected, variantFunction(variant), std::memory_order_acq_rel)) return;
  // TRACE: a host that asked for no log level hears nothing of it.
  switch (variant) {
    case ZandsBvbKernel::AVXFMA:
      Ky::LogTrace("ZandsInitialize: kernel_bvb_inl_rrt will use AVX and FMA vectorization intrinsics.");
      break;
    case ZandsBvbKernel::AVX:
      Ky::LogTrace("ZandsInitialize: kernel_bvb_inl_rrt will use AVX vectorization intrinsics.");
      break;
    case ZandsBvbKernel::SSE:
      Ky::LogTrace("ZandsInitialize: kernel_bvb_inl_rrt will use SSE vectorization intrinsics.");
      break;
    default:
      Ky::LogTrace("ZandsInitialize: kernel_bvb_inl_rrt will not use any vectorization.");
      break;
  }
}

void ZandsInitialize(void) { ZandsSelectBvbKernel(); }

// The AVX kernels count as SSE too, so this is true for each vectorized variant.
bool ZandsUsesSSE(void) {
  const ZandsBvbKernelFn k = chosen();
  return k == &kernelSSE || k == &kernelAVX || k == &kernelAVXFMA;
}

bool ZandsUsesAVX(void) {
  const ZandsBvbKernelFn k = chosen();
  return k == &kernelAVX || k == &kernelAVXFMA;
}

bool ZandsUsesFMA(void) { return chosen() == &kernelAVXFMA; }

ZandsBvbKernelFn ZandsGetChosenBvbKernel(void) {
  ZandsBvbKernelFn k = chosen();
  if (!k) {
    ZandsSelectBvbKernel();
    // Loaded again rather than taken from the selection, because another thread may have been the
    // one to install it.
    k = chosen();
  }
  return k;
}

// Null unless the AVX+FMA kernel is the chosen one, so a caller needs its own vector-by-vector
// path for the other variants.
ZandsBvbColumnsKernelFn ZandsGetChosenBvbColumnsKernel(void) {
  return ZandsGetChosenBvbKernel() == &kernelAVXFMA ? &columnsKernelAVXFMA : nullptr;
}

// In bytes. It reads the choice without making one, so it answers 16 until a kernel has been
// chosen.
int32_t ZandsVectorAlignment(void) { return ZandsUsesAVX() ? 32 : 16; }

// The getter chooses on first use, so this entry works without a prior ZandsInitialize.
void kernel_bvb_inl_rrt(int32_t count, const double* tiles, const double* vector, double* sums) {
  ZandsGetChosenBvbKernel()(count, tiles, vector, sums);
}

}  // extern "C"
