#include "smv_boxed_keller.h"

#include <algorithm>
#include <cmath>

#include "KyPlatform/KyLog.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "ZandsRows.h"
#include "smv_matrix.h"

namespace {

// Runs on pool threads mid-sweep, so a ray is a warning, not an error.
void warnRay() { Ky::LogWarn("Internal solver error: smv_boxed_keller: terminating on a ray\n"); }

constexpr double kUnbounded = 1.7976931348623157e308;
// No new driving row is chosen after this many pivots.
constexpr int32_t kPivotLimit = 15;
// Passes whose error is tested; later passes end only by the pivot rule, the limit or a ray.
constexpr int32_t kTestedPassLimit = 32;

inline void bindProblem(smv_boxed_keller_solver& s, ZandsConstraints* record, smv_mlcp* problem, double tolerance) {
  s.record = record;
  s.problem = problem;
  s.n = problem->n;
  s.tolerance = tolerance;
  s.step_case = 0;
  s.step = s.s1 = s.s2 = s.s3 = s.s4 = -1.0;
  s.driving_row = s.blocking_row = s.lower_blocking_row = s.upper_blocking_row = -1;
  s.pivot_rate = 0.0;
  s.tested_passes = 0;
  s.solved = 0;
  s.direction = 1;
}

}  // namespace

int32_t smv_boxed_keller(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                         const double* hi, int32_t* state, const ZandsLCPSolverParameters* params, ZanMemoryPool*,
                         problem_data*) {
  const smv_matrix* matrix = static_cast<const smv_matrix*>(A);
  const int32_t n = std::min(std::max(matrix->size, 0), kSmvMlcpMaxSize);
  double q[kSmvMlcpMaxSize];
  double w[kSmvMlcpMaxSize];
  for (int32_t i = 0; i < n; ++i) q[i] = -b[i];
  smv_mlcp problem(n, matrix->A, q, lo, hi, x, w, state);
  smv_boxed_keller_solver solver(record, &problem, params->stdSolverTolerance);
  return solver.solve();
}

void smv_boxed_keller_solver::bind(ZandsConstraints* record_, smv_mlcp* problem_, double tolerance_) {
  bindProblem(*this, record_, problem_, tolerance_);
}

smv_boxed_keller_solver::smv_boxed_keller_solver(ZandsConstraints* record_, smv_mlcp* problem_, double tolerance_)
    : record(record_),
      n(problem_->n),
      tolerance(tolerance_),
      free_set(),
      free_count(0),
      bounded_set(),
      bounded_count(0),
      lower_set(),
      lower_count(0),
      upper_set(),
      upper_count(0),
      d(),
      T(),
      step_case(0),
      step(-1.0),
      s1(-1.0),
      s2(-1.0),
      s3(-1.0),
      s4(-1.0),
      driving_row(-1),
      blocking_row(-1),
      lower_blocking_row(-1),
      upper_blocking_row(-1),
      pivot_rate(0.0),
      tested_passes(0),
      solved(0),
      problem(problem_),
      v(),
      direction(1) {}

namespace {

// The value z of a row in the given state: 0 when free, else the bound it sits at.
inline double boundValue(int32_t state, double lo, double hi) { return state == 0 ? 0.0 : state == 2 ? lo : hi; }

// The steps of a solve on a block of N rows, or of the solver's own n when N is 0: with the size
// known at compile time the short loops over rows unroll. Sums keep the order of the plain loops.
// The free, lower and upper sets are the rows whose state (index) is 0, 2 and neither, in
// ascending order, as split_index_set lists them after every change of a state; the steps walk
// the rows and test their state instead of walking the lists, whose varying lengths are so many
// unpredictable branches.
template <int32_t N>
struct KellerSteps {
  using Solver = smv_boxed_keller_solver;
  static constexpr int32_t kMaxRows = Solver::kMaxRows;
  Solver& s;

  int32_t rows() const { return N > 0 ? N : s.n; }

  void reset() {
    const int32_t n = rows();
    std::fill(s.T, s.T + n * n, 0.0);
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE { s.T[i * n + i] = 1.0; });
    s.tested_passes = 0;
    s.solved = 0;
    s.step_case = 0;
  }

