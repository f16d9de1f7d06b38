#include "bvbCholRRT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <immintrin.h>

#include "KyPlatform/KyLog.h"
#include "ZanMemoryPool.h"
#include "ZandsConstraints.h"
#include "ZandsKernels.h"
#include "smv_matrix.h"

namespace {

constexpr double kPivotGuard = 1e-14;

// Rows below which a fill keeps the record's order: the band of a small matrix costs little, and
// the search and the reordered solves' gathers would cost more than they save.
constexpr int32_t kReorderMinRows = 256;

inline uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

inline void addRowProduct(double* stored, const double* g, const double* j) {
  *stored = LCPMatrixAddRowProduct(*stored, g, j);
}

// First retained row (as an offset into the block's rows) or `count` when none is.
inline int32_t firstRetained(const int32_t* rowMap, int32_t first, int32_t count, int32_t n) {
  int32_t s = 0;
  while (s < count && static_cast<uint32_t>(rowMap[first + s]) >= static_cast<uint32_t>(n)) ++s;
  return s;
}

inline bool retained(int32_t mapped, int32_t n) { return static_cast<uint32_t>(mapped) < static_cast<uint32_t>(n); }

inline bool allRetained(const int32_t* rowMap, int32_t first, int32_t count, int32_t n) {
  for (int32_t s = 0; s < count; ++s) {
    if (!retained(rowMap[first + s], n)) return false;
  }
  return true;
}

// Overwrites a with the solution of L x = a, L a diagonal tile and d its inverse pivots.
inline void forwardTile(const double* L, const double* d, double* a) {
  const double x0 = a[0] * d[0];
  const double x1 = (a[1] - L[4] * x0) * d[1];
  const double x2 = (a[2] - L[8] * x0 - L[9] * x1) * d[2];
  const double x3 = (a[3] - L[12] * x0 - L[13] * x1 - L[14] * x2) * d[3];
  a[0] = x0;
  a[1] = x1;
  a[2] = x2;
  a[3] = x3;
}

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

// Block k's rows of J M^-1 transposed for addBlockListProductsAVX: gT[c * 8 + s] = g[6 s + c], lanes
// past the block's rows up to the next four zero (the kernel reads lanes by fours).
inline void transposeBlockRows(const double* g, int32_t a, double* gT) {
  const int32_t lanes = a <= 4 ? 4 : 8;
  for (int32_t s = 0; s < a; ++s) {
    for (int32_t c = 0; c < 6; ++c) gT[c * 8 + s] = g[6 * s + c];
  }
  for (int32_t s = a; s < lanes; ++s) {
    for (int32_t c = 0; c < 6; ++c) gT[c * 8 + s] = 0.0;
  }
}

// Columns t < b of `Lanes` rows of G (rows[l] the offset of row l's tile row and lane, column q's
// tile and lane added to it): each element gains row l of J M^-1 (lane l of g0..g5, one per Jacobian
// column) times row t of jac, the terms added to the stored value in LCPMatrixAddRowProduct's order.
// The elements go in and out of the vector as halves, with no trip through memory.
template <int Lanes>
__attribute__((target("avx"))) inline void addLaneProducts(double* G, const int64_t* rows, __m256d g0, __m256d g1,
                                                            __m256d g2, __m256d g3, __m256d g4, __m256d g5,
                                                            const double* jac, int32_t b, int32_t q0) {
  for (int32_t t = 0; t < b; ++t) {
    const int32_t q = q0 + t;
    const int64_t column = (q >> 2) * 16 + (q & 3);
    const double* j = jac + 6 * t;
    double* p0 = G + rows[0] + column;
    double* p1 = G + rows[Lanes > 1 ? 1 : 0] + column;
    double* p2 = G + rows[Lanes > 2 ? 2 : 0] + column;
    double* p3 = G + rows[Lanes > 3 ? 3 : 0] + column;
    __m128d lo = _mm_load_sd(p0);
    if (Lanes > 1) lo = _mm_loadh_pd(lo, p1);
    __m128d hi = _mm_setzero_pd();
    if (Lanes > 2) hi = _mm_load_sd(p2);
    if (Lanes > 3) hi = _mm_loadh_pd(hi, p3);
    __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
    x = _mm256_add_pd(x, _mm256_mul_pd(g0, _mm256_broadcast_sd(j)));
    x = _mm256_add_pd(x, _mm256_mul_pd(g1, _mm256_broadcast_sd(j + 1)));
    x = _mm256_add_pd(x, _mm256_mul_pd(g2, _mm256_broadcast_sd(j + 2)));
    x = _mm256_add_pd(x, _mm256_mul_pd(g3, _mm256_broadcast_sd(j + 3)));
    x = _mm256_add_pd(x, _mm256_mul_pd(g4, _mm256_broadcast_sd(j + 4)));
    x = _mm256_add_pd(x, _mm256_mul_pd(g5, _mm256_broadcast_sd(j + 5)));
    lo = _mm256_castpd256_pd128(x);
    _mm_storel_pd(p0, lo);
    if (Lanes > 1) _mm_storeh_pd(p1, lo);
    if (Lanes > 2) {
      hi = _mm256_extractf128_pd(x, 1);
      _mm_storel_pd(p2, hi);
      if (Lanes > 3) _mm_storeh_pd(p3, hi);
    }
  }
}

// For each of `count` blocks j in turn (jac[i], its b[i] rows stored from q0[i]): element
// (r0 + s, q0[i] + t) of the band matrix G (tile (I, J) at G + (base[I] + J) * 16) gains row s of
// block k's J M^-1 (transposed in gT) times row t of jac[i], for s < a (at most 8) and t < b[i]:
// the same terms added to the stored value in the same order as LCPMatrixAddRowProduct, and with
// no fused multiply-add, so it gives that function's bits, four rows at a time. Block k's rows and
// J M^-1 are loaded once for all the blocks; an element that two of them reach gains their terms
// in the order given.
__attribute__((target("avx"))) void addBlockListProductsAVX(double* G, const int64_t* base, const double* gT,
                                                             int32_t a, int32_t r0, const double* const* jac,
                                                             const int32_t* b, const int32_t* q0, int32_t count) {
  for (int32_t s0 = 0; s0 < a; s0 += 4) {
    const int32_t lanes = std::min<int32_t>(4, a - s0);
    const double* gs = gT + s0;
    const __m256d g0 = _mm256_loadu_pd(gs);
    const __m256d g1 = _mm256_loadu_pd(gs + 8);
    const __m256d g2 = _mm256_loadu_pd(gs + 16);
    const __m256d g3 = _mm256_loadu_pd(gs + 24);
    const __m256d g4 = _mm256_loadu_pd(gs + 32);
    const __m256d g5 = _mm256_loadu_pd(gs + 40);
    int64_t rows[4] = {};
    for (int32_t l = 0; l < lanes; ++l) {
      const int32_t r = r0 + s0 + l;
      rows[l] = base[r >> 2] * 16 + (r & 3) * 4;
    }
    switch (lanes) {
      case 1:
        for (int32_t i = 0; i < count; ++i) addLaneProducts<1>(G, rows, g0, g1, g2, g3, g4, g5, jac[i], b[i], q0[i]);
        break;
      case 2:
        for (int32_t i = 0; i < count; ++i) addLaneProducts<2>(G, rows, g0, g1, g2, g3, g4, g5, jac[i], b[i], q0[i]);
        break;
      case 3:
        for (int32_t i = 0; i < count; ++i) addLaneProducts<3>(G, rows, g0, g1, g2, g3, g4, g5, jac[i], b[i], q0[i]);
        break;
      default:
        for (int32_t i = 0; i < count; ++i) addLaneProducts<4>(G, rows, g0, g1, g2, g3, g4, g5, jac[i], b[i], q0[i]);
        break;
    }
  }
}

// The blocks met by block k whose products go through addBlockListProductsAVX, gathered in their
// order and handed to it together; a block taken otherwise flushes them first, so every element
// gains its terms in the blocks' order.
struct BlockProductList {
  static constexpr int32_t kMost = 32;
  double* G;
  const int64_t* base;
  const double* gT;
  int32_t a;
  int32_t r0;
  const double* jac[kMost];
  int32_t rows[kMost];
  int32_t first[kMost];
  int32_t count = 0;

