#include "lcp_cycle_detect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <type_traits>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "LCPMatrix.h"
#include "bvbCholRRT.h"
#include "ZanMemoryPool.h"
#include "ZandsBoxResidual.h"
#include "ZandsConstraints.h"
#include "ZandsKernels.h"
#include "ZandsParameters.h"
#include "lcp_hash.h"
#include "smv_matrix.h"

// The band factor of A at the free rows of some pass, kept for later passes, and its border: the
// rows that entered the free set since (E) or left it (R). A later pass solves A_FF x_F = r_F
// through the band B = A_{F0 F0} = L L^T and a small dense system on the border: with V's columns
// A_{F0 e} for an entered row e and the unit column of a row that left, and y the entered rows' x
// and the left rows' multipliers, (V^T B^-1 V - D) y = V^T B^-1 r_0 - [r_E; 0] (D: A at the
// entered rows, r_0 zero at the rows that left), then x_F0 = B^-1 (r_0 - V y). That system is
// quasi-definite (negative definite at the entered rows, positive at the others), so its LDL^T
// needs no pivoting. It is made from the forward halves Z = L^-1 V (V^T B^-1 V = Z^T Z): a border
// row costs half a solve through the band, and a product of two forward halves loses fewer digits
// than V^T (B^-1 V) where an entered row is nearly dependent on the band's rows (a face's contact
// points), whose answers then miss less often.
struct FreeRowsBand {
  bvbCholRRT band;             // allocated for A's rows, filled with fewer
  int32_t m = 0;               // the band's rows
  int32_t mp = 0;              // and its padded size
  int32_t* index = nullptr;    // A row -> band row, -1 when not in it
  int32_t* rows = nullptr;     // band row -> A row
  int32_t* place = nullptr;    // A row -> place in the border, -1 when not in it
  int32_t* map = nullptr;      // record row -> band row, -1 when not in it
  int32_t k = 0;               // border rows
  int32_t capacity = 0;        // and the most it holds
  int32_t* border = nullptr;   // their A rows
  double* V = nullptr;         // a border row's column of V (mp entries), made when it joins
  double* W = nullptr;         // `capacity` columns: L^-1 of each, in the band's stored rows
  double* S = nullptr;         // capacity x capacity: W^T W - D
  double* L = nullptr;         // its LDL^T
  int32_t factored = 0;        // leading rows of L still those of S (rows past them changed)
  double* y = nullptr;         // capacity: the border's unknowns
  double* scratch = nullptr;   // two vectors of A's padded size: a column kept zero, and
  double* back = nullptr;      // a solve's backward half
  double solveFlops = 0.0;     // of one solve through the band
};

namespace {

// The product of two six-wide rows (a row of J M^-1 or of J, or a body's velocity) in the one
// order of additions every entry of A and every product with it takes: the entries agree to the
// bit wherever they are formed.
inline double rowProduct(const double* a, const double* b) {
  return ((a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3])) + (a[4] * b[4] + a[5] * b[5]);
}

// The rows' products and sums through the scalar unit, or four and two lanes wide with the same
// additions in the same order (no fused multiply-adds: the bits stay those of rowProduct).
struct ScalarRows {
  static double product(const double* a, const double* b) { return rowProduct(a, b); }
  static void addScaled(double* u, const double* g, double value) {
    for (int32_t d = 0; d < 6; ++d) u[d] += g[d] * value;
  }
};

struct AVXRows {
  __attribute__((target("avx"))) static double product(const double* a, const double* b) {
    const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b));
    const __m128d q = _mm_mul_pd(_mm_loadu_pd(a + 4), _mm_loadu_pd(b + 4));
    const __m256d pairs = _mm256_hadd_pd(p, p);  // a0 b0 + a1 b1 twice, a2 b2 + a3 b3 twice
    const __m128d four = _mm_add_sd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1));
    return _mm_cvtsd_f64(_mm_add_sd(four, _mm_hadd_pd(q, q)));
  }
  __attribute__((target("avx"))) static void addScaled(double* u, const double* g, double value) {
    _mm256_storeu_pd(u, _mm256_add_pd(_mm256_loadu_pd(u), _mm256_mul_pd(_mm256_loadu_pd(g), _mm256_set1_pd(value))));
    _mm_storeu_pd(u + 4, _mm_add_pd(_mm_loadu_pd(u + 4), _mm_mul_pd(_mm_loadu_pd(g + 4), _mm_set1_pd(value))));
  }
};

// Passes of single pivoting after a block cycle, counting the pass that found it.
constexpr int32_t kSinglePassesAfterCycle = 5;

// Passes without a new best residual after which the pivoting hands over to descent. On rows
// that are nearly dependent (several contact points on one face, compliance alone making the
// matrix regular) block passes swing between far-apart answers without end, and single pivoting
// needs thousands of passes; descent from the best pass finishes in a few.
constexpr int32_t kPassesWithoutProgress = 4;

inline uint32_t hashStates(const int32_t* state, int32_t n) {
  return lcp_hash_bytes(state, static_cast<uint64_t>(n) * sizeof(int32_t));
}

void recordStatistics(ZandsConstraints* record, int32_t iterations, int32_t code) {
  ZandsSolverStatistics* stats = record ? record->statistics : nullptr;
  if (!stats) return;
  stats->iterationSum += iterations;
  stats->iterationMax = std::max(stats->iterationMax, iterations);
  if (code != kLcpSolved) stats->failureCount += 1;
}

// The share of the way from x to target at which a row leaves its box (1 and more: it stays in).
inline double stepToBound(double x, double target, double lo, double hi) {
  if (target < lo && target < x) return (lo - x) / (target - x);
  if (target > hi && target > x) return (hi - x) / (target - x);
  return 1.0;
}

// Where A's cached columns lie: a band matrix packs them by slot (bvbCholRRT::cachedColumn), null
// for other matrices, which keep column k at inverse + k * inverse_stride.
inline bvbCholRRT* columnStore(LCPMatrix* A) {
  bvbCholRRT* band = asBand(A);
  return band && band->column_slot ? band : nullptr;
}

inline const double* inverseColumn(const LCPMatrix* A, const bvbCholRRT* store, int32_t k) {
  return store ? store->cachedColumn(k) : A->inverse + static_cast<int64_t>(k) * A->inverse_stride;
}

// Whether a band matrix caches forward columns (bvbCholRRT::forwardUnits) in place of columns of
// A^-1, chosen when the first columns after a fill are requested. A forward column costs about a
// third of a whole one (a forward pass from its row on, no backward pass: 2 n w flops less for a
// band n rows w wide), but an entry of the tight block is then a product of two columns (2 n / 3
// flops on average, from the later of their rows on) in place of one read, and x one backward
// pass: a row entering the block with t others costs 2 n t / 3 flops more, which pays while t
// stays below about 3 w. Beyond that the cache is emptied and holds whole columns from there on.
bvbCholRRT* chooseColumns(LCPMatrix* A, const int32_t* rows, int32_t count) {
  bvbCholRRT* band = asBand(A);
  if (!band || !(band->flags & kLCPMatrixFactorized)) return nullptr;
  int32_t fresh = 0;
  for (int32_t a = 0; a < count; ++a) fresh += A->column_solved[rows[a]] == 0;
  if (fresh == 0) return band;
  const int64_t width = band->envelopeSize() / std::max(band->padded_size, 1);
  if (band->cached_columns == 0) {
    band->forward_columns = fresh <= 2 * width;
  } else if (band->forward_columns && band->cached_columns + fresh > 3 * width) {
    band->forgetColumns();
    band->forward_columns = 0;
  }
  return band;
}

// Caches the columns of A^-1 (or forward columns, above) of the rows listed that are not cached
// yet, a few at a time: a band matrix reads its factor once for them all. Nearby rows go
// together, so that their solves share the most rows.
void solveInverseColumns(LCPMatrix* A, const int32_t* rows, int32_t count) {
  constexpr int32_t kBatch = 12;
  bvbCholRRT* band = chooseColumns(A, rows, count);
  bvbCholRRT* store = columnStore(A);
  const bool forward = band && band->forward_columns;
  int32_t pending[kBatch];
  double* columns[kBatch];
  int32_t waiting = 0;
  const auto key = [&](int32_t k) { return forward ? band->storedRow(k) : k; };
  const auto solvePending = [&] {
    for (int32_t i = 1; i < waiting; ++i) {
      const int32_t k = pending[i];
      int32_t j = i;
      for (; j > 0 && key(pending[j - 1]) > key(k); --j) pending[j] = pending[j - 1];
      pending[j] = k;
    }
    for (int32_t c = 0; c < waiting; ++c) {
      columns[c] = store ? store->newColumn(pending[c])
                         : A->inverse + static_cast<int64_t>(pending[c]) * A->inverse_stride;
    }
    if (forward) {
      band->forwardUnits(columns, pending, waiting);
    } else {
      A->solveUnits(columns, pending, waiting);
    }
    if (band) band->cached_columns += waiting;
    waiting = 0;
  };
  for (int32_t a = 0; a < count; ++a) {
    const int32_t k = rows[a];
    if (A->column_solved[k]++ != 0) continue;
    pending[waiting++] = k;
    if (waiting == kBatch) solvePending();
  }
  if (waiting > 0) solvePending();
}

// The kept factor of the tight block (problem_data::tight_position): LDL^T of the block of A^-1
// at the tight rows, D on the diagonal and L below it, rows `stride` apart in mjj.
inline int64_t factorStride(const problem_data* work) { return work->factor_capacity; }

// Room in mjj for `rows` rows (the kept factor's carried over); the solve cannot go on without it.
void reserveFactor(problem_data* work, int32_t rows) {
  if (rows > work->factor_capacity && !lcp_problem_data_reserve_factor(work, rows)) throw std::bad_alloc();
}

// The sum of a[k] b[k] for k < n, in four partial sums: a single sum is one chain of dependent
// additions.
inline double dot(const double* a, const double* b, int32_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += a[k] * b[k];
    s1 += a[k + 1] * b[k + 1];
    s2 += a[k + 2] * b[k + 2];
    s3 += a[k + 3] * b[k + 3];
  }
  for (; k < n; ++k) s0 += a[k] * b[k];
  return (s0 + s1) + (s2 + s3);
}

