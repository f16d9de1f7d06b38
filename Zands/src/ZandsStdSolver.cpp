#include "ZandsStdSolver.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "ZandsSolverSet.h"
#include "ZandsVector.h"
#include "bvbCholRRT.h"
#include "lcp_cycle_detect.h"
#include "lcp_set_friction_bounds.h"

namespace {

// Euclidean norms with four partial sums.
double norm(int32_t n, const double* x) {
  double s[4] = {0, 0, 0, 0};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s[0] += x[i] * x[i];
    s[1] += x[i + 1] * x[i + 1];
    s[2] += x[i + 2] * x[i + 2];
    s[3] += x[i + 3] * x[i + 3];
  }
  for (; i < n; ++i) s[0] += x[i] * x[i];
  return std::sqrt((s[0] + s[1]) + (s[2] + s[3]));
}

double distance(int32_t n, const double* a, const double* b) {
  double s[4] = {0, 0, 0, 0};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double d = a[i + k] - b[i + k];
      s[k] += d * d;
    }
  }
  for (; i < n; ++i) s[0] += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt((s[0] + s[1]) + (s[2] + s[3]));
}

// The codes by which an LCP function says it found no solution.
bool unsolved(int32_t code) { return code == kLcpRay || code == kLcpSingleCycle || code == kLcpIterationLimit; }

// How far the last solve's forces are from solving the problem again with the friction boxes
// their normal forces give (the box lcp_set_friction_bounds would write): a free row's distance
// outside its new box, a bound row's distance to its new bound on the side w pushes it to, and
// any other row's (held at zero) distance to the far end of its new box. Zero means the next pass
// would find these forces again; small means it would move them about that much.
double frictionBoxGap(int32_t n, const double* x, const uint32_t* link, const double* mu, const int32_t* state) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (link[i] == 0xFFFFFFFFu) continue;
    double lambda = x[i - static_cast<int32_t>(link[i])];
    double m = mu[i];
    if (!std::isfinite(lambda)) lambda = 0.0;
    if (!std::isfinite(m)) m = 0.0;
    const double hi = lambda < 0.0 ? -m * lambda : m * lambda;
    const double lo = -hi;
    const double v = x[i];
    double d;
    if (state[i] == kLcpStateFree) {
      d = v > hi ? v - hi : v < lo ? lo - v : 0.0;
    } else if (state[i] == kLcpStateLower) {
      d = v - lo;
    } else if (state[i] == kLcpStateUpper) {
      d = v - hi;
    } else {
      d = std::max(std::fabs(v - lo), std::fabs(v - hi));
    }
    s += d * d;
  }
  return std::sqrt(s);
}

// f(x) = x'Ax/2 - b'x with y = A x: what the forces x change of the kinetic energy, with the
// rows' compliance terms. f(0) = 0.
double objective(int32_t n, const double* x, const double* y, const double* b) {
  double f = 0.0;
  for (int32_t i = 0; i < n; ++i) f += x[i] * (0.5 * y[i] - b[i]);
  return f;
}

void clampToBox(int32_t n, double* x, const double* lo, const double* hi) {
  for (int32_t i = 0; i < n; ++i) {
    const double v = std::isfinite(x[i]) ? x[i] : 0.0;
    x[i] = std::min(std::max(v, lo[i]), hi[i]);
  }
}

void denseProduct(int32_t n, const double* A, const double* x, double* y) {
  for (int32_t i = 0; i < n; ++i) {
    const double* row = A + static_cast<int64_t>(i) * n;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += row[k] * x[k];
    y[i] = sum;
  }
}

// After a failed pivoting solve, the descent solve from the failed answer held in its box, with the
// pivoting's pass budget once per row: it cannot cycle.
int32_t descend(LCPMatrix* M, ZandsConstraints* c, ZandsParameters* p, problem_data* work) {
  const int32_t passes = std::max(p->lcp.stdSolverMaxIteration, 1) + M->size;
  return lcp_descent_solve(c, M, c->lambda, c->solveRhs, c->lower, c->upper, c->indexSet, &p->lcp, passes, work);
}

