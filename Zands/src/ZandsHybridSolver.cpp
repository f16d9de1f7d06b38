#include "ZandsHybridSolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "ZanMemoryPool.h"
#include "ZandsBlockOps.h"
#include "ZandsBoxResidual.h"
#include "ZandsStdSolver.h"
#include "ZandsVector.h"
#include "bvbCholRRT.h"
#include "lcp_cycle_detect.h"
#include "lcp_problem_data.h"
#include "lcp_set_friction_bounds.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"

namespace {

constexpr int32_t kContact = 5;
// Friction bounds that follow the normal forces settle only as the two parts alternate: the
// first direct solve sees no friction, so its normal forces lack the tilt that friction gives
// them (a sliding box presses on its leading edge), and friction bounded by them is too weak
// where the normal force grows. A box at rest on a slope takes about four passes.
constexpr int32_t kScaledFrictionPasses = 4;

template <typename T>
T* take(ZanMemoryPool* pool, int64_t count, const char* name, bool zeroed = false) {
  const uint64_t bytes = sizeof(T) * static_cast<uint64_t>(count > 0 ? count : 0);
  void* p = zeroed ? pool->create_aligned_zeroed(bytes, 16, name) : pool->create_aligned(bytes, 16, name);
  return static_cast<T*>(p);
}

template <typename T>
void giveBack(ZanMemoryPool* pool, T*& p) {
  if (p) pool->destroy_aligned(p);
  p = nullptr;
}

}  // namespace

extern "C" {

void ZandsConstraintsAllBlockForces(ZandsConstraints* c, ZandsBodyVector* bodyForce) {
  for (int32_t s = 0; s < c->jacobianBlockCount; ++s) {
    ZandsBlockForce(c->blockJacobian[s], c->blockRowCount[s], c->lambda + c->blockFirstRow[s], c->blockForce[s]);
    ZandsBodyVectorAdd(bodyForce[c->blockBodyIndex[s]], c->blockForce[s]);
  }
}

void ZandsHybridFrictionBounds(int32_t m, const double* lambda, double* lower, double* upper,
                               const uint32_t* scaledBoxRefIndex, const double* coefficient) {
  lcpSetFrictionBounds<0, LcpFrictionReport::kWarn>(m, lambda, lower, upper, scaledBoxRefIndex, coefficient, nullptr);
}

void ZandsGather(int32_t n, const int32_t* index, const double* source, double* destination) {
  for (int32_t i = 0; i < n; ++i) destination[i] = source[index[i]];
}

void ZandsScatter(int32_t n, const int32_t* index, const double* source, double* destination) {
  for (int32_t i = 0; i < n; ++i) destination[index[i]] = source[i];
}

void ZandsGatherIndexSet(int32_t n, const int32_t* index, const int32_t* source, int32_t* destination) {
  for (int32_t i = 0; i < n; ++i) destination[i] = source[index[i]];
}

void ZandsScatterIndexSet(int32_t n, const int32_t* index, const int32_t* source, int32_t* destination) {
  for (int32_t i = 0; i < n; ++i) destination[index[i]] = source[i];
}

}  // extern "C"

