// The band matrix's factor A = L L^T in place, tile by tile, with the AVX and AVX-512 sums that
// give the plain loops' bits, and the transposed copies the backward passes read.
#include "bvbCholRRT.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "KyPlatform/ThreadPool.h"
#include "ZandsKernels.h"
#include "bvbCholRRTTile.h"

namespace {

constexpr double kPivotGuard = 1e-14;

__attribute__((target("avx"))) inline __m256d addRowTimesColumns(__m256d acc, const double* ar, __m256d c0,
                                                                  __m256d c1, __m256d c2, __m256d c3) {
  __m256d p = _mm256_mul_pd(_mm256_broadcast_sd(ar), c0);
  p = _mm256_add_pd(p, _mm256_mul_pd(_mm256_broadcast_sd(ar + 1), c1));
  p = _mm256_add_pd(p, _mm256_mul_pd(_mm256_broadcast_sd(ar + 2), c2));
  p = _mm256_add_pd(p, _mm256_mul_pd(_mm256_broadcast_sd(ar + 3), c3));
  return _mm256_add_pd(acc, p);
}

// s(r, u) = sum over the `count` tile pairs of row r of a . row u of b, a walking consecutive tiles
// and b given by its transposes, tile k's at G + (base[k] + J) * 16 (column v of b is row v of
// bT): the terms of each dot product and the tiles added in the plain loop's order, and with no
// fused multiply-add, so it gives that loop's bits.
__attribute__((target("avx"))) void sumTileProductsTransposedAVX(const double* a, const double* G, const int64_t* base,
                                                                 int32_t J, int32_t count, double* s) {
  __m256d s0 = _mm256_setzero_pd();
  __m256d s1 = _mm256_setzero_pd();
  __m256d s2 = _mm256_setzero_pd();
  __m256d s3 = _mm256_setzero_pd();
  for (int32_t k = 0; k < count; ++k, a += 16) {
    const double* bT = G + (base[k] + J) * 16;
    const __m256d c0 = _mm256_loadu_pd(bT);
    const __m256d c1 = _mm256_loadu_pd(bT + 4);
    const __m256d c2 = _mm256_loadu_pd(bT + 8);
    const __m256d c3 = _mm256_loadu_pd(bT + 12);
    s0 = addRowTimesColumns(s0, a, c0, c1, c2, c3);
    s1 = addRowTimesColumns(s1, a + 4, c0, c1, c2, c3);
    s2 = addRowTimesColumns(s2, a + 8, c0, c1, c2, c3);
    s3 = addRowTimesColumns(s3, a + 12, c0, c1, c2, c3);
  }
  _mm256_storeu_pd(s, s0);
  _mm256_storeu_pd(s + 4, s1);
  _mm256_storeu_pd(s + 8, s2);
  _mm256_storeu_pd(s + 12, s3);
}

// The products and sums through the masked rounding forms (all lanes), which the compiler leaves
// as they are: the plain forms it may fuse into multiply-adds, whose bits differ.
__attribute__((target("avx512f"))) inline __m512d mul512(__m512d a, __m512d b) {
  return _mm512_mask_mul_round_pd(a, 0xFF, a, b, _MM_FROUND_CUR_DIRECTION);
}

__attribute__((target("avx512f"))) inline __m512d add512(__m512d a, __m512d b) {
  return _mm512_mask_add_round_pd(a, 0xFF, a, b, _MM_FROUND_CUR_DIRECTION);
}

__attribute__((target("avx512f"))) inline __m512d addRowTimesColumns512(__m512d acc, const double* ar, __m512d c0,
                                                                        __m512d c1, __m512d c2, __m512d c3) {
  __m512d p = mul512(_mm512_set1_pd(ar[0]), c0);
  p = add512(p, mul512(_mm512_set1_pd(ar[1]), c1));
  p = add512(p, mul512(_mm512_set1_pd(ar[2]), c2));
  p = add512(p, mul512(_mm512_set1_pd(ar[3]), c3));
  return add512(acc, p);
}

// Rows r and r + 1 of the transposed tiles at bT and bT + 16: row r of each side by side in
// first, row r + 1 of each in second.
__attribute__((target("avx512f"))) inline void tileRowPairs(const double* bT, int32_t r, __m512d& first,
                                                           __m512d& second) {
  const __m512d a = _mm512_loadu_pd(bT + 4 * r);
  const __m512d b = _mm512_loadu_pd(bT + 16 + 4 * r);
  first = _mm512_permutex2var_pd(a, _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), b);
  second = _mm512_permutex2var_pd(a, _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4), b);
}

