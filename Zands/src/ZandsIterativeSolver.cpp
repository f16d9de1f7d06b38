#include "ZandsIterativeSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "ZanMemoryPool.h"
#include "ZandsBlockOps.h"
#include "ZandsRows.h"
#include "ZandsVector.h"
#include "lcp_set_friction_bounds.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"

namespace {

// The rows of constraint k that one block solve takes; a larger constraint is not solved (0).
inline int32_t solvedRows(const ZandsConstraints* c, int32_t k) {
  const int32_t m = c->blockRowCount[c->constraintFirstBlock[k]];
  return m >= 0 && m <= smv_boxed_keller_solver::kMaxRows ? m : 0;
}

// A constraint whose second row links back to a normal row carries scaled-box friction.
inline bool hasFrictionRows(const ZandsConstraints* c, int32_t firstRow, int32_t rows) {
  return rows > 1 && c->scaledBoxRefIndex[firstRow + 1] != 0xFFFFFFFFu;
}

}  // namespace

void itr_constraint_solver::setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                                  ZandsParameters* parameters, ZandsLCPFunction /*lcpFunction*/, ZandsBody** bodies,
                                  int32_t bodyCount, void* /*userData*/) {
  Ky::KyTimer timer(true);
  // Its own LCP function; the user data stays as it was.
  set_problem_data(rowCount, matrix, constraints, parameters, smv_boxed_keller, bodies, bodyCount, m_userData);
  m_blockCount = constraints->constraintCount;

  ZanMemoryPool* pool = parameters->lcp.memoryPool;
  m_bodyForce = static_cast<ZandsBodyVector*>(
      pool->create_aligned_zeroed(sizeof(ZandsBodyVector) * static_cast<uint64_t>(bodyCount), 16, "body force"));
  m_blocks = static_cast<Block*>(pool->create_aligned(
      sizeof(Block) * static_cast<uint64_t>(m_blockCount > 0 ? m_blockCount : 1), 16, "blocks"));
  uint64_t blockDoubles = 0;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    const uint64_t m = static_cast<uint64_t>(solvedRows(constraints, k));
    blockDoubles += 3 * m * m;
  }
  m_blockData = static_cast<double*>(
      pool->create_aligned(sizeof(double) * (blockDoubles > 0 ? blockDoubles : 1), 16, "block matrices"));
  double* data = m_blockData;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    const int32_t m = solvedRows(constraints, k);
    std::fill(data, data + m * m, 0.0);
    smv_add_constraint_matrix(constraints, k, data, m);
    m_blocks[k].matrix = data;
    m_blocks[k].start.T = data + m * m;
    m_blocks[k].start.key = 0;
    // Made once here, so that most sweeps' solves of the block need no pivoting.
    double* inverse = data + 2 * m * m;
    m_blocks[k].start.inverse = smv_boxed_keller_inverse(data, m, inverse) ? inverse : nullptr;
    m_blocks[k].start.lowerRows = 0;
    m_blocks[k].start.upperRows = 0;
    data += 3 * m * m;
  }
  constraints->statistics->solveTime += timer.getTime();
}