// A row whose box lies within the tolerance of zero (fixed at zero, or friction of a contact
// without normal force) carries no force and never changes state, but in the whole matrix it is
// one more tight row in every pass: a column of A^-1 and a row of the dense block. With enough of
// them the others are solved on their own matrix: the whole one without those rows.
inline bool heldAtZero(double lo, double hi, double tolerance) {
  return std::fabs(lo) < tolerance && std::fabs(hi) < tolerance;
}


// Held rows below which the whole matrix is kept.
constexpr int32_t kHeldRowsMin = 8;

// A friction pass keeps the rows at a bound there while the last solve's forces lie within this
// (relative) gap of the boxes their normal forces give.
constexpr double kFrictionStatesKeptGap = 1e-2;

// Held rows worth a matrix of their own: a band factor of n rows w wide costs about n w^2, a held
// row's column of A^-1 about 2 n w, so the held rows pay for a new factor once they outnumber the
// band's mean row width.
int32_t heldRowsWorthLeavingOut(const bvbCholRRT& band) {
  const int64_t width = band.padded_size > 0 ? band.envelopeSize() / band.padded_size : 0;
  return static_cast<int32_t>(std::max<int64_t>(kHeldRowsMin, width));
}

// Held rows for which a matrix without them pays when no whole matrix was made: each saves a
// column of A^-1 in every pass (a forward and a back solve through a band at least a tile wide,
// 16 n flops), against the reduced problem's own arrays (about 24 n entries written) and its fixed
// cost; its fill and factor cost no more than the whole matrix's.
bool heldRowsPayBeforeFill(int32_t held, int32_t n) {
  return held < n && 16.0 * held * n > 24.0 * n + 4096.0;
}

int32_t countHeldRows(const ZandsConstraints* c, int32_t n, double tolerance) {
  int32_t held = 0;
  for (int32_t i = 0; i < n; ++i) held += heldAtZero(c->lower[i], c->upper[i], tolerance);
  return held;
}

// The problem without its held rows, kept while the same rows are held (the friction passes
// change the bounds only). Its arrays come from the pool.
struct ReducedProblem {
  bvbCholRRT matrix;
  problem_data work{};
  int32_t* map = nullptr;   // record row -> reduced row, -1 when held
  int32_t* rows = nullptr;  // reduced row -> record row
  double* x = nullptr;
  double* b = nullptr;
  double* lo = nullptr;
  double* hi = nullptr;
  int32_t* state = nullptr;
  int32_t* counts = nullptr;
  double* start = nullptr;  // the record's stall start at the reduced rows
  int32_t size = -1;
  // Whether work.z0 was solved with the factor (and work.z0_current set) by the build.
  bool z0Ahead = false;
};

bool sameHeldRows(const ReducedProblem& r, const ZandsConstraints* c, int32_t n, double tolerance) {
  if (r.size < 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    if ((r.map[i] < 0) != heldAtZero(c->lower[i], c->upper[i], tolerance)) return false;
  }
  return true;
}

// Whether every row the reduced problem leaves out is still held: rows held since it was built
// are in it and simply held there at zero.
bool noneReleased(const ReducedProblem& r, const ZandsConstraints* c, int32_t n, double tolerance) {
  if (r.size < 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (r.map[i] < 0 && !heldAtZero(c->lower[i], c->upper[i], tolerance)) return false;
  }
  return true;
}

