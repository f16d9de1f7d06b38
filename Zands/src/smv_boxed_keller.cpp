#include "smv_boxed_keller.h"

#include <algorithm>
#include <cmath>

#include "KyPlatform/KyLog.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "smv_matrix.h"

namespace {

// Runs on pool threads mid-sweep, so a ray is a warning, not an error.
void warnRay() { Ky::LogWarn("Internal solver error: smv_boxed_keller: terminating on a ray\n"); }

constexpr double kUnbounded = 1.7976931348623157e308;
// No new driving row is chosen after this many pivots.
constexpr int32_t kPivotLimit = 15;
// Passes whose error is tested; later passes end only by the pivot rule, the limit or a ray.
constexpr int32_t kTestedPassLimit = 32;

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

int32_t smv_boxed_keller_kept(smv_boxed_keller_solver* solver, smv_boxed_keller_start* start,
                              ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                              const double* hi, int32_t* state, const ZandsLCPSolverParameters* params) {
  const smv_matrix* matrix = static_cast<const smv_matrix*>(A);
  const int32_t n = std::min(std::max(matrix->size, 0), kSmvMlcpMaxSize);
  double q[kSmvMlcpMaxSize];
  double w[kSmvMlcpMaxSize];
  for (int32_t i = 0; i < n; ++i) q[i] = -b[i];
  smv_mlcp problem(n, matrix->A, q, lo, hi, x, w, state);
  solver->bind(record, &problem, params->stdSolverTolerance);
  return solver->solve(start);
}

void smv_boxed_keller_solver::bind(ZandsConstraints* record_, smv_mlcp* problem_, double tolerance_) {
  record = record_;
  problem = problem_;
  n = problem_->n;
  tolerance = tolerance_;
  step_case = 0;
  step = s1 = s2 = s3 = s4 = -1.0;
  driving_row = blocking_row = lower_blocking_row = upper_blocking_row = -1;
  pivot_rate = 0.0;
  tested_passes = 0;
  solved = 0;
  direction = 1;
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
      pivot_column(),
      pivot_row(),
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

int32_t smv_boxed_keller_solver::reset() {
  std::fill(T, T + n * n, 0.0);
  for (int32_t i = 0; i < n; ++i) T[i * n + i] = 1.0;
  tested_passes = 0;
  solved = 0;
  step_case = 0;
  return 1;
}

int32_t smv_boxed_keller_solver::split_index_set() {
  free_count = bounded_count = lower_count = upper_count = 0;
  const int32_t* index = problem->index;
  for (int32_t i = 0; i < n; ++i) {
    if (index[i] == 0) {
      free_set[free_count++] = i;
    } else {
      bounded_set[bounded_count++] = i;
      if (index[i] == 2) {
        lower_set[lower_count++] = i;
      } else {
        upper_set[upper_count++] = i;
      }
    }
  }
  return 0;
}

int32_t smv_boxed_keller_solver::get_initial_index_set() {
  int32_t* index = problem->index;
  for (int32_t i = 0; i < n; ++i) {
    if (problem->lo[i] != -kUnbounded) {
      index[i] = 2;
    } else if (problem->hi[i] != kUnbounded) {
      index[i] = 4;
    } else {
      index[i] = 0;
    }
  }
  return split_index_set();
}

int32_t smv_boxed_keller_solver::update_q_vector() {
  double* z = problem->z;
  const double* M = problem->M;
  std::fill(z, z + n, 0.0);
  for (int32_t k = 0; k < lower_count; ++k) z[lower_set[k]] = problem->lo[lower_set[k]];
  for (int32_t k = 0; k < upper_count; ++k) z[upper_set[k]] = problem->hi[upper_set[k]];
  double g[kMaxRows];
  for (int32_t a = 0; a < n; ++a) {
    double s = problem->q[a];
    for (int32_t k = 0; k < n; ++k) s += M[a * n + k] * z[k];
    g[a] = s;
  }
  for (int32_t a = 0; a < n; ++a) {
    double s = 0.0;
    for (int32_t k = 0; k < n; ++k) s += T[a * n + k] * g[k];
    v[a] = s;
  }
  return 0;
}

int32_t smv_boxed_keller_solver::do_pivotal(int32_t i, int32_t pivot_type) {
  double* g = pivot_column;
  double* r = pivot_row;
  if (pivot_type == 1) {
    const double* M = problem->M;
    for (int32_t a = 0; a < n; ++a) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += T[a * n + k] * M[k * n + i];
      g[a] = -s;
    }
  } else {
    for (int32_t a = 0; a < n; ++a) g[a] = T[a * n + i];
  }
  for (int32_t c = 0; c < n; ++c) r[c] = T[i * n + c];
  const double f = 1.0 / g[i];
  for (int32_t a = 0; a < n; ++a) {
    if (a == i) continue;
    const double scale = f * g[a];
    for (int32_t c = 0; c < n; ++c) T[a * n + c] -= scale * r[c];
  }
  for (int32_t c = 0; c < n; ++c) T[i * n + c] = f * r[c];
  return 0;
}

int32_t smv_boxed_keller_solver::get_initial_point() {
  for (int32_t k = 0; k < free_count; ++k) do_pivotal(free_set[k], 1);
  update_q_vector();
  return 1;
}

int32_t smv_boxed_keller_solver::get_pivot_index() {
  int32_t lowerRow = -1;
  double lowerValue = 0.0;
  for (int32_t k = 0; k < lower_count; ++k) {
    const int32_t i = lower_set[k];
    if (v[i] < 0.0 && (lowerRow < 0 || v[i] < lowerValue)) {
      lowerRow = i;
      lowerValue = v[i];
    }
  }
  int32_t upperRow = -1;
  double upperValue = 0.0;
  for (int32_t k = 0; k < upper_count; ++k) {
    const int32_t i = upper_set[k];
    if (v[i] > 0.0 && (upperRow < 0 || v[i] > upperValue)) {
      upperRow = i;
      upperValue = v[i];
    }
  }
  if (lowerRow < 0 && upperRow < 0) {
    solved = 1;
    return 1;
  }
  if (lowerRow < 0 || (upperRow >= 0 && upperValue > -lowerValue)) {
    driving_row = upperRow;
    direction = -1;
  } else {
    driving_row = lowerRow;
    direction = 1;
  }
  return 1;
}

int32_t smv_boxed_keller_solver::get_search_direction() {
  const int32_t p = driving_row;
  const double* M = problem->M;
  for (int32_t a = 0; a < n; ++a) {
    double s = 0.0;
    for (int32_t k = 0; k < n; ++k) s += T[a * n + k] * M[k * n + p];
    d[a] = s;
  }
  double m = M[p * n + p];
  for (int32_t k = 0; k < free_count; ++k) m += d[free_set[k]] * M[p * n + free_set[k]];
  pivot_rate = m;
  return 0;
}

int32_t smv_boxed_keller_solver::get_step_length() {
  const int32_t p = driving_row;
  const double sigma = direction;
  s1 = s2 = s3 = s4 = sigma * kUnbounded;
  lower_blocking_row = upper_blocking_row = -1;
  if (pivot_rate > 0.0) s1 = -v[p] / pivot_rate;
  s2 = sigma * (problem->hi[p] - problem->lo[p]);
  for (int32_t k = 0; k < free_count; ++k) {
    const int32_t i = free_set[k];
    const double dd = sigma * d[i];
    // A side without a bound blocks nothing.
    if (dd < 0.0 && problem->lo[i] != -kUnbounded) {
      const double ratio = (problem->lo[i] - v[i]) * (1.0 / dd);
      if (ratio < sigma * s3) {
        s3 = sigma * ratio;
        lower_blocking_row = i;
      }
    } else if (dd > 0.0 && problem->hi[i] != kUnbounded) {
      const double ratio = (problem->hi[i] - v[i]) * (1.0 / dd);
      if (ratio < sigma * s4) {
        s4 = sigma * ratio;
        upper_blocking_row = i;
      }
    }
  }
  const double candidates[4] = {s1, s2, s3, s4};
  int32_t best = 0;
  for (int32_t c = 1; c < 4; ++c) {
    if (sigma > 0.0 ? candidates[c] < candidates[best] : candidates[c] > candidates[best]) best = c;
  }
  step = candidates[best];
  step_case = (best + 1) * direction;
  return 0;
}

int32_t smv_boxed_keller_solver::do_pivot() {
  int32_t* index = problem->index;
  const int32_t p = driving_row;
  switch (step_case < 0 ? -step_case : step_case) {
    case 1:
      blocking_row = -1;
      index[p] = 0;
      do_pivotal(p, 1);
      break;
    case 2:
      blocking_row = -1;
      do_pivotal(p, 0);
      index[p] = step_case > 0 ? 4 : 2;
      break;
    case 3:
      blocking_row = lower_blocking_row;
      do_pivotal(blocking_row, 0);
      index[blocking_row] = 2;
      break;
    case 4:
      blocking_row = upper_blocking_row;
      do_pivotal(blocking_row, 0);
      index[blocking_row] = 4;
      break;
    default:
      break;
  }
  return 0;
}

double smv_boxed_keller_solver::get_error() const {
  const int32_t* index = problem->index;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if ((index[i] == 2 && v[i] < 0.0) || (index[i] == 4 && v[i] > 0.0)) sum += v[i] * v[i];
  }
  return std::sqrt(sum);
}