// (A^-1)_kj from the cached forward columns of k and j: each is zero before its stored row.
inline double forwardProduct(const bvbCholRRT* band, int32_t k, int32_t j) {
  const int32_t s = std::max(band->storedRow(k), band->storedRow(j));
  return dot(band->cachedColumn(k) + s, band->cachedColumn(j) + s, band->padded_size - s);
}

// q[k] -= row[k] v for k < count, two entries a step for the vector unit (q and row apart).
void subtractRow(double* __restrict q, const double* __restrict row, double v, int32_t count) {
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    q[k] -= row[k] * v;
    q[k + 1] -= row[k + 1] * v;
  }
  if (k < count) q[k] -= row[k] * v;
}

// Solves with the kept factor in place: L D L^T q_new = q, for its tight_count rows.
void solveKeptFactor(const problem_data* work, double* q) {
  const int32_t t = work->tight_count;
  const double* f = work->mjj;
  const int64_t stride = factorStride(work);
  for (int32_t i = 0; i < t; ++i) q[i] -= dot(f + i * stride, q, i);
  for (int32_t i = 0; i < t; ++i) q[i] /= f[i * stride + i];
  // L^T by rows of L: each solved entry takes its terms out of the ones above it at once.
  for (int32_t i = t - 1; i > 0; --i) subtractRow(q, f + i * stride, q[i], i);
}

// Row `a` of the factor leaves: the rows below it move up, and the block below and right of it
// takes the rank-one term d_a l l^T its column l carried (the update keeps every pivot positive).
void removeTightRow(problem_data* work, int32_t a, double* p, double* beta) {
  const int32_t t = work->factor_count;
  const int64_t stride = factorStride(work);
  double* f = work->mjj;
  double alpha = f[a * stride + a];
  // Each row's update runs along it as one chain of dependent steps; rows are taken four at a
  // time so that four chains run side by side over the columns that the rows before them settled.
  constexpr int32_t kRows = 4;
  for (int32_t i0 = a + 1; i0 < t; i0 += kRows) {
    const int32_t count = std::min(kRows, t - i0);
    double z[kRows] = {0.0, 0.0, 0.0, 0.0};
    const double* source[kRows] = {};
    double* target[kRows] = {};
    // In row order: a row's target is the row above it, read first.
    for (int32_t r = 0; r < count; ++r) {
      source[r] = f + (i0 + r) * stride;
      target[r] = f + (i0 + r - 1) * stride;
      for (int32_t k = 0; k < a; ++k) target[r][k] = source[r][k];
      z[r] = source[r][a];
    }
    if (count == kRows) {
      for (int32_t j = a + 1; j < i0; ++j) {
        const double pj = p[j], bj = beta[j];
        const double l0 = source[0][j], l1 = source[1][j], l2 = source[2][j], l3 = source[3][j];
        z[0] -= pj * l0;
        z[1] -= pj * l1;
        z[2] -= pj * l2;
        z[3] -= pj * l3;
        target[0][j - 1] = l0 + bj * z[0];
        target[1][j - 1] = l1 + bj * z[1];
        target[2][j - 1] = l2 + bj * z[2];
        target[3][j - 1] = l3 + bj * z[3];
      }
    } else {
      for (int32_t j = a + 1; j < i0; ++j) {
        for (int32_t r = 0; r < count; ++r) {
          const double l = source[r][j];
          z[r] -= p[j] * l;
          target[r][j - 1] = l + beta[j] * z[r];
        }
      }
    }
    for (int32_t r = 0; r < count; ++r) {
      const int32_t i = i0 + r;
      for (int32_t j = i0; j < i; ++j) {
        const double l = source[r][j];
        z[r] -= p[j] * l;
        target[r][j - 1] = l + beta[j] * z[r];
      }
      const double d = source[r][i];
      const double dBar = d + alpha * z[r] * z[r];
      p[i] = z[r];
      beta[i] = z[r] * alpha / dBar;
      alpha = d * alpha / dBar;
      target[r][i - 1] = dBar;
    }
  }
  int32_t* tight = work->tight;
  work->tight_position[tight[a]] = -1;
  for (int32_t i = a + 1; i < t; ++i) {
    tight[i - 1] = tight[i];
    work->tight_position[tight[i - 1]] = i - 1;
  }
  work->factor_count = t - 1;
}

// Row k enters at the end: its row of L solves L D l = its column of the block (entry(k, j) the
// block's entry at rows k and j); false when its pivot is not clearly positive (the block is then
// nearly singular and is factored anew).
template <typename Entry>
bool appendFactorRow(problem_data* work, int32_t k, const Entry& entry) {
  const int32_t t = work->factor_count;
  reserveFactor(work, t + 1);
  const int64_t stride = factorStride(work);
  double* f = work->mjj;
  const int32_t* tight = work->tight;
  double* row = f + t * stride;
  for (int32_t u = 0; u < t; ++u) row[u] = entry(k, tight[u]) - dot(f + u * stride, row, u);
  const double diagonal = entry(k, k);
  double d = diagonal;
  for (int32_t u = 0; u < t; ++u) {
    const double l = row[u] / f[u * stride + u];
    d -= row[u] * l;
    row[u] = l;
  }
  if (!(d > 1e-10 * diagonal)) return false;
  row[t] = d;
  work->tight[t] = k;
  work->tight_position[k] = t;
  work->factor_count = t + 1;
  return true;
}

// The block whose factor is kept: of A^-1 at the tight rows, or of A itself at the free rows
// (problem_data::factor_free).
struct InverseBlock {
  LCPMatrix* A;
  const bvbCholRRT* band = columnStore(A);
  static bool holds(int32_t state) { return state != kLcpStateFree; }
  void prepare(const int32_t* rows, int32_t count) const { solveInverseColumns(A, rows, count); }
  double operator()(int32_t k, int32_t j) const {
    return band && band->forward_columns ? forwardProduct(band, k, j) : inverseColumn(A, band, k)[j];
  }
};

// An entry of A = J M^-1 J^T + compliance from the record's Jacobian rows: the products of row
// k's rows of J M^-1 with row j's rows of J on the bodies they share.
struct SourceBlock {
  const ZandsConstraints* c;
  const int32_t* rows;  // problem_data::source_rows
  static bool holds(int32_t state) { return state == kLcpStateFree; }
  void prepare(const int32_t*, int32_t) const {}
  double operator()(int32_t k, int32_t j) const {
    const int32_t* a = rows + 4 * k;
    const int32_t* b = rows + 4 * j;
    double sum = k == j ? c->epsilon[a[0]] : 0.0;
    for (int32_t p = 0; p < a[2]; ++p) {
      const int32_t body = c->blockBodyIndex[a[1] + p];
      const double* g = c->blockJacobianInvM[a[1] + p] + 6 * a[3];
      for (int32_t q = 0; q < b[2]; ++q) {
        if (c->blockBodyIndex[b[1] + q] != body) continue;
        const double* h = c->blockJacobian[b[1] + q] + 6 * b[3];
        sum += rowProduct(g, h);
      }
    }
    return sum;
  }
  // Rows first .. end-1 of the block at the rows listed (row a's entries 0 .. a, rows `stride`
  // apart in f), the entries of operator() with their bits: most pairs of rows share no body, so
  // each row's entries start at zero and take the products of its Jacobian blocks with those of
  // the rows on the same bodies, found through the rows' blocks grouped by body. `lists` and
  // `blocks` hold `room` ints each; false (f untouched) when the groups do not fit.
  bool fillRows(double* f, int64_t stride, const int32_t* listed, int32_t first, int32_t end, int32_t* lists,
                int32_t* blocks, int64_t room) const {
    const int32_t bodies = c->bodyCount;
    int64_t count = 0;
    for (int32_t u = 0; u < end; ++u) count += rows[4 * listed[u] + 2];
    if (bodies + 1 + count > room || count > room) return false;
    // The rows' Jacobian blocks grouped by body (body b's at start[b] .. start[b + 1]), each group
    // in the order of places and blocks.
    int32_t* start = lists;
    int32_t* place = start + bodies + 1;  // its row's place u
    int32_t* block = blocks;              // its Jacobian block
    for (int32_t b = 0; b <= bodies; ++b) start[b] = 0;
    for (int32_t u = 0; u < end; ++u) {
      const int32_t* r = rows + 4 * listed[u];
      for (int32_t q = 0; q < r[2]; ++q) ++start[c->blockBodyIndex[r[1] + q] + 1];
    }
    for (int32_t b = 0; b < bodies; ++b) start[b + 1] += start[b];
    for (int32_t u = 0; u < end; ++u) {
      const int32_t* r = rows + 4 * listed[u];
      for (int32_t q = 0; q < r[2]; ++q) {
        const int32_t e = start[c->blockBodyIndex[r[1] + q]]++;
        place[e] = u;
        block[e] = r[1] + q;
      }
    }
    // Each start moved to its group's end: back by one group.
    for (int32_t b = bodies; b > 0; --b) start[b] = start[b - 1];
    start[0] = 0;
    for (int32_t a = first; a < end; ++a) {
      double* row = f + a * stride;
      const int32_t* r = rows + 4 * listed[a];
      for (int32_t u = 0; u < a; ++u) row[u] = 0.0;
      row[a] = c->epsilon[r[0]];
      for (int32_t p = 0; p < r[2]; ++p) {
        const int32_t body = c->blockBodyIndex[r[1] + p];
        const double* g = c->blockJacobianInvM[r[1] + p] + 6 * r[3];
        for (int32_t x = start[body]; x < start[body + 1] && place[x] <= a; ++x) {
          const double* h = c->blockJacobian[block[x]] + 6 * rows[4 * listed[place[x]] + 3];
          row[place[x]] += rowProduct(g, h);
        }
      }
    }
    return true;
  }
};