// sumTileProductsTransposedAVX for tiles J and J + 1 of one row at once, the same terms in the
// same order in each lane (the lower four lanes J's, the upper four J + 1's): each row's entries
// of a broadcast once for both. sJ and sJ1 take the two sums.
__attribute__((target("avx512f"))) void sumTwoTileProductsTransposedAVX512(const double* a, const double* G,
                                                                          const int64_t* base, int32_t J,
                                                                          int32_t count, double* sJ, double* sJ1) {
  __m512d s0 = _mm512_setzero_pd();
  __m512d s1 = _mm512_setzero_pd();
  __m512d s2 = _mm512_setzero_pd();
  __m512d s3 = _mm512_setzero_pd();
  for (int32_t k = 0; k < count; ++k, a += 16) {
    const double* bT = G + (base[k] + J) * 16;
    __m512d c0, c1, c2, c3;
    tileRowPairs(bT, 0, c0, c1);
    tileRowPairs(bT, 2, c2, c3);
    s0 = addRowTimesColumns512(s0, a, c0, c1, c2, c3);
    s1 = addRowTimesColumns512(s1, a + 4, c0, c1, c2, c3);
    s2 = addRowTimesColumns512(s2, a + 8, c0, c1, c2, c3);
    s3 = addRowTimesColumns512(s3, a + 12, c0, c1, c2, c3);
  }
  // Stored as whole rows: the finish loads them as such, which element stores could not feed
  // straight from the store buffer.
  _mm256_storeu_pd(sJ, _mm512_maskz_extractf64x4_pd(0xF, s0, 0));
  _mm256_storeu_pd(sJ + 4, _mm512_maskz_extractf64x4_pd(0xF, s1, 0));
  _mm256_storeu_pd(sJ + 8, _mm512_maskz_extractf64x4_pd(0xF, s2, 0));
  _mm256_storeu_pd(sJ + 12, _mm512_maskz_extractf64x4_pd(0xF, s3, 0));
  _mm256_storeu_pd(sJ1, _mm512_maskz_extractf64x4_pd(0xF, s0, 1));
  _mm256_storeu_pd(sJ1 + 4, _mm512_maskz_extractf64x4_pd(0xF, s1, 1));
  _mm256_storeu_pd(sJ1 + 8, _mm512_maskz_extractf64x4_pd(0xF, s2, 1));
  _mm256_storeu_pd(sJ1 + 12, _mm512_maskz_extractf64x4_pd(0xF, s3, 1));
}

// s += the products of one more tile pair, as sumTileProductsTransposedAVX adds each.
__attribute__((target("avx"))) void addTileProductTransposedAVX(const double* a, const double* bT, double* s) {
  const __m256d c0 = _mm256_loadu_pd(bT);
  const __m256d c1 = _mm256_loadu_pd(bT + 4);
  const __m256d c2 = _mm256_loadu_pd(bT + 8);
  const __m256d c3 = _mm256_loadu_pd(bT + 12);
  for (int32_t r = 0; r < 4; ++r) {
    _mm256_storeu_pd(s + 4 * r, addRowTimesColumns(_mm256_loadu_pd(s + 4 * r), a + 4 * r, c0, c1, c2, c3));
  }
}

bool runsAVX512() {
  static const bool runs = __builtin_cpu_supports("avx512f");
  return runs;
}