  void split_index_set() {
    const int32_t n = rows();
    const int32_t* index = s.problem->index;
    int32_t freeCount = 0, boundedCount = 0, lowerCount = 0, upperCount = 0;
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
      const int32_t state = index[i];
      // Each list takes i at its end and keeps it when the state says so.
      s.free_set[freeCount] = i;
      s.bounded_set[boundedCount] = i;
      s.lower_set[lowerCount] = i;
      s.upper_set[upperCount] = i;
      freeCount += state == 0;
      boundedCount += state != 0;
      lowerCount += state == 2;
      upperCount += state != 0 && state != 2;
    });
    s.free_count = freeCount;
    s.bounded_count = boundedCount;
    s.lower_count = lowerCount;
    s.upper_count = upperCount;
  }

  void get_initial_index_set() {
    const int32_t n = rows();
    const double* lo = s.problem->lo;
    const double* hi = s.problem->hi;
    int32_t* index = s.problem->index;
    for (int32_t i = 0; i < n; ++i) {
      if (lo[i] != -kUnbounded) {
        index[i] = 2;
      } else if (hi[i] != kUnbounded) {
        index[i] = 4;
      } else {
        index[i] = 0;
      }
    }
    split_index_set();
  }

  // v = T (q + M z) with z the bound values of the current sets, also stored to zOut when given.
  KY_FORCE_INLINE void update_q_vector(double* zOut) {
    const int32_t n = rows();
    const smv_mlcp* problem = s.problem;
    const double* M = problem->M;
    const double* q = problem->q;
    const int32_t* index = problem->index;
    double z[kMaxRows];
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
      z[i] = boundValue(index[i], problem->lo[i], problem->hi[i]);
      if (zOut) zOut[i] = z[i];
    });
    double g[kMaxRows];
    ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE {
      double sum = q[a];
      ZandsForEachRow<N>(n, [&](int32_t k) KY_FORCE_INLINE { sum += M[a * n + k] * z[k]; });
      g[a] = sum;
    });
    ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE {
      double sum = 0.0;
      ZandsForEachRow<N>(n, [&](int32_t k) KY_FORCE_INLINE { sum += s.T[a * n + k] * g[k]; });
      s.v[a] = sum;
    });
  }

  void do_pivotal(int32_t i, int32_t pivot_type) {
    const int32_t n = rows();
    const double* T = s.T;
    double g[kMaxRows];
    if (pivot_type == 1) {
      const double* M = s.problem->M;
      ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE {
        double sum = 0.0;
        ZandsForEachRow<N>(n, [&](int32_t k) KY_FORCE_INLINE { sum += T[a * n + k] * M[k * n + i]; });
        g[a] = -sum;
      });
    } else {
      ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE { g[a] = T[a * n + i]; });
    }
    pivot_on_column(i, g);
  }

  // The product-form update of T for a pivot at row i whose pivot column is g.
  KY_FORCE_INLINE void pivot_on_column(int32_t i, const double* g) {
    const int32_t n = rows();
    double* T = s.T;
    double r[kMaxRows];
    ZandsForEachRow<N>(n, [&](int32_t c) KY_FORCE_INLINE { r[c] = T[i * n + c]; });
    const double f = 1.0 / g[i];
    // Every row is updated, row i too, which is then overwritten: no branch on the pivot row.
    ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE {
      const double scale = f * g[a];
      ZandsForEachRow<N>(n, [&](int32_t c) KY_FORCE_INLINE { T[a * n + c] -= scale * r[c]; });
    });
    ZandsForEachRow<N>(n, [&](int32_t c) KY_FORCE_INLINE { T[i * n + c] = f * r[c]; });
  }

  void get_pivot_index() {
    const int32_t* index = s.problem->index;
    const double* v = s.v;
    // The first most negative w of a lower row and the first most positive of an upper row;
    // starting from 0, a row that beats the best so far is also past 0.
    int32_t lowerRow = -1;
    double lowerValue = 0.0;
    int32_t upperRow = -1;
    double upperValue = 0.0;
    ZandsForEachRow<N>(rows(), [&](int32_t i) KY_FORCE_INLINE {
      const int32_t state = index[i];
      const double value = v[i];
      const bool lower = (state == 2) & (value < lowerValue);
      const bool upper = (state != 0) & (state != 2) & (value > upperValue);
      lowerRow = lower ? i : lowerRow;
      lowerValue = lower ? value : lowerValue;
      upperRow = upper ? i : upperRow;
      upperValue = upper ? value : upperValue;
    });
    if (lowerRow < 0 && upperRow < 0) {
      s.solved = 1;
    } else if (lowerRow < 0 || (upperRow >= 0 && upperValue > -lowerValue)) {
      s.driving_row = upperRow;
      s.direction = -1;
    } else {
      s.driving_row = lowerRow;
      s.direction = 1;
    }
  }

  void get_search_direction() {
    const int32_t n = rows();
    const int32_t p = s.driving_row;
    const double* M = s.problem->M;
    const double* T = s.T;
    ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE {
      double sum = 0.0;
      ZandsForEachRow<N>(n, [&](int32_t k) KY_FORCE_INLINE { sum += T[a * n + k] * M[k * n + p]; });
      s.d[a] = sum;
    });
    const int32_t* index = s.problem->index;
    double m = M[p * n + p];
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
      const double sum = m + s.d[i] * M[p * n + i];
      m = index[i] == 0 ? sum : m;
    });
    s.pivot_rate = m;
  }

  void get_step_length() {
    const smv_mlcp* problem = s.problem;
    const double* lo = problem->lo;
    const double* hi = problem->hi;
    const int32_t p = s.driving_row;
    const double sigma = s.direction;
    double s1 = sigma * kUnbounded, s2, s3 = s1, s4 = s1;
    int32_t lowerBlocking = -1, upperBlocking = -1;
    if (s.pivot_rate > 0.0) s1 = -s.v[p] / s.pivot_rate;
    s2 = sigma * (hi[p] - lo[p]);
    const int32_t* index = problem->index;
    ZandsForEachRow<N>(rows(), [&](int32_t i) KY_FORCE_INLINE {
      if (index[i] != 0) return;
      const double dd = sigma * s.d[i];
      // A side without a bound blocks nothing.
      if (dd < 0.0 && lo[i] != -kUnbounded) {
        const double ratio = (lo[i] - s.v[i]) * (1.0 / dd);
        if (ratio < sigma * s3) {
          s3 = sigma * ratio;
          lowerBlocking = i;
        }
      } else if (dd > 0.0 && hi[i] != kUnbounded) {
        const double ratio = (hi[i] - s.v[i]) * (1.0 / dd);
        if (ratio < sigma * s4) {
          s4 = sigma * ratio;
          upperBlocking = i;
        }
      }
    });
    // The first shortest step, chosen by selects: which one wins is data, not a pattern.
    const double candidates[4] = {s1, s2, s3, s4};
    int32_t best = 0;
    double step = s1;
    for (int32_t c = 1; c < 4; ++c) {
      const bool shorter = sigma > 0.0 ? candidates[c] < step : candidates[c] > step;
      best = shorter ? c : best;
      step = shorter ? candidates[c] : step;
    }
    s.s1 = s1;
    s.s2 = s2;
    s.s3 = s3;
    s.s4 = s4;
    s.lower_blocking_row = lowerBlocking;
    s.upper_blocking_row = upperBlocking;
    s.step = step;
    s.step_case = (best + 1) * s.direction;
  }

  void do_pivot() {
    int32_t* index = s.problem->index;
    const int32_t p = s.driving_row;
    switch (s.step_case < 0 ? -s.step_case : s.step_case) {
      case 1: {
        s.blocking_row = -1;
        index[p] = 0;
        // The column of z_p's pivot is -T M e_p: the search direction just computed from this T.
        double g[kMaxRows];
        ZandsForEachRow<N>(rows(), [&](int32_t a) KY_FORCE_INLINE { g[a] = -s.d[a]; });
        pivot_on_column(p, g);
        break;
      }
      case 2:
        s.blocking_row = -1;
        do_pivotal(p, 0);
        index[p] = s.step_case > 0 ? 4 : 2;
        break;
      case 3:
        s.blocking_row = s.lower_blocking_row;
        do_pivotal(s.blocking_row, 0);
        index[s.blocking_row] = 2;
        break;
      case 4:
        s.blocking_row = s.upper_blocking_row;
        do_pivotal(s.blocking_row, 0);
        index[s.blocking_row] = 4;
        break;
      default:
        break;
    }
  }

  double get_error() const {
    const int32_t n = rows();
    const int32_t* index = s.problem->index;
    const double* v = s.v;
    double sum = 0.0;
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
      const bool violated = ((index[i] == 2) & (v[i] < 0.0)) | ((index[i] == 4) & (v[i] > 0.0));
      const double added = sum + v[i] * v[i];
      sum = violated ? added : sum;
    });
    return std::sqrt(sum);
  }

  // Whether every free row's value is a number within its box, up to the tolerance scaled by the
  // bound.
  bool free_rows_in_boxes() const {
    const smv_mlcp* problem = s.problem;
    const int32_t* index = problem->index;
    bool inside = true;
    ZandsForEachRow<N>(rows(), [&](int32_t i) KY_FORCE_INLINE {
      const double value = s.v[i], lo = problem->lo[i], hi = problem->hi[i];
      const bool below = value < lo && lo - value > s.tolerance * (1.0 + std::fabs(lo));
      const bool above = value > hi && value - hi > s.tolerance * (1.0 + std::fabs(hi));
      inside &= index[i] != 0 || (std::isfinite(value) && !below && !above);
    });
    return inside;
  }

  void keep_point(double* v, int32_t* index) const {
    const int32_t n = rows();
    std::copy(s.v, s.v + n, v);
    std::copy(s.problem->index, s.problem->index + n, index);
  }

  void build_solution() {
    const int32_t n = rows();
    const smv_mlcp* problem = s.problem;
    const int32_t* index = problem->index;
    double* z = problem->z;
    double* w = problem->w;
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
      const int32_t state = index[i];
      z[i] = state == 0 ? s.v[i] : boundValue(state, problem->lo[i], problem->hi[i]);
      w[i] = state == 0 ? 0.0 : s.v[i];
    });
  }

  int32_t solve(smv_boxed_keller_start* start) {
    const int32_t n = rows();
    get_initial_index_set();
    uint32_t key = 1u << 31;
    for (int32_t k = 0; k < s.free_count; ++k) key |= 1u << s.free_set[k];
    if (s.free_count == 0) {
      // No free row: the start basis is the identity, nothing to keep.
      reset();
    } else if (start && start->key == key) {
      std::copy(start->T, start->T + n * n, s.T);
      s.tested_passes = 0;
      s.solved = 0;
      s.step_case = 0;
    } else {
      reset();
      for (int32_t k = 0; k < s.free_count; ++k) do_pivotal(s.free_set[k], 1);
      if (start) {
        std::copy(s.T, s.T + n * n, start->T);
        start->key = key;
      }
    }
    // The bound values need not reach the caller's z: the solution overwrites it.
    update_q_vector(nullptr);

    int32_t code = kLcpSolved;
    // A singular block of free rows leaves no finite start: the same ray, from the start point.
    if (!std::all_of(s.v, s.v + n, [](double x) { return std::isfinite(x); })) {
      warnRay();
      std::fill(s.v, s.v + n, 0.0);
      s.solved = 1;
      code = kLcpRay;
    }
    // The last point whose free rows are in their boxes: the ratio test keeps them there, and a
    // basis so near singular that round-off throws one out gives no answer.
    double keptV[kMaxRows];
    int32_t keptIndex[kMaxRows];
    keep_point(keptV, keptIndex);
    int32_t pivots = 0;
    while (pivots < kPivotLimit && !s.solved) {
      get_pivot_index();
      if (s.solved) break;
      for (;;) {
        get_search_direction();
        get_step_length();
        if (!(std::fabs(s.step) < kUnbounded)) {
          // Nothing limits the driving row: the block is singular or unregularised.
          warnRay();
          s.solved = 1;
          code = kLcpRay;
          break;
        }
        do_pivot();
        split_index_set();
        update_q_vector(nullptr);
        ++pivots;
        if (free_rows_in_boxes()) keep_point(keptV, keptIndex);
        if (s.tested_passes < kTestedPassLimit) {
          s.solved = get_error() < s.tolerance;
          ++s.tested_passes;
        }
        if (s.solved || s.blocking_row < 0) break;
      }
    }
    if (!s.solved) code = kLcpIterationLimit;
    if (!free_rows_in_boxes()) {
      std::copy(keptV, keptV + n, s.v);
      std::copy(keptIndex, keptIndex + n, s.problem->index);
      split_index_set();
      if (code == kLcpSolved) {
        warnRay();
        code = kLcpRay;
      }
    }
    build_solution();

    ZandsSolverStatistics* stats = s.record ? s.record->statistics : nullptr;
    if (stats) {
      stats->iterationSum += pivots;
      stats->iterationMax = std::max(stats->iterationMax, pivots);
      if (code != kLcpSolved) stats->failureCount += 1;
    }
    return code;
  }
};

}  // namespace