// SourceBlock::fillRows with w and qjj (doubles of the padded size, two ints each) for scratch.
bool fillSourceRows(problem_data* work, const SourceBlock& block, const int32_t* listed, double* f, int64_t stride,
                    int32_t first, int32_t end) {
  const int64_t room = 2 * ((static_cast<int64_t>(work->size) + 3) & ~int64_t(3));
  return block.fillRows(f, stride, listed, first, end, reinterpret_cast<int32_t*>(work->w),
                        reinterpret_cast<int32_t*>(work->qjj), room);
}

// Rows first .. end-1 of the block at the rows listed (row a's entries 0 .. a), one entry at a
// time.
template <typename Block>
void fillEntries(const Block& block, const int32_t* listed, double* f, int64_t stride, int32_t first, int32_t end) {
  for (int32_t a = first; a < end; ++a) {
    double* row = f + a * stride;
    for (int32_t u = 0; u <= a; ++u) row[u] = block(listed[a], listed[u]);
  }
}

// Those rows, a block of A from its Jacobian rows a row at a time where the scratch holds its
// lists (the same bits, far fewer products of blocks on no common body).
template <typename Block>
void fillBlockRows(problem_data* work, const Block& block, const int32_t* listed, double* f, int64_t stride,
                   int32_t first, int32_t end) {
  if constexpr (std::is_same<Block, SourceBlock>::value) {
    if (fillSourceRows(work, block, listed, f, stride, first, end)) return;
  }
  fillEntries(block, listed, f, stride, first, end);
}

// The most rows of a new kept factor made in place (below smv_factor_dense's blocked size).
constexpr int32_t kInPlaceFactorRows = 8;
static_assert(kInPlaceFactorRows < kSmvFactorBlockedMin, "the in-place factor is the left-looking one");

// A new factor of the block's rows, in the visiting order.
template <typename Block>
void factorAnew(problem_data* work, LCPMatrix* A, const int32_t* state, const Block& block) {
  const int32_t n = A->size;
  int32_t* tight = work->tight;
  int32_t* position = work->tight_position;
  for (int32_t i = 0; i < n; ++i) position[i] = -1;
  int32_t t = 0;
  for (int32_t r = 0; r < work->order_count; ++r) {
    const int32_t i = work->P[r];
    if (Block::holds(state[i])) {
      position[i] = t;
      tight[t++] = i;
    }
  }
  work->tight_count = t;
  block.prepare(tight, t);
  work->factor_count = -1;
  reserveFactor(work, t);
  double* f = work->mjj;
  const int64_t stride = factorStride(work);
  // A block of a few rows (a box's contacts) is filled and factored in place: the factor's bits are
  // the same on any stride, and so few rows share cache sets without harm. A larger one is made at
  // its own stride, then spread to the kept one (a power of two: rows that far apart share cache
  // sets, and the factor ran 15 % slower there), the last row first: no row lands on one not yet
  // moved.
  if (t <= kInPlaceFactorRows) {
    fillBlockRows(work, block, tight, f, stride, 0, t);
    smv_factor_dense_small(f, t, stride);
  } else {
    fillBlockRows(work, block, tight, f, t, 0, t);
    A->factor_dense(f, t);
    for (int32_t a = t - 1; a > 0; --a) {
      std::memmove(f + a * stride, f + static_cast<int64_t>(a) * t, sizeof(double) * static_cast<size_t>(a + 1));
    }
  }
  work->factor_count = t;
  work->factor_updates = 0;
}

// Brings the kept factor to the block's rows: by updates when few rows enter or leave, else anew.
// Leaves `tight` and tight_count those rows in the factor's order.
template <typename Block>
void syncFactor(problem_data* work, LCPMatrix* A, const int32_t* state, const Block& block) {
  const int32_t n = A->size;
  int32_t t = work->factor_count;
  int32_t* tight = work->tight;
  if (t >= 0) {
    // Flops of the updates against those of a new factor (whose blocked loops run about twice as
    // fast per flop).
    int32_t leaving = 0, total = 0;
    double cost = 0.0;
    for (int32_t a = 0; a < t; ++a) {
      if (Block::holds(state[tight[a]])) continue;
      ++leaving;
      cost += 2.0 * (t - a) * (t - a);
    }
    for (int32_t i = 0; i < n; ++i) total += Block::holds(state[i]);
    const int32_t entering = total - (t - leaving);
    cost += static_cast<double>(entering) * total * total;
    const double fresh = static_cast<double>(total) * total * total / 6.0 + static_cast<double>(total) * total;
    const int32_t limit = 4 * total + 64;
    if (cost > fresh || work->factor_updates + leaving + entering > limit) t = -1;
    if (t >= 0 && leaving + entering > 0) {
      double* p = work->qjj;
      double* beta = work->w;
      for (int32_t a = t - 1; a >= 0; --a) {
        if (!Block::holds(state[tight[a]])) removeTightRow(work, a, p, beta);
      }
      t = work->factor_count;
      // The rows entering, in the visiting order, listed behind the factor's.
      int32_t e = t;
      for (int32_t r = 0; r < work->order_count; ++r) {
        const int32_t i = work->P[r];
        if (Block::holds(state[i]) && work->tight_position[i] < 0) tight[e++] = i;
      }
      block.prepare(tight + t, e - t);
      for (int32_t a = t; a < e && t >= 0; ++a) {
        if (!appendFactorRow(work, tight[a], block)) t = -1;
      }
      work->factor_updates += leaving + entering;
    }
  }
  if (t < 0) {
    factorAnew(work, A, state, block);
    return;
  }
  work->tight_count = work->factor_count;
}

// The tight rows' right-hand side: how far each lies from the value its state holds it at.
void tightRightHandSide(double* q, const int32_t* tight, int32_t t, const double* z0, const double* lo,
                        const double* hi, const int32_t* state) {
  for (int32_t a = 0; a < t; ++a) {
    const int32_t k = tight[a];
    if (state[k] & kLcpStateLower) {
      q[a] = -z0[k] + lo[k];
    } else if (state[k] & kLcpStateUpper) {
      q[a] = -z0[k] + hi[k];
    } else {
      q[a] = -z0[k];
    }
  }
}

// A tight row's x: its bound or zero by its state, else what the solve gave.
inline double pinned(int32_t state, double lo, double hi, double solved) {
  if (state & kLcpStateLower) return lo;
  if (state & kLcpStateUpper) return hi;
  if (state & kLcpStateZeroX) return 0.0;
  return solved;
}

// Each tight row set exactly to the value its state holds it at, free of the solve's rounding.
void pinTightRows(double* x, const int32_t* tight, int32_t t, const double* lo, const double* hi,
                  const int32_t* state) {
  for (int32_t a = 0; a < t; ++a) {
    const int32_t k = tight[a];
    x[k] = pinned(state[k], lo[k], hi[k], x[k]);
  }
}

// v = the forward columns at the tight rows, each times its multiplier in q (each from its stored
// row on): what one backward pass turns into their columns of A^-1.
void sumForwardColumns(const bvbCholRRT* band, const int32_t* tight, int32_t t, const double* q, double* v) {
  const int32_t padded = band->padded_size;
  std::fill(v, v + padded, 0.0);
  for (int32_t a = 0; a < t; ++a) {
    const double lambda = q[a];
    const int32_t s = band->storedRow(tight[a]);
    const double* column = band->cachedColumn(tight[a]);
    for (int32_t i = s; i < padded; ++i) v[i] += lambda * column[i];
  }
}

// x = z0 plus the cached columns of A^-1 at the tight rows, each times its multiplier in q. With
// forward columns, their sum and one backward pass.
void addInverseColumns(LCPMatrix* A, const int32_t* tight, int32_t t, const double* q, const double* z0,
                       double* x) {
  const int32_t n = A->size;
  bvbCholRRT* band = asBand(A);
  if (band && band->forward_columns) {
    double* v = band->permuted ? band->order_work : x;
    sumForwardColumns(band, tight, t, q, v);
    band->backSolveStored(v, x);
    for (int32_t i = 0; i < n; ++i) x[i] += z0[i];
    return;
  }
  // Whole columns: after the cache changed kind, some may be missing.
  solveInverseColumns(A, tight, t);
  const bvbCholRRT* store = columnStore(A);
  for (int32_t i = 0; i < n; ++i) x[i] = z0[i];
  for (int32_t a = 0; a < t; ++a) {
    const double lambda = q[a];
    const double* column = inverseColumn(A, store, tight[a]);
    for (int32_t i = 0; i < n; ++i) x[i] += lambda * column[i];
  }
}

// addInverseColumns' answer row by row as backSolveWithProduct solves it: the sum with z0, then
// each tight row pinned as pinTightRows holds it. The band keeps the rows' order.
struct FinishedRows {
  int32_t n;
  const double* z0;
  const double* lo;
  const double* hi;
  const int32_t* state;
  const int32_t* position;  // problem_data::tight_position
};

void finishRows(const void* context, int32_t first, const double* solved, double* answer) {
  const FinishedRows& f = *static_cast<const FinishedRows*>(context);
  for (int32_t r = 0; r < 4; ++r) {
    const int32_t i = first + r;
    double value = solved[r];
    if (i < f.n) {
      value += f.z0[i];
      if (f.position[i] >= 0) value = pinned(f.state[i], f.lo[i], f.hi[i], value);
    }
    answer[r] = value;
  }
}

// Whether addInverseColumns and pinTightRows, then A x into w, may go as one backward pass that
// also takes L^T x (the factor's transposed tiles read once for both): forward columns on a band in
// the record's order, w from A's factor.
bool productWithBackSolve(const problem_data* work, const LCPMatrix* A) {
  const bvbCholRRT* band = asBand(A);
  return band && band->forward_columns && !band->permuted && work->tight_position &&
         !(work->source_ready > 0 && work->source_velocity);
}

// Whether a solve through A's band factor (forward and back, each reading its envelope) costs
// less than summing t columns of A^-1.
bool bandSolveIsCheaper(const LCPMatrix* A, int32_t t) {
  const bvbCholRRT* band = asBand(A);
  if (!band || !(band->flags & kLCPMatrixFactorized)) return false;
  return 2 * band->envelopeSize() < static_cast<int64_t>(A->size) * t;
}