  BlockProductList(double* G_, const int64_t* base_, const double* gT_, int32_t a_, int32_t r0_)
      : G(G_), base(base_), gT(gT_), a(a_), r0(r0_) {}
  void add(const double* j, int32_t b, int32_t q0) {
    jac[count] = j;
    rows[count] = b;
    first[count] = q0;
    if (++count == kMost) flush();
  }
  void flush() {
    if (count > 0) addBlockListProductsAVX(G, base, gT, a, r0, jac, rows, first, count);
    count = 0;
  }
};

}  // namespace

bvbCholRRT::bvbCholRRT()
    : LCPMatrix(),
      tile_size(4),
      tile_area(0),
      tile_rows(0),
      padded_size(0),
      G(nullptr),
      inv_d(nullptr),
      x0(nullptr),
      min_col(nullptr),
      max_col(nullptr),
      cap_lo(nullptr),
      cap_hi(nullptr),
      row_base(nullptr),
      g_tiles(0),
      row_order(nullptr),
      permuted(0),
      reorder_rows(1),
      cache_inverse(1),
      column_slot(nullptr),
      column_chunks(nullptr),
      chunk_count(0),
      slot_count(0),
      order_work(nullptr),
      order_scratch(nullptr),
      order_scratch_size(0),
      arrays(nullptr),
      forward_columns(0),
      cached_columns(0),
      kept_structure(nullptr),
      fill_deferred(0) {}

bvbCholRRT::bvbCholRRT(const bvbCholRRT&) = default;

bvbCholRRT::~bvbCholRRT() = default;

bvbCholRRT& bvbCholRRT::operator=(const bvbCholRRT& source) {
  if (this == &source) return *this;
  if (!memory_handler) memory_handler = source.memory_handler;
  if (!(source.flags & kLCPMatrixAllocated)) {
    destroy();
    return *this;
  }
  if (size != source.size || flags == 0) {
    destroy();
    allocate(source.size);
  }
  if (!(flags & kLCPMatrixAllocated)) return *this;
  const int32_t p = padded_size;
  const int32_t nb = tile_rows;
  forgetColumns();
  std::memcpy(min_col, source.min_col, sizeof(int32_t) * nb);
  std::memcpy(max_col, source.max_col, sizeof(int32_t) * nb);
  std::memcpy(cap_lo, source.min_col, sizeof(int32_t) * nb);
  std::memcpy(row_order, source.row_order, sizeof(int32_t) * p);
  permuted = source.permuted;
  capacityRight();
  if (!layOut(false)) return *this;
  flags = source.flags;
  fill_deferred = source.fill_deferred;
  forward_columns = 0;
  cached_columns = 0;
  if (flags & kLCPMatrixFactorized) std::memcpy(inv_d, source.inv_d, sizeof(double) * p);
  for (int32_t I = 0; I < nb; ++I) {
    const int32_t tiles = max_col[I] - min_col[I] + 1;
    if (tiles > 0) std::memcpy(tile(I, min_col[I]), source.tile(I, min_col[I]), sizeof(double) * 16 * tiles);
  }
  patch_diagonal_elements();
  return *this;
}

void bvbCholRRT::allocate(int32_t n) {
  // Cleared first: a failed allocation (whose report may raise) leaves the matrix unusable.
  flags = 0;
  fill_deferred = 0;
  forward_columns = 0;
  cached_columns = 0;
  tile_area = 16;
  const int32_t nb = static_cast<int32_t>(std::ceil(n / 4.0));
  tile_rows = nb;
  size = n;
  const int32_t p = nb * 4;
  padded_size = p;
  const uint64_t up = static_cast<uint64_t>(static_cast<int64_t>(p));
  const uint64_t ub = static_cast<uint64_t>(static_cast<int64_t>(nb));
  const uint64_t m = roundUp(roundUp(up, 12), 16);
  const uint64_t alignment = static_cast<uint64_t>(ZandsVectorAlignment());

  // The tiles come with the first fill, which knows the envelope; until then the diagonal.
  G = nullptr;
  g_tiles = 0;
  order_scratch = nullptr;
  order_scratch_size = 0;
  // The cached columns' chunks come with their first columns.
  inverse = nullptr;
  inverse_stride = cache_inverse ? static_cast<int32_t>(m) : 0;
  const uint64_t chunks = (up + kColumnsPerChunk - 1) / kColumnsPerChunk;
  chunk_count = 0;
  slot_count = 0;
  // The arrays sized by the rows in one request, each on its own cache lines: a solve makes its
  // matrix anew every step, and a small one took a dozen requests of the pool for them.
  struct Part {
    void** array;
    uint64_t bytes;
  };
  const Part parts[] = {{reinterpret_cast<void**>(&inv_d), up * 8},
                        {reinterpret_cast<void**>(&min_col), ub * 4},
                        {reinterpret_cast<void**>(&max_col), ub * 4},
                        {reinterpret_cast<void**>(&cap_lo), ub * 4},
                        {reinterpret_cast<void**>(&cap_hi), ub * 4},
                        {reinterpret_cast<void**>(&row_base), ub * 8},
                        {reinterpret_cast<void**>(&x0), up * 8},
                        {reinterpret_cast<void**>(&row_order), up * 4},
                        {reinterpret_cast<void**>(&order_work), up * 8 * kZandsBvbMaxColumns},
                        {reinterpret_cast<void**>(&column_slot), cache_inverse ? up * 4 : 0},
                        {reinterpret_cast<void**>(&column_chunks), cache_inverse ? chunks * sizeof(double*) : 0},
                        {reinterpret_cast<void**>(&column_solved), up * 4}};
  constexpr uint64_t kLine = 64;
  uint64_t total = 0;
  for (const Part& part : parts) total += roundUp(part.bytes, kLine);
  char* block = memory_handler && total > 0
                    ? static_cast<char*>(memory_handler->create_aligned(total, std::max(alignment, kLine), "arrays"))
                    : nullptr;
  arrays = block;
  for (const Part& part : parts) {
    *part.array = block && part.bytes > 0 ? block : nullptr;
    if (block) block += roundUp(part.bytes, kLine);
  }

  bool ok = inv_d && min_col && max_col && cap_lo && cap_hi && row_base && x0 && row_order && order_work &&
            (!cache_inverse || (column_slot && column_chunks)) && column_solved && m != 0;
  if (ok) {
    std::fill(column_solved, column_solved + p, 0);
    if (column_slot) std::fill(column_slot, column_slot + p, -1);
    for (int32_t I = 0; I < nb; ++I) min_col[I] = max_col[I] = cap_lo[I] = cap_hi[I] = I;
    identityOrder();
    ok = layOut(false);
  }
  Ky::KyAssertImplementation("Zands/src/bvbCholRRT", 168, ok, "bvbCholRRT::allocate(%i): Out of memory\n", n);
  if (ok) flags = kLCPMatrixAllocated;
}

void bvbCholRRT::resize(int32_t n) {
  if (!(flags & kLCPMatrixAllocated)) return;
  flags = kLCPMatrixAllocated;
  const int32_t nb = (std::max(n, 0) + 3) / 4;
  size = std::max(n, 0);
  tile_rows = nb;
  padded_size = 4 * nb;
  for (int32_t I = 0; I < nb; ++I) min_col[I] = max_col[I] = cap_lo[I] = cap_hi[I] = I;
  identityOrder();
  forward_columns = 0;
  forgetColumns();
}