int32_t smv_boxed_keller_solver::reset() {
  KellerSteps<0>{*this}.reset();
  return 1;
}

int32_t smv_boxed_keller_solver::split_index_set() {
  KellerSteps<0>{*this}.split_index_set();
  return 0;
}

int32_t smv_boxed_keller_solver::get_initial_index_set() {
  KellerSteps<0>{*this}.get_initial_index_set();
  return 0;
}

int32_t smv_boxed_keller_solver::update_q_vector() {
  KellerSteps<0>{*this}.update_q_vector(problem->z);
  return 0;
}

int32_t smv_boxed_keller_solver::do_pivotal(int32_t i, int32_t pivot_type) {
  KellerSteps<0>{*this}.do_pivotal(i, pivot_type);
  return 0;
}

int32_t smv_boxed_keller_solver::get_initial_point() {
  KellerSteps<0> steps{*this};
  for (int32_t k = 0; k < free_count; ++k) steps.do_pivotal(free_set[k], 1);
  steps.update_q_vector(problem->z);
  return 1;
}

int32_t smv_boxed_keller_solver::get_pivot_index() {
  KellerSteps<0>{*this}.get_pivot_index();
  return 1;
}

int32_t smv_boxed_keller_solver::get_search_direction() {
  KellerSteps<0>{*this}.get_search_direction();
  return 0;
}

