// The pivoting solver's passes, their cycle detection and the hand-over to descent.
#include "lcp_cycle_detect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "KyPlatform/KyLog.h"
#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "ZandsBoxResidual.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "lcp_free_rows_band.h"
#include "lcp_hash.h"
#include "lcp_kernels.h"
#include "lcp_source_rows.h"

namespace {

// Passes of single pivoting after a block cycle, counting the pass that found it.
constexpr int32_t kSinglePassesAfterCycle = 5;

// Passes without a new best residual after which the pivoting hands over to descent. On rows
// that are nearly dependent (several contact points on one face, compliance alone making the
// matrix regular) block passes swing between far-apart answers without end, and single pivoting
// needs thousands of passes; descent from the best pass finishes in a few.
constexpr int32_t kPassesWithoutProgress = 4;

// A first pass whose residual exceeds this many tolerances, from the last step's states, has met
// rows that are nearly dependent (a face's contact points, a row of parts in touch): its exact
// answer for those states turns the smallest residue of motion into large forces along them. A
// resting row of light cubes met that every step, and its pivoting stalled every step.
constexpr double kWildFirstPass = 100.0;

// How far a free row's w may stay from zero, in tolerances, for the last step's forces to answer
// this step's problem: a tenth of a descent's miss. What they miss by stays in the parts as motion,
// which the next step's first pass turns into large forces again; at a tenth of the tolerance, a
// resting row of 1 kg cubes that took one pass a step fell into twelve to sixteen.
constexpr double kLastForcesFreeMiss = 0.01;

inline uint32_t hashStates(const int32_t* state, int32_t n) {
  return lcp_hash_bytes(state, static_cast<uint64_t>(n) * sizeof(int32_t));
}

// work->stall_start held in the box, into y (of the padded size, zero past n).
void startInBox(const problem_data* work, int32_t n, int32_t padded, const double* lo, const double* hi, double* y) {
  for (int32_t i = 0; i < n; ++i) {
    const double v = work->stall_start[i];
    y[i] = std::min(std::max(std::isfinite(v) ? v : 0.0, lo[i]), hi[i]);
  }
  for (int32_t i = n; i < padded; ++i) y[i] = 0.0;
}

// Whether work->stall_start, held in the box, leaves a smaller residual than the best pass (its
// error in work->best_error, measured alike). Uses w and zbest (the best pass, kept) for scratch.
bool betterStart(problem_data* work, LCPMatrix* A, const double* x, const double* b, const double* lo,
                 const double* hi, const int32_t* state) {
  const int32_t n = A->size;
  double* y = work->zbest;
  double* w = work->w;
  startInBox(work, n, A->getPaddedSize(), lo, hi, y);
  productWithA(work, A, y, w);
  for (int32_t i = 0; i < n; ++i) w[i] = (state[i] & kLcpStateForcedW) ? 0.0 : w[i] - b[i];
  const bool better = ZandsBoxResidual(n, y, lo, hi, w) < work->best_error;
  std::copy(x, x + n, y);
  return better;
}

// How the last step's forces (work->stall_start), held in the box, stand to this problem: its
// answer when each bound row's w pushes onto its bound within the tolerance and each free row's w
// is within kLastForcesFreeMiss of it (x and the states then theirs, `residual` their box
// residual); near when their box residual is within kWildFirstPass tolerances; else far. y and w:
// scratch of the padded size.
enum class LastForces { kAnswer, kNear, kFar };

LastForces lastForcesCheck(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo,
                           const double* hi, int32_t* state, double tolerance, double* y, double* w,
                           double& residual) {
  const int32_t n = A->size;
  startInBox(work, n, A->getPaddedSize(), lo, hi, y);
  // Rows whose w is forced keep what the pass gave them.
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) y[i] = x[i];
  }
  productWithA(work, A, y, w);
  const auto atLower = [&](int32_t i) { return y[i] == lo[i] && lo[i] != kZandsNoLowerBound; };
  const auto atUpper = [&](int32_t i) { return y[i] == hi[i] && hi[i] != kZandsNoUpperBound; };
  bool answer = true;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) {
      w[i] = 0.0;
      continue;
    }
    const double r = w[i] -= b[i];
    answer = answer && (atLower(i)   ? r > -tolerance
                        : atUpper(i) ? r < tolerance
                                     : std::fabs(r) <= kLastForcesFreeMiss * tolerance);
  }
  const double error = ZandsBoxResidual(n, y, lo, hi, w);
  if (!answer) return error <= kWildFirstPass * tolerance ? LastForces::kNear : LastForces::kFar;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) continue;
    x[i] = y[i];
    state[i] = atLower(i) ? kLcpStateLower : atUpper(i) ? kLcpStateUpper : kLcpStateFree;
  }
  residual = error;
  return LastForces::kAnswer;
}

}  // namespace