void bvbCholRRT::forgetColumns() {
  std::fill(column_solved, column_solved + padded_size, 0);
  if (column_slot) std::fill(column_slot, column_slot + padded_size, -1);
  slot_count = 0;
  cached_columns = 0;
}

double* bvbCholRRT::newColumn(int32_t k) {
  const int32_t s = slot_count;
  const int32_t c = s / kColumnsPerChunk;
  if (c >= chunk_count) {
    // With the slack past the last column that the square store had.
    const uint64_t bytes = static_cast<uint64_t>(kColumnsPerChunk) * static_cast<uint64_t>(inverse_stride) * 8 + 64;
    void* chunk = memory_handler ? memory_handler->create_lasting(
                                       bytes, static_cast<uint64_t>(ZandsVectorAlignment()), "columns")
                                 : nullptr;
    if (!chunk) {
      outOfMemory("newColumn");
      throw std::bad_alloc();
    }
    column_chunks[chunk_count++] = static_cast<double*>(chunk);
  }
  slot_count = s + 1;
  column_slot[k] = s;
  return cachedColumn(k);
}

void bvbCholRRT::destroy() {
  if (G && memory_handler) memory_handler->destroy_aligned(G);
  G = nullptr;
  if (order_scratch && memory_handler) memory_handler->destroy_aligned(order_scratch);
  order_scratch = nullptr;
  if (inverse && memory_handler) memory_handler->destroy_aligned(inverse);
  inverse = nullptr;
  // A pool takes its memory back by rewinding, maybe before this call: the table, in that memory
  // too, is read only for a handler that gives memory back piece by piece, and before the block
  // that holds it goes.
  if (column_chunks && memory_handler && !dynamic_cast<ZanMemoryPool*>(memory_handler)) {
    for (int32_t c = 0; c < chunk_count; ++c) memory_handler->destroy_aligned(column_chunks[c]);
  }
  // The arrays allocate made lie in one block.
  if (arrays && memory_handler) memory_handler->destroy_aligned(arrays);
  arrays = nullptr;
  inv_d = nullptr;
  x0 = nullptr;
  order_work = nullptr;
  column_solved = nullptr;
  min_col = nullptr;
  max_col = nullptr;
  cap_lo = nullptr;
  cap_hi = nullptr;
  row_order = nullptr;
  row_base = nullptr;
  g_tiles = 0;
  order_scratch_size = 0;
  permuted = 0;
  column_slot = nullptr;
  column_chunks = nullptr;
  chunk_count = 0;
  slot_count = 0;
  flags = 0;
  fill_deferred = 0;
}

void bvbCholRRT::outOfMemory(const char* what) {
  flags = 0;
  Ky::KyAssertImplementation("Zands/src/bvbCholRRT", 0, false, "bvbCholRRT::%s(%i): Out of memory\n", what, size);
}

void bvbCholRRT::capacityRight() {
  const int32_t nb = tile_rows;
  for (int32_t J = 0; J < nb; ++J) cap_hi[J] = J;
  for (int32_t I = 0; I < nb; ++I) cap_hi[cap_lo[I]] = std::max(cap_hi[cap_lo[I]], I);
  int32_t reach = 0;
  for (int32_t J = 0; J < nb; ++J) {
    reach = std::max(reach, cap_hi[J]);
    cap_hi[J] = reach;
  }
}

bool bvbCholRRT::layOut(bool keep) {
  const int32_t nb = tile_rows;
  int64_t total = 0;
  for (int32_t I = 0; I < nb; ++I) total += cap_hi[I] - cap_lo[I] + 1;
  double* target = G;
  if (keep || total > g_tiles || !G) {
    // Nothing to keep: a pool takes the old tiles back when they are its latest request, and the
    // new ones land on their pages (mapped in already) in place of fresh ones above them.
    ZanMemoryPool* pool = keep || !G ? nullptr : dynamic_cast<ZanMemoryPool*>(memory_handler);
    if (pool && pool->releaseTop(G)) {
      G = nullptr;
      g_tiles = 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(total, 1)) * 16 * sizeof(double);
    target = memory_handler ? static_cast<double*>(memory_handler->create_aligned(
                                  bytes, static_cast<uint64_t>(ZandsVectorAlignment()), "G"))
                            : nullptr;
    if (!target) return false;
    // The fill writes nearly every tile of it.
    memory_handler->prefault(target, bytes);
  }
  int64_t offset = 0;
  for (int32_t I = 0; I < nb; ++I) {
    const int64_t base = offset - cap_lo[I];
    if (keep) {
      const int32_t tiles = max_col[I] - min_col[I] + 1;
      std::memcpy(target + (base + min_col[I]) * 16, tile(I, min_col[I]), sizeof(double) * 16 * tiles);
    }
    row_base[I] = base;
    offset += cap_hi[I] - cap_lo[I] + 1;
  }
  if (target != G) {
    if (G && memory_handler) memory_handler->destroy_aligned(G);
    G = target;
    g_tiles = std::max<int64_t>(total, 1);
  }
  return true;
}

bool bvbCholRRT::makeRoom(int32_t R, int32_t Q) {
  if (cap_lo[R] <= Q) return true;
  // Every row twice as wide, so a run of stores left of the envelope lays out anew only a few
  // times; at worst the rows reach column 0, the whole square.
  for (int32_t I = 0; I < tile_rows; ++I) cap_lo[I] = std::max(0, cap_lo[I] - (I - cap_lo[I] + 1));
  cap_lo[R] = std::min(cap_lo[R], Q);
  capacityRight();
  if (layOut(true)) return true;
  outOfMemory("makeRoom");
  return false;
}

bool bvbCholRRT::prepareFill() {
  const int32_t nb = tile_rows;
  // The fill replaces the factor: factorize must make it again.
  flags &= ~kLCPMatrixFactorized;
  fill_deferred = 0;
  forward_columns = 0;
  cached_columns = 0;
  std::memcpy(cap_lo, min_col, sizeof(int32_t) * nb);
  capacityRight();
  if (!layOut(false)) {
    outOfMemory("calcJinvMJT");
    return false;
  }
  forgetColumns();
  for (int32_t I = 0; I < nb; ++I) {
    max_col[I] = I;
    std::fill(tile(I, min_col[I]), tile(I, I) + 16, 0.0);
  }
  patch_diagonal_elements();
  return true;
}

void bvbCholRRT::identityOrder() {
  for (int32_t i = 0; i < padded_size; ++i) row_order[i] = i;
  permuted = 0;
}

void bvbCholRRT::toStored(const double* v, double* w) const {
  for (int32_t i = 0; i < padded_size; ++i) w[row_order[i]] = v[i];
}

void bvbCholRRT::fromStored(const double* w, double* v) const {
  for (int32_t i = 0; i < padded_size; ++i) v[i] = w[row_order[i]];
}

void bvbCholRRT::reset_sparse_maps() {
  if (!(flags & kLCPMatrixAllocated)) return;
  identityOrder();
  forgetColumns();
  forward_columns = 0;
  cached_columns = 0;
  for (int32_t I = 0; I < tile_rows; ++I) {
    min_col[I] = I;
    max_col[I] = I;
    std::fill(tile(I, I), tile(I, I) + 16, 0.0);
  }
  patch_diagonal_elements();
}

void bvbCholRRT::patch_diagonal_elements() {
  if (!(flags & kLCPMatrixAllocated) || tile_rows <= 0) return;
  double* last = tile(tile_rows - 1, tile_rows - 1);
  for (int32_t t = size - (tile_rows - 1) * 4; t < 4; ++t) last[t * 4 + t] = 1.0;
}