void buildReduced(ReducedProblem& r, const ZandsConstraints* c, int32_t n, int32_t kept, double tolerance,
                  ZanMemoryPool* pool, const problem_data* source, bvbRowStructure* structure) {
  r.size = -1;
  const uint64_t alignment = 32;
  const auto ints = [&](uint64_t count, const char* name) {
    return static_cast<int32_t*>(pool->create_aligned_zeroed(sizeof(int32_t) * (count + 4), alignment, name));
  };
  const auto doubles = [&](uint64_t count, const char* name) {
    return static_cast<double*>(pool->create_aligned_zeroed(sizeof(double) * (count + 4), alignment, name));
  };
  r.map = ints(static_cast<uint64_t>(n), "map");
  r.rows = ints(static_cast<uint64_t>(kept), "rows");
  if (!r.map || !r.rows) return;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool held = heldAtZero(c->lower[i], c->upper[i], tolerance);
    r.map[i] = held ? -1 : m;
    if (!held) r.rows[m++] = i;
  }
  r.matrix = bvbCholRRT();
  r.matrix.memory_handler = pool;
  r.matrix.kept_structure = structure;
  r.matrix.allocate(m);
  if (!(r.matrix.flags & kLCPMatrixAllocated)) return;
  r.matrix.calcJinvMJT_withVariableFilter(c, r.map);
  const uint64_t padded = static_cast<uint64_t>(r.matrix.getPaddedSize());
  r.x = doubles(padded, "x"), r.b = doubles(padded, "b"), r.lo = doubles(padded, "lo"), r.hi = doubles(padded, "hi");
  r.state = ints(padded, "state"), r.counts = ints(padded, "counts"), r.start = doubles(padded, "start");
  r.work = problem_data{};
  r.work.order_count = -1;
  lcp_problem_data_allocate(&r.work, m, pool);
  // The LCP's first step, z0 = A^-1 b, as lcp_unconstrained_solution takes it: its forward half
  // while the factor is made, each tile row read once for both.
  r.z0Ahead = false;
  double* z0 = r.work.z0;
  if (r.b && z0 && r.work.size == m && !r.matrix.permuted) {
    for (int32_t a = 0; a < m; ++a) r.b[a] = c->solveRhs[r.rows[a]];
    for (uint64_t a = 0; a < padded; ++a) z0[a] = static_cast<int64_t>(a) < m ? r.b[a] : 0.0;
    if (r.matrix.factorizeWithForward(z0)) {
      r.matrix.backSolveStored(z0, z0);
      r.work.z0_current = 1;
      r.z0Ahead = true;
    }
  } else {
    r.matrix.factorize();
  }
  if (source) {
    r.work.source_rows = ints(4 * static_cast<uint64_t>(m), "source rows");
    r.work.source_velocity = source->source_velocity;
    if (r.work.source_rows) {
      r.work.source = c;
      r.work.source_map = r.map;
    }
  }
  if (!r.x || !r.b || !r.lo || !r.hi || !r.state || !r.counts || !r.start || r.work.size != m) return;
  r.size = m;
}

// Fills and factorises a matrix whose fill was deferred. A reduced problem built before is of
// other held rows by now: its arrays (the last taken from the pool) are given back first, so the
// whole matrix's storage outlives the solve.
void fillWhole(bvbCholRRT* band, const ZandsConstraints* c, ZanMemoryPool* pool, ReducedProblem& reduced,
               bool& pushed) {
  if (pushed) {
    pool->pop();
    pushed = false;
  }
  reduced.size = -1;
  band->calcJinvMJT(c);
  band->factorize();
}

// `call` (one call of the LCP function on `work`) with the start a stalled pivoting descends from
// (a guess when `guess`: taken where better than the best pass) and whether the last solve's
// stalled (`stalled` in); `stalled` out: whether this one's did.
template <typename Call>
int32_t withStallStart(problem_data* work, const double* start, bool guess, bool& stalled, Call call) {
  work->stall_start = start;
  work->stall_start_guess = guess;
  work->descend_at_once = stalled;
  work->pivoting_stalled = 0;
  const int32_t r = call();
  work->stall_start = nullptr;
  work->stall_start_guess = 0;
  work->descend_at_once = 0;
  stalled = work->pivoting_stalled != 0;
  return r;
}