void HybridDirectIterativeConstraintSolver::setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* c,
                                                  ZandsParameters* parameters, ZandsLCPFunction /*lcpFunction*/,
                                                  ZandsBody** bodies, int32_t bodyCount, void* userData) {
  Ky::KyTimer timer(true);
  set_problem_data(rowCount, matrix, c, parameters, cycle_detect_lcp_solver, bodies, bodyCount, userData);
  ZanMemoryPool* pool = parameters->lcp.memoryPool;
  const int32_t n = c->rowCount;

  m_directToFull = take<int32_t>(pool, n, "dct_to_full");
  m_fullToDirect = take<int32_t>(pool, n, "full_to_dct");
  int32_t* fullToDirect = m_fullToDirect;
  // A part held by a joint carries its contacts' friction into the joint's rows: swept with the
  // joint's force held, that friction meets the part alone (a gripped box, a braked wheel), and
  // the sweeps and the direct solve pull the two apart pass after pass. Such contacts are solved
  // whole with the joints; the sweeps keep the contacts among free parts (a pile).
  uint8_t* held = take<uint8_t>(pool, bodyCount, "held", true);
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    if (c->constraintType[k] == kContact) continue;
    const int32_t s0 = c->constraintFirstBlock[k];
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) held[c->blockBodyIndex[s]] = 1;
  }
  m_directRowsOf = take<int32_t>(pool, c->constraintCount, "dct_rows");
  m_directContacts = take<int32_t>(pool, c->constraintCount, "dct_contacts");
  m_directContactCount = 0;
  int32_t d = 0;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    bool swept = c->constraintType[k] == kContact && m > 1;
    for (int32_t s = s0; swept && s < s0 + c->constraintBlockCount[k]; ++s) swept = !held[c->blockBodyIndex[s]];
    if (c->constraintType[k] == kContact && m > 1 && !swept) m_directContacts[m_directContactCount++] = k;
    m_directRowsOf[k] = swept ? 1 : m;
    if (swept) {
      m_directToFull[d] = f;
      fullToDirect[f] = d++;
      for (int32_t r = 1; r < m; ++r) fullToDirect[f + r] = -1;
    } else {
      for (int32_t r = 0; r < m; ++r) {
        m_directToFull[d] = f + r;
        fullToDirect[f + r] = d++;
      }
    }
  }
  m_directRowCount = d;
  pool->destroy_aligned(held);
  m_directIsWhole = d == n;
  for (int32_t i = 0; i < d && m_directIsWhole; ++i) m_directIsWhole = m_directToFull[i] == i;

  if (d > 0) {
    m_directMatrix = new (take<bvbCholRRT>(pool, 1, "dct_M")) bvbCholRRT();
    m_directMatrix->memory_handler = matrix && matrix->memory_handler ? matrix->memory_handler : pool;
    m_directMatrix->allocate(d);
    m_directMatrix->calcJinvMJT_withContactFilter(c, fullToDirect);
    m_directMatrix->factorize();
  }

  // The pivoting solver reads x and b over the matrix's padded size: pad entries stay zero.
  const int32_t padded = (d + 3) / 4 * 4;
  m_directIndexSet = take<int32_t>(pool, padded, "index_dct", true);
  m_directSolution = take<double>(pool, padded, "z_dct", true);
  m_directLower = take<double>(pool, padded, "lower_dct", true);
  m_directUpper = take<double>(pool, padded, "upper_dct", true);
  m_directRhs = take<double>(pool, padded, "rhs_dct", true);
  m_directStart = take<double>(pool, padded, "start_dct", true);
  m_bodyForceSize = bodyCount * static_cast<int32_t>(sizeof(ZandsBodyVector));
  m_bodyForce = take<ZandsBodyVector>(pool, bodyCount, "body force");
  m_rhs = take<double>(pool, n, "rhs");
  m_contactBlocks = take<int32_t>(pool, n, "contact_idx");

  m_contactBlockCount = 0;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    if (c->constraintType[k] == kContact && m_directRowsOf[k] == 1 && c->blockRowCount[c->constraintFirstBlock[k]] > 1) {
      m_contactBlocks[m_contactBlockCount++] = k;
    }
  }
  if (m_contactBlockCount > 0) {
    m_frictionMatrices = take<smv_matrix>(pool, m_contactBlockCount, "itr_M");
    for (int32_t j = 0; j < m_contactBlockCount; ++j) {
      const int32_t k = m_contactBlocks[j];
      smv_matrix* a = new (m_frictionMatrices + j) smv_matrix();
      a->memory_handler = pool;
      a->allocate(c->blockRowCount[c->constraintFirstBlock[k]]);
      a->calcJinvMJT(c, k);
      a->factorize();
    }
  }
  c->statistics->solveTime += timer.getTime();
}

void HybridDirectIterativeConstraintSolver::frictionCoupling() {
  ZandsConstraints* c = m_constraints;
  for (int32_t j = 0; j < m_contactBlockCount; ++j) {
    const int32_t k = m_contactBlocks[j];
    const int32_t s0 = c->constraintFirstBlock[k];
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      const int32_t f = c->blockFirstRow[s], m = c->blockRowCount[s];
      ZandsBlockForce(c->blockJacobian[s] + 6, m - 1, c->lambda + f + 1, c->blockForce[s]);
      ZandsBodyVectorAdd(m_bodyForce[c->blockBodyIndex[s]], c->blockForce[s]);
    }
  }
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0];
    const int32_t m = m_directRowsOf[k];
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      ZandsBlockSubtractCoupling(c->blockJacobianInvM[s], m, m_bodyForce[c->blockBodyIndex[s]], m_rhs + f);
    }
  }
}

