#pragma once
// Operations on the Jacobian blocks of a partition. G rows are a block's rows of J M^-1, J rows
// its Jacobian rows (6 doubles each: linear, then angular); f is a body vector (8 doubles:
// linear, 0, angular, 0). Forces between blocks travel through per-body force sums, so these cost
// time linear in the rows.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"
#include "ZandsConstraints.h"
#include "ZandsBoxResidual.h"
#include "ZandsRows.h"

// f -= g and f += g over the six used entries of two body vectors; the pads stay as they are.
inline void ZandsBodyVectorSubtract(double* f, const double* g) {
  f[0] -= g[0], f[1] -= g[1], f[2] -= g[2];
  f[4] -= g[4], f[5] -= g[5], f[6] -= g[6];
}

inline void ZandsBodyVectorAdd(double* f, const double* g) {
  f[0] += g[0], f[1] += g[1], f[2] += g[2];
  f[4] += g[4], f[5] += g[5], f[6] += g[6];
}

// The bodies of the block operations below, inline for the solvers' hot loops (the exported
// functions cannot be inlined across the library's interface), for blocks of M rows when the
// count is known (M > 0) or of m rows. f and the rows never share memory.
namespace ZandsBlock {

template <int32_t M = 0>
inline void subtractCoupling(const double* G, int32_t m, const double* f, double* b) {
  const double f0 = f[0], f1 = f[1], f2 = f[2], f4 = f[4], f5 = f[5], f6 = f[6];
  ZandsForEachRow<M>(m, [&](int32_t r) KY_FORCE_INLINE {
    const double* g = G + 6 * r;
    b[r] -= g[0] * f0 + g[1] * f1 + g[2] * f2 + g[3] * f4 + g[4] * f5 + g[5] * f6;
  });
}

template <int32_t M = 0>
inline void forceAccumulate(const double* J, int32_t m, const double* lambda, double* f) {
  double f0 = f[0], f1 = f[1], f2 = f[2], f4 = f[4], f5 = f[5], f6 = f[6];
  ZandsForEachRow<M>(m, [&](int32_t r) KY_FORCE_INLINE {
    const double* j = J + 6 * r;
    const double l = lambda[r];
    f0 += l * j[0];
    f1 += l * j[1];
    f2 += l * j[2];
    f4 += l * j[3];
    f5 += l * j[4];
    f6 += l * j[5];
  });
  f[0] = f0, f[1] = f1, f[2] = f2;
  f[4] = f4, f[5] = f5, f[6] = f6;
}

template <int32_t M = 0>
inline void force(const double* J, int32_t m, const double* lambda, double* f) {
  for (int i = 0; i < 8; ++i) f[i] = 0.0;
  forceAccumulate<M>(J, m, lambda, f);
}

template <int32_t M = 0>
inline void apply(const double* G, int32_t m, const double* f, double* out) {
  const double f0 = f[0], f1 = f[1], f2 = f[2], f4 = f[4], f5 = f[5], f6 = f[6];
  ZandsForEachRow<M>(m, [&](int32_t r) KY_FORCE_INLINE {
    const double* g = G + 6 * r;
    out[r] = g[0] * f0 + g[1] * f1 + g[2] * f2 + g[3] * f4 + g[4] * f5 + g[5] * f6;
  });
}

// Rows r0 .. r0 + m - 1 (m <= 16) of constraint k's share of ZandsConstraintsBoxResidual: their
// w summed as ZandsMultiplyWithBodyForces sums them, each row's term squared into `sum` in row
// order.
template <int32_t M>
KY_FORCE_INLINE inline void addBoxResidual(const ZandsConstraints* c, int32_t k, int32_t r0, int32_t m, const double* x,
                                           const double* b, const ZandsBodyVector* bodySums, double& sum) {
  const int32_t s0 = c->constraintFirstBlock[k];
  const int32_t f = c->blockFirstRow[s0] + r0;
  double w[16] = {};
  double out[16];
  for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
    const int32_t body = c->blockBodyIndex[s];
    if (body < 0 || body >= c->bodyCount) continue;
    ZandsBlock::apply<M>(c->blockJacobianInvM[s] + 6 * r0, m, bodySums[body], out);
    ZandsForEachRow<M>(m, [&](int32_t r) KY_FORCE_INLINE { w[r] += out[r]; });
  }
  ZandsForEachRow<M>(m, [&](int32_t r) KY_FORCE_INLINE {
    const int32_t i = f + r;
    const double wi = (w[r] + c->epsilon[i] * x[i]) - b[i];
    const double e = ZandsBoxResidualTerm(x[i], c->lower[i], c->upper[i], wi);
    sum += e * e;
  });
}

// Constraint k's share of ZandsConstraintsBoxResidual, added to `sum` in row order.
inline void addConstraintBoxResidual(const ZandsConstraints* c, int32_t k, const double* x, const double* b,
                                     const ZandsBodyVector* bodySums, double& sum) {
  const int32_t m = c->blockRowCount[c->constraintFirstBlock[k]];
  if (m == 3) {
    addBoxResidual<3>(c, k, 0, 3, x, b, bodySums, sum);
    return;
  }
  for (int32_t r0 = 0; r0 < m; r0 += 16) addBoxResidual<0>(c, k, r0, m - r0 < 16 ? m - r0 : 16, x, b, bodySums, sum);
}

}  // namespace ZandsBlock

// b[r] -= G[r] . f for r < m
KY_CORE_C_API void ZandsBlockSubtractCoupling(const double* G, int32_t m, const double* f, double* b);
// f <- sum_r lambda[r] J[r]; f[3] = f[7] = 0
KY_CORE_C_API void ZandsBlockForce(const double* J, int32_t m, const double* lambda, double* f);
// f += sum_r lambda[r] J[r]
KY_CORE_C_API void ZandsBlockForceAccumulate(const double* J, int32_t m, const double* lambda, double* f);
// out[r] <- G[r] . f for r < m
KY_CORE_C_API void ZandsBlockApply(const double* G, int32_t m, const double* f, double* out);
// bodyForce <- 0 for the constraints' bodies; blockForce[s] <- alpha J_s^T lambda for every block,
// summed into the force of its body.
KY_CORE_C_API void ZandsConstraintsBodyForces(ZandsConstraints* c, ZandsBodyVector* bodyForce, double alpha);
// w <- (J M^-1 J^T + diag(epsilon)) x over the n rows.
KY_CORE_C_API void ZandsConstraintsMultiply(int32_t n, const ZandsConstraints* c, const double* x, double* w);
// The same product, each body's force J^T x summed once into `bodySums` (the constraints'
// bodyCount vectors) instead of once for every block on the body: the same bits, in time linear
// in the rows.
KY_CORE_C_API void ZandsConstraintsMultiplyWithBodySums(int32_t n, const ZandsConstraints* c, const double* x,
                                                        ZandsBodyVector* bodySums, double* w);
// The box residual (ZandsBoxResidual) of x against w = (J M^-1 J^T + diag(epsilon)) x - b, with
// each body's force J^T x read from `bodySums` as the caller keeps them (a sweep's running sums),
// in one pass over the rows: w itself is not stored.
KY_CORE_C_API double ZandsConstraintsBoxResidual(const ZandsConstraints* c, const double* x, const double* b,
                                                 const ZandsBodyVector* bodySums);