__attribute__((target("avx"))) inline void transpose4(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
  const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
  const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
  r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// An off-diagonal tile t of the factor finished: less the sums s of its products (when s is given),
// then each row solved against the diagonal tile L with inverse pivots d as forwardTile solves it,
// the four rows in the lanes; tT gets its transpose. The same operations in the same order as the
// scalar steps, with no fused multiply-add, so it gives their bits.
__attribute__((target("avx"))) void finishTileAVX(double* t, const double* s, const double* L, const double* d,
                                                   double* tT) {
  __m256d c0 = _mm256_loadu_pd(t);
  __m256d c1 = _mm256_loadu_pd(t + 4);
  __m256d c2 = _mm256_loadu_pd(t + 8);
  __m256d c3 = _mm256_loadu_pd(t + 12);
  if (s) {
    c0 = _mm256_sub_pd(c0, _mm256_loadu_pd(s));
    c1 = _mm256_sub_pd(c1, _mm256_loadu_pd(s + 4));
    c2 = _mm256_sub_pd(c2, _mm256_loadu_pd(s + 8));
    c3 = _mm256_sub_pd(c3, _mm256_loadu_pd(s + 12));
  }
  // Column u of t: lane r holds t(r, u).
  transpose4(c0, c1, c2, c3);
  const __m256d x0 = _mm256_mul_pd(c0, _mm256_broadcast_sd(d));
  const __m256d x1 = _mm256_mul_pd(_mm256_sub_pd(c1, _mm256_mul_pd(_mm256_broadcast_sd(L + 4), x0)),
                                   _mm256_broadcast_sd(d + 1));
  const __m256d x2 = _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(c2, _mm256_mul_pd(_mm256_broadcast_sd(L + 8), x0)),
                                                 _mm256_mul_pd(_mm256_broadcast_sd(L + 9), x1)),
                                   _mm256_broadcast_sd(d + 2));
  const __m256d x3 = _mm256_mul_pd(
      _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(c3, _mm256_mul_pd(_mm256_broadcast_sd(L + 12), x0)),
                                  _mm256_mul_pd(_mm256_broadcast_sd(L + 13), x1)),
                    _mm256_mul_pd(_mm256_broadcast_sd(L + 14), x2)),
      _mm256_broadcast_sd(d + 3));
  _mm256_storeu_pd(tT, x0);
  _mm256_storeu_pd(tT + 4, x1);
  _mm256_storeu_pd(tT + 8, x2);
  _mm256_storeu_pd(tT + 12, x3);
  __m256d r0 = x0, r1 = x1, r2 = x2, r3 = x3;
  transpose4(r0, r1, r2, r3);
  _mm256_storeu_pd(t, r0);
  _mm256_storeu_pd(t + 4, r1);
  _mm256_storeu_pd(t + 8, r2);
  _mm256_storeu_pd(t + 12, r3);
}

}  // namespace

int32_t bvbCholRRT::factorStep(int32_t I, int32_t J, bool avx, bool avx512) {
  double* t = tile(I, J);
  const int32_t K0 = std::max(min_col[I], min_col[J]);
  // Tiles (J, K), K < J, are finished and their transposes stored at (K, J) before row I needs
  // them: rows before J are done, and row I's own tiles left of J were done by its earlier steps.
  if (avx512 && J + 1 < I && K0 < J && K0 == std::max(min_col[I], min_col[J + 1])) {
    // Tiles J and J + 1 share their terms up to K = J - 1; J + 1's last one needs J finished.
    double s[16], s1[16];
    sumTwoTileProductsTransposedAVX512(tile(I, K0), G, row_base + K0, J, J - K0, s, s1);
    reachTransposed(J, I);
    finishTileAVX(t, s, tile(J, J), inv_d + 4 * J, tile(J, I));
    addTileProductTransposedAVX(t, tile(J, J + 1), s1);
    reachTransposed(J + 1, I);
    finishTileAVX(tile(I, J + 1), s1, tile(J + 1, J + 1), inv_d + 4 * (J + 1), tile(J + 1, I));
    return J + 2;
  }
  if (avx && J < I) {
    double s[16];
    if (K0 < J) sumTileProductsTransposedAVX(tile(I, K0), G, row_base + K0, J, J - K0, s);
    reachTransposed(J, I);
    finishTileAVX(t, K0 < J ? s : nullptr, tile(J, J), inv_d + 4 * J, tile(J, I));
    return J + 1;
  }
  if (K0 < J && avx) {
    // The diagonal tile.
    double s[16];
    sumTileProductsTransposedAVX(tile(I, K0), G, row_base + K0, J, J - K0, s);
    for (int32_t e = 0; e < 16; ++e) t[e] -= s[e];
  } else if (K0 < J) {
    double s[16] = {};
    for (int32_t K = K0; K < J; ++K) {
      const double* a = tile(I, K);
      const double* b = tile(J, K);
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t u = 0; u < 4; ++u) {
          s[r * 4 + u] += a[r * 4 + 0] * b[u * 4 + 0] + a[r * 4 + 1] * b[u * 4 + 1] +
                          a[r * 4 + 2] * b[u * 4 + 2] + a[r * 4 + 3] * b[u * 4 + 3];
        }
      }
    }
    for (int32_t e = 0; e < 16; ++e) t[e] -= s[e];
  }
  if (J < I) {
    const double* L = tile(J, J);
    const double* d = inv_d + 4 * J;
    for (int32_t r = 0; r < 4; ++r) forwardTile(L, d, t + r * 4);
    // Its transposed copy while the tile is at hand, as copy_transpose_factor makes it.
    transposeInto(J, I);
  }
  return J + 1;
}