int32_t HybridDirectIterativeConstraintSolver::directSolve(problem_data* work, bool scatterIndexSet, bool guess) {
  ZandsConstraints* c = m_constraints;
  const int32_t d = m_directRowCount;
  if (d == 0) return 0;
  ZandsGather(d, m_directToFull, c->lambda, m_directSolution);
  // A stalled pivoting descends from the forces the solve starts from: at a step's first solve the
  // last step's, a guess taken where it answers or is better than the best pass; later, the last
  // pass's, which the new friction moved little. The best pass on a pile's nearly dependent normal
  // rows can be far from both: started cold, a resting row of 50 cubes stalled every step and took
  // some forty passes of descent.
  std::copy(m_directSolution, m_directSolution + d, m_directStart);
  if (guess && !m_parameters->lcp.warmStarting) {
    // Started cold, the last step's normal forces are read off the friction boxes, which were made
    // from them: +-coefficient x the contact's normal force estimate.
    for (int32_t i = 0; i < d; ++i) {
      const int32_t f = m_directToFull[i];
      if (f + 1 >= c->rowCount || c->scaledBoxRefIndex[f + 1] != 1u || !(c->coefficient[f + 1] > 0.0)) continue;
      const double estimate = c->upper[f + 1] / c->coefficient[f + 1];
      if (std::isfinite(estimate)) m_directStart[i] = estimate;
    }
  }
  work->stall_start = m_directStart;
  work->stall_start_guess = guess ? 1 : 0;
  ZandsGather(d, m_directToFull, m_rhs, m_directRhs);
  ZandsGatherIndexSet(d, m_directToFull, c->indexSet, m_directIndexSet);
  ZandsGather(d, m_directToFull, c->upper, m_directUpper);
  ZandsGather(d, m_directToFull, c->lower, m_directLower);
  const int32_t r =
      cycle_detect_lcp_solver(c, m_directMatrix, m_directSolution, m_directRhs, m_directLower, m_directUpper,
                              m_directIndexSet, &m_parameters->lcp, m_parameters->lcp.memoryPool, work);
  work->stall_start = nullptr;
  work->stall_start_guess = 0;
  if (r == kLcpSolved) {
    ZandsScatter(d, m_directToFull, m_directSolution, c->lambda);
    if (scatterIndexSet) ZandsScatterIndexSet(d, m_directToFull, m_directIndexSet, c->indexSet);
  } else {
    // The best attempt of a failed solve may pull or push without limit: the forces stay those
    // the solve started from, inside their bounds, for the sweeps to improve.
    for (int32_t i = 0; i < d; ++i) {
      const int32_t j = m_directToFull[i];
      c->lambda[j] = std::fmin(std::fmax(c->lambda[j], c->lower[j]), c->upper[j]);
    }
  }
  return r;
}