int32_t itr_constraint_solver::solve() {
  Ky::KyTimer timer(true);
  ZandsConstraints* c = m_constraints;
  ZandsParameters* p = m_parameters;
  const int32_t n = m_rowCount;
  const double tolerance = p->lcp.iterativeSolverTolerance;
  const int32_t maxIterations = p->lcp.iterativeSolverMaxIteration;
  double previous = 1.0;
  int32_t sweeps = 0;
  int32_t r = 0;

  if (!p->lcp.warmStarting) {
    ZandsVectorScale(n, 0.0, c->lambda);
    if (c->jacobianBlockCount > 0) {
      std::memset(c->blockForce, 0, sizeof(ZandsBodyVector) * static_cast<size_t>(c->jacobianBlockCount));
    }
    // A later coupling iteration solves again: the sums of the last solve must not stay.
    if (m_bodyCount > 0) std::memset(m_bodyForce, 0, sizeof(ZandsBodyVector) * static_cast<size_t>(m_bodyCount));
  } else {
    ZandsConstraintsBodyForces(c, m_bodyForce, 1.0);
    if (c->scaledBoxRowCount != 0) {
      for (int32_t k = 0; k < m_blockCount; ++k) {
        const int32_t s0 = c->constraintFirstBlock[k];
        const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
        if (hasFrictionRows(c, f, m)) {
          lcp_set_friction_bounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                                  c->coefficient + f, c->indexSet + f);
        }
      }
    }
  }

  // One constraint's solve with the forces of all others held; `rows` carries its row count
  // when it is the common 3 (contacts, ball joints), else 0 and m counts them.
  const auto solveBlock = [&](int32_t k, auto rows) KY_FORCE_INLINE {
    constexpr int32_t M = decltype(rows)::value;
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t blocks = c->constraintBlockCount[k];
    const int32_t f = c->blockFirstRow[s0], m = M > 0 ? M : c->blockRowCount[s0];
    double rhs[16];
    ZandsForEachRow<M>(m, [&](int32_t i) KY_FORCE_INLINE { rhs[i] = c->solveRhs[f + i]; });
    for (int32_t s = s0; s < s0 + blocks; ++s) {
      double* force = m_bodyForce[c->blockBodyIndex[s]];
      ZandsBodyVectorSubtract(force, c->blockForce[s]);
      ZandsBlock::subtractCoupling<M>(c->blockJacobianInvM[s], m, force, rhs);
    }
    Block& block = m_blocks[k];
    r = smv_boxed_keller_kept(&m_keller, &block.start, c, block.matrix, m, c->lambda + f, rhs, c->lower + f,
                              c->upper + f, c->indexSet + f, &p->lcp);
    if (c->scaledBoxRowCount != 0 && hasFrictionRows(c, f, m)) {
      lcpSetFrictionBounds<M>(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                              c->coefficient + f, c->indexSet + f);
    }
    for (int32_t s = s0; s < s0 + blocks; ++s) {
      ZandsBlock::force<M>(c->blockJacobian[s], m, c->lambda + f, c->blockForce[s]);
      ZandsBodyVectorAdd(m_bodyForce[c->blockBodyIndex[s]], c->blockForce[s]);
    }
  };

  bool converged = false;
  do {
    for (int32_t k = 0; k < m_blockCount; ++k) {
      const int32_t m = c->blockRowCount[c->constraintFirstBlock[k]];
      if (m == 3) {
        solveBlock(k, std::integral_constant<int32_t, 3>());
      } else if (m <= 16) {
        solveBlock(k, std::integral_constant<int32_t, 0>());
      } else {
        KY_ASSERT(false, "itr_constraint_solver::solve: constraint %d has %d rows, more than 16\n", k, m);
      }
    }
    // The sweep's running force sums are J^T lambda of every body: the residual reads them.
    const double residual = ZandsConstraintsBoxResidual(c, c->lambda, c->solveRhs, m_bodyForce);
    const double change = std::fabs((residual - previous) / previous);
    c->statistics->residual = residual;
    converged = residual < tolerance || change < tolerance;
    previous = residual;
    ++sweeps;
  } while (sweeps <= maxIterations && !converged);

  // A zero Keller pivot would otherwise leave NaN on every body of the partition for good.
  ZandsVectorZeroNonFinite(n, c->lambda);
  ZandsSolverStatistics* statistics = c->statistics;
  statistics->solveTime += timer.getTime();
  statistics->iterationSum += sweeps;
  if (sweeps > statistics->iterationMax) statistics->iterationMax = sweeps;
  return r;
}

void itr_constraint_solver::cleanup() {
  ZanMemoryPool* pool = m_parameters ? m_parameters->lcp.memoryPool : nullptr;
  if (!pool) return;
  if (m_bodyForce) pool->destroy_aligned(m_bodyForce);
  if (m_blocks) pool->destroy_aligned(m_blocks);
  if (m_blockData) pool->destroy_aligned(m_blockData);
  m_bodyForce = nullptr;
  m_blocks = nullptr;
  m_blockData = nullptr;
  m_blockCount = 0;
}