int32_t smv_boxed_keller_solver::get_step_length() {
  KellerSteps<0>{*this}.get_step_length();
  return 0;
}

int32_t smv_boxed_keller_solver::do_pivot() {
  KellerSteps<0>{*this}.do_pivot();
  return 0;
}

double smv_boxed_keller_solver::get_error() const {
  return KellerSteps<0>{const_cast<smv_boxed_keller_solver&>(*this)}.get_error();
}

int32_t smv_boxed_keller_solver::build_solution() {
  KellerSteps<0>{*this}.build_solution();
  return 0;
}

int32_t smv_boxed_keller_solver::solve() { return solve(nullptr); }

namespace {

inline int32_t solveWithStart(smv_boxed_keller_solver& s, smv_boxed_keller_start* start) {
  // Contacts have 1 to 3 rows, the standard joints up to 6.
  switch (s.n) {
    case 1:
      return KellerSteps<1>{s}.solve(start);
    case 2:
      return KellerSteps<2>{s}.solve(start);
    case 3:
      return KellerSteps<3>{s}.solve(start);
    case 4:
      return KellerSteps<4>{s}.solve(start);
    case 5:
      return KellerSteps<5>{s}.solve(start);
    case 6:
      return KellerSteps<6>{s}.solve(start);
    default:
      return KellerSteps<0>{s}.solve(start);
  }
}

}  // namespace