int32_t HybridDirectIterativeConstraintSolver::solve() {
  ZandsConstraints* c = m_constraints;
  ZandsParameters* p = m_parameters;
  // Nothing to sweep: the direct part is the whole problem, row for row, and the direct solver's
  // friction passes and fallbacks solve it, as the direct solver does: from the last step's row
  // states (started cold, a machine's partition took two to three times its passes).
  if (m_contactBlockCount == 0 && m_directIsWhole && m_directMatrix) {
    if (!p->lcp.warmStarting && m_rowCount > 0) ZandsVectorScale(m_rowCount, 0.0, c->lambda);
    return ZandsStdSolve(m_directMatrix, c, p, cycle_detect_lcp_solver);
  }
  Ky::KyTimer timer(true);
  ZanMemoryPool* pool = p->lcp.memoryPool;
  const int32_t n = m_rowCount;
  const double tolerance = p->lcp.stdSolverTolerance;
  int32_t passes = p->lcp.scaleBoxFriction ? p->lcp.scaleBoxMaxIteration : 1;
  if (p->lcp.scaleBoxFriction && m_contactBlockCount > 0 && (c->scaledBoxRowCount > 0 || c->scaledBoxFastRowCount > 0))
    passes = std::max(passes, kScaledFrictionPasses);
  const int32_t maxSweeps = p->lcp.iterativeSolverMaxIteration;
  const size_t bodyForceBytes = static_cast<size_t>(m_bodyForceSize);

  problem_data work{};
  work.tight_count = 0;
  work.order_count = -1;
  work.best_error = DBL_MAX;
  if (m_directRowCount > 0) lcp_problem_data_allocate(&work, m_directRowCount, pool);
  // As in the direct solver: a large direct part takes A's entries and products from the
  // Jacobian rows, so that its passes may solve on the free rows' band where the tight rows'
  // block of A^-1 would cost more (a pile's normal rows).
  double* sourceVelocity = nullptr;
  int32_t* sourceRows = nullptr;
  if (m_directRowCount >= kZandsSourceRowsMin && c->bodyCount > 0 && work.size == m_directRowCount) {
    sourceVelocity = take<double>(pool, 6 * static_cast<int64_t>(c->bodyCount), "source velocity");
    sourceRows = take<int32_t>(pool, 4 * static_cast<int64_t>(m_directRowCount), "source rows");
    if (sourceVelocity && sourceRows) {
      work.source = c;
      work.source_map = m_fullToDirect;
      work.source_rows = sourceRows;
      work.source_velocity = sourceVelocity;
    }
  }
  if (!p->lcp.warmStarting) {
    ZandsVectorScale(n, 0.0, c->lambda);
    // The contacts start cold. The joints' rows, which only the direct part solves, pivot from the
    // last step's states, as under the direct solver: a motor that squeezed a grip at its force
    // limit starts at that limit. Started free, it was solved as a rigid drive first, and the
    // pivoting put the squeeze through one corner of each gripped face; with a finger standing on
    // a floor, through the floor's friction instead, and the grip, its friction bounded by those
    // normal forces, let the box fall.
    for (int32_t k = 0; k < c->constraintCount; ++k) {
      if (c->constraintType[k] != kContact) continue;
      const int32_t s0 = c->constraintFirstBlock[k];
      const int32_t f = c->blockFirstRow[s0];
      std::fill(c->indexSet + f, c->indexSet + f + c->blockRowCount[s0], 0);
    }
  }
  double previous = 1.0;
  bool firstDirect = true;
  // Each contact's friction bounds from its normal force; with clamp, the friction forces are
  // put within them too, and the answer says whether any moved.
  auto boundFrictionByNormals = [&](bool clamp) {
    bool clamped = false;
    if (c->scaledBoxRowCount == 0 && c->scaledBoxFastRowCount == 0) return clamped;
    // The direct part's contacts take their bounds for its next solve, which keeps its forces
    // within them. A friction row the pivoting pinned at zero for a box of [0, 0] (a contact new
    // this step, or one that carried nothing last step) is let go once its box opens: pinned, it
    // kept no friction through the later passes and the final solve, the passes stopped on an
    // unchanged error, and a gripped part fell freely for that step.
    for (int32_t j = 0; j < m_directContactCount && !clamp; ++j) {
      const int32_t s0 = c->constraintFirstBlock[m_directContacts[j]];
      const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
      ZandsHybridFrictionBounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                                c->coefficient + f);
      for (int32_t i = f; i < f + m; ++i) {
        if (c->indexSet[i] == kLcpStateFixedZero && c->scaledBoxRefIndex[i] != 0xFFFFFFFFu && c->lower[i] < c->upper[i])
          c->indexSet[i] = kLcpStateFree;
      }
    }
    if (clamp) {
      ZandsConstraintsMultiply(n, c, c->lambda, m_rhs);
      ZandsVectorSubtract(n, c->solveRhs, m_rhs);
    }
    for (int32_t j = 0; j < m_contactBlockCount; ++j) {
      const int32_t s0 = c->constraintFirstBlock[m_contactBlocks[j]];
      const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
      ZandsHybridFrictionBounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                                c->coefficient + f);
      if (!clamp) continue;
      for (int32_t i = f + 1; i < f + m; ++i) {
        // Friction the sweeps left at a bound, its contact slipping that way, slides: it takes the
        // bound the final normal force gives, where a cut alone would leave it below it.
        double held = c->lambda[i];
        if (c->indexSet[i] == kLcpStateLower && m_rhs[i] > tolerance) held = c->lower[i];
        if (c->indexSet[i] == kLcpStateUpper && m_rhs[i] < -tolerance) held = c->upper[i];
        const double bounded = std::fmin(std::fmax(held, c->lower[i]), c->upper[i]);
        clamped = clamped || bounded != c->lambda[i];
        c->lambda[i] = bounded;
      }
    }
    return clamped;
  };

  // One block's solve with the forces of all others held; maxChange, when given, takes the
  // largest change of its forces.
  int32_t blockFailures = 0;
  auto sweepBlock = [&](int32_t k, smv_matrix* matrix, int32_t* states, double* maxChange) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t blocks = c->constraintBlockCount[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    KY_ASSERT(m <= 16, "HybridDirectIterativeConstraintSolver::solve: constraint %d has %d rows, more than 16\n",
              k, m);
    if (m > 16) return;
    double rhs[16], solution[16];
    ZandsVectorCopy(m, m_rhs + f, rhs);
    for (int32_t s = s0; s < s0 + blocks; ++s) {
      double* force = m_bodyForce[c->blockBodyIndex[s]];
      ZandsBodyVectorSubtract(force, c->blockForce[s]);
      ZandsBlockSubtractCoupling(c->blockJacobianInvM[s], m, force, rhs);
    }
    ZandsVectorCopy(m, c->lambda + f, solution);
    // The record counts a sweep as one pass, as for the iterative solver, not each block's pivots:
    // those add up over the pile.
    if (smv_boxed_keller(nullptr, matrix, solution, rhs, c->lower + f, c->upper + f, states, &p->lcp, nullptr,
                         nullptr) != kLcpSolved)
      ++blockFailures;
    for (int32_t r = 0; r < m; ++r) {
      const double delta = solution[r] - c->lambda[f + r];
      if (maxChange && std::fabs(delta) > *maxChange) *maxChange = std::fabs(delta);
      c->lambda[f + r] += delta;
    }
    for (int32_t s = s0; s < s0 + blocks; ++s) {
      ZandsBlockForce(c->blockJacobian[s], m, c->lambda + f, c->blockForce[s]);
      ZandsBodyVectorAdd(m_bodyForce[c->blockBodyIndex[s]], c->blockForce[s]);
    }
  };

  // Whether the forces answer the whole problem, each row on its own. The norm over all rows grows
  // with the pile: a resting row of 50 cubes never brought it under the tolerance and took every
  // pass, each with its direct solve. A row is held to a tenth of the tolerance by which the
  // pivoting accepts its states, whose free rows are exact: at the whole tolerance a small box
  // stuck on a slope was kicked off it at 7 cm/s. Contacts solved whole in the direct part (a
  // gripped part) take every pass: their friction bounds follow the normal forces from pass to
  // pass, and stopped early a lifted box slipped.
  const double answerTolerance = 0.1 * tolerance;
  const bool mayEndEarly = tolerance > 0.0 && m_directContactCount == 0;
  // w = A lambda - b into the right-hand side array, for the checks below.
  auto naturalResidual = [&]() {
    ZandsConstraintsMultiply(n, c, c->lambda, m_rhs);
    ZandsVectorSubtract(n, c->solveRhs, m_rhs);
  };
  // With w in the right-hand side array.
  auto everyRowWithin = [&]() {
    for (int32_t i = 0; i < n; ++i) {
      if (!(std::fabs(ZandsBoxResidualTerm(c->lambda[i], c->lower[i], c->upper[i], m_rhs[i])) <= answerTolerance))
        return false;
    }
    return true;
  };
  bool answered = false;

  for (int32_t pass = 0; pass < passes; ++pass) {
    ZandsVectorCopy(n, c->solveRhs, m_rhs);
    if (bodyForceBytes) std::memset(m_bodyForce, 0, bodyForceBytes);
    frictionCoupling();
    directSolve(&work, true, firstDirect);
    firstDirect = false;

    boundFrictionByNormals(false);
    // A pile at rest, whose contacts need no friction beyond what they carry, is answered by its
    // first direct solve: the sweeps and the final direct solve would find the same forces. Kept
    // to a pile's many rows, where the direct solves are the step's cost: a stack coupled across
    // solver groups, its partitions of one box solved many times a step, drifted 2 mm in 4 s
    // when its sweeps were left out, against 0.04 mm.
    if (mayEndEarly && m_directRowCount >= kZandsSourceRowsMin) {
      naturalResidual();
      if (everyRowWithin()) {
        answered = true;
        break;
      }
    }

    if (bodyForceBytes) std::memset(m_bodyForce, 0, bodyForceBytes);
    ZandsConstraintsAllBlockForces(c, m_bodyForce);
    ZandsVectorCopy(n, c->solveRhs, m_rhs);

    if (m_contactBlockCount > 0 && maxSweeps > 0) {
      double maxChange = DBL_MAX;
      for (int32_t sweep = 0; sweep < maxSweeps; ++sweep) {
        if (maxChange <= tolerance) break;
        maxChange = 0.0;
        for (int32_t j = 0; j < m_contactBlockCount; ++j) {
          const int32_t k = m_contactBlocks[j];
          const int32_t f = c->blockFirstRow[c->constraintFirstBlock[k]];
          sweepBlock(k, m_frictionMatrices + j, c->indexSet + f, &maxChange);
        }
        c->statistics->iterationSum += 1;
        c->statistics->failureCount += blockFailures;
        blockFailures = 0;
      }
    }

    if (tolerance > 0.0) {
      // The sweeps moved the normal forces too: friction beyond the bounds of those is an error
      // the residual must see, or a pass that met its stale bounds would end the solve.
      boundFrictionByNormals(false);
      // Answered after the sweeps, the passes end; the final direct solve still sets the normal
      // forces against the swept friction (left as the sweeps had them, a box stuck on a slope
      // missed m g cos along its normal, and one laid over a terrain crease did not come to rest).
      naturalResidual();
      if (mayEndEarly && everyRowWithin()) break;
      const double residual = ZandsBoxResidual(n, c->lambda, c->lower, c->upper, m_rhs);
      const double change = std::fabs((residual - previous) / previous);
      previous = residual;
      if (residual < tolerance || change < tolerance) break;
    }
  }

  // The final direct solve sets the normal and joint forces against the swept friction.
  auto solveDirectAgainstFriction = [&]() {
    ZandsVectorCopy(n, c->solveRhs, m_rhs);
    if (bodyForceBytes) std::memset(m_bodyForce, 0, bodyForceBytes);
    frictionCoupling();
    return directSolve(&work, false, firstDirect);
  };
  int32_t r = kLcpSolved;
  if (answered) {
    // Within the tolerance of their bounds already: friction is put within them.
    for (int32_t i = 0; i < n; ++i) {
      if (m_fullToDirect[i] < 0) c->lambda[i] = std::fmin(std::fmax(c->lambda[i], c->lower[i]), c->upper[i]);
    }
  } else {
    r = solveDirectAgainstFriction();
  }
  // The sweeps' friction was bounded by their own normal forces: bound it by the final ones. A
  // friction force cut after the direct solve leaves the normal forces set against the uncut one:
  // the parts it pressed together pull apart and those it held back are pushed on (a row of boxes
  // under a plate, one box thrown ahead at three times the plate's speed). The normal forces are
  // solved again against the bounded friction.
  if (!answered && boundFrictionByNormals(true) && r == kLcpSolved) r = solveDirectAgainstFriction();

  void* arrays[] = {work.z0,  work.zbest, work.idxbest,     work.w,        work.P,
                    work.qjj, work.mjj,   work.tight, sourceVelocity, sourceRows};
  for (void* a : arrays) {
    if (a) pool->destroy_aligned(a);
  }
  ZandsVectorZeroNonFinite(n, c->lambda);
  c->statistics->solveTime += timer.getTime();
  return r;
}