// lcp_solve_tight_set with the kept factor. With `withProduct`, where productWithBackSolve allows,
// also A x into w in the same pass; true when it did.
bool solveTightSetKept(problem_data* work, LCPMatrix* A, double* x, const double* lo, const double* hi,
                       const int32_t* state, bool withProduct = false) {
  const int32_t n = A->size;
  const int32_t t = work->tight_count;
  const int32_t* tight = work->tight;
  const double* z0 = work->z0;
  double* q = work->qjj;
  tightRightHandSide(q, tight, t, z0, lo, hi, state);
  solveKeptFactor(work, q);
  if (withProduct && productWithBackSolve(work, A)) {
    const bvbCholRRT* band = static_cast<const bvbCholRRT*>(A);
    double* v = band->order_work;
    sumForwardColumns(band, tight, t, q, v);
    const FinishedRows rows{n, z0, lo, hi, state, work->tight_position};
    band->backSolveWithProduct(v, x, work->w, finishRows, &rows);
    return true;
  }
  const bvbCholRRT* band = asBand(A);
  if (bandSolveIsCheaper(A, t) && !(band && band->forward_columns)) {
    // x - z0 = A^-1 times the tight rows' multipliers: one solve through the band where that
    // reads less than the t cached columns.
    const int32_t padded = A->getPaddedSize();
    for (int32_t i = 0; i < padded; ++i) x[i] = 0.0;
    int32_t first = n;
    for (int32_t a = 0; a < t; ++a) {
      x[tight[a]] = q[a];
      first = std::min(first, tight[a]);
    }
    if (t > 0) A->solveFromStartingRow(x, first);
    for (int32_t i = 0; i < n; ++i) x[i] += z0[i];
  } else {
    addInverseColumns(A, tight, t, q, z0, x);
  }
  pinTightRows(x, tight, t, lo, hi, state);
  return false;
}

// Adds value times row e's rows of J M^-1 to the velocities v of the bodies they act on.
template <typename Rows>
inline __attribute__((always_inline)) void addRowImpulse(const ZandsConstraints* c, const int32_t* e, double value,
                                                         double* v) {
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t k = e[1] + p;
    Rows::addScaled(v + 6 * c->blockBodyIndex[k], c->blockJacobianInvM[k] + 6 * e[3], value);
  }
}

// sum plus row e's rows of J times the velocities v of the bodies they act on.
template <typename Rows>
inline __attribute__((always_inline)) double addRowVelocity(const ZandsConstraints* c, const int32_t* e,
                                                            const double* v, double sum) {
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t k = e[1] + p;
    sum += Rows::product(c->blockJacobian[k] + 6 * e[3], v + 6 * c->blockBodyIndex[k]);
  }
  return sum;
}

// Each body's M^-1 J^T x from the source's rows, into source_velocity.
template <typename Rows>
inline __attribute__((always_inline)) void velocitiesWith(const problem_data* work, int32_t n, const double* x) {
  const ZandsConstraints* c = work->source;
  double* v = work->source_velocity;
  std::fill(v, v + 6 * static_cast<int64_t>(c->bodyCount), 0.0);
  for (int32_t a = 0; a < n; ++a) {
    if (x[a] != 0.0) addRowImpulse<Rows>(c, work->source_rows + 4 * a, x[a], v);
  }
}

// y = A x from the source's rows: each body's M^-1 J^T x, then J of that, plus the compliance.
template <typename Rows>
inline __attribute__((always_inline)) void productWith(const problem_data* work, int32_t n, int32_t padded,
                                                       const double* x, double* y) {
  const ZandsConstraints* c = work->source;
  const int32_t* rows = work->source_rows;
  velocitiesWith<Rows>(work, n, x);
  for (int32_t a = 0; a < n; ++a) {
    const int32_t* e = rows + 4 * a;
    y[a] = addRowVelocity<Rows>(c, e, work->source_velocity, c->epsilon[e[0]] * x[a]);
  }
  // The pad rows are the identity.
  for (int32_t a = n; a < padded; ++a) y[a] = x[a];
}

__attribute__((target("avx"))) void sourceProductAVX(const problem_data* work, int32_t n, int32_t padded,
                                                     const double* x, double* y) {
  productWith<AVXRows>(work, n, padded, x, y);
}

void sourceProduct(const problem_data* work, int32_t n, int32_t padded, const double* x, double* y) {
  if (ZandsUsesAVX()) {
    sourceProductAVX(work, n, padded, x, y);
  } else {
    productWith<ScalarRows>(work, n, padded, x, y);
  }
}

// The work record's row of the source's record row r, or -1 where r has none among its n rows.
inline int32_t workRowOf(const problem_data* work, const ZandsConstraints* c, int32_t r, int32_t n) {
  if (r < 0 || r >= c->rowCount) return -1;
  const int32_t a = work->source_map ? work->source_map[r] : r;
  return a >= 0 && a < n ? a : -1;
}

// Fills problem_data::source_rows for the work record's source; false when a row of A has no
// Jacobian rows in it (A^-1 is then the only way). Checked on first use, with `scratch` (A's
// padded size) free to overwrite, as are w and qjj.
bool sourceReady(problem_data* work, const LCPMatrix* A, double* scratch) {
  const int32_t n = A->size;
  if (work->source_ready != 0) return work->source_ready > 0;
  work->source_ready = -1;
  const ZandsConstraints* c = work->source;
  if (!c || !work->source_rows || !work->tight_position) return false;
  int32_t* rows = work->source_rows;
  for (int32_t a = 0; a < n; ++a) rows[4 * a] = -1;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t first = c->constraintFirstBlock[k], count = c->constraintBlockCount[k];
    if (count <= 0 || first < 0) continue;
    const int32_t r0 = c->blockFirstRow[first];
    for (int32_t s = 0; s < c->blockRowCount[first]; ++s) {
      const int32_t r = r0 + s;
      const int32_t a = workRowOf(work, c, r, n);
      if (a < 0) continue;
      int32_t* e = rows + 4 * a;
      e[0] = r, e[1] = first, e[2] = count, e[3] = s;
    }
  }
  for (int32_t a = 0; a < n; ++a) {
    const int32_t* e = rows + 4 * a;
    if (e[0] < 0) return false;
    for (int32_t p = 0; p < e[2]; ++p) {
      const int32_t body = c->blockBodyIndex[e[1] + p];
      if (body < 0 || body >= c->bodyCount) return false;
    }
  }
  work->source_ready = 1;
  if (!work->source_velocity) return true;
  // A caller may have changed A after making it from the rows: one product with uneven values
  // both ways tells.
  const int32_t padded = A->getPaddedSize();
  double* probe = work->w;
  double* fromA = work->qjj;
  double* fromRows = scratch;
  for (int32_t i = 0; i < padded; ++i) probe[i] = i < n ? 1.0 + 0.5 * std::sin(1.0 + i) : 0.0;
  A->multiply(probe, fromA);
  sourceProduct(work, n, padded, probe, fromRows);
  double scale = 0.0, miss = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    scale = std::max(scale, std::fabs(fromA[i]));
    miss = std::max(miss, std::fabs(fromA[i] - fromRows[i]));
  }
  if (miss <= 1e-9 * scale) return true;
  work->source_ready = -1;
  return false;
}

// y = A x: with the source's rows where they give it, else through A's factor.
void product(const problem_data* work, const LCPMatrix* A, const double* x, double* y) {
  if (work->source_ready > 0 && work->source_velocity) {
    sourceProduct(work, A->size, A->getPaddedSize(), x, y);
  } else {
    A->multiply(x, y);
  }
}

// The flops of bringing the kept factor to the rows `holds` picks (kept: the factor is of that
// kind), by updates or anew as syncFactor will choose.
template <typename Holds>
double syncCost(const problem_data* work, int32_t n, const int32_t* state, bool kept, const Holds& holds) {
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += holds(state[i]);
  const double fresh = static_cast<double>(total) * total * total / 6.0 + static_cast<double>(total) * total;
  const int32_t t = work->factor_count;
  if (!kept || t < 0) return fresh;
  int32_t leaving = 0;
  double cost = 0.0;
  for (int32_t a = 0; a < t; ++a) {
    if (holds(state[work->tight[a]])) continue;
    ++leaving;
    cost += 2.0 * (t - a) * (t - a);
  }
  const int32_t entering = total - (t - leaving);
  cost += static_cast<double>(entering) * total * total;
  if (work->factor_updates + leaving + entering > 4 * total + 64) return fresh;
  return std::min(cost, fresh);
}

// Projected Gauss-Seidel sweeps before descent, at most, and the sweeps in a row in which no row
// reaches or leaves a bound after which they stop.
constexpr int32_t kSweepsMax = 1000;
constexpr int32_t kQuietSweeps = 10;

// Projected Gauss-Seidel sweeps from x (in its box) through the source's rows: each row's update
// minimises f over that row's box, so f never grows, and a sweep costs a few flops a row. From a
// start far from the answer they bring the rows near the bounds they end at, which descent would
// reach one pass at a time. They stop once the rows at their bounds stay the same for a few
// sweeps: the exact passes do the rest better.
template <typename Rows>
inline __attribute__((always_inline)) void sweepsWith(problem_data* work, int32_t n, double* x, const double* b,
                                                      const double* lo, const double* hi, const int32_t* state,
                                                      int32_t sweeps) {
  const ZandsConstraints* c = work->source;
  const int32_t* rows = work->source_rows;
  double* v = work->source_velocity;
  double* diagonal = work->qjj;
  const SourceBlock entry{c, rows};
  for (int32_t a = 0; a < n; ++a) diagonal[a] = entry(a, a);
  velocitiesWith<Rows>(work, n, x);
  int32_t quiet = 0;
  for (int32_t sweep = 0; sweep < sweeps && quiet < kQuietSweeps; ++sweep) {
    int32_t switched = 0;
    for (int32_t r = 0; r < work->order_count; ++r) {
      const int32_t a = work->P[r];
      if ((state[a] & kLcpStateForcedW) || !(diagonal[a] > 0.0)) continue;
      const int32_t* e = rows + 4 * a;
      const double w = addRowVelocity<Rows>(c, e, v, c->epsilon[e[0]] * x[a] - b[a]);
      const double next = std::min(std::max(x[a] - w / diagonal[a], lo[a]), hi[a]);
      const double change = next - x[a];
      if (change == 0.0) continue;
      switched += (x[a] == lo[a] || x[a] == hi[a]) != (next == lo[a] || next == hi[a]);
      x[a] = next;
      addRowImpulse<Rows>(c, e, change, v);
    }
    quiet = switched == 0 ? quiet + 1 : 0;
  }
}