int32_t smv_boxed_keller_solver::solve(smv_boxed_keller_start* start) { return solveWithStart(*this, start); }

namespace {

// A Cholesky pivot below this share of its diagonal entry counts the matrix as not positive
// definite: a nearly singular block is left to the pivoting solve and its ray handling.
constexpr double kPivotFloor = 1e-12;

// Cholesky factor L (lower, row-major, n x n) of the rows `rows` of M (stride `stride`); false when
// a pivot is not clearly positive (or not a number). K > 0 fixes n at compile time.
template <int32_t K = 0>
inline bool choleskyRows(const double* M, int32_t stride, const int32_t* rows, int32_t size, double* L) {
  const int32_t n = K > 0 ? K : size;
  #pragma GCC unroll 4
  for (int32_t j = 0; j < n; ++j) {
    const double diagonal = M[rows[j] * stride + rows[j]];
    double d = diagonal;
    #pragma GCC unroll 4
    for (int32_t k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
    if (!(diagonal > 0.0) || !(d > kPivotFloor * diagonal) || !std::isfinite(d)) return false;
    const double l = std::sqrt(d);
    L[j * n + j] = l;
    #pragma GCC unroll 4
    for (int32_t i = j + 1; i < n; ++i) {
      double sum = M[rows[i] * stride + rows[j]];
      #pragma GCC unroll 4
      for (int32_t k = 0; k < j; ++k) sum -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = sum / l;
    }
  }
  return true;
}

// r <- (L L^T)^-1 r
template <int32_t K = 0>
inline void choleskySolve(const double* L, int32_t size, double* r) {
  const int32_t n = K > 0 ? K : size;
  #pragma GCC unroll 4
  for (int32_t i = 0; i < n; ++i) {
    double sum = r[i];
    #pragma GCC unroll 4
    for (int32_t k = 0; k < i; ++k) sum -= L[i * n + k] * r[k];
    r[i] = sum / L[i * n + i];
  }
  #pragma GCC unroll 4
  for (int32_t i = n - 1; i >= 0; --i) {
    double sum = r[i];
    #pragma GCC unroll 4
    for (int32_t k = i + 1; k < n; ++k) sum -= L[k * n + i] * r[k];
    r[i] = sum / L[i * n + i];
  }
}

// r <- the free rows' block of M, inverted, times r; false when it is not clearly positive
// definite. A block of N rows (N > 0) has its 1 to N free rows' sizes unrolled.
template <int32_t N>
inline bool solveFreeRows(const double* M, int32_t stride, const int32_t* freeRows, int32_t f, double* L,
                          double* r) {
  if constexpr (N > 0 && N <= 3) {
    if (f == 1) return choleskyRows<1>(M, stride, freeRows, f, L) && (choleskySolve<1>(L, f, r), true);
    if (f == 2) return choleskyRows<2>(M, stride, freeRows, f, L) && (choleskySolve<2>(L, f, r), true);
    if (f == 3) return choleskyRows<3>(M, stride, freeRows, f, L) && (choleskySolve<3>(L, f, r), true);
  }
  if (!choleskyRows(M, stride, freeRows, f, L)) return false;
  choleskySolve(L, f, r);
  return true;
}

// The guess that the rows of lowerRows and upperRows sit at those bounds and the others are free;
// solveFree(freeRows, f, L, r) solves the free rows' block for r (in place), false where it
// refuses.
template <int32_t N, class SolveFree>
bool solveGuessWith(const double* M, int32_t size, double* x, const double* b, const double* lo, const double* hi,
                    int32_t* state, uint32_t lowerRows, uint32_t upperRows, SolveFree&& solveFree) {
  constexpr int32_t kMax = kSmvMlcpMaxSize;
  const int32_t n = N > 0 ? N : size;
  double z[kMax];
  int32_t freeRows[kMax];
  int32_t f = 0;
  #pragma GCC unroll 4
  for (int32_t i = 0; i < n; ++i) {
    if ((lowerRows >> i) & 1u) {
      if (lo[i] == -kUnbounded) return false;
      z[i] = lo[i];
    } else if ((upperRows >> i) & 1u) {
      if (hi[i] == kUnbounded) return false;
      z[i] = hi[i];
    } else {
      freeRows[f++] = i;
      z[i] = 0.0;
    }
  }
  if (f > 0) {
    double L[kMax * kMax];
    // Cleared: the compiler cannot tell that a solve passed in reads only the f rows written.
    double r[N > 0 ? N : kMax] = {};
    #pragma GCC unroll 4
    for (int32_t a = 0; a < f; ++a) {
      const int32_t i = freeRows[a];
      double sum = b[i];
      #pragma GCC unroll 4
      for (int32_t k = 0; k < n; ++k) sum -= M[i * n + k] * z[k];
      r[a] = sum;
    }
    if (!solveFree(freeRows, f, L, r)) return false;
    #pragma GCC unroll 4
    for (int32_t a = 0; a < f; ++a) {
      const int32_t i = freeRows[a];
      if (!(r[a] >= lo[i] && r[a] <= hi[i])) return false;
      z[i] = r[a];
    }
  }
  int32_t states[kMax];
  #pragma GCC unroll 4
  for (int32_t i = 0; i < n; ++i) {
    const bool lower = (lowerRows >> i) & 1u, upper = (upperRows >> i) & 1u;
    states[i] = 0;
    if (!lower && !upper) continue;
    double w = -b[i];
    #pragma GCC unroll 4
    for (int32_t k = 0; k < n; ++k) w += M[i * n + k] * z[k];
    if (lo[i] == hi[i]) {
      // A row whose bounds meet takes any w; its state is the side w pushes against, as the
      // pivoting solve leaves it.
      if (!(w == w)) return false;
      states[i] = w < 0.0 ? 4 : 2;
      continue;
    }
    if (lower ? !(w >= 0.0) : !(w <= 0.0)) return false;
    states[i] = lower ? 2 : 4;
  }
  #pragma GCC unroll 4
  for (int32_t i = 0; i < n; ++i) {
    x[i] = z[i];
    state[i] = states[i];
  }
  return true;
}

template <int32_t N>
bool solveGuess(const double* M, int32_t size, double* x, const double* b, const double* lo, const double* hi,
                int32_t* state, uint32_t lowerRows, uint32_t upperRows) {
  const int32_t n = N > 0 ? N : size;
  return solveGuessWith<N>(M, size, x, b, lo, hi, state, lowerRows, upperRows,
                           [&](const int32_t* freeRows, int32_t f, double* L, double* r) {
                             return solveFreeRows<N>(M, n, freeRows, f, L, r);
                           });
}

template <int32_t N>
bool solveDirect(const double* M, const double* inverse, int32_t size, double* x, const double* b,
                 const double* lo, const double* hi, int32_t* state, uint32_t lowerRows, uint32_t upperRows) {
  const int32_t n = N > 0 ? N : size;
  double y[kSmvMlcpMaxSize];
  bool inside = true;
  ZandsForEachRow<N>(n, [&](int32_t a) KY_FORCE_INLINE {
    double sum = 0.0;
    ZandsForEachRow<N>(n, [&](int32_t k) KY_FORCE_INLINE { sum += inverse[a * n + k] * b[k]; });
    y[a] = sum;
    inside &= (lo[a] < sum) & (sum < hi[a]);
  });
  if (inside) {
    ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
      x[i] = y[i];
      state[i] = 0;
    });
    return true;
  }
  const uint32_t rows = (1u << n) - 1u;
  lowerRows &= rows;
  upperRows &= rows & ~lowerRows;
  // No row at a bound is the guess just refused.
  if ((lowerRows | upperRows) != 0 && solveGuess<N>(M, n, x, b, lo, hi, state, lowerRows, upperRows)) return true;
  // Then the rows the unconstrained answer puts outside their bounds, held at the bound they
  // passed: the usual change of state between sweeps, a contact starting or ending to slide.
  uint32_t below = 0, above = 0;
  ZandsForEachRow<N>(n, [&](int32_t i) KY_FORCE_INLINE {
    below |= static_cast<uint32_t>(!(lo[i] < y[i])) << i;
    above |= static_cast<uint32_t>(!(y[i] < hi[i]) && lo[i] < y[i]) << i;
  });
  if ((below == lowerRows && above == upperRows) || (below | above) == 0) return false;
  return solveGuess<N>(M, n, x, b, lo, hi, state, below, above);
}

}  // namespace

