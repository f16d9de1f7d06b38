#include "ZandsStdSolver.h"

#include <cfloat>
#include <cmath>

#include "KyPlatform/KyTimer.h"
#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "ZandsVector.h"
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

}  // namespace

void std_constraint_solver::setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                                  ZandsParameters* parameters, ZandsLCPFunction lcpFunction, ZandsBody** bodies,
                                  int32_t bodyCount, void* userData) {
  Ky::KyTimer timer(true);
  set_problem_data(rowCount, matrix, constraints, parameters, lcpFunction, bodies, bodyCount, userData);
  matrix->allocate(constraints->rowCount);
  matrix->calcJinvMJT(constraints);
  matrix->calcStatistics(constraints);
  matrix->factorize();
  constraints->statistics->solveTime += timer.getTime();
}

int32_t std_constraint_solver::solve() { return ZandsStdSolve(m_matrix, m_constraints, m_parameters, m_lcpFunction); }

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

  int32_t r = f(c, M, c->lambda, c->solveRhs, c->lower, c->upper, c->indexSet, &p->lcp, pool, &work);
  // The passes below change only the friction bounds: A^-1 b from the first solve stands.
  work.z0_current = 1;

  int32_t passes = 0;
  if (p->lcp.scaleBoxFriction) {
    if (c->scaledBoxRowCount >= 1) {
      passes = p->lcp.scaleBoxMaxIteration;
    } else if (c->scaledBoxFastRowCount >= 1) {
      passes = p->lcp.scaleBoxMaxIteration - 1;
    }
  }
  double* z = nullptr;
  if (passes >= 1) {
    z = static_cast<double*>(pool->create_aligned(sizeof(double) * static_cast<uint64_t>(n), 16, "z"));
    ZandsVectorCopy(n, c->lambda, z);
    const double tolerance = p->lcp.scaleBoxTolerance;
    double change = tolerance + 1.0;
    int32_t done = 0;
    for (int32_t k = 0; k < passes; ++k) {
      if (change <= tolerance) break;
      lcp_set_friction_bounds(n, c->lambda, c->lower, c->upper, c->scaledBoxRefIndex, c->coefficient, c->indexSet);
      r = f(c, M, c->lambda, c->solveRhs, c->lower, c->upper, c->indexSet, &p->lcp, pool, &work);
      change = (1.0 / (norm(n, z) + 1e-14)) * distance(n, z, c->lambda);
      ZandsVectorCopy(n, c->lambda, z);
      done = k + 1;
    }
    c->scaledBoxPassCount = done;
    c->scaledBoxError = change;
  }

  ZandsVectorZeroNonFinite(n, c->lambda);

  void* arrays[] = {work.z0, work.zbest, work.idxbest, work.w, work.P, work.qjj, work.mjj, work.tight, z};
  for (void* a : arrays) {
    if (a) pool->destroy_aligned(a);
  }
  c->statistics->solveTime += timer.getTime();
  return r;
}
