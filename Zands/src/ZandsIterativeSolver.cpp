#include "ZandsIterativeSolver.h"

#include <cmath>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "ZanMemoryPool.h"
#include "ZandsBlockOps.h"
#include "ZandsBoxResidual.h"
#include "ZandsVector.h"
#include "lcp_set_friction_bounds.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"

namespace {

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
  m_w = static_cast<double*>(pool->create_aligned(sizeof(double) * static_cast<uint64_t>(rowCount), 16, "w"));
  const int32_t sumCount = constraints->bodyCount > 0 ? constraints->bodyCount : 1;
  m_bodySums = static_cast<ZandsBodyVector*>(
      pool->create_aligned(sizeof(ZandsBodyVector) * static_cast<uint64_t>(sumCount), 16, "body sums"));
  m_blockMatrices = static_cast<smv_matrix*>(
      pool->create_aligned(sizeof(smv_matrix) * static_cast<uint64_t>(m_blockCount), 16, "block matrices"));
  uint64_t basisDoubles = 0;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    smv_matrix* a = new (m_blockMatrices + k) smv_matrix(smv_matrix::arrays_unset);
    a->memory_handler = pool;
    a->allocate(constraints->blockRowCount[constraints->constraintFirstBlock[k]]);
    a->calcJinvMJT(constraints, k);
    basisDoubles += static_cast<uint64_t>(a->size) * static_cast<uint64_t>(a->size);
  }
  m_starts = static_cast<smv_boxed_keller_start*>(pool->create_aligned(
      sizeof(smv_boxed_keller_start) * static_cast<uint64_t>(m_blockCount > 0 ? m_blockCount : 1), 16, "block starts"));
  m_startBases = static_cast<double*>(
      pool->create_aligned(sizeof(double) * (basisDoubles > 0 ? basisDoubles : 1), 16, "block start bases"));
  double* basis = m_startBases;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    m_starts[k].T = basis;
    m_starts[k].key = 0;
    basis += static_cast<uint64_t>(m_blockMatrices[k].size) * static_cast<uint64_t>(m_blockMatrices[k].size);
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

  bool converged = false;
  do {
    for (int32_t k = 0; k < m_blockCount; ++k) {
      const int32_t s0 = c->constraintFirstBlock[k];
      const int32_t blocks = c->constraintBlockCount[k];
      const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
      KY_ASSERT(m <= 16, "itr_constraint_solver::solve: constraint %d has %d rows, more than 16\n", k, m);
      if (m > 16) continue;
      double rhs[16];
      ZandsVectorCopy(m, c->solveRhs + f, rhs);
      for (int32_t s = s0; s < s0 + blocks; ++s) {
        double* force = m_bodyForce[c->blockBodyIndex[s]];
        ZandsBodyVectorSubtract(force, c->blockForce[s]);
        ZandsBlockSubtractCoupling(c->blockJacobianInvM[s], m, force, rhs);
      }
      r = smv_boxed_keller_kept(&m_keller, m_starts + k, c, m_blockMatrices + k, c->lambda + f, rhs, c->lower + f,
                                c->upper + f, c->indexSet + f, &p->lcp);
      if (c->scaledBoxRowCount != 0 && hasFrictionRows(c, f, m)) {
        lcp_set_friction_bounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                                c->coefficient + f, c->indexSet + f);
      }
      for (int32_t s = s0; s < s0 + blocks; ++s) {
        ZandsBlockForce(c->blockJacobian[s], m, c->lambda + f, c->blockForce[s]);
        ZandsBodyVectorAdd(m_bodyForce[c->blockBodyIndex[s]], c->blockForce[s]);
      }
    }
    ZandsConstraintsMultiplyWithBodySums(n, c, c->lambda, m_bodySums, m_w);
    ZandsVectorSubtract(n, c->solveRhs, m_w);
    const double residual = ZandsBoxResidual(n, c->lambda, c->lower, c->upper, m_w);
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
  if (m_w) pool->destroy_aligned(m_w);
  if (m_bodySums) pool->destroy_aligned(m_bodySums);
  if (m_starts) pool->destroy_aligned(m_starts);
  if (m_startBases) pool->destroy_aligned(m_startBases);
  if (m_blockMatrices) {
    for (int32_t k = 0; k < m_blockCount; ++k) m_blockMatrices[k].~smv_matrix();
    pool->destroy_aligned(m_blockMatrices);
  }
  m_bodyForce = nullptr;
  m_w = nullptr;
  m_bodySums = nullptr;
  m_starts = nullptr;
  m_startBases = nullptr;
  m_blockMatrices = nullptr;
  m_blockCount = 0;
}