// One call of the LCP function on the record's current bounds, then descent when it fails; with
// enough held rows, on the problem without them. `pivotingCode` takes a failed call's code. A
// stalled pivoting descends from `start` (n forces) when given, else from its best pass; from the
// better of the two when `guess`. `stalled` in: the last solve's pivoting stalled, so this one
// descends from `start` at once (a friction pass moves the bounds a little, and its passes on the
// same rows nearly always stall again, each making the tight block's factor); out: whether this
// one's stalled.
int32_t solveOnce(LCPMatrix* M, ZandsConstraints* c, ZandsParameters* p, ZandsLCPFunction f, problem_data* work,
                  ReducedProblem& reduced, bool& pushed, int32_t& pivotingCode, const double* start, bool guess,
                  bool& stalled) {
  const int32_t n = M->size;
  ZanMemoryPool* pool = p->lcp.memoryPool;
  const double tolerance = p->lcp.stdSolverTolerance;
  bvbCholRRT* band = pool && n == c->rowCount ? asBand(M) : nullptr;
  const int32_t held = band ? countHeldRows(c, n, tolerance) : 0;
  bvbRowStructure* structure = p->lcp.solverSet ? &p->lcp.solverSet->reducedRows : nullptr;
  bool leaveOut = false;
  if (band && band->fill_deferred) {
    // No whole matrix yet: the held rows stay out while they stay held. A friction pass that
    // releases some makes the problem without the rows still held, while leaving them out pays:
    // the whole matrix of a heap whose contacts are a third unloaded costs four to five times its
    // factor, and filled once it was filled at once in the steps that followed.
    if (reduced.size >= 0) leaveOut = noneReleased(reduced, c, n, tolerance);
    if (!leaveOut && heldRowsPayBeforeFill(held, n)) {
      // The last problem's arrays, the last taken from the pool, go first.
      if (pushed) pool->pop();
      pool->push();
      pushed = true;
      buildReduced(reduced, c, n, n - held, tolerance, pool, work->source ? work : nullptr, structure);
      leaveOut = reduced.size == n - held;
    }
    if (!leaveOut) fillWhole(band, c, pool, reduced, pushed);
  } else {
    int32_t worth = n;
    if (band && (band->flags & kLCPMatrixFactorized) && held >= kHeldRowsMin) worth = heldRowsWorthLeavingOut(*band);
    if (held >= worth && held < n && !sameHeldRows(reduced, c, n, tolerance)) {
      if (!pushed) {
        pool->push();
        pushed = true;
      }
      buildReduced(reduced, c, n, n - held, tolerance, pool, work->source ? work : nullptr, structure);
    }
    leaveOut = held >= worth && held < n && reduced.size == n - held;
  }
  if (!leaveOut) {
    int32_t r = withStallStart(work, start, guess, stalled, [&] {
      return f(c, M, c->lambda, c->solveRhs, c->lower, c->upper, c->indexSet, &p->lcp, pool, work);
    });
    if (unsolved(r)) {
      pivotingCode = r;
      r = descend(M, c, p, work);
    }
    // The passes that follow change only the friction bounds: A^-1 b stands.
    work->z0_current = 1;
    return r;
  }
  ReducedProblem& R = reduced;
  const int32_t m = R.size;
  for (int32_t a = 0; a < m; ++a) {
    const int32_t k = R.rows[a];
    R.x[a] = c->lambda[k];
    R.b[a] = c->solveRhs[k];
    R.lo[a] = c->lower[k];
    R.hi[a] = c->upper[k];
    R.state[a] = c->indexSet[k];
    R.counts[a] = 0;
    if (start) R.start[a] = start[k];
  }
  // The record for its statistics; the rows' pivot counts come back to their own rows.
  ZandsConstraints record = *c;
  record.indexSetPivotCount = c->indexSetPivotCount ? R.counts : nullptr;
  int32_t r = withStallStart(&R.work, start ? R.start : nullptr, guess, stalled, [&] {
    return f(&record, &R.matrix, R.x, R.b, R.lo, R.hi, R.state, &p->lcp, pool, &R.work);
  });
  if (R.z0Ahead) {
    // As after an LCP call that found z0 itself: the descent below starts afresh from it.
    R.z0Ahead = false;
    R.work.z0_current = 0;
  }
  if (unsolved(r)) {
    pivotingCode = r;
    const int32_t passes = std::max(p->lcp.stdSolverMaxIteration, 1) + m;
    r = lcp_descent_solve(&record, &R.matrix, R.x, R.b, R.lo, R.hi, R.state, &p->lcp, passes, &R.work);
  }
  R.work.z0_current = 1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = R.map[i];
    if (a < 0) {
      c->lambda[i] = 0.0;
      c->indexSet[i] = kLcpStateFixedZero;
      continue;
    }
    c->lambda[i] = R.x[a];
    c->indexSet[i] = R.state[a];
    if (c->indexSetPivotCount) c->indexSetPivotCount[i] += R.counts[a];
  }
  return r;
}

}  // namespace