void HybridDirectIterativeConstraintSolver::cleanup() {
  ZanMemoryPool* pool = m_parameters ? m_parameters->lcp.memoryPool : nullptr;
  if (!pool) return;
  if (m_directMatrix) {
    m_directMatrix->destroy();
    m_directMatrix->~bvbCholRRT();
    giveBack(pool, m_directMatrix);
  }
  giveBack(pool, m_directIndexSet);
  giveBack(pool, m_directSolution);
  giveBack(pool, m_directLower);
  giveBack(pool, m_directUpper);
  giveBack(pool, m_directRhs);
  giveBack(pool, m_directStart);
  giveBack(pool, m_directToFull);
  giveBack(pool, m_fullToDirect);
  if (m_frictionMatrices) {
    for (int32_t j = 0; j < m_contactBlockCount; ++j) {
      m_frictionMatrices[j].destroy();
      m_frictionMatrices[j].~smv_matrix();
    }
    giveBack(pool, m_frictionMatrices);
  }
  giveBack(pool, m_directRowsOf);
  giveBack(pool, m_directContacts);
  giveBack(pool, m_bodyForce);
  giveBack(pool, m_rhs);
  giveBack(pool, m_contactBlocks);
  m_directRowCount = 0;
  m_contactBlockCount = 0;
  m_directContactCount = 0;
  m_directIsWhole = false;
}