namespace {

template <int32_t N>
bool kellerInverse(const double* M, int32_t size, double* inverse) {
  constexpr int32_t kMax = kSmvMlcpMaxSize;
  const int32_t n = N > 0 ? N : size;
  int32_t rows[kMax];
  for (int32_t i = 0; i < n; ++i) {
    rows[i] = i;
    for (int32_t j = 0; j < i; ++j) {
      if (M[i * n + j] != M[j * n + i]) return false;
    }
  }
  double L[kMax * kMax];
  if (!choleskyRows<N>(M, n, rows, n, L)) return false;
  // The inverse as the pivoting solve makes it when every row is free (the basis inverse after
  // pivoting the rows in, negated), so that a block of free rows keeps that solve's bits.
  smv_boxed_keller_solver s;
  s.n = n;
  smv_mlcp problem;
  problem.n = n;
  problem.M = M;
  s.problem = &problem;
  KellerSteps<N> steps{s};
  steps.reset();
  for (int32_t i = 0; i < n; ++i) steps.do_pivotal(i, 1);
  for (int32_t i = 0; i < n * n; ++i) {
    if (!std::isfinite(s.T[i])) return false;
    inverse[i] = -s.T[i];
  }
  return true;
}

}  // namespace

bool smv_boxed_keller_factor(const double* M, int32_t stride, const int32_t* rows, int32_t n, double* L) {
  if (n <= 0 || n > kSmvMlcpMaxSize) return false;
  if (n == 1) return choleskyRows<1>(M, stride, rows, n, L);
  if (n == 2) return choleskyRows<2>(M, stride, rows, n, L);
  return choleskyRows(M, stride, rows, n, L);
}