void ZandsStdSolveFallback(LCPMatrix* M, ZandsConstraints* c, int32_t sweeps, double* dense, double* column,
                           double* product) {
  const int32_t n = M->size;
  const int32_t padded = M->getPaddedSize();
  double* x = c->lambda;
  const double* b = c->solveRhs;
  const double* lo = c->lower;
  const double* hi = c->upper;
  // The factor gives products only: A column by column, each the product with a unit vector.
  std::fill(column, column + padded, 0.0);
  for (int32_t j = 0; j < n; ++j) {
    column[j] = 1.0;
    M->multiply(column, product);
    column[j] = 0.0;
    for (int32_t i = 0; i < n; ++i) dense[static_cast<int64_t>(i) * n + j] = product[i];
  }
  // From the better of the failed answer and no force, each held in its box.
  clampToBox(n, x, lo, hi);
  denseProduct(n, dense, x, product);
  const double failed = objective(n, x, product, b);
  std::fill(column, column + n, 0.0);
  clampToBox(n, column, lo, hi);
  double* y = product + padded;
  denseProduct(n, dense, column, y);
  if (!(failed <= objective(n, column, y, b))) {
    std::copy(column, column + n, x);
    std::copy(y, y + n, product);
  }
  // Projected Gauss-Seidel: each row's update minimises f over that row's box, so f never grows.
  for (int32_t k = 0; k < sweeps; ++k) {
    for (int32_t i = 0; i < n; ++i) {
      const double* row = dense + static_cast<int64_t>(i) * n;
      const double d = row[i];
      if (!(d > 0.0)) continue;
      const double next = std::min(std::max(x[i] - (product[i] - b[i]) / d, lo[i]), hi[i]);
      const double change = next - x[i];
      if (change == 0.0) continue;
      x[i] = next;
      // A is symmetric: its row i is its column i.
      for (int32_t r = 0; r < n; ++r) product[r] += row[r] * change;
    }
  }
  int32_t* state = c->indexSet;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) continue;
    state[i] = x[i] <= lo[i] ? kLcpStateLower : x[i] >= hi[i] ? kLcpStateUpper : kLcpStateFree;
  }
}