__attribute__((target("avx"))) void sourceSweepsAVX(problem_data* work, int32_t n, double* x, const double* b,
                                                    const double* lo, const double* hi, const int32_t* state,
                                                    int32_t sweeps) {
  sweepsWith<AVXRows>(work, n, x, b, lo, hi, state, sweeps);
}

void sourceSweeps(problem_data* work, int32_t n, double* x, const double* b, const double* lo, const double* hi,
                  const int32_t* state, int32_t sweeps) {
  if (sweeps <= 0) return;
  if (ZandsUsesAVX()) {
    sourceSweepsAVX(work, n, x, b, lo, hi, state, sweeps);
  } else {
    sweepsWith<ScalarRows>(work, n, x, b, lo, hi, state, sweeps);
  }
}

// Rows a kept band's border holds at least and at most.
constexpr int32_t kBorderLeast = 48;
constexpr int32_t kBorderMost = 192;

// How a pass solves for its x: through A^-1 at the tight rows, through A at the free rows by the
// kept dense factor, by the kept band and its border, or by a band made anew.
enum class PassKind { kInverse, kFreeKept, kFreeBand, kFreeBandNew };

// Free rows from which a pass may factor their block of A as a band: below, the kept dense factor's
// updates cost about as little (a wall of boxes knocked over ran no faster with the band from 128
// rows), and the band's arrays would take room from a small partition's pool.
constexpr int32_t kFreeBandMinRows = 384;

// Flops of a band of A at `free` rows made anew and solved once, in the units of the dense
// factor's t^3/6 (as measured: the band's tiles run at about two thirds of the dense blocked
// speed, and the fill and its row order read every Jacobian block of the record, a few thousand
// flops' worth a record row). The width is the last band's, or at first A's own shrunk with the
// rows.
double freshBandCost(const problem_data* work, const LCPMatrix* A, int32_t free, int64_t envelope) {
  const int32_t n = std::max(A->size, 1);
  double width = work->free_band_width;
  if (!(width > 0.0)) width = static_cast<double>(envelope) / n * free / n + 4.0;
  width = std::min(width, static_cast<double>(free));
  return 0.75 * free * width * width + 4.0 * free * width + 1500.0 * std::max(work->source->rowCount, n);
}

// Whether row a belongs in the kept band's border for these states.
inline bool inBorder(const FreeRowsBand* f, int32_t a, const int32_t* state) {
  return (f->index[a] >= 0) != (state[a] == kLcpStateFree);
}

// Flops of a pass through the kept band with its border brought to `state`; DBL_MAX when the
// border would outgrow its room.
double borderedCost(const problem_data* work, const int32_t* state, int32_t n) {
  const FreeRowsBand* f = work->free_band_kept;
  if (!f) return DBL_MAX;
  int32_t kept = 0, added = 0;
  for (int32_t i = 0; i < f->k; ++i) kept += inBorder(f, f->border[i], state);
  for (int32_t a = 0; a < n; ++a) added += f->place[a] < 0 && inBorder(f, a, state);
  const int32_t k = kept + added;
  if (k > f->capacity) return DBL_MAX;
  return added * (f->solveFlops + 2000.0 + 2.0 * k * f->mp) + f->solveFlops + 2.0 * k * f->mp +
         static_cast<double>(k) * k * k / 6.0 + 100.0 * n;
}

// How the pass solves: on the free rows of A where that costs less than the tight rows' block of
// A^-1, which has the columns of A^-1 it lacks to solve and its kept factor to bring along; on the
// free rows by the kept dense factor or by a band (the kept one bordered, or anew), whichever
// costs fewer flops. x is the pass's, free to overwrite.
PassKind freeRowsPass(problem_data* work, const LCPMatrix* A, const int32_t* state, double* x) {
  const int32_t n = A->size;
  if (!work->source || work->source_ready < 0) return PassKind::kInverse;
  const bvbCholRRT* band = asBand(A);
  const int64_t envelope = band ? band->envelopeSize() : static_cast<int64_t>(n) * n / 2;
  int32_t free = 0, columns = 0;
  for (int32_t i = 0; i < n; ++i) {
    free += state[i] == kLcpStateFree;
    columns += state[i] != kLcpStateFree && A->column_solved[i] == 0;
  }
  const int32_t tight = n - free;
  const auto isFree = [](int32_t s) { return s == kLcpStateFree; };
  const auto isTight = [](int32_t s) { return s != kLcpStateFree; };
  const double viaInverse = syncCost(work, n, state, !work->factor_free, isTight) + 4.0 * columns * envelope +
                            static_cast<double>(tight) * tight + static_cast<double>(n) * tight;
  const double viaKept = syncCost(work, n, state, work->factor_free != 0, isFree) + 8.0 * free * free + 100.0 * n;
  const bool bandAllowed = work->handler && (work->free_band > 0 || (work->free_band == 0 && free >= kFreeBandMinRows));
  const double bordered = bandAllowed ? borderedCost(work, state, n) : DBL_MAX;
  const double fresh = bandAllowed ? freshBandCost(work, A, free, envelope) : DBL_MAX;
  const double viaBand = std::min(bordered, fresh);
  const bool useBand = bandAllowed && (work->free_band > 0 || viaBand < viaKept);
  // A band made anew lasts the solve, while the columns of A^-1 stay for the solves after it (the
  // friction passes on the same matrix), and they come a dozen at a time, faster per flop than
  // counted: against them a new band must win by more (measured on a resting pyramid of boxes,
  // about five times).
  const double viaRows = useBand ? (bordered <= fresh ? bordered : 5.0 * fresh) : viaKept;
  if (!(viaRows < viaInverse) && work->free_band <= 0) return PassKind::kInverse;
  if (!sourceReady(work, A, x)) return PassKind::kInverse;
  if (!useBand) return PassKind::kFreeKept;
  return bordered <= fresh ? PassKind::kFreeBand : PassKind::kFreeBandNew;
}

// Lets the kept band go (its arrays back to the handler; a pool popped to where it was).
void releaseFreeBand(problem_data* work) {
  FreeRowsBand* f = work->free_band_kept;
  if (!f) return;
  ZanMemoryHandler* h = work->handler;
  f->band.destroy();
  void* arrays[] = {f->index, f->rows, f->place, f->map, f->border, f->V, f->W, f->S, f->L, f->y, f->scratch};
  for (void* a : arrays) {
    if (a) h->destroy_aligned(a);
  }
  f->~FreeRowsBand();
  h->destroy_aligned(f);
  work->free_band_kept = nullptr;
  if (ZanMemoryPool* pool = dynamic_cast<ZanMemoryPool*>(h)) pool->pop();
}

// The kept band's arrays for A's rows, made on first use in a solve (the pool pushed) and reused
// by every band made after it until the solve lets it go.
FreeRowsBand* freeBandArrays(problem_data* work, const LCPMatrix* A) {
  if (work->free_band_kept) return work->free_band_kept;
  const ZandsConstraints* c = work->source;
  ZanMemoryHandler* h = work->handler;
  if (!h || !c) return nullptr;
  const int32_t n = A->size;
  ZanMemoryPool* pool = dynamic_cast<ZanMemoryPool*>(h);
  if (pool) pool->push();
  void* memory = h->create_aligned(sizeof(FreeRowsBand), 32, "free band");
  if (!memory) {
    if (pool) pool->pop();
    return nullptr;
  }
  FreeRowsBand* f = new (memory) FreeRowsBand();
  work->free_band_kept = f;
  const auto ints = [h](int64_t count, const char* name) {
    return static_cast<int32_t*>(h->create_aligned(sizeof(int32_t) * static_cast<uint64_t>(count + 4), 32, name));
  };
  const auto doubles = [h](int64_t count, const char* name) {
    return static_cast<double*>(h->create_aligned(sizeof(double) * static_cast<uint64_t>(count + 4), 32, name));
  };
  const int64_t padded = A->getPaddedSize();
  // Room for as many border rows as pay for themselves: each costs about two passes over the
  // band's rows a pass, a band made anew about its width squared a row.
  const int64_t K = std::min<int64_t>(kBorderMost, std::max<int64_t>(kBorderLeast, n / 24));
  f->capacity = static_cast<int32_t>(K);
  f->index = ints(n, "free band index");
  f->place = ints(n, "free band place");
  f->rows = ints(n, "free band rows");
  f->map = ints(std::max(c->rowCount, 0), "free band map");
  f->border = ints(K, "free band border");
  f->V = doubles(padded, "free band V");
  f->W = doubles(K * padded, "free band W");
  f->S = doubles(K * K, "free band S");
  f->L = doubles(K * K, "free band L");
  f->y = doubles(K, "free band y");
  f->scratch = doubles(2 * padded, "free band scratch");
  f->band.memory_handler = h;
  f->band.cache_inverse = 0;
  f->band.allocate(n);
  if (!(f->index && f->place && f->rows && f->map && f->border && f->V && f->W && f->S && f->L && f->y &&
        f->scratch && (f->band.flags & kLCPMatrixAllocated))) {
    releaseFreeBand(work);
    return nullptr;
  }
  for (int32_t a = 0; a < n; ++a) f->place[a] = -1;
  std::fill(f->scratch, f->scratch + 2 * padded, 0.0);
  f->back = f->scratch + padded;
  return f;
}