bool bvbCholRRT::extendEnvelope(int32_t R, int32_t Q) {
  if (Q < min_col[R]) {
    if (!makeRoom(R, Q)) return false;
    std::fill(tile(R, Q), tile(R, min_col[R]), 0.0);
    min_col[R] = Q;
  }
  return true;
}

double bvbCholRRT::setElement(int32_t i, int32_t j, double value) {
  if (!(flags & kLCPMatrixAllocated)) return 0.0;
  const int32_t r = std::max(stored(i), stored(j));
  const int32_t q = std::min(stored(i), stored(j));
  if (value == 0.0) {
    // An element inside the envelope must be clearable; outside it is zero already.
    if ((q >> 2) >= min_col[r >> 2]) *element(r, q) = 0.0;
    return 0.0;
  }
  if (!extendEnvelope(r >> 2, q >> 2)) return 0.0;
  *element(r, q) = value;
  return value;
}

double bvbCholRRT::getElement(int32_t i, int32_t j) const {
  if (!(flags & kLCPMatrixAllocated)) return 0.0;
  const int32_t r = std::max(stored(i), stored(j));
  const int32_t q = std::min(stored(i), stored(j));
  if ((q >> 2) < min_col[r >> 2]) return 0.0;
  return *element(r, q);
}

double bvbCholRRT::getElementFactor(int32_t i, int32_t j) const { return getElement(i, j); }

double& bvbCholRRT::getElementRef(int32_t i, int32_t j) {
  if (!(flags & kLCPMatrixAllocated)) {
    static thread_local double unallocated;
    unallocated = 0.0;
    return unallocated;
  }
  if (permuted) {
    // The element's place in the stored lower triangle.
    const int32_t x = stored(i);
    const int32_t y = stored(j);
    i = std::max(x, y);
    j = std::min(x, y);
  }
  // Right of the diagonal only the transposed copies have room.
  if (!extendEnvelope(i >> 2, j >> 2) || (j >> 2) > cap_hi[i >> 2]) {
    static thread_local double nowhere;
    nowhere = 0.0;
    return nowhere;
  }
  return *element(i, j);
}

int32_t* bvbCholRRT::scratchInts(uint64_t count) {
  // Kept from fill to fill: a matrix filled every step asks for it once.
  if (count > order_scratch_size) {
    if (!memory_handler) return nullptr;
    int32_t* grown = static_cast<int32_t*>(memory_handler->create_aligned(roundUp(count * 4, 16), 16, "row order"));
    if (!grown) return nullptr;
    if (order_scratch) memory_handler->destroy_aligned(order_scratch);
    order_scratch = grown;
    order_scratch_size = count;
  }
  return order_scratch;
}

void bvbCholRRT::orderRows(const ZandsConstraints* c, const int32_t* rowMap) {
  const int32_t n = size;
  const int32_t C = c->constraintCount;
  const int32_t B = c->jacobianBlockCount;
  const int32_t N = c->bodyCount;
  if (!reorder_rows || C < 3 || B < 1 || N < 1 || !memory_handler) return;
  const uint64_t count = 5 * static_cast<uint64_t>(C) + 2 * static_cast<uint64_t>(N) + static_cast<uint64_t>(B) + 4;
  int32_t* scratch = scratchInts(count);
  if (!scratch) return;
  int32_t* first = scratch;     // per constraint: its first matrix row
  int32_t* rows = first + C;    // and its matrix rows, 0 when it has none
  int32_t* seen = rows + C;     // the last search that reached it
  int32_t* queue = seen + C;    // constraints in the order searched
  int32_t* owner = queue + C;   // per block: its constraint
  int32_t* reached = owner + B;  // per body: the last search that went through it
  int32_t* degree = reached + N;  // per constraint: the blocks on its bodies
  int32_t* load = degree + C;     // per body: its blocks
  std::fill(owner, owner + B, -1);
  std::fill(reached, reached + N, 0);
  std::fill(load, load + N, 0);
  for (int32_t k = 0; k < B; ++k) {
    const int32_t body = c->blockBodyIndex[k];
    if (body >= 0 && body < N) ++load[body];
  }
  // Each constraint's rows move together, so it must hold one run of matrix rows.
  bool runs = true;
  for (int32_t q = 0; q < C && runs; ++q) {
    const int32_t b0 = c->constraintFirstBlock[q];
    const int32_t blocks = c->constraintBlockCount[q];
    rows[q] = 0;
    seen[q] = 0;
    if (blocks < 1 || b0 < 0 || b0 + blocks > B) continue;
    degree[q] = 0;
    for (int32_t k = b0; k < b0 + blocks; ++k) {
      const int32_t body = c->blockBodyIndex[k];
      if (body >= 0 && body < N) degree[q] += load[body];
    }
    const int32_t f = c->blockFirstRow[b0];
    const int32_t m = c->blockRowCount[b0];
    for (int32_t k = b0; k < b0 + blocks; ++k) {
      owner[k] = q;
      runs = runs && c->blockFirstRow[k] == f && c->blockRowCount[k] == m;
    }
    if (f < 0 || m < 1) continue;
    if (!rowMap) {
      if (f + m <= n) first[q] = f, rows[q] = m;
      continue;
    }
    int32_t m0 = -1, last = -1, kept = 0;
    for (int32_t r = f; r < f + m; ++r) {
      if (!retained(rowMap[r], n)) continue;
      if (m0 < 0) m0 = rowMap[r];
      last = rowMap[r];
      ++kept;
    }
    if (kept > 0) first[q] = m0, rows[q] = kept;
    runs = runs && (kept == 0 || last - m0 + 1 == kept);
  }
  if (!runs) return;
  // Breadth first over constraints that share a body, from queue[at]: the end of the search.
  const auto search = [&](int32_t start, int32_t mark, int32_t at) {
    int32_t head = at, tail = at;
    queue[tail++] = start;
    seen[start] = mark;
    while (head < tail) {
      const int32_t q = queue[head++];
      const int32_t b0 = c->constraintFirstBlock[q];
      const int32_t from = tail;
      for (int32_t k = b0; k < b0 + c->constraintBlockCount[q]; ++k) {
        const int32_t body = c->blockBodyIndex[k];
        if (body < 0 || body >= N || reached[body] == mark) continue;
        reached[body] = mark;
        for (int32_t j = c->bodyFirstBlock[body]; j != -1; j = c->blockNext[j]) {
          const int32_t h = owner[j];
          if (h < 0 || rows[h] == 0 || seen[h] == mark) continue;
          seen[h] = mark;
          queue[tail++] = h;
        }
      }
      // Fewest neighbours first, ties in the record's order (an insertion sort: the runs are short,
      // and a stable sort would ask the heap for its buffer).
      for (int32_t x = from + 1; x < tail; ++x) {
        const int32_t h = queue[x];
        int32_t y = x;
        for (; y > from && degree[queue[y - 1]] > degree[h]; --y) queue[y] = queue[y - 1];
        queue[y] = h;
      }
    }
    return tail;
  };
  // Cuthill-McKee per connected set, each from the constraint a first search reaches last (far
  // from where it began, so the levels are many and narrow).
  int32_t placed = 0;
  int32_t mark = 1;
  for (int32_t q = 0; q < C; ++q) {
    if (rows[q] == 0 || seen[q] == 1) continue;
    mark += 1;
    const int32_t end = search(q, mark, placed);
    placed = search(queue[end - 1], 1, placed);
  }
  // Reversed: a row's earliest neighbour then sits closer before it.
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i) row_order[i] = -1;
  for (int32_t a = placed - 1; a >= 0; --a) {
    const int32_t q = queue[a];
    for (int32_t s = 0; s < rows[q]; ++s) row_order[first[q] + s] = next++;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (row_order[i] < 0) row_order[i] = next++;
  }
  for (int32_t i = 0; i < n && !permuted; ++i) permuted = row_order[i] != i;
}