int32_t smv_boxed_keller_solver::build_solution() {
  double* z = problem->z;
  double* w = problem->w;
  std::fill(z, z + n, 0.0);
  std::fill(w, w + n, 0.0);
  for (int32_t k = 0; k < lower_count; ++k) z[lower_set[k]] = problem->lo[lower_set[k]];
  for (int32_t k = 0; k < upper_count; ++k) z[upper_set[k]] = problem->hi[upper_set[k]];
  for (int32_t k = 0; k < free_count; ++k) z[free_set[k]] = v[free_set[k]];
  for (int32_t k = 0; k < bounded_count; ++k) w[bounded_set[k]] = v[bounded_set[k]];
  return 0;
}

int32_t smv_boxed_keller_solver::solve() { return solve(nullptr); }

int32_t smv_boxed_keller_solver::solve(smv_boxed_keller_start* start) {
  get_initial_index_set();
  uint32_t key = 1u << 31;
  for (int32_t k = 0; k < free_count; ++k) key |= 1u << free_set[k];
  if (start && start->key == key) {
    std::copy(start->T, start->T + n * n, T);
    tested_passes = 0;
    solved = 0;
    step_case = 0;
  } else {
    reset();
    for (int32_t k = 0; k < free_count; ++k) do_pivotal(free_set[k], 1);
    if (start) {
      std::copy(T, T + n * n, start->T);
      start->key = key;
    }
  }
  update_q_vector();

  int32_t code = kLcpSolved;
  // A singular block of free rows leaves no finite start: the same ray, from the start point.
  if (!std::all_of(v, v + n, [](double x) { return std::isfinite(x); })) {
    warnRay();
    std::fill(v, v + n, 0.0);
    solved = 1;
    code = kLcpRay;
  }
  int32_t pivots = 0;
  while (pivots < kPivotLimit && !solved) {
    get_pivot_index();
    if (solved) break;
    for (;;) {
      get_search_direction();
      get_step_length();
      if (!(std::fabs(step) < kUnbounded)) {
        // Nothing limits the driving row: the block is singular or unregularised.
        warnRay();
        solved = 1;
        code = kLcpRay;
        break;
      }
      do_pivot();
      split_index_set();
      update_q_vector();
      ++pivots;
      if (tested_passes < kTestedPassLimit) {
        solved = get_error() < tolerance;
        ++tested_passes;
      }
      if (solved || blocking_row < 0) break;
    }
  }
  if (!solved) code = kLcpIterationLimit;
  build_solution();

  ZandsSolverStatistics* stats = record ? record->statistics : nullptr;
  if (stats) {
    stats->iterationSum += pivots;
    stats->iterationMax = std::max(stats->iterationMax, pivots);
    if (code != kLcpSolved) stats->failureCount += 1;
  }
  return code;
}
