#include "smv_matrix.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "KyPlatform/KyLog.h"
#include "ZandsConstraints.h"
#include "ZandsKernels.h"

namespace {

// Columns factored together; the rest of the matrix then takes their terms in one pass.
constexpr int32_t kFactorPanel = 16;
// Columns of one tile of that pass: the panel's transposed columns (16 x 64 doubles) stay in L1.
constexpr int32_t kFactorTile = 64;

// row[j] -= (li[p] * pt[p * kFactorTile + j]) * d[p] for p = 0 .. np-1 in turn, j in [0, count).
// The entries are independent, so eight at a time stay in registers through the panel, in pairs
// through the packed unit; each lane does the scalar operations in the scalar order.
void smv_update_tile(double* row, int32_t count, const double* li, const double* pt, const double* d, int32_t np) {
  int32_t j = 0;
#if defined(__SSE2__) || defined(_M_X64)
  for (; j + 8 <= count; j += 8) {
    __m128d r0 = _mm_loadu_pd(row + j);
    __m128d r1 = _mm_loadu_pd(row + j + 2);
    __m128d r2 = _mm_loadu_pd(row + j + 4);
    __m128d r3 = _mm_loadu_pd(row + j + 6);
    for (int32_t p = 0; p < np; ++p) {
      const __m128d l = _mm_set1_pd(li[p]);
      const __m128d dp = _mm_set1_pd(d[p]);
      const double* col = pt + p * kFactorTile + j;
      r0 = _mm_sub_pd(r0, _mm_mul_pd(_mm_mul_pd(l, _mm_loadu_pd(col)), dp));
      r1 = _mm_sub_pd(r1, _mm_mul_pd(_mm_mul_pd(l, _mm_loadu_pd(col + 2)), dp));
      r2 = _mm_sub_pd(r2, _mm_mul_pd(_mm_mul_pd(l, _mm_loadu_pd(col + 4)), dp));
      r3 = _mm_sub_pd(r3, _mm_mul_pd(_mm_mul_pd(l, _mm_loadu_pd(col + 6)), dp));
    }
    _mm_storeu_pd(row + j, r0);
    _mm_storeu_pd(row + j + 2, r1);
    _mm_storeu_pd(row + j + 4, r2);
    _mm_storeu_pd(row + j + 6, r3);
  }
  for (; j + 2 <= count; j += 2) {
    __m128d r = _mm_loadu_pd(row + j);
    for (int32_t p = 0; p < np; ++p) {
      const __m128d l = _mm_set1_pd(li[p]);
      r = _mm_sub_pd(r, _mm_mul_pd(_mm_mul_pd(l, _mm_loadu_pd(pt + p * kFactorTile + j)), _mm_set1_pd(d[p])));
    }
    _mm_storeu_pd(row + j, r);
  }
#endif
  for (; j < count; ++j) {
    double v = row[j];
    for (int32_t p = 0; p < np; ++p) v -= (li[p] * pt[p * kFactorTile + j]) * d[p];
    row[j] = v;
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define KY_SMV_HAS_AVX 1
// The same in fours. Its target allows AVX and not FMA, so no multiply and subtract fuse and the
// bits stay those of the scalar loop.
__attribute__((target("avx"))) void smv_update_tile_avx(double* row, int32_t count, const double* li,
                                                        const double* pt, const double* d, int32_t np) {
  int32_t j = 0;
  for (; j + 16 <= count; j += 16) {
    __m256d r0 = _mm256_loadu_pd(row + j);
    __m256d r1 = _mm256_loadu_pd(row + j + 4);
    __m256d r2 = _mm256_loadu_pd(row + j + 8);
    __m256d r3 = _mm256_loadu_pd(row + j + 12);
    for (int32_t p = 0; p < np; ++p) {
      const __m256d l = _mm256_set1_pd(li[p]);
      const __m256d dp = _mm256_set1_pd(d[p]);
      const double* col = pt + p * kFactorTile + j;
      r0 = _mm256_sub_pd(r0, _mm256_mul_pd(_mm256_mul_pd(l, _mm256_loadu_pd(col)), dp));
      r1 = _mm256_sub_pd(r1, _mm256_mul_pd(_mm256_mul_pd(l, _mm256_loadu_pd(col + 4)), dp));
      r2 = _mm256_sub_pd(r2, _mm256_mul_pd(_mm256_mul_pd(l, _mm256_loadu_pd(col + 8)), dp));
      r3 = _mm256_sub_pd(r3, _mm256_mul_pd(_mm256_mul_pd(l, _mm256_loadu_pd(col + 12)), dp));
    }
    _mm256_storeu_pd(row + j, r0);
    _mm256_storeu_pd(row + j + 4, r1);
    _mm256_storeu_pd(row + j + 8, r2);
    _mm256_storeu_pd(row + j + 12, r3);
  }
  for (; j + 4 <= count; j += 4) {
    __m256d r = _mm256_loadu_pd(row + j);
    for (int32_t p = 0; p < np; ++p) {
      const __m256d l = _mm256_set1_pd(li[p]);
      r = _mm256_sub_pd(r, _mm256_mul_pd(_mm256_mul_pd(l, _mm256_loadu_pd(pt + p * kFactorTile + j)),
                                         _mm256_set1_pd(d[p])));
    }
    _mm256_storeu_pd(row + j, r);
  }
  for (; j < count; ++j) {
    double v = row[j];
    for (int32_t p = 0; p < np; ++p) v -= (li[p] * pt[p * kFactorTile + j]) * d[p];
    row[j] = v;
  }
}
#endif

// The panel's columns k0 .. k0+np-1 of rows i0 .. i1-1, all below the panel: column k of row i
// becomes l_ik = a_ik / d_k, then the row's later panel columns j take (l_ik * l_jk) * d_k, in the
// order k = k0, k0+1, ... of the left-looking loop. lt[k * kFactorPanel + j] holds the panel's own
// l_(k0+j)(k0+k). Rows are independent here, so a vector's lanes are rows, each doing the scalar
// operations in the scalar order.
void panelRowsScalar(double* a, int64_t m, int32_t i0, int32_t i1, int32_t k0, int32_t np, const double* lt,
                     const double* d) {
  for (int32_t i = i0; i < i1; ++i) {
    double* r = a + i * m + k0;
    for (int32_t k = 0; k < np; ++k) {
      const double lik = r[k] / d[k];
      r[k] = lik;
      for (int32_t j = k + 1; j < np; ++j) r[j] -= (lik * lt[k * kFactorPanel + j]) * d[k];
    }
  }
}

void panelRows(double* a, int64_t m, int32_t i0, int32_t i1, int32_t k0, int32_t np, const double* lt,
               const double* d) {
  int32_t i = i0;
#if defined(__SSE2__) || defined(_M_X64)
  for (; i + 2 <= i1; i += 2) {
    double* r0 = a + i * m + k0;
    double* r1 = r0 + m;
    __m128d t[kFactorPanel];
    for (int32_t j = 0; j < np; ++j) t[j] = _mm_set_pd(r1[j], r0[j]);
    for (int32_t k = 0; k < np; ++k) {
      const __m128d dk = _mm_set1_pd(d[k]);
      const __m128d l = _mm_div_pd(t[k], dk);
      t[k] = l;
      for (int32_t j = k + 1; j < np; ++j)
        t[j] = _mm_sub_pd(t[j], _mm_mul_pd(_mm_mul_pd(l, _mm_set1_pd(lt[k * kFactorPanel + j])), dk));
    }
    for (int32_t j = 0; j < np; ++j) {
      _mm_storel_pd(r0 + j, t[j]);
      _mm_storeh_pd(r1 + j, t[j]);
    }
  }
#endif
  panelRowsScalar(a, m, i, i1, k0, np, lt, d);
}

#if defined(KY_SMV_HAS_AVX)
// The same four rows at a time (AVX without FMA: the scalar loop's bits).
__attribute__((target("avx"))) void panelRowsAVX(double* a, int64_t m, int32_t i0, int32_t i1, int32_t k0,
                                                 int32_t np, const double* lt, const double* d) {
  int32_t i = i0;
  for (; i + 4 <= i1; i += 4) {
    double* r0 = a + i * m + k0;
    double* r1 = r0 + m;
    double* r2 = r1 + m;
    double* r3 = r2 + m;
    __m256d t[kFactorPanel];
    for (int32_t j = 0; j < np; ++j) t[j] = _mm256_set_pd(r3[j], r2[j], r1[j], r0[j]);
    for (int32_t k = 0; k < np; ++k) {
      const __m256d dk = _mm256_set1_pd(d[k]);
      const __m256d l = _mm256_div_pd(t[k], dk);
      t[k] = l;
      for (int32_t j = k + 1; j < np; ++j)
        t[j] = _mm256_sub_pd(t[j], _mm256_mul_pd(_mm256_mul_pd(l, _mm256_set1_pd(lt[k * kFactorPanel + j])), dk));
    }
    for (int32_t j = 0; j < np; ++j) {
      alignas(32) double v[4];
      _mm256_store_pd(v, t[j]);
      r0[j] = v[0];
      r1[j] = v[1];
      r2[j] = v[2];
      r3[j] = v[3];
    }
  }
  panelRowsScalar(a, m, i, i1, k0, np, lt, d);
}
#endif

void leftLooking(double* a, int32_t m, int64_t stride) {
  for (int32_t j = 0; j < m; ++j) {
    double* rowJ = a + j * stride;
    double d = rowJ[j];
    for (int32_t k = 0; k < j; ++k) d -= rowJ[k] * rowJ[k] * a[k * stride + k];
    rowJ[j] = d;
    for (int32_t i = j + 1; i < m; ++i) {
      double* rowI = a + i * stride;
      double v = rowI[j];
      for (int32_t k = 0; k < j; ++k) v -= rowI[k] * rowJ[k] * a[k * stride + k];
      rowI[j] = v / d;
    }
  }
}

}  // namespace

void smv_factor_dense_left_looking(double* a, int32_t m) { leftLooking(a, m, m); }

void smv_factor_dense_small(double* a, int32_t m, int64_t stride) { leftLooking(a, m, stride); }

// Blocked right-looking on larger matrices. Once column k is final, every later entry (i, j),
// k < j <= i, subtracts (l_ik * l_jk) * d_k; a panel of columns is first finished by these updates
// confined to its own columns, then the rest of the lower triangle takes the panel's terms tile by
// tile. Each entry still takes its terms in the order k = 0, 1, ... with the same operations as
// the left-looking loop, so the factor is the same to the bit, but the inner loop has no chain
// between entries, no strided loads, and reads the matrix once per panel instead of per column.
void smv_factor_dense(double* a, int32_t m) {
  if (m < kSmvFactorBlockedMin) {
    smv_factor_dense_left_looking(a, m);
    return;
  }
  auto update = &smv_update_tile;
  auto panel = &panelRows;
#if defined(KY_SMV_HAS_AVX)
  // Runs where the solver's tile kernel runs AVX.
  if (ZandsUsesAVX()) {
    update = &smv_update_tile_avx;
    panel = &panelRowsAVX;
  }
#endif
  double pt[kFactorPanel * kFactorTile];
  double lt[kFactorPanel * kFactorPanel];
  double dk[kFactorPanel];
  for (int32_t k0 = 0; k0 < m; k0 += kFactorPanel) {
    const int32_t k1 = std::min(k0 + kFactorPanel, m);
    const int32_t np = k1 - k0;
    // The panel's own rows first: its triangle.
    for (int32_t k = k0; k < k1; ++k) {
      const double d = a[static_cast<int64_t>(k) * m + k];
      dk[k - k0] = d;
      for (int32_t i = k + 1; i < k1; ++i) {
        double* rowI = a + static_cast<int64_t>(i) * m;
        const double lik = rowI[k] / d;
        rowI[k] = lik;
        // Row j < i was divided earlier in this loop; j == i is lik itself.
        for (int32_t j = k + 1; j <= i; ++j) rowI[j] -= (lik * a[static_cast<int64_t>(j) * m + k]) * d;
      }
    }
    // Then the rows below it, which read the panel's rows only, where they are final by now.
    for (int32_t k = 0; k < np; ++k) {
      for (int32_t j = k + 1; j < np; ++j) lt[k * kFactorPanel + j] = a[static_cast<int64_t>(k0 + j) * m + k0 + k];
    }
    panel(a, m, k1, m, k0, np, lt, dk);
    for (int32_t j0 = k1; j0 < m; j0 += kFactorTile) {
      const int32_t j1 = std::min(j0 + kFactorTile, m);
      for (int32_t j = j0; j < j1; ++j) {
        const double* rowJ = a + static_cast<int64_t>(j) * m + k0;
        for (int32_t p = 0; p < np; ++p) pt[p * kFactorTile + (j - j0)] = rowJ[p];
      }
      for (int32_t i = j0; i < m; ++i) {
        double* rowI = a + static_cast<int64_t>(i) * m;
        update(rowI + j0, std::min(i + 1, j1) - j0, rowI + k0, pt, dk, np);
      }
    }
  }
}

void smv_solve_dense(const double* f, double* b, int32_t m, double* y) {
  for (int32_t i = 0; i < m; ++i) {
    const double* rowI = f + static_cast<int64_t>(i) * m;
    double v = b[i];
    for (int32_t k = 0; k < i; ++k) v -= rowI[k] * y[k];
    y[i] = v;
  }
  for (int32_t i = 0; i < m; ++i) y[i] /= f[static_cast<int64_t>(i) * m + i];
  for (int32_t i = m - 1; i >= 0; --i) {
    double v = y[i];
    for (int32_t k = i + 1; k < m; ++k) v -= f[static_cast<int64_t>(k) * m + i] * b[k];
    b[i] = v;
  }
}

smv_matrix::smv_matrix() : LCPMatrix(), A(), F(), inverse_store(), counters(), row_stride(0) {}
smv_matrix::smv_matrix(arrays_unset_t) : LCPMatrix(), row_stride(0) {}

smv_matrix::smv_matrix(const smv_matrix&) = default;
smv_matrix::smv_matrix(smv_matrix&&) = default;
smv_matrix& smv_matrix::operator=(const smv_matrix&) = default;
smv_matrix& smv_matrix::operator=(smv_matrix&&) = default;
smv_matrix::~smv_matrix() = default;

void smv_matrix::allocate(int32_t n) {
  column_solved = counters;
  inverse = inverse_store;
  if (n < 0 || n > kSmvMaxSize) {
    // A constraint may have more rows than the fixed arrays hold.
    if (n > kSmvMaxSize) Ky::LogDebug("smv_matrix::allocate: size %d exceeds 16.\n", n);
    size = 0;
    row_stride = 0;
    inverse_stride = 0;
    flags = 0;
    return;
  }
  row_stride = n;
  size = n;
  inverse_stride = n;
  std::fill(A, A + n * n, 0.0);
  std::fill(counters, counters + n, 0);
  flags = kLCPMatrixAllocated;
}

void smv_matrix::destroy() { flags = 0; }

void smv_matrix::reset_sparse_maps() { std::fill(counters, counters + size, 0); }

double smv_matrix::setElement(int32_t i, int32_t j, double value) {
  A[std::min(i, j) * row_stride + std::max(i, j)] = value;
  return value;
}

double smv_matrix::getElement(int32_t i, int32_t j) const { return A[std::min(i, j) * row_stride + std::max(i, j)]; }

double smv_matrix::getElementFactor(int32_t i, int32_t j) const {
  return F[std::max(i, j) * row_stride + std::min(i, j)];
}

double& smv_matrix::getElementRef(int32_t i, int32_t j) { return A[std::min(i, j) * row_stride + std::max(i, j)]; }

void smv_matrix::calcJinvMJT(const ZandsConstraints* c) {
  reset_sparse_maps();
  const int32_t n = size;
  for (int32_t i = 0; i < n; ++i) A[i * n + i] = c->epsilon[i];
  for (int32_t k = 0; k < c->jacobianBlockCount; ++k) {
    const int32_t a = c->blockRowCount[k];
    const int32_t r0 = c->blockFirstRow[k];
    if (r0 < 0 || r0 + a > n) continue;
    const double* g = c->blockJacobianInvM[k];
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[k]]; j != -1 && j <= k; j = c->blockNext[j]) {
      const int32_t b = c->blockRowCount[j];
      const int32_t c0 = c->blockFirstRow[j];
      if (c0 < 0 || c0 + b > n) continue;
      const double* jac = c->blockJacobian[j];
      for (int32_t s = 0; s < a; ++s) {
        double* row = A + (r0 + s) * n + c0;
        for (int32_t t = 0; t < b; ++t) row[t] = LCPMatrixAddRowProduct(row[t], g + 6 * s, jac + 6 * t);
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) A[i * n + j] = A[j * n + i];
  }
}

void smv_matrix::calcJinvMJT(const ZandsConstraints* c, int32_t q) { smv_add_constraint_matrix(c, q, A, size); }

void smv_add_constraint_matrix(const ZandsConstraints* c, int32_t q, double* A, int32_t n) {
  const int32_t first = c->constraintFirstBlock[q];
  const int32_t r0 = c->blockFirstRow[first];
  const int32_t rows = std::min(n, c->blockRowCount[first]);
  for (int32_t i = 0; i < rows; ++i) A[i * n + i] = c->epsilon[r0 + i];
  const int32_t end = first + c->constraintBlockCount[q];
  for (int32_t t = first; t < end; ++t) {
    const double* g = c->blockJacobianInvM[t];
    const double* jac = c->blockJacobian[t];
    for (int32_t s = 0; s < rows; ++s) {
      double* row = A + s * n;
      for (int32_t u = 0; u < rows; ++u) row[u] = LCPMatrixAddRowProduct(row[u], g + 6 * s, jac + 6 * u);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) A[i * n + j] = A[j * n + i];
  }
}

void smv_matrix::factorize() {
  const int32_t n = size;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k <= i; ++k) F[i * n + k] = A[i * n + k];
  }
  factor_dense(F, n);
}