// The last step of row I that leaves its tiles right of column `limit` - 1 alone: a pair step
// reaches one tile further than it starts.
inline bool stepStaysLeftOf(int32_t I, int32_t J, int32_t limit, bool avx512, const int32_t* min_col) {
  if (J >= limit) return false;
  if (J + 1 < limit) return true;
  // J = limit - 1: a pair would take tile limit too.
  const int32_t K0 = std::max(min_col[I], min_col[J]);
  return !(avx512 && J + 1 < I && K0 < J && K0 == std::max(min_col[I], min_col[J + 1]));
}

void bvbCholRRT::factorDiagonal(int32_t I) {
  // The diagonal tile, straight-line. A negative pivot is taken by its magnitude.
  double* a = tile(I, I);
  double* d = inv_d + 4 * I;
  const double l00 = std::sqrt(std::fabs(a[0]) + 0.0);
  const double d0 = 1.0 / (l00 + kPivotGuard);
  const double l10 = a[4] * d0;
  const double l20 = a[8] * d0;
  const double l30 = a[12] * d0;
  const double l11 = std::sqrt(std::fabs(a[5] - l10 * l10) + 0.0);
  const double d1 = 1.0 / (l11 + kPivotGuard);
  const double l21 = (a[9] - l20 * l10) * d1;
  const double l22 = std::sqrt(std::fabs(a[10] - l20 * l20 - l21 * l21) + 0.0);
  const double d2 = 1.0 / (l22 + kPivotGuard);
  const double l31 = (a[13] - l30 * l10) * d1;
  const double l32 = (a[14] - l30 * l20 - l31 * l21) * d2;
  const double l33 = std::sqrt(std::fabs(a[15] - l30 * l30 - l31 * l31 - l32 * l32) + 0.0);
  const double d3 = 1.0 / (l33 + kPivotGuard);
  a[0] = l00;
  a[4] = l10;
  a[8] = l20;
  a[12] = l30;
  a[5] = l11;
  a[9] = l21;
  a[13] = l31;
  a[10] = l22;
  a[14] = l32;
  a[15] = l33;
  d[0] = d0;
  d[1] = d1;
  d[2] = d2;
  d[3] = d3;
}

namespace {

// A factor worth threads: one of many tile rows, each on average this many tiles wide at least.
// A row's steps read the columns of the rows before it, so threads on a narrower band mostly wait
// for each other (and a wake of the pool costs more than they save); rows beyond the most are
// factored on one thread (the rows' flags live on the stack).
constexpr int64_t kThreadedFactorMeanWidth = 24;
constexpr int32_t kThreadedFactorRowsMost = 4096;
// Tile rows a thread should have to itself at least.
constexpr int32_t kThreadedFactorRowsPerThread = 32;
constexpr int32_t kThreadedFactorThreadsMost = 64;
// Threaded factors one inside another on a thread at most (each while the pool runs another's
// units); deeper ones run on their own thread.
constexpr int32_t kFactorNestingMost = 4;

// The pool of the solve running on this thread (bvbFactorPoolScope).
thread_local KyPlatform::ThreadPool* tFactorPool = nullptr;
// Threaded factors under way on this thread, one inside another.
thread_local int32_t tFactorNesting = 0;

int32_t factorThreads(int32_t nb, const int32_t* min_col) {
  KyPlatform::ThreadPool* const pool = tFactorPool;
  if (!pool || tFactorNesting >= kFactorNestingMost || nb < 2 * kThreadedFactorRowsPerThread ||
      nb > kThreadedFactorRowsMost)
    return 1;
  const int32_t threads = static_cast<int32_t>(pool->getThreadCount());
  if (threads < 2) return 1;
  int64_t tiles = 0;
  for (int32_t I = 0; I < nb; ++I) tiles += I - min_col[I] + 1;
  if (tiles < kThreadedFactorMeanWidth * nb) return 1;
  return std::min({threads, nb / kThreadedFactorRowsPerThread, kThreadedFactorThreadsMost});
}

// Spins this many times on a row not yet done before giving the processor up: the row's thread
// may be waiting for one.
constexpr int32_t kFactorSpins = 64;

// One thread's share of a threaded factor: the rows it takes.
class FactorRowsUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  void execute() override { matrix->factorRowsTaken(next, done, avx, avx512); }