// A band of A at the free rows made anew, its border empty; null when its arrays could not be had
// or the record's rows do not keep their order in A.
FreeRowsBand* makeFreeBand(problem_data* work, const LCPMatrix* A, const int32_t* state) {
  const int32_t n = A->size;
  int32_t m = 0;
  for (int32_t a = 0; a < n; ++a) m += state[a] == kLcpStateFree;
  if (m == 0) return nullptr;
  FreeRowsBand* f = freeBandArrays(work, A);
  if (!f) return nullptr;
  const ZandsConstraints* c = work->source;
  for (int32_t i = 0; i < f->k; ++i) f->place[f->border[i]] = -1;
  f->k = 0;
  f->factored = 0;
  // Record row -> band row, the band's rows in the record's order (a fill from the record keeps
  // each constraint's rows one run).
  int32_t* map = f->map;
  for (int32_t a = 0; a < n; ++a) f->index[a] = -1;
  int32_t count = 0;
  bool ok = true;
  for (int32_t r = 0, last = -1; ok && r < c->rowCount; ++r) {
    const int32_t a = workRowOf(work, c, r, n);
    map[r] = -1;
    if (a < 0) continue;
    ok = a > last;
    last = a;
    if (state[a] != kLcpStateFree) continue;
    map[r] = count;
    f->index[a] = count;
    f->rows[count++] = a;
  }
  if (ok && count == m) {
    f->band.resize(m);
    f->band.calcJinvMJT_withVariableFilter(c, map);
    f->band.factorize();
  }
  if (!ok || count != m || !(f->band.flags & kLCPMatrixFactorized)) {
    releaseFreeBand(work);
    return nullptr;
  }
  f->m = m;
  f->mp = f->band.getPaddedSize();
  const int64_t envelope = f->band.envelopeSize();
  // Forward and back through the envelope, the vector gathered into the band's row order and back.
  f->solveFlops = 4.0 * envelope + 4.0 * f->mp;
  work->free_band_width = static_cast<double>(envelope) / f->mp;
  work->free_band_count += 1;
  return f;
}

// Row `i` of the border leaves it: the columns after it move up.
void dropBorderRow(FreeRowsBand* f, int32_t i) {
  const int64_t K = f->capacity;
  const int64_t mp = f->mp;
  f->place[f->border[i]] = -1;
  f->factored = std::min(f->factored, i);
  for (int32_t j = i + 1; j < f->k; ++j) {
    f->border[j - 1] = f->border[j];
    f->place[f->border[j - 1]] = j - 1;
    std::memcpy(f->W + (j - 1) * mp, f->W + j * mp, sizeof(double) * static_cast<size_t>(mp));
  }
  for (int32_t r = 0; r < f->k; ++r) {
    double* row = f->S + r * K;
    for (int32_t j = i + 1; j < f->k; ++j) row[j - 1] = row[j];
  }
  for (int32_t r = i + 1; r < f->k; ++r) {
    std::memcpy(f->S + (r - 1) * K, f->S + r * K, sizeof(double) * static_cast<size_t>(K));
  }
  f->k -= 1;
}

// Calls visit(i, term) for each term of column a of A = J M^-1 J^T + compliance from the source's
// rows: the compliance at row a, and a product of Jacobian rows at each row i sharing a body with
// row a (once for each body shared).
template <typename Visit>
void sourceColumnTerms(const problem_data* work, int32_t n, int32_t a, const Visit& visit) {
  const ZandsConstraints* c = work->source;
  const int32_t* e = work->source_rows + 4 * a;
  visit(a, c->epsilon[e[0]]);
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t block = e[1] + p;
    const double* g = c->blockJacobianInvM[block] + 6 * e[3];
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[block]]; j != -1; j = c->blockNext[j]) {
      const int32_t r0 = c->blockFirstRow[j];
      for (int32_t s = 0; s < c->blockRowCount[j]; ++s) {
        const int32_t i = workRowOf(work, c, r0 + s, n);
        if (i < 0) continue;
        const double* h = c->blockJacobian[j] + 6 * s;
        visit(i, rowProduct(g, h));
      }
    }
  }
}

// Row a joins the border: its column of V, B^-1 of it, and its row of S.
void addBorderRow(problem_data* work, FreeRowsBand* f, const LCPMatrix* A, int32_t a) {
  const int64_t K = f->capacity;
  const int64_t mp = f->mp;
  const int32_t k = f->k;
  double* v = f->V;
  double* w = f->W + k * mp;
  std::fill(v, v + mp, 0.0);
  double* column = nullptr;  // A's column a, for an entered row
  const int32_t n = A->size;
  if (f->index[a] >= 0) {
    v[f->index[a]] = 1.0;
  } else {
    column = f->scratch;
    sourceColumnTerms(work, n, a, [column](int32_t i, double term) { column[i] += term; });
    sourceColumnTerms(work, n, a, [column, f, v](int32_t i, double) {
      if (f->index[i] >= 0) v[f->index[i]] = column[i];
    });
  }
  std::fill(w, w + mp, 0.0);
  for (int32_t p = 0; p < f->m; ++p) w[f->band.storedRow(p)] = v[p];
  f->band.forwardStored(w);
  f->border[k] = a;
  f->place[a] = k;
  f->k = k + 1;
  f->factored = std::min(f->factored, k);
  for (int32_t j = 0; j <= k; ++j) {
    const int32_t e = f->border[j];
    double entry = dot(w, f->W + j * mp, f->mp);
    if (column && f->index[e] < 0) entry -= column[e];
    f->S[k * K + j] = entry;
    f->S[j * K + k] = entry;
  }
  // The scratch column back to zero.
  if (column) sourceColumnTerms(work, n, a, [column](int32_t i, double) { column[i] = 0.0; });
}

// Brings the kept band's border to the free rows of `state`. False when it would outgrow its room.
bool syncBorder(problem_data* work, FreeRowsBand* f, const LCPMatrix* A, const int32_t* state) {
  for (int32_t i = f->k - 1; i >= 0; --i) {
    if (!inBorder(f, f->border[i], state)) dropBorderRow(f, i);
  }
  for (int32_t a = 0; a < A->size; ++a) {
    if (f->place[a] >= 0 || !inBorder(f, a, state)) continue;
    if (f->k == f->capacity) return false;
    addBorderRow(work, f, A, a);
  }
  return true;
}

// x at the free rows from r = b - A x_T through the kept band and its border; false when the
// border's system has a pivot too small to trust.
bool solveBordered(problem_data* work, FreeRowsBand* f, const int32_t* state, const double* r, double* x) {
  const int64_t K = f->capacity;
  const int32_t k = f->k;
  const int64_t mp = f->mp;
  // r_0's forward half in the band's stored rows; A's padded size, no less than the band's.
  double* u = work->qjj;
  std::fill(u, u + mp, 0.0);
  for (int32_t p = 0; p < f->m; ++p) {
    const int32_t a = f->rows[p];
    if (state[a] == kLcpStateFree) u[f->band.storedRow(p)] = r[a];
  }
  f->band.forwardStored(u);
  if (k > 0) {
    double* y = f->y;
    double* L = f->L;
    for (int32_t i = 0; i < k; ++i) {
      const int32_t e = f->border[i];
      y[i] = dot(f->W + i * mp, u, f->mp) - (f->index[e] < 0 ? r[e] : 0.0);
    }
    // LDL^T of S, D on the diagonal of L, a row at a time: row i of L depends on S's leading
    // i + 1 rows alone, so the rows before the first that changed since the last pass stay. The
    // border mostly grows at its end, and its factor then costs O(k^2) a new row, not k^3 / 6 a
    // pass.
    for (int32_t i = f->factored; i < k; ++i) {
      double* Li = L + i * K;
      for (int32_t j = 0; j <= i; ++j) {
        const double* Lj = L + j * K;
        double sum = f->S[i * K + j];
        for (int32_t l = 0; l < j; ++l) sum -= Li[l] * Lj[l] * L[l * K + l];
        Li[j] = j < i ? sum / Lj[j] : sum;
      }
      f->factored = i;
      if (!(std::fabs(Li[i]) > 1e-12 * std::fabs(f->S[i * K + i])) || !std::isfinite(Li[i])) return false;
    }
    f->factored = k;
    for (int32_t i = 0; i < k; ++i) {
      for (int32_t l = 0; l < i; ++l) y[i] -= L[i * K + l] * y[l];
    }
    for (int32_t i = 0; i < k; ++i) y[i] /= L[i * K + i];
    for (int32_t i = k - 1; i >= 0; --i) {
      for (int32_t l = i + 1; l < k; ++l) y[i] -= L[l * K + i] * y[l];
    }
    for (int32_t i = 0; i < k; ++i) {
      const double* w = f->W + i * mp;
      const double yi = y[i];
      for (int32_t p = 0; p < mp; ++p) u[p] -= yi * w[p];
      const int32_t e = f->border[i];
      if (f->index[e] < 0) x[e] = yi;
    }
  }
  // The backward half, into band rows.
  double* back = f->back;
  f->band.backSolveStored(u, back);
  for (int32_t p = 0; p < f->m; ++p) {
    const int32_t a = f->rows[p];
    if (state[a] == kLcpStateFree) x[a] = back[p];
  }
  return true;
}

// x at the free rows through a band (r = b - A x_T): the kept one, its border brought along, or
// one made anew when `fresh`, the border outgrows its room or its system is not to be trusted.
bool solveFreeBand(problem_data* work, const LCPMatrix* A, double* x, const double* r, const int32_t* state,
                   bool fresh) {
  FreeRowsBand* f = fresh ? nullptr : work->free_band_kept;
  if (f && syncBorder(work, f, A, state) && solveBordered(work, f, state, r, x)) return true;
  f = makeFreeBand(work, A, state);
  return f && solveBordered(work, f, state, r, x);
}