void smv_matrix::multiply(const double* x, double* y) const {
  const int32_t n = size;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = A + i * n;
    double v = 0.0;
    for (int32_t j = 0; j < n; ++j) v += row[j] * x[j];
    y[i] = v;
  }
}

void smv_matrix::solve(double* b) { solve_dense(F, b, size); }

void smv_matrix::solveUnit(double* x, int32_t k) {
  std::fill(x, x + size, 0.0);
  x[k] = 1.0;
  solve(x);
}

void smv_matrix::solveFromStartingRow(double* b, int32_t) { solve(b); }

void smv_matrix::factor_dense(double* a, int32_t m) { smv_factor_dense(a, m); }

void smv_matrix::solve_dense(const double* f, double* b, int32_t m) {
  if (m > kSmvMaxSize) return;
  double y[kSmvMaxSize];
  smv_solve_dense(f, b, m, y);
}

double smv_matrix::getDiagInv(int32_t i) const { return F[i * row_stride + i]; }

const char* smv_matrix::get_name() const { return "dense, small matrix using home grown lapack"; }

double smv_matrix::getEpsilon() const { return 0.0; }

void smv_matrix::patch_diagonal_elements() {}

void smv_matrix::getDenseRep(double* out) const {
  const int32_t n = size;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) out[i * n + j] = getElement(i, j);
  }
}