void std_constraint_solver::setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                                  ZandsParameters* parameters, ZandsLCPFunction lcpFunction, ZandsBody** bodies,
                                  int32_t bodyCount, void* userData) {
  Ky::KyTimer timer(true);
  set_problem_data(rowCount, matrix, constraints, parameters, lcpFunction, bodies, bodyCount, userData);
  matrix->allocate(constraints->rowCount);
  // With enough rows held at zero by their bounds (a pile at rest, a first step without normal
  // forces), the solve fills a matrix without them instead; the whole one only when it needs it.
  bvbCholRRT* band = asBand(matrix);
  const int32_t n = matrix->size;
  const bool profiled = constraints->statistics && constraints->statistics->statisticsEnabled;
  // Carried with the partition, not by this object: a frame's solver takes another partition
  // each step, and which one depends on the threads.
  const bool settling = constraints->filledAfterDeferring != 0;
  m_deferred = false;
  constraints->filledAfterDeferring = 0;
  if (band && (band->flags & kLCPMatrixAllocated) && parameters->lcp.memoryPool && n == constraints->rowCount &&
      !profiled && !settling &&
      heldRowsPayBeforeFill(countHeldRows(constraints, n, parameters->lcp.stdSolverTolerance), n)) {
    band->fill_deferred = 1;
    m_deferred = true;
    constraints->statistics->solveTime += timer.getTime();
    return;
  }
  matrix->calcJinvMJT(constraints);
  matrix->calcStatistics(constraints);
  matrix->factorize();
  constraints->statistics->solveTime += timer.getTime();
}

int32_t std_constraint_solver::solve() {
  const int32_t r = ZandsStdSolve(m_matrix, m_constraints, m_parameters, m_lcpFunction);
  const bvbCholRRT* band = asBand(m_matrix);
  if (m_deferred && band && !band->fill_deferred) m_constraints->filledAfterDeferring = 1;
  return r;
}

void std_constraint_solver::cleanup() {}