  bvbCholRRT* matrix = nullptr;
  std::atomic<int32_t>* next = nullptr;
  std::atomic<uint8_t>* done = nullptr;
  bool avx = false;
  bool avx512 = false;
};

}  // namespace

void bvbCholRRT::factorRowsTaken(std::atomic<int32_t>* next, std::atomic<uint8_t>* done, bool avx, bool avx512) {
  const auto wait = [done](int32_t row) {
    for (int32_t spins = 0; !done[row].load(std::memory_order_acquire); ++spins) {
      if (spins < kFactorSpins) {
        _mm_pause();
      } else {
        std::this_thread::yield();
      }
    }
  };
  // Rows go by pairs, as in factorTiles, each pair's steps in its order. A step at column J reads
  // rows J and J + 1 whole; those of the pair are this thread's own.
  for (;;) {
    const int32_t I = next->fetch_add(2, std::memory_order_relaxed);
    if (I >= tile_rows) return;
    const auto ready = [I, &wait](int32_t J) {
      if (J < I) wait(J);
      if (J + 1 < I) wait(J + 1);
    };
    const int32_t I1 = I + 1;
    int32_t J = min_col[I];
    if (I1 < tile_rows) {
      int32_t J1 = min_col[I1];
      while (J < I || stepStaysLeftOf(I1, J1, I, avx512, min_col)) {
        if (J < I) {
          ready(J);
          J = factorStep(I, J, avx, avx512);
        }
        if (stepStaysLeftOf(I1, J1, I, avx512, min_col)) {
          ready(J1);
          J1 = factorStep(I1, J1, avx, avx512);
        }
      }
      for (; J <= I;) {
        ready(J);
        J = factorStep(I, J, avx, avx512);
      }
      factorDiagonal(I);
      done[I].store(1, std::memory_order_release);
      for (; J1 <= I1;) {
        ready(J1);
        J1 = factorStep(I1, J1, avx, avx512);
      }
      factorDiagonal(I1);
      done[I1].store(1, std::memory_order_release);
      continue;
    }
    for (; J <= I;) {
      ready(J);
      J = factorStep(I, J, avx, avx512);
    }
    factorDiagonal(I);
    done[I].store(1, std::memory_order_release);
  }
}

void bvbCholRRT::factorTiles(double* forward) {
  const int32_t nb = tile_rows;
  const int32_t threads = factorThreads(nb, min_col);
  if (threads >= 2) {
    factorTilesOnThreads(forward, threads);
    return;
  }
  const bool avx = ZandsUsesAVX();
  const bool avx512 = avx && runsAVX512();
  const ZandsBvbKernelFn kernel = forward ? ZandsGetChosenBvbKernel() : nullptr;
  // Rows I and I + 1 go together: a row's tiles are a chain (each finished tile is the last term
  // of the next one's sum, and the finish itself is a chain of dependent products), which leaves
  // the processor waiting; the other row's tiles left of column I need nothing of row I and fill
  // those waits. Each row takes the same steps in the same order as alone, so the bits are the
  // same.
  for (int32_t I = 0; I < nb; I += 2) {
    const int32_t I1 = I + 1;
    int32_t J = min_col[I];
    if (I1 < nb) {
      int32_t J1 = min_col[I1];
      while (J < I || stepStaysLeftOf(I1, J1, I, avx512, min_col)) {
        if (J < I) J = factorStep(I, J, avx, avx512);
        if (stepStaysLeftOf(I1, J1, I, avx512, min_col)) J1 = factorStep(I1, J1, avx, avx512);
      }
      while (J <= I) J = factorStep(I, J, avx, avx512);
      factorDiagonal(I);
      if (forward) forwardRowOf(I, forward, kernel);
      while (J1 <= I1) J1 = factorStep(I1, J1, avx, avx512);
      factorDiagonal(I1);
      if (forward) forwardRowOf(I1, forward, kernel);
      continue;
    }
    while (J <= I) J = factorStep(I, J, avx, avx512);
    factorDiagonal(I);
    if (forward) forwardRowOf(I, forward, kernel);
  }
}

