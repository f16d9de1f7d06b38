// The band matrix's fills from a constraint record (in the row order of bvbCholRRTOrder.cpp): the
// products J M^-1 J^T added tile by tile (four rows at a time with AVX),
// and the envelope's statistics.
#include "bvbCholRRT.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "ZandsConstraints.h"
#include "ZandsKernels.h"
#include "bvbCholRRTRows.h"

namespace {

inline void addRowProduct(double* stored, const double* g, const double* j) {
  *stored = LCPMatrixAddRowProduct(*stored, g, j);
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