// A pass on A's block at the free rows: the tight rows at their values, the free rows solving
// A_FF x_F = b_F - A_FT x_T, by the kept dense factor or by a band. False (the source disowned for
// the rest of the solve) when the free rows' w misses zero by more than rounding: A is not the
// source's (a caller changed it).
bool solvePassFree(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi,
                   const int32_t* state, double tolerance, PassKind kind) {
  const int32_t n = A->size;
  const int32_t padded = A->getPaddedSize();
  double* y = work->w;
  // x at the tight rows' values and 0 at the free rows; y = A x.
  const auto tightValues = [&] {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t s = state[i];
      x[i] = s == kLcpStateFree ? 0.0 : (s & kLcpStateLower) ? lo[i] : (s & kLcpStateUpper) ? hi[i] : 0.0;
    }
    for (int32_t i = n; i < padded; ++i) x[i] = 0.0;
    product(work, A, x, y);
  };
  const auto missed = [&] {
    product(work, A, x, y);
    double worst = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] == kLcpStateFree) worst = std::max(worst, std::fabs(y[i] - b[i]));
    }
    return !(worst <= 1e-2 * tolerance);
  };
  if (kind == PassKind::kFreeBand || kind == PassKind::kFreeBandNew) {
    int32_t free = 0;
    for (int32_t i = 0; i < n; ++i) free += state[i] == kLcpStateFree;
    // A bordered answer that misses is tried once more on a band made anew.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = kind == PassKind::kFreeBandNew || attempt > 0;
      tightValues();
      if (free == 0) return true;
      for (int32_t i = 0; i < n; ++i) y[i] = b[i] - y[i];
      if (!solveFreeBand(work, A, x, y, state, fresh)) break;
      if (!missed()) return true;
      if (fresh) break;
    }
    releaseFreeBand(work);
  }
  if (!work->factor_free) work->factor_count = -1;
  work->factor_free = 1;
  // Its updates take qjj and w for scratch.
  syncFactor(work, A, state, SourceBlock{work->source, work->source_rows});
  tightValues();
  const int32_t t = work->tight_count;
  const int32_t* rows = work->tight;
  double* q = work->qjj;
  for (int32_t a = 0; a < t; ++a) q[a] = b[rows[a]] - y[rows[a]];
  solveKeptFactor(work, q);
  for (int32_t a = 0; a < t; ++a) x[rows[a]] = q[a];
  if (!missed()) return true;
  work->source_ready = -1;
  work->factor_free = 0;
  work->factor_count = -1;
  return false;
}

// One pass's x for the current states: with the kept factor when the work record has room for one,
// on the free rows' block of A where that is smaller and A's entries are known. True when the pass
// left A x in work->w (the free rows' pass checks its answer with it), for the caller to reuse;
// `withProduct` asks for it where the pass can take it on its way.
bool solvePass(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi,
               const int32_t* state, double tolerance, bool withProduct = false) {
  if (work->tight_position) {
    const PassKind kind = freeRowsPass(work, A, state, x);
    if (kind != PassKind::kInverse && solvePassFree(work, A, x, b, lo, hi, state, tolerance, kind)) return true;
    if (work->factor_free) {
      work->factor_free = 0;
      work->factor_count = -1;
    }
    syncFactor(work, A, state, InverseBlock{A});
    return solveTightSetKept(work, A, x, lo, hi, state, withProduct);
  }
  int32_t t = 0;
  for (int32_t r = 0; r < work->order_count; ++r) {
    const int32_t i = work->P[r];
    if (state[i] != kLcpStateFree) work->tight[t++] = i;
  }
  work->tight_count = t;
  lcp_gather_inverse_block(work, A);
  lcp_solve_tight_set(work, A, x, lo, hi, state);
  return false;
}


// f(y) = y'Ay/2 - b'y, with Ay written to `product` (y and product hold the padded size).
double objectiveAt(const problem_data* work, LCPMatrix* A, const double* y, const double* b, double* Ay) {
  product(work, A, y, Ay);
  double f = 0.0;
  for (int32_t i = 0; i < A->size; ++i) f += y[i] * (0.5 * Ay[i] - b[i]);
  return f;
}

// Passes of projected steps tried before the step to the first bound.
constexpr int32_t kProjectedTries = 4;

// Steps to the first bound below this are short: the minimum over the free rows lies a thousand
// steps out and more, often along a nearly dependent direction (the rows of a face's contact
// points, kept regular by the compliance alone), where the shares tried clamp far more rows than
// the step binds. On a wall of boxes hit by a ball such tries ended lower in under 1 % of passes
// (against 14 % above it), each share a product with A for nothing; on a toppling row they pay.
// So a solve stops trying them after kProjectedShortMisses in a row end no lower.
constexpr double kProjectedLeastStep = 1e-3;
constexpr int32_t kProjectedShortMisses = 2;