int64_t bvbCholRRT::envelopeOf(const ZandsConstraints* c, const int32_t* rowMap, const int32_t* order,
                               int32_t* plain, int64_t* plainEnvelope) {
  const int32_t n = size;
  const int32_t N = std::max(c->bodyCount, 0);
  // Per body, the first row of its blocks (stored, and in the record's order): a row's envelope
  // starts at the earliest row it shares a body with, so with these one pass over the blocks finds
  // what a walk over each body's pairs of blocks would.
  int32_t* least = scratchInts(2 * static_cast<uint64_t>(N) + 4);
  if (!least) return -1;
  int32_t* leastPlain = least + N;
  std::fill(least, least + 2 * N, INT32_MAX);
  for (int32_t I = 0; I < tile_rows; ++I) min_col[I] = I;
  if (plain) {
    for (int32_t I = 0; I < tile_rows; ++I) plain[I] = I;
  }
  // Matrix row of record row r, -1 when left out.
  const auto mapped = [&](int32_t r) {
    const int32_t m = rowMap ? rowMap[r] : r;
    return retained(m, n) ? m : -1;
  };
  // A block's first matrix row: its retained rows are one run in order (orderRows keeps runs).
  const auto firstMapped = [&](int32_t r0, int32_t a) {
    if (!rowMap) return r0 >= 0 && r0 + a <= n ? mapped(r0) : -1;
    const int32_t s0 = r0 >= 0 ? firstRetained(rowMap, r0, a, n) : a;
    return s0 < a ? mapped(r0 + s0) : -1;
  };
  const int32_t B = c->jacobianBlockCount;
  for (int32_t k = 0; k < B; ++k) {
    const int32_t body = c->blockBodyIndex[k];
    const int32_t mk = firstMapped(c->blockFirstRow[k], c->blockRowCount[k]);
    if (mk < 0 || body < 0 || body >= N) continue;
    least[body] = std::min(least[body], order ? order[mk] : mk);
    leastPlain[body] = std::min(leastPlain[body], mk);
  }
  for (int32_t k = 0; k < B; ++k) {
    const int32_t body = c->blockBodyIndex[k];
    const int32_t a = c->blockRowCount[k];
    const int32_t r0 = c->blockFirstRow[k];
    if (body < 0 || body >= N || least[body] == INT32_MAX || firstMapped(r0, a) < 0) continue;
    const int32_t Q = least[body] >> 2;
    const int32_t Qp = leastPlain[body] >> 2;
    for (int32_t s = 0; s < a; ++s) {
      const int32_t m = mapped(r0 + s);
      if (m < 0) continue;
      const int32_t x = order ? order[m] : m;
      min_col[x >> 2] = std::min(min_col[x >> 2], Q);
      if (plain) plain[m >> 2] = std::min(plain[m >> 2], Qp);
    }
  }
  int64_t envelope = 0;
  for (int32_t I = 0; I < tile_rows; ++I) envelope += I - min_col[I] + 1;
  if (plain && plainEnvelope) {
    int64_t e = 0;
    for (int32_t I = 0; I < tile_rows; ++I) e += I - plain[I] + 1;
    *plainEnvelope = e;
  }
  return envelope;
}

bool bvbCholRRT::prepareOrderedFill(const ZandsConstraints* c, const int32_t* rowMap) {
  const int32_t reorder = reorder_rows && size >= kReorderMinRows ? 1 : 0;
  // Only a search is worth keeping: without one the envelope costs a pass over the blocks, about
  // what comparing the structure would.
  bvbRowStructure* kept = reorder ? kept_structure : nullptr;
  if (const bvbRowStructure::Entry* e = kept ? kept->find(c, rowMap, size, tile_rows, reorder) : nullptr) {
    // The same rows on the same bodies as the fill that kept them: the search would find them again.
    std::memcpy(row_order, e->rowOrder.data(), sizeof(int32_t) * padded_size);
    std::memcpy(min_col, e->firstColumns.data(), sizeof(int32_t) * tile_rows);
    permuted = e->permuted;
    return true;
  }
  identityOrder();
  if (reorder) orderRows(c, rowMap);
  // The record's own order unless the search's envelope is a tenth smaller: stored out of order,
  // every solve gathers and scatters its vectors. Both envelopes come from one pass over the
  // blocks, the record order's into cap_lo (prepareFill sets it from min_col after).
  int64_t searched = 0;
  if (permuted) {
    int64_t plain = 0;
    searched = envelopeOf(c, rowMap, row_order, cap_lo, &plain);
    if (searched >= 0 && searched * 10 > plain * 9) {
      std::memcpy(min_col, cap_lo, sizeof(int32_t) * tile_rows);
      identityOrder();
    }
  } else {
    searched = envelopeOf(c, rowMap, nullptr);
  }
  if (searched >= 0) {
    if (kept) kept->keep(c, rowMap, size, tile_rows, reorder, row_order, padded_size, min_col, permuted);
    return true;
  }
  outOfMemory("calcJinvMJT");
  return false;
}

void bvbCholRRT::calcJinvMJT(const ZandsConstraints* c) {
  if (!(flags & kLCPMatrixAllocated)) return;
  const int32_t n = size;
  if (!prepareOrderedFill(c, nullptr) || !prepareFill()) return;
  const int32_t* order = row_order;
  for (int32_t i = 0; i < n; ++i) *element(order[i], order[i]) = c->epsilon[i];
  for (int32_t i = n; i < padded_size; ++i) *element(i, i) = 1.0;
  const bool avx = ZandsUsesAVX();
  alignas(32) double gT[6 * 8];
  for (int32_t k = 0; k < c->jacobianBlockCount; ++k) {
    const int32_t a = c->blockRowCount[k];
    const int32_t r0 = c->blockFirstRow[k];
    if (r0 < 0 || r0 + a > n) continue;
    const int32_t pk = order[r0];
    const double* g = c->blockJacobianInvM[k];
    const bool wide = avx && a >= 2 && a <= 8;
    if (wide) transposeBlockRows(g, a, gT);
    BlockProductList list(G, row_base, gT, a, pk);
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[k]]; j != -1 && j <= k; j = c->blockNext[j]) {
      const int32_t b = c->blockRowCount[j];
      const int32_t q0 = c->blockFirstRow[j];
      if (q0 < 0 || q0 + b > n) continue;
      const int32_t pj = order[q0];
      const double* jac = c->blockJacobian[j];
      if (wide && pk >= pj) {
        list.add(jac, b, pj);
        continue;
      }
      list.flush();
      if (pk < pj) {
        // Block j's rows come later: the same products, stored in its rows.
        for (int32_t s = 0; s < a; ++s) {
          for (int32_t t = 0; t < b; ++t) addRowProduct(element(pj + t, pk + s), g + 6 * s, jac + 6 * t);
        }
        continue;
      }
      for (int32_t s = 0; s < a; ++s) {
        for (int32_t t = 0; t < b; ++t) addRowProduct(element(pk + s, pj + t), g + 6 * s, jac + 6 * t);
      }
    }
    list.flush();
  }
}