bvbFactorPoolScope::bvbFactorPoolScope(KyPlatform::ThreadPool* pool) : m_previous(tFactorPool) { tFactorPool = pool; }

bvbFactorPoolScope::~bvbFactorPoolScope() { tFactorPool = m_previous; }

// Each tile row on whichever thread takes it next, its steps waiting for the rows they read: a
// row takes the same steps in the same order as on one thread, so the bits are the same. The
// transposed copies reach where the whole factor takes them first, so that no row's storage
// grows while others write into it.
void bvbCholRRT::factorTilesOnThreads(double* forward, int32_t threads) {
  const int32_t nb = tile_rows;
  const bool avx = ZandsUsesAVX();
  const bool avx512 = avx && runsAVX512();
  int32_t farthest[kThreadedFactorRowsMost];
  std::atomic<uint8_t> done[kThreadedFactorRowsMost];
  // farthest[J]: the last row whose envelope starts at J, then (as a running maximum) the last
  // row whose envelope reaches J, whose step writes J's farthest transposed copy.
  for (int32_t J = 0; J < nb; ++J) farthest[J] = -1;
  for (int32_t I = 0; I < nb; ++I) farthest[min_col[I]] = std::max(farthest[min_col[I]], I);
  int32_t reach = -1;
  for (int32_t J = 0; J < nb; ++J) {
    reach = std::max(reach, farthest[J]);
    if (reach > J) reachTransposed(J, reach);
    done[J].store(0, std::memory_order_relaxed);
  }
  std::atomic<int32_t> next{0};
  // A unit never waits for a row no running unit holds (rows are taken in order), so the pool may
  // run the units in any order, or one after another.
  FactorRowsUnit units[kThreadedFactorThreadsMost];
  // Each nesting its own list: while the pool runs this factor's units, this thread may take up
  // another partition's solve, whose factor must not touch the list the pool is reading.
  thread_local std::vector<KyPlatform::ThreadPool::WorkUnit*> lists[kFactorNestingMost];
  std::vector<KyPlatform::ThreadPool::WorkUnit*>& list = lists[tFactorNesting];
  list.clear();
  for (int32_t k = 0; k < threads; ++k) {
    FactorRowsUnit& unit = units[k];
    unit.matrix = this;
    unit.next = &next;
    unit.done = done;
    unit.avx = avx;
    unit.avx512 = avx512;
    list.push_back(&unit);
  }
  struct Nested {
    Nested() { ++tFactorNesting; }
    ~Nested() { --tFactorNesting; }
  } nested;
  tFactorPool->execute(list);
  if (!forward) return;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  for (int32_t I = 0; I < nb; ++I) forwardRowOf(I, forward, kernel);
}

void bvbCholRRT::reachTransposed(int32_t J, int32_t I) {
  if (max_col[J] < I) {
    std::fill(tile(J, max_col[J] + 1), tile(J, I), 0.0);
    max_col[J] = I;
  }
}

void bvbCholRRT::transposeInto(int32_t J, int32_t I) {
  reachTransposed(J, I);
  const double* src = tile(I, J);
  double* dst = tile(J, I);
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t u = 0; u < 4; ++u) dst[r * 4 + u] = src[u * 4 + r];
  }
}

void bvbCholRRT::copy_transpose_factor() {
  if (!(flags & kLCPMatrixAllocated)) return;
  for (int32_t I = 1; I < tile_rows; ++I) {
    for (int32_t J = min_col[I]; J < I; ++J) transposeInto(J, I);
  }
}

void bvbCholRRT::factorize() {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!(flags & kLCPMatrixFactorized)) {
    // The factorisation makes the transposed copies as it goes.
    factorTiles();
    flags |= kLCPMatrixFactorized;
    return;
  }
  copy_transpose_factor();
}

bool bvbCholRRT::factorizeWithForward(double* y) {
  if (!(flags & kLCPMatrixAllocated) || (flags & kLCPMatrixFactorized)) {
    factorize();
    return false;
  }
  factorTiles(y);
  flags |= kLCPMatrixFactorized;
  return true;
}