extern "C" int32_t ZandsStdSolve(LCPMatrix* M, ZandsConstraints* c, ZandsParameters* p, ZandsLCPFunction f) {
  Ky::KyTimer timer(true);
  const int32_t n = M->size;
  ZanMemoryPool* pool = p->lcp.memoryPool;
  problem_data work{};
  work.tight_count = 0;
  work.order_count = -1;
  work.best_error = DBL_MAX;
  lcp_problem_data_allocate(&work, n, pool);
  // The matrix was made from the record's rows (the solve checks that it still is).
  double* velocity = nullptr;
  int32_t* sourceRows = nullptr;
  if (pool && n == c->rowCount && n >= kZandsSourceRowsMin && c->bodyCount > 0) {
    velocity = static_cast<double*>(pool->create_aligned(sizeof(double) * 6 * static_cast<uint64_t>(c->bodyCount), 32,
                                                         "source velocity"));
    sourceRows = static_cast<int32_t*>(pool->create_aligned(sizeof(int32_t) * 4 * static_cast<uint64_t>(n), 32,
                                                            "source rows"));
    if (velocity && sourceRows) {
      work.source = c;
      work.source_rows = sourceRows;
      work.source_velocity = velocity;
    }
  }

  int32_t passes = 0;
  if (p->lcp.scaleBoxFriction) {
    if (c->scaledBoxRowCount >= 1) {
      passes = p->lcp.scaleBoxMaxIteration;
    } else if (c->scaledBoxFastRowCount >= 1) {
      passes = p->lcp.scaleBoxMaxIteration - 1;
    }
  }
  // Taken before the solves: a reduced problem's arrays are given back in the middle of them.
  double* z = passes >= 1 ? static_cast<double*>(pool->create_aligned(sizeof(double) * static_cast<uint64_t>(n), 16, "z"))
                          : nullptr;

  ReducedProblem reduced;
  bool pushed = false;
  int32_t pivotingCode = kLcpSolved;
  bool stalled = false;
  // The forces the record came with (the last step's, where kept): a stalled first pivoting may
  // descend from them. On a resting pile they are within a few tolerances of the answer, while
  // the pivoting's best pass, exact for its states, can be far along the pile's nearly dependent
  // rows, from where the descent binds them back one a pass.
  double* last = nullptr;
  if (pool && n > 0) {
    last = static_cast<double*>(pool->create_aligned(sizeof(double) * static_cast<uint64_t>(n), 16, "last forces"));
  }
  if (last) ZandsVectorCopy(n, c->lambda, last);
  int32_t r = solveOnce(M, c, p, f, &work, reduced, pushed, pivotingCode, last, true, stalled);

  if (passes >= 1) {
    ZandsVectorCopy(n, c->lambda, z);
    const double tolerance = p->lcp.scaleBoxTolerance;
    double change = tolerance + 1.0;
    int32_t done = 0;
    for (int32_t k = 0; k < passes; ++k) {
      if (change <= tolerance) break;
      // With warm states a resting pile's first solve is often the answer already: the pass
      // would find the same forces (within the tolerance it ends the passes by).
      const double gap = frictionBoxGap(n, c->lambda, c->scaledBoxRefIndex, c->coefficient, c->indexSet) /
                         (norm(n, c->lambda) + 1e-14);
      if (!unsolved(r) && gap <= tolerance) {
        change = gap;
        break;
      }
      // Near the answer the rows at a bound stay at their bound as it moves; the others are freed.
      // Set free too, the pass may find another of the nearly equal answers of a face's nearly
      // dependent rows, whose normal forces move the bounds back, and a resting pile never settles.
      lcpSetFrictionBounds(n, c->lambda, c->lower, c->upper, c->scaledBoxRefIndex, c->coefficient, c->indexSet,
                           gap <= kFrictionStatesKeptGap);
      r = solveOnce(M, c, p, f, &work, reduced, pushed, pivotingCode, z, false, stalled);
      change = (1.0 / (norm(n, z) + 1e-14)) * distance(n, z, c->lambda);
      ZandsVectorCopy(n, c->lambda, z);
      done = k + 1;
    }
    c->scaledBoxPassCount = done;
    c->scaledBoxError = change;
  }

  bool swept = false;
  bvbCholRRT* band = asBand(M);
  if (unsolved(r) && n > 0 && work.size == n && band && band->fill_deferred && pool) {
    fillWhole(band, c, pool, reduced, pushed);
  }
  if (unsolved(r) && n > 0 && work.size == n && (M->flags & kLCPMatrixFactorized)) {
    // Not solved even by descent (out of passes): its last pass is in the box and adds no energy,
    // and sweeps from there bring it closer. The pivoting's dense block, grown to the matrix's size,
    // holds it.
    const uint64_t padded = static_cast<uint64_t>(M->getPaddedSize());
    double* vectors = static_cast<double*>(pool->create_aligned(sizeof(double) * 3 * padded, 16, "fallback"));
    if (vectors && lcp_problem_data_reserve_factor(&work, n)) {
      ZandsStdSolveFallback(M, c, kZandsStdFallbackSweeps, work.mjj, vectors, vectors + padded);
      pool->destroy_aligned(vectors);
      swept = true;
    }
  }
  if (unsolved(pivotingCode)) {
    ZandsSolverSet* set = p->lcp.solverSet;
    std::atomic<uint8_t>* logged = set ? set->fallbackLogged : nullptr;
    if (logged && logged->exchange(1) == 0) {
      Ky::LogDebug("ZandsStdSolve: The pivoting solve of %d rows failed (code %d); %s. Logged once per universe.\n", n,
                   pivotingCode, swept ? "its forces come from projected sweeps" : "solved by descent instead");
    }
  }

  ZandsVectorZeroNonFinite(n, c->lambda);

  void* arrays[] = {work.z0, work.zbest, work.idxbest, work.w, work.P, work.qjj, work.mjj, work.tight, z, velocity,
                    sourceRows, last};
  for (void* a : arrays) {
    if (a) pool->destroy_aligned(a);
  }
  // The reduced problem's arrays, and what was taken after them, are given back at once.
  if (pushed) pool->pop();
  c->statistics->solveTime += timer.getTime();
  return r;
}