void bvbCholRRT::calcJinvMJT_withVariableFilter(const ZandsConstraints* c, const int32_t* rowMap) {
  if (!(flags & kLCPMatrixAllocated)) return;
  const int32_t n = size;
  if (!prepareOrderedFill(c, rowMap) || !prepareFill()) return;
  const int32_t* order = row_order;
  for (int32_t r = 0; r < c->rowCount; ++r) {
    if (retained(rowMap[r], n)) *element(order[rowMap[r]], order[rowMap[r]]) = c->epsilon[r];
  }
  for (int32_t i = n; i < padded_size; ++i) *element(i, i) = 1.0;
  const int32_t B = c->jacobianBlockCount;
  // Per block, once rather than for each block it meets: the stored row of its first row when
  // every row is retained (a run in order), kPartly when only some are, kNone when none is.
  constexpr int32_t kPartly = -1, kNone = -2;
  int32_t* start = scratchInts(static_cast<uint64_t>(std::max(B, 0)) + 4);
  if (!start) {
    outOfMemory("calcJinvMJT");
    return;
  }
  for (int32_t k = 0; k < B; ++k) {
    const int32_t a = c->blockRowCount[k];
    const int32_t r0 = c->blockFirstRow[k];
    const int32_t s0 = firstRetained(rowMap, r0, a, n);
    start[k] = s0 == a ? kNone : s0 == 0 && allRetained(rowMap, r0, a, n) ? order[rowMap[r0]] : kPartly;
  }
  const bool avx = ZandsUsesAVX();
  alignas(32) double gT[6 * 8];
  for (int32_t k = 0; k < B; ++k) {
    if (start[k] == kNone) continue;
    const int32_t a = c->blockRowCount[k];
    const int32_t r0 = c->blockFirstRow[k];
    const int32_t s0 = firstRetained(rowMap, r0, a, n);
    const double* g = c->blockJacobianInvM[k];
    // A constraint's retained rows are one run, stored in order: its first is its least.
    const int32_t pk = order[rowMap[r0 + s0]];
    // A block with every row retained has them in one run: its products go as calcJinvMJT's.
    const bool wholeK = start[k] >= 0;
    const bool wide = wholeK && avx && a >= 2 && a <= 8;
    if (wide) transposeBlockRows(g, a, gT);
    BlockProductList list(G, row_base, gT, a, pk);
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[k]]; j != -1 && j <= k; j = c->blockNext[j]) {
      const int32_t pj = start[j];
      if (pj == kNone) continue;
      const int32_t b = c->blockRowCount[j];
      const int32_t q0 = c->blockFirstRow[j];
      if (wide && pj >= 0 && pj <= pk) {
        list.add(c->blockJacobian[j], b, pj);
        continue;
      }
      list.flush();
      const int32_t t0 = firstRetained(rowMap, q0, b, n);
      // Stored in block k's rows, or in block j's when those come later.
      const bool later = order[rowMap[q0 + t0]] > pk;
      const double* jac = c->blockJacobian[j];
      for (int32_t s = s0; s < a; ++s) {
        const int32_t mr = rowMap[r0 + s];
        if (!retained(mr, n)) continue;
        for (int32_t t = t0; t < b; ++t) {
          const int32_t mc = rowMap[q0 + t];
          if (!retained(mc, n)) continue;
          const int32_t x = order[mr];
          const int32_t y = order[mc];
          addRowProduct(later ? element(y, x) : element(x, y), g + 6 * s, jac + 6 * t);
        }
      }
    }
    list.flush();
  }
}

void bvbCholRRT::calcJinvMJT_withContactFilter(const ZandsConstraints* c, const int32_t* rowMap) {
  if (!(flags & kLCPMatrixAllocated)) return;
  const int32_t n = size;
  identityOrder();
  // Rows of a block as the filter sees them: its first row alone when the second is left out.
  auto rowsOf = [c, rowMap](int32_t block) {
    const int32_t count = c->blockRowCount[block];
    return count > 1 && rowMap[c->blockFirstRow[block] + 1] == -1 ? 1 : count;
  };
  for (int32_t I = 0; I < tile_rows; ++I) min_col[I] = I;
  for (int32_t k = 0; k < c->jacobianBlockCount; ++k) {
    const int32_t a = rowsOf(k);
    const int32_t m0 = rowMap[c->blockFirstRow[k]];
    if (!retained(m0, n) || m0 + a > n) continue;
    int32_t Q = tile_rows;
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[k]]; j != -1 && j <= k; j = c->blockNext[j]) {
      const int32_t mq0 = rowMap[c->blockFirstRow[j]];
      if (retained(mq0, n) && mq0 + rowsOf(j) <= n) Q = std::min(Q, mq0 >> 2);
    }
    for (int32_t s = 0; s < a; ++s) min_col[(m0 + s) >> 2] = std::min(min_col[(m0 + s) >> 2], Q);
  }
  if (!prepareFill()) return;
  for (int32_t r = 0; r < c->rowCount; ++r) {
    if (retained(rowMap[r], n)) *element(rowMap[r], rowMap[r]) = c->epsilon[r];
  }
  for (int32_t i = n; i < padded_size; ++i) *element(i, i) = 1.0;
  for (int32_t k = 0; k < c->jacobianBlockCount; ++k) {
    const int32_t a = rowsOf(k);
    const int32_t m0 = rowMap[c->blockFirstRow[k]];
    if (!retained(m0, n) || m0 + a > n) continue;
    const double* g = c->blockJacobianInvM[k];
    bool first = true;
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[k]]; j != -1 && j <= k; j = c->blockNext[j]) {
      const int32_t b = rowsOf(j);
      const int32_t mq0 = rowMap[c->blockFirstRow[j]];
      if (!retained(mq0, n) || mq0 + b > n) continue;
      if (first) {
        for (int32_t s = 0; s < a; ++s) extendEnvelope((m0 + s) >> 2, mq0 >> 2);
        first = false;
      }
      const double* jac = c->blockJacobian[j];
      for (int32_t s = 0; s < a; ++s) {
        for (int32_t t = 0; t < b; ++t) addRowProduct(element(m0 + s, mq0 + t), g + 6 * s, jac + 6 * t);
      }
    }
  }
}

void bvbCholRRT::calcStatistics(const ZandsConstraints* c) {
  if (!(flags & kLCPMatrixAllocated) || !c->statistics || !c->statistics->statisticsEnabled) return;
  const int32_t n = size;
  if (n <= 0) return;
  int64_t envelope = 0;
  int64_t zeros = 0;
  const int32_t rows = std::min(c->rowCount, n);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t I = i >> 2;
    if (min_col[I] >= max_col[I]) continue;
    envelope += 4 * (max_col[I] - min_col[I]);
    for (int32_t u = 4 * min_col[I]; u < 4 * max_col[I]; ++u) {
      if (*element(i, u) == 0.0) ++zeros;
    }
  }
  const double s = 100.0 / (static_cast<double>(n) * n);
  c->statistics->envelopeFraction = s * static_cast<double>(envelope);
  c->statistics->zeroInEnvelopeFraction = s * static_cast<double>(zeros);
}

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