bool smv_boxed_keller_inverse(const double* M, int32_t n, double* inverse) {
  if (n <= 0 || n > kSmvMlcpMaxSize) return false;
  // Contacts and ball joints, the common blocks, unrolled.
  return n == 3 ? kellerInverse<3>(M, n, inverse) : kellerInverse<0>(M, n, inverse);
}

namespace {

inline bool directSolve(const double* M, const double* inverse, int32_t n, double* x, const double* b,
                        const double* lo, const double* hi, int32_t* state, uint32_t lowerRows,
                        uint32_t upperRows) {
  if (n <= 0 || n > kSmvMlcpMaxSize || !inverse) return false;
  if (n == 3) return solveDirect<3>(M, inverse, n, x, b, lo, hi, state, lowerRows, upperRows);
  return solveDirect<0>(M, inverse, n, x, b, lo, hi, state, lowerRows, upperRows);
}

// The rows a solve left at their bounds: the next solve's guess.
template <int32_t N = 0>
inline void recordBounds(smv_boxed_keller_start* start, const int32_t* state, int32_t size) {
  const int32_t n = N > 0 ? N : size;
  uint32_t lower = 0, upper = 0;
  for (int32_t i = 0; i < n; ++i) {
    lower |= static_cast<uint32_t>(state[i] == 2) << i;
    upper |= static_cast<uint32_t>(state[i] != 0 && state[i] != 2) << i;
  }
  start->lowerRows = lower;
  start->upperRows = upper;
}

}  // namespace

