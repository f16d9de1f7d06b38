#pragma once
// Operations on the Jacobian blocks of a partition. G rows are a block's rows of J M^-1, J rows
// its Jacobian rows (6 doubles each: linear, then angular); f is a body vector (8 doubles:
// linear, 0, angular, 0). Forces between blocks travel through per-body force sums, so these cost
// time linear in the rows.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"
#include "ZandsConstraints.h"

// f -= g and f += g over the six used entries of two body vectors; the pads stay as they are.
inline void ZandsBodyVectorSubtract(double* f, const double* g) {
  f[0] -= g[0], f[1] -= g[1], f[2] -= g[2];
  f[4] -= g[4], f[5] -= g[5], f[6] -= g[6];
}

inline void ZandsBodyVectorAdd(double* f, const double* g) {
  f[0] += g[0], f[1] += g[1], f[2] += g[2];
  f[4] += g[4], f[5] += g[5], f[6] += g[6];
}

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
