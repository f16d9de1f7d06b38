// The cached columns of A^-1, the kept factor of the tight block and the tight rows' pass.
#include "lcp_tight_factor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "LCPMatrix.h"
#include "bvbCholRRT.h"
#include "lcp_cycle_detect.h"
#include "lcp_kernels.h"
#include "lcp_source_rows.h"
#include "smv_matrix.h"

namespace {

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

// (A^-1)_kj from the cached forward columns of k and j: each is zero before its stored row.
inline double forwardProduct(const bvbCholRRT* band, int32_t k, int32_t j) {
  const int32_t s = std::max(band->storedRow(k), band->storedRow(j));
  return lcpDot(band->cachedColumn(k) + s, band->cachedColumn(j) + s, band->padded_size - s);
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
  for (int32_t u = 0; u < t; ++u) row[u] = entry(k, tight[u]) - lcpDot(f + u * stride, row, u);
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

}  // namespace

void solveKeptFactor(const problem_data* work, double* q) {
  const int32_t t = work->tight_count;
  const double* f = work->mjj;
  const int64_t stride = factorStride(work);
  for (int32_t i = 0; i < t; ++i) q[i] -= lcpDot(f + i * stride, q, i);
  for (int32_t i = 0; i < t; ++i) q[i] /= f[i * stride + i];
  // L^T by rows of L: each solved entry takes its terms out of the ones above it at once.
  for (int32_t i = t - 1; i > 0; --i) subtractRow(q, f + i * stride, q[i], i);
}

void syncInverseFactor(problem_data* work, LCPMatrix* A, const int32_t* state) {
  syncFactor(work, A, state, InverseBlock{A});
}

void syncSourceFactor(problem_data* work, LCPMatrix* A, const int32_t* state) {
  syncFactor(work, A, state, SourceBlock{work->source, work->source_rows});
}

bool solveTightSetKept(problem_data* work, LCPMatrix* A, double* x, const double* lo, const double* hi,
                       const int32_t* state, bool withProduct) {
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