// The descent's step when a free row's box stops it short of the minimum over the free rows: the
// step to that minimum projected on the boxes, halved up to a few times, taken when f ends lower
// than at the first bound; the free rows it leaves at a bound join the bounded rows. Where a row
// stops the step and many more would follow one pass each, this takes them at once. False (x
// unchanged) when no projected step does better.
bool projectedStep(LCPMatrix* A, double* x, const double* target, const double* b, const double* lo,
                   const double* hi, int32_t* state, double step, problem_data* work) {
  const int32_t n = A->size;
  const int32_t padded = A->getPaddedSize();
  double* y = work->qjj;
  double* product = work->w;
  for (int32_t i = n; i < padded; ++i) y[i] = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] != kLcpStateFree) {
      y[i] = x[i];
    } else if (stepToBound(x[i], target[i], lo[i], hi[i]) <= step) {
      y[i] = target[i] < lo[i] ? lo[i] : hi[i];
    } else {
      y[i] = x[i] + step * (target[i] - x[i]);
    }
  }
  const double firstBound = objectiveAt(work, A, y, b, product);
  double share = 1.0;
  for (int32_t k = 0; k < kProjectedTries && share > step; ++k, share *= 0.5) {
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] != kLcpStateFree) continue;
      y[i] = std::min(std::max(x[i] + share * (target[i] - x[i]), lo[i]), hi[i]);
    }
    if (!(objectiveAt(work, A, y, b, product) < firstBound)) continue;
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] != kLcpStateFree) continue;
      x[i] = y[i];
      if (y[i] == lo[i] && lo[i] != kZandsNoLowerBound) {
        state[i] = kLcpStateLower;
      } else if (y[i] == hi[i] && hi[i] != kZandsNoUpperBound) {
        state[i] = kLcpStateUpper;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

void lcp_unconstrained_solution(problem_data* work, LCPMatrix* A, const double* b) {
  const int32_t n = A->size;
  const int32_t N = (n + 3) & ~3;
  for (int32_t i = 0; i < n; ++i) work->z0[i] = b[i];
  for (int32_t i = n; i < N; ++i) work->z0[i] = 0.0;
  A->solve(work->z0);
}

void lcp_gather_inverse_block(problem_data* work, LCPMatrix* A) {
  const int32_t t = work->tight_count;
  const int32_t* tight = work->tight;
  solveInverseColumns(A, tight, t);
  reserveFactor(work, t);
  const InverseBlock block{A};
  for (int32_t a = 0; a < t; ++a) {
    double* row = work->mjj + static_cast<int64_t>(a) * t;
    for (int32_t u = 0; u < t; ++u) row[u] = block(tight[a], tight[u]);
  }
}

bool lcp_fill_source_block(problem_data* work, const LCPMatrix* A, const int32_t* rows, int32_t count, double* f,
                           int64_t stride, bool byRows) {
  std::vector<double> scratch(static_cast<size_t>(A->getPaddedSize()));
  if (!sourceReady(work, A, scratch.data())) return false;
  const SourceBlock block{work->source, work->source_rows};
  if (byRows) return fillSourceRows(work, block, rows, f, stride, 0, count);
  fillEntries(block, rows, f, stride, 0, count);
  return true;
}

void lcp_solve_tight_set(problem_data* work, LCPMatrix* A, double* x, const double* lo, const double* hi,
                         const int32_t* state) {
  const int32_t t = work->tight_count;
  const int32_t* tight = work->tight;
  const double* z0 = work->z0;
  double* q = work->qjj;
  tightRightHandSide(q, tight, t, z0, lo, hi, state);
  A->factor_dense(work->mjj, t);
  A->solve_dense(work->mjj, q, t);
  addInverseColumns(A, tight, t, q, z0, x);
  pinTightRows(x, tight, t, lo, hi, state);
}

int32_t lcp_update_index_set(int32_t* state, const int32_t* order, int32_t n, const double* x, const double* lo,
                             const double* hi, const double* w, double tolerance, bool single, int32_t* counters) {
  int32_t changes = 0;
  for (int32_t r = 0; r < n; ++r) {
    if (single && changes > 0) break;
    const int32_t i = order[r];
    const int32_t s = state[i];
    if (s & kLcpStateForcedW) continue;
    // A bounded row stays while w keeps its sign within the tolerance and is freed otherwise; a
    // free row that leaves its box by more than the tolerance is clamped to the bound it passed.
    const int32_t next = 2 * (w[i] > -tolerance && s == kLcpStateLower) + 4 * (x[i] > hi[i] + tolerance) +
                         4 * (w[i] < tolerance && s == kLcpStateUpper) + 2 * (x[i] < lo[i] - tolerance);
    if (next != s) {
      state[i] = next;
      ++changes;
      if (counters) counters[i] += 1;
    }
  }
  return changes;
}

int32_t cycle_detect_lcp_solver(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                                const double* hi, int32_t* state, const ZandsLCPSolverParameters* params,
                                ZanMemoryPool* pool, problem_data* work) {
  const int32_t n = A->size;
  if (!(A->flags & kLCPMatrixAllocated) || work->size < n) {
    for (int32_t i = 0; i < n; ++i) x[i] = 0.0;
    recordStatistics(record, 0, kLcpIterationLimit);
    return kLcpIterationLimit;
  }
  const int32_t padded = A->getPaddedSize();
  const int32_t maxIterations = std::max(params->stdSolverMaxIteration, 0);
  const int32_t blockLimit = static_cast<int32_t>(params->stdSolverMaxBlockPivotingIterations);
  const double tolerance = params->stdSolverTolerance;
  const bool detectCycles = params->cycleDetection != 0;
  int32_t* pivotCounts = record ? record->indexSetPivotCount : nullptr;
  ZandsSolverStatistics* stats = record ? record->statistics : nullptr;

  work->best_error = DBL_MAX;
  if (pool) pool->push();
  int32_t code = -1;
  int32_t it = 0;
  bool stalled = work->descend_at_once && work->stall_start;
  {
    // Room for every pass's key and the start's, with one to spare.
    const uint64_t tableCapacity = static_cast<uint64_t>(maxIterations) + 2;
    lcp_simple_hash_table blockTable(tableCapacity, pool);
    lcp_simple_hash_table singleTable(tableCapacity, pool);

    // A stale non-finite pad value must not reach real rows through 0 x NaN in the product.
    for (int32_t i = n; i < padded; ++i) x[i] = 0.0;
    if (!work->z0_current) {
      // A new A or b: a kept factor may be of another matrix.
      work->factor_count = -1;
      lcp_unconstrained_solution(work, A, b);
    }
    for (int32_t i = 0; i < n; ++i) {
      if (std::fabs(lo[i]) < tolerance && std::fabs(hi[i]) < tolerance) state[i] = kLcpStateFixedZero;
    }

    bool single = blockLimit <= 0;
    lcp_simple_hash_table* current = single ? &singleTable : &blockTable;
    // The start's key goes in when the first pass changes the states, taken from the copy that pass
    // keeps as its best (the states it ran with): a warm start that is the answer already, the
    // common case of a small partition at a steady pace, hashes nothing.
    bool startKeyed = false;
    bool counting = false;
    int32_t countedPasses = 0;
    bool stop = false;
    int32_t sinceBest = 0;
    const int32_t* order = work->P;
    double* w = work->w;

    while (!stalled && it < maxIterations && !stop) {
      if (!solvePass(work, A, x, b, lo, hi, state, tolerance, true)) product(work, A, x, w);
      for (int32_t i = 0; i < n; ++i) {
        w[i] -= b[i];
        if (state[i] & kLcpStateForcedW) w[i] = 0.0;
      }
      const double error = ZandsBoxResidual(n, x, lo, hi, w);
      if (stats) stats->residual = error;
      if (error < work->best_error) {
        work->best_error = error;
        std::copy(x, x + n, work->zbest);
        std::copy(state, state + n, work->idxbest);
        sinceBest = 0;
      } else {
        ++sinceBest;
      }
      const int32_t* started = nullptr;
      if (!startKeyed) {
        // The first pass: its states are the start's. Without a best copy of them, keyed now.
        startKeyed = true;
        if (sinceBest == 0) {
          started = work->idxbest;
        } else {
          current->find_or_insert(hashStates(state, n));
        }
      }
      const int32_t changes = lcp_update_index_set(state, order, n, x, lo, hi, w, tolerance, single, pivotCounts);
      if (changes == 0) {
        code = kLcpSolved;
        stop = true;
      } else if (detectCycles) {
        if (started) current->find_or_insert(hashStates(started, n));
        const uint32_t h = hashStates(state, n);
        if (current->find_or_insert(h) && h != 0xFFFFFFFFu) {
          if (!single) {
            single = true;
            counting = true;
            singleTable.clear();
            current = &singleTable;
          } else {
            code = kLcpSingleCycle;
            Ky::LogTrace("cycle_detect_lcp_solver Failed. code 2\n");
            stop = true;
          }
        }
      }
      if (!stop && sinceBest >= kPassesWithoutProgress) {
        stalled = true;
        stop = true;
      }
      if (counting && ++countedPasses > kSinglePassesAfterCycle) {
        single = false;
        current = &blockTable;
        countedPasses = 0;
        counting = false;
      }
      if (it > blockLimit && !single) {
        single = true;
        singleTable.clear();
        current = &singleTable;
      }
      ++it;
    }

    // Out of passes while still finding better ones: on nearly dependent rows block passes can
    // go on improving slowly for longer than the limit; descent from the best pass finishes.
    if (code < 0 && it >= maxIterations && work->best_error < DBL_MAX) stalled = true;
    if (code < 0) {
      if (!stalled) {
        Ky::LogTrace("cycle_detect_lcp_solver: Maximum number of iterations [%d] reached. Stopping.\n",
                     maxIterations);
      }
      code = kLcpIterationLimit;
      if (maxIterations == 0) std::copy(work->z0, work->z0 + n, x);
    }
    if (code != kLcpSolved && work->best_error < DBL_MAX) {
      if (!stalled) Ky::LogTrace("cycle_detect_lcp_solver: Not able to find a solution, returning best result\n");
      std::copy(work->zbest, work->zbest + n, x);
      std::copy(work->idxbest, work->idxbest + n, state);
      if (stats) stats->residual = work->best_error;
    }
    // On nearly dependent rows the best pass is one of many answers within the tolerance; a caller
    // that solves again with new friction bounds has the last answer descended from instead.
    if (stalled && work->stall_start) std::copy(work->stall_start, work->stall_start + n, x);
    work->pivoting_stalled = stalled;
    if (stalled) {
      // z0 is current for this b; the flag is the caller's and stays as it was.
      const int32_t kept = work->z0_current;
      work->z0_current = 1;
      const int32_t passes = maxIterations + n;
      ZandsSolverStatistics none{};
      ZandsConstraints quiet{};
      quiet.statistics = &none;
      code = lcp_descent_solve(&quiet, A, x, b, lo, hi, state, params, passes, work);
      work->z0_current = kept;
      it += none.iterationSum;
      if (code == kLcpSolved && stats) {
        for (int32_t i = 0; i < n; ++i) {
          if (state[i] & kLcpStateForcedW) w[i] = 0.0;
        }
        stats->residual = ZandsBoxResidual(n, x, lo, hi, w);
      }
    }
  }
  releaseFreeBand(work);
  if (pool) pool->pop();
  recordStatistics(record, it, code);
  return code;
}

int32_t lcp_descent_solve(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                          const double* hi, int32_t* state, const ZandsLCPSolverParameters* params,
                          int32_t maxPasses, problem_data* work) {
  const int32_t n = A->size;
  if (!(A->flags & kLCPMatrixFactorized) || work->size < n || n == 0) {
    recordStatistics(record, 0, n == 0 ? kLcpSolved : kLcpIterationLimit);
    return n == 0 ? kLcpSolved : kLcpIterationLimit;
  }
  const double tolerance = params->stdSolverTolerance;
  double* target = work->zbest;
  double* w = work->w;
  // Start in the box.
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) {
      if (state[i] & kLcpStateZeroX) x[i] = 0.0;
      continue;
    }
    const double v = std::isfinite(x[i]) ? x[i] : 0.0;
    x[i] = std::min(std::max(v, lo[i]), hi[i]);
  }
  if (!work->z0_current) {
    work->factor_count = -1;
    lcp_unconstrained_solution(work, A, b);
    work->z0_current = 1;
  }
  if (work->source && sourceReady(work, A, work->zbest) && work->source_velocity) {
    sourceSweeps(work, n, x, b, lo, hi, state, kSweepsMax);
  }
  // Each row at the bound it sits on, or free.
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) continue;
    state[i] = x[i] == lo[i] && lo[i] != kZandsNoLowerBound   ? kLcpStateLower
               : x[i] == hi[i] && hi[i] != kZandsNoUpperBound ? kLcpStateUpper
                                                              : kLcpStateFree;
  }
  int32_t code = kLcpIterationLimit;
  int32_t pass = 0;
  // Whether x moved since rows were last freed: freeing them all again could repeat the same passes.
  bool moved = true;
  int32_t shortMisses = 0;
  for (; pass < maxPasses; ++pass) {
    // w is A target while nothing else uses it: a full step reuses it.
    const bool productKept = solvePass(work, A, target, b, lo, hi, state, tolerance);
    // The longest step towards the minimum over the free rows that stays in every free row's box.
    double step = 1.0;
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] == kLcpStateFree) step = std::min(step, stepToBound(x[i], target[i], lo[i], hi[i]));
    }
    step = std::max(step, 0.0);
    const bool isShort = step < kProjectedLeastStep;
    if (step < 1.0 && (!isShort || shortMisses < kProjectedShortMisses)) {
      if (projectedStep(A, x, target, b, lo, hi, state, step, work)) {
        if (isShort) shortMisses = 0;
        moved = true;
        continue;
      }
      if (isShort) ++shortMisses;
    }
    if (step < 1.0) {
      // The rows that stop the step hold at those bounds from here on.
      for (int32_t i = 0; i < n; ++i) {
        if (state[i] != kLcpStateFree) continue;
        if (stepToBound(x[i], target[i], lo[i], hi[i]) <= step) {
          const bool lower = target[i] < lo[i];
          x[i] = lower ? lo[i] : hi[i];
          state[i] = lower ? kLcpStateLower : kLcpStateUpper;
        } else {
          x[i] += step * (target[i] - x[i]);
        }
      }
      moved = moved || step > 0.0;
      continue;
    }
    for (int32_t i = 0; i < n && !moved; ++i) moved = target[i] != x[i];
    std::copy(target, target + n, x);
    if (!productKept) product(work, A, x, w);
    for (int32_t i = 0; i < n; ++i) w[i] -= b[i];
    // At the minimum over the free rows: free the bounded rows whose w pushes them into their box,
    // only the worst of them when x has not moved since the last rows were freed (freeing one row
    // always lowers f).
    int32_t released = 0, worst = -1;
    double worstValue = tolerance;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t s = state[i];
      // Freeing a row whose bounds meet cannot move it.
      if ((s & kLcpStateForcedW) || lo[i] == hi[i]) continue;
      const double push = s == kLcpStateLower ? -w[i] : s == kLcpStateUpper ? w[i] : 0.0;
      if (!(push > tolerance)) continue;
      if (push > worstValue) {
        worstValue = push;
        worst = i;
      }
      if (moved) {
        state[i] = kLcpStateFree;
        ++released;
      }
    }
    if (!moved && worst >= 0) {
      state[worst] = kLcpStateFree;
      ++released;
    }
    moved = false;
    if (released == 0) {
      code = kLcpSolved;
      ++pass;
      break;
    }
  }
  releaseFreeBand(work);
  recordStatistics(record, pass, code);
  return code;
}