void bvbCholRRT::factorTiles(double* forward) {
  const int32_t nb = tile_rows;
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

namespace {

// Tile row I of the forward pass, y = v + 4 I, after the kernel's sums of the rows before it.
inline void forwardRow(const double* L, const double* d, const double* sums, double* y) {
  const double y0 = (y[0] - sums[0]) * d[0];
  const double y1 = ((y[1] - sums[1]) - y0 * L[4]) * d[1];
  const double y2 = ((y[2] - sums[2]) - (y1 * L[9] + y0 * L[8])) * d[2];
  const double y3 = ((y[3] - sums[3]) - (y1 * L[13] + y0 * L[12] + y2 * L[14])) * d[3];
  y[0] = y0;
  y[1] = y1;
  y[2] = y2;
  y[3] = y3;
}

// Tile row I of the backward pass, after the kernel's sums of the rows after it.
inline void backwardRow(const double* L, const double* d, const double* sums, double* y) {
  const double x3 = (y[3] - sums[3]) * d[3];
  const double x2 = ((y[2] - sums[2]) - x3 * L[14]) * d[2];
  const double x1 = ((y[1] - sums[1]) - (x3 * L[13] + x2 * L[9])) * d[1];
  const double x0 = ((y[0] - sums[0]) - (x2 * L[8] + x1 * L[4] + x3 * L[12])) * d[0];
  y[0] = x0;
  y[1] = x1;
  y[2] = x2;
  y[3] = x3;
}

// Tile row I of y = L^T x, with the kernel's sums of the rows after it (x from row 4 I on).
inline void transposedRow(const double* L, const double* x, const double* sums, double* y) {
  const double t0 = L[0] * x[0] + L[4] * x[1] + L[8] * x[2] + L[12] * x[3];
  const double t1 = L[5] * x[1] + L[9] * x[2] + L[13] * x[3];
  const double t2 = L[10] * x[2] + L[14] * x[3];
  const double t3 = L[15] * x[3];
  y[0] = t0 + sums[0];
  y[1] = t1 + sums[1];
  y[2] = t2 + sums[2];
  y[3] = t3 + sums[3];
}

}  // namespace

void bvbCholRRT::forwardRowOf(int32_t I, double* y, ZandsBvbKernelFn kernel) const {
  if (I == 0) {
    forwardTile(tile(0, 0), inv_d, y);
    return;
  }
  double sums[4];
  const int32_t J0 = min_col[I];
  kernel(I - J0, tile(I, J0), y + 4 * J0, sums);
  forwardRow(tile(I, I), inv_d + 4 * I, sums, y + 4 * I);
}

void bvbCholRRT::tiledSolve(double* v, int32_t startRow) const {
  const int32_t nb = tile_rows;
  if (nb <= 0) return;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  const int32_t S = std::min(std::max(startRow, 0) >> 2, nb - 1);
  forwardTile(tile(S, S), inv_d + 4 * S, v + 4 * S);
  for (int32_t I = S + 1; I < nb; ++I) forwardRowOf(I, v, kernel);
  tiledBackward(v);
}

void bvbCholRRT::tiledForwardUnits(double* const* v, const int32_t* k, int32_t count,
                                   ZandsBvbColumnsKernelFn kernel) const {
  const int32_t nb = tile_rows;
  if (nb <= 0 || count <= 0) return;
  count = std::min(count, kForwardColumns);
  // Columns in groups of the kernel's width; each group from the first start among its columns.
  constexpr int32_t kWidth = kZandsBvbMaxColumns;
  constexpr int32_t kGroups = (kForwardColumns + kWidth - 1) / kWidth;
  const int32_t groups = (count + kWidth - 1) / kWidth;
  int32_t start[kForwardColumns];
  int32_t groupFirst[kGroups];
  int32_t first = nb;
  for (int32_t g = 0; g < groups; ++g) groupFirst[g] = nb;
  for (int32_t c = 0; c < count; ++c) {
    start[c] = std::min(std::max(k[c], 0) >> 2, nb - 1);
    groupFirst[c / kWidth] = std::min(groupFirst[c / kWidth], start[c]);
    first = std::min(first, start[c]);
  }
  const double* at[kWidth];
  int32_t which[kWidth];
  double sums[kWidth][4];
  // Each column as tiledSolve takes it from its own start row: nothing before it, the diagonal
  // tile alone at it, the kernel's rows after it. All groups take a tile row in turn, so that it
  // is read from memory once for them all.
  for (int32_t I = first; I < nb; ++I) {
    for (int32_t g = 0; g < groups; ++g) {
      if (I < groupFirst[g]) continue;
      // The columns are zero before their group's first start (and may hold anything further left).
      const int32_t J0 = std::max(min_col[I], groupFirst[g]);
      const int32_t end = std::min(count, (g + 1) * kWidth);
      int32_t active = 0;
      for (int32_t c = g * kWidth; c < end; ++c) {
        if (I == start[c]) {
          forwardTile(tile(I, I), inv_d + 4 * I, v[c] + 4 * I);
        } else if (I > start[c]) {
          at[active] = v[c] + 4 * J0;
          which[active++] = c;
        }
      }
      if (active == 0) continue;
      kernel(I - J0, tile(I, J0), at, active, sums);
      for (int32_t a = 0; a < active; ++a) forwardRow(tile(I, I), inv_d + 4 * I, sums[a], v[which[a]] + 4 * I);
    }
  }
}

void bvbCholRRT::tiledBackward(double* v) const {
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  double sums[4];
  for (int32_t I = tile_rows - 1; I >= 0; --I) {
    kernel(max_col[I] - I, tile(I, I) + 16, v + 4 * (I + 1), sums);
    backwardRow(tile(I, I), inv_d + 4 * I, sums, v + 4 * I);
  }
}

void bvbCholRRT::tiledSolveUnits(double* const* v, const int32_t* k, int32_t count,
                                 ZandsBvbColumnsKernelFn kernel) const {
  const int32_t nb = tile_rows;
  if (nb <= 0 || count <= 0) return;
  tiledForwardUnits(v, k, count, kernel);
  const double* at[kZandsBvbMaxColumns];
  double sums[kZandsBvbMaxColumns][4];
  for (int32_t I = nb - 1; I >= 0; --I) {
    for (int32_t c = 0; c < count; ++c) at[c] = v[c] + 4 * (I + 1);
    kernel(max_col[I] - I, tile(I, I) + 16, at, count, sums);
    for (int32_t c = 0; c < count; ++c) backwardRow(tile(I, I), inv_d + 4 * I, sums[c], v[c] + 4 * I);
  }
}

void bvbCholRRT::forwardUnits(double* const* y, const int32_t* k, int32_t count) const {
  if (!(flags & kLCPMatrixAllocated)) return;
  const ZandsBvbColumnsKernelFn kernel = ZandsGetChosenBvbColumnsKernel();
  const int32_t batch = kernel ? kForwardColumns : 1;
  for (int32_t c = 0; c < count; c += batch) {
    const int32_t together = std::min(count - c, batch);
    int32_t at[kForwardColumns];
    for (int32_t u = 0; u < together; ++u) at[u] = stored(k[c + u]);
    // Zero from the first tile of the column's group on, which the pass reads.
    for (int32_t u = 0; u < together; ++u) {
      const int32_t g = u - u % kZandsBvbMaxColumns;
      int32_t first = at[u];
      for (int32_t w = g; w < std::min(together, g + kZandsBvbMaxColumns); ++w) first = std::min(first, at[w]);
      first &= ~3;
      // A column of the store is lasting memory of a pool, mostly fresh in a pile's first steps:
      // mapped in one call rather than a fault per page.
      if (column_slot && memory_handler) {
        memory_handler->prefault(y[c + u] + first, sizeof(double) * static_cast<uint64_t>(padded_size - first));
      }
      std::fill(y[c + u] + first, y[c + u] + padded_size, 0.0);
      y[c + u][at[u]] = 1.0;
    }
    if (kernel) {
      tiledForwardUnits(y + c, at, together, kernel);
      continue;
    }
    const ZandsBvbKernelFn one = ZandsGetChosenBvbKernel();
    double* v = y[c];
    const int32_t S = at[0] >> 2;
    double sums[4];
    forwardTile(tile(S, S), inv_d + 4 * S, v + 4 * S);
    for (int32_t I = S + 1; I < tile_rows; ++I) {
      const int32_t J0 = std::max(min_col[I], S);
      one(I - J0, tile(I, J0), v + 4 * J0, sums);
      forwardRow(tile(I, I), inv_d + 4 * I, sums, v + 4 * I);
    }
  }
}

void bvbCholRRT::backSolveStored(double* v, double* x) const {
  if (!(flags & kLCPMatrixAllocated)) return;
  tiledBackward(v);
  if (permuted) {
    fromStored(v, x);
  } else if (x != v) {
    std::copy(v, v + padded_size, x);
  }
}

void bvbCholRRT::forwardStored(double* v) const {
  const int32_t nb = tile_rows;
  if (!(flags & kLCPMatrixAllocated) || nb <= 0) return;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  for (int32_t I = 0; I < nb; ++I) forwardRowOf(I, v, kernel);
}

void bvbCholRRT::solve(double* b) {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    tiledSolve(b, 0);
    return;
  }
  toStored(b, order_work);
  tiledSolve(order_work, 0);
  fromStored(order_work, b);
}