bool smv_boxed_keller_guess3(const double* M, const double* roots, const double* pairs, double* x, const double* b,
                             const double* lo, const double* hi, int32_t* state, smv_boxed_keller_start* start) {
  const uint32_t lowerRows = start->lowerRows & 7u, upperRows = start->upperRows & 7u & ~lowerRows;
  if ((lowerRows | upperRows) == 0u) return false;
  // The kept factors stand in for the ones the guess would make: the same entries, made the same way.
  const auto keptFactors = [&](const int32_t* freeRows, int32_t f, double* L, double* r) {
    if (f == 1) {
      L[0] = roots[freeRows[0]];
      if (!(L[0] == L[0])) return false;
      choleskySolve<1>(L, f, r);
      return true;
    }
    if (f != 2) return false;
    const double* pair = pairs + 2 * (freeRows[0] + freeRows[1] - 1);
    L[0] = roots[freeRows[0]], L[1] = 0.0, L[2] = pair[0], L[3] = pair[1];
    if (!(L[0] == L[0]) || !(L[3] == L[3])) return false;
    choleskySolve<2>(L, f, r);
    return true;
  };
  if (!solveGuessWith<3>(M, 3, x, b, lo, hi, state, lowerRows, upperRows, keptFactors)) return false;
  recordBounds<3>(start, state, 3);
  return true;
}

bool smv_boxed_keller_direct(const double* M, const double* inverse, int32_t n, double* x, const double* b,
                             const double* lo, const double* hi, int32_t* state, uint32_t lowerRows,
                             uint32_t upperRows) {
  return directSolve(M, inverse, n, x, b, lo, hi, state, lowerRows, upperRows);
}

int32_t smv_boxed_keller_kept(smv_boxed_keller_solver* solver, smv_boxed_keller_start* start,
                              ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                              const double* hi, int32_t* state, const ZandsLCPSolverParameters* params) {
  const smv_matrix* matrix = static_cast<const smv_matrix*>(A);
  return smv_boxed_keller_kept(solver, start, record, matrix->A, matrix->size, x, b, lo, hi, state, params);
}

int32_t smv_boxed_keller_kept(smv_boxed_keller_solver* solver, smv_boxed_keller_start* start,
                              ZandsConstraints* record, const double* M, int32_t size, double* x, const double* b,
                              const double* lo, const double* hi, int32_t* state,
                              const ZandsLCPSolverParameters* params) {
  const int32_t n = std::min(std::max(size, 0), kSmvMlcpMaxSize);
  if (start && start->inverse) {
    int32_t local[kSmvMlcpMaxSize];
    int32_t* rowStates = state ? state : local;
    // Contacts and ball joints, the common blocks, unrolled.
    if (n == 3) {
      if (solveDirect<3>(M, start->inverse, n, x, b, lo, hi, rowStates, start->lowerRows, start->upperRows)) {
        recordBounds<3>(start, rowStates, n);
        return kLcpSolved;
      }
    } else if (directSolve(M, start->inverse, n, x, b, lo, hi, rowStates, start->lowerRows, start->upperRows)) {
      recordBounds(start, rowStates, n);
      return kLcpSolved;
    }
  }
  double q[kSmvMlcpMaxSize];
  double w[kSmvMlcpMaxSize];
  for (int32_t i = 0; i < n; ++i) q[i] = -b[i];
  smv_mlcp problem;
  problem.n = n;
  problem.M = M;
  problem.q = q;
  problem.lo = lo;
  problem.hi = hi;
  problem.z = x;
  problem.w = w;
  problem.index = state ? state : problem.internal_index;
  bindProblem(*solver, record, &problem, params->stdSolverTolerance);
  const int32_t code = solveWithStart(*solver, start);
  if (start) recordBounds(start, problem.index, n);
  return code;
}