void lcp_unconstrained_solution(problem_data* work, LCPMatrix* A, const double* b) {
  const int32_t n = A->size;
  const int32_t N = (n + 3) & ~3;
  for (int32_t i = 0; i < n; ++i) work->z0[i] = b[i];
  for (int32_t i = n; i < N; ++i) work->z0[i] = 0.0;
  A->solve(work->z0);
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
    bool nonFinite = false;
    int32_t sinceBest = 0;
    const int32_t* order = work->P;
    double* w = work->w;

    while (!stalled && it < maxIterations && !stop) {
      if (!solvePass(work, A, x, b, lo, hi, state, tolerance, true)) productWithA(work, A, x, w);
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
      // A wild first pass of a step's first solve: the last step's forces, where they still
      // answer, are kept (on a resting pile, the split of its faces' forces it already has);
      // where they are near, the descent starts from them at once. The passes that would follow
      // swing among far-apart answers of the pile's nearly dependent rows and stall: a row of 50
      // resting cubes of 1 kg at 1/240 s spent six passes a step there, half the step.
      if (it == 0 && error > kWildFirstPass * tolerance && work->stall_start && work->stall_start_guess && pool) {
        const uint64_t bytes = sizeof(double) * static_cast<uint64_t>(padded);
        double* y = static_cast<double*>(pool->create_aligned(bytes, 32, "last forces check"));
        double* r = static_cast<double*>(pool->create_aligned(bytes, 32, "last forces product"));
        double residual = error;
        const LastForces last =
            y && r ? lastForcesCheck(work, A, x, b, lo, hi, state, tolerance, y, r, residual) : LastForces::kFar;
        if (last == LastForces::kAnswer) {
          if (stats) stats->residual = residual;
          code = kLcpSolved;
          ++it;
          break;
        }
        if (last == LastForces::kNear) {
          stalled = true;
          work->descend_proximal = 1;
          ++it;
          break;
        }
      }
      const int32_t changes = lcp_update_index_set(state, order, n, x, lo, hi, w, tolerance, single, pivotCounts);
      if (changes == 0 && !lcpAllFinite(x, n)) {
        // Every later pass would be this one again.
        Ky::LogTrace("cycle_detect_lcp_solver: The solution is not finite. Stopping.\n");
        nonFinite = true;
        stop = true;
      } else if (changes == 0) {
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
      if (!stalled && !nonFinite) {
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
    // that solves again with new friction bounds has the last answer descended from instead, and
    // a first solve the last step's forces where they solve this step's problem better.
    // Last forces found near the answer are better than the wild pass already: no product again.
    const bool fromStart = stalled && work->stall_start &&
                           (!work->stall_start_guess || work->descend_proximal ||
                            betterStart(work, A, x, b, lo, hi, state));
    if (fromStart) std::copy(work->stall_start, work->stall_start + n, x);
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
      work->descend_proximal = 0;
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
  // The passes keep a free row up to the tolerance past a bound: a force the row cannot give, such
  // as friction past its limit holding a light part that should slip.
  if (code == kLcpSolved)
    for (int32_t i = 0; i < n; ++i)
      if (!(state[i] & kLcpStateForcedW)) x[i] = std::min(std::max(x[i], lo[i]), hi[i]);
  releaseFreeBand(work);
  if (pool) pool->pop();
  recordStatistics(record, it, code);
  return code;
}