void bvbCholRRT::solveFromStartingRow(double* b, int32_t firstRow) {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    tiledSolve(b, firstRow);
    return;
  }
  // The rows from firstRow on are stored anywhere: the solve starts at the first of them.
  int32_t start = padded_size;
  for (int32_t i = std::max(firstRow, 0); i < padded_size; ++i) start = std::min(start, row_order[i]);
  toStored(b, order_work);
  tiledSolve(order_work, start);
  fromStored(order_work, b);
}

void bvbCholRRT::solveUnit(double* x, int32_t k) {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    std::fill(x, x + padded_size, 0.0);
    x[k] = 1.0;
    tiledSolve(x, k);
    return;
  }
  double* w = order_work;
  std::fill(w, w + padded_size, 0.0);
  w[row_order[k]] = 1.0;
  tiledSolve(w, row_order[k]);
  fromStored(w, x);
}

void bvbCholRRT::solveUnits(double* const* x, const int32_t* k, int32_t count) {
  if (!(flags & kLCPMatrixAllocated)) return;
  const ZandsBvbColumnsKernelFn kernel = ZandsGetChosenBvbColumnsKernel();
  if (!kernel) {
    LCPMatrix::solveUnits(x, k, count);
    return;
  }
  if (permuted) {
    // Up to the kernel's column count at a time in the stored order, each then put back.
    for (int32_t c = 0; c < count; c += kZandsBvbMaxColumns) {
      const int32_t together = std::min(count - c, kZandsBvbMaxColumns);
      double* w[kZandsBvbMaxColumns];
      int32_t at[kZandsBvbMaxColumns];
      for (int32_t u = 0; u < together; ++u) {
        w[u] = order_work + static_cast<int64_t>(u) * padded_size;
        at[u] = row_order[k[c + u]];
        std::fill(w[u], w[u] + padded_size, 0.0);
        w[u][at[u]] = 1.0;
      }
      if (together == 1) {
        tiledSolve(w[0], at[0]);
      } else {
        tiledSolveUnits(w, at, together, kernel);
      }
      for (int32_t u = 0; u < together; ++u) fromStored(w[u], x[c + u]);
    }
    return;
  }
  for (int32_t c = 0; c < count; ++c) {
    std::fill(x[c], x[c] + padded_size, 0.0);
    x[c][k[c]] = 1.0;
  }
  for (int32_t c = 0; c < count; c += kZandsBvbMaxColumns) {
    const int32_t together = std::min(count - c, kZandsBvbMaxColumns);
    if (together == 1) {
      tiledSolve(x[c], k[c]);
    } else {
      tiledSolveUnits(x + c, k + c, together, kernel);
    }
  }
}

void bvbCholRRT::multiply(const double* x, double* y) const {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    multiplyStored(x, y);
    return;
  }
  toStored(x, order_work);
  multiplyStored(order_work, order_work);
  fromStored(order_work, y);
}

void bvbCholRRT::multiplyStored(const double* x, double* y) const {
  const int32_t nb = tile_rows;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  if (x != y) std::memcpy(y, x, sizeof(double) * padded_size);
  double sums[4];
  // y = L^T x, top down: each tile row reads only rows below it, still unchanged.
  for (int32_t I = 0; I < nb; ++I) {
    kernel(max_col[I] - I, tile(I, I) + 16, y + 4 * (I + 1), sums);
    transposedRow(tile(I, I), y + 4 * I, sums, y + 4 * I);
  }
  lowerProductStored(y);
}

void bvbCholRRT::backSolveWithProduct(double* v, double* answer, double* product, RowFinish finish,
                                      const void* context) const {
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  const ZandsBvbColumnsKernelFn columns = ZandsGetChosenBvbColumnsKernel();
  double sums[4];
  // Bottom up: when row I is solved, the answer's rows after it are final, and they are all L^T's
  // row I reads. Both sums of a row in one call where the kernel takes many vectors (the same bits
  // as one call each).
  for (int32_t I = tile_rows - 1; I >= 0; --I) {
    const double* next = tile(I, I) + 16;
    const int32_t count = max_col[I] - I;
    if (columns) {
      const double* at[2] = {v + 4 * (I + 1), answer + 4 * (I + 1)};
      double both[kZandsBvbMaxColumns][4];
      columns(count, next, at, 2, both);
      backwardRow(tile(I, I), inv_d + 4 * I, both[0], v + 4 * I);
      finish(context, 4 * I, v + 4 * I, answer + 4 * I);
      transposedRow(tile(I, I), answer + 4 * I, both[1], product + 4 * I);
      continue;
    }
    kernel(count, next, v + 4 * (I + 1), sums);
    backwardRow(tile(I, I), inv_d + 4 * I, sums, v + 4 * I);
    finish(context, 4 * I, v + 4 * I, answer + 4 * I);
    kernel(count, next, answer + 4 * (I + 1), sums);
    transposedRow(tile(I, I), answer + 4 * I, sums, product + 4 * I);
  }
  lowerProductStored(product);
}

void bvbCholRRT::lowerProductStored(double* y) const {
  const int32_t nb = tile_rows;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  double sums[4];
  // y = L y, bottom up: each tile row reads only rows above it, still unchanged.
  for (int32_t I = nb - 1; I >= 1; --I) {
    const double* L = tile(I, I);
    double* v = y + 4 * I;
    const double t0 = L[0] * v[0];
    const double t1 = L[4] * v[0] + L[5] * v[1];
    const double t2 = L[8] * v[0] + L[9] * v[1] + L[10] * v[2];
    const double t3 = L[12] * v[0] + L[13] * v[1] + L[14] * v[2] + L[15] * v[3];
    const int32_t J0 = min_col[I];
    kernel(I - J0, tile(I, J0), y + 4 * J0, sums);
    v[0] = t0 + sums[0];
    v[1] = t1 + sums[1];
    v[2] = t2 + sums[2];
    v[3] = t3 + sums[3];
  }
  if (nb > 0) {
    const double* L = tile(0, 0);
    const double a0 = y[0], a1 = y[1], a2 = y[2], a3 = y[3];
    y[0] = L[0] * a0;
    y[1] = L[4] * a0 + L[5] * a1;
    y[2] = L[8] * a0 + L[9] * a1 + L[10] * a2;
    y[3] = L[12] * a0 + L[13] * a1 + L[14] * a2 + L[15] * a3;
  }
}

void bvbCholRRT::factor_dense(double* a, int32_t m) { smv_factor_dense(a, m); }

void bvbCholRRT::solve_dense(const double* f, double* b, int32_t m) {
  if (!(flags & kLCPMatrixAllocated) || m > padded_size) return;
  smv_solve_dense(f, b, m, x0);
}

double bvbCholRRT::getDiagInv(int32_t i) const {
  if (!(flags & kLCPMatrixAllocated)) return 0.0;
  return *element(stored(i), stored(i));
}

const char* bvbCholRRT::get_name() const { return "block vb chol with tiling using inline functs"; }

int32_t bvbCholRRT::getPaddedSize() const { return padded_size; }

int64_t bvbCholRRT::envelopeSize() const {
  int64_t envelope = 0;
  for (int32_t I = 0; I < tile_rows; ++I) envelope += 16 * static_cast<int64_t>(I - min_col[I] + 1);
  return envelope;
}

void bvbCholRRT::getDenseRep(double* out) const {
  const int32_t n = size;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) out[i * n + j] = getElement(i, j);
  }
}
