/*
 * Multiplies by a partition's constraint matrix without forming it: a vector over the rows is
 * gathered into one force per body, then taken back through the J M^-1 rows of each block. The two
 * products share one template and differ in whether a body's force is recomputed for each block or
 * summed beforehand. The plain block functions export the ZandsBlock kernels with C linkage.
 */
#include "ZandsBlockOps.h"

#include <cmath>
#include <cstring>

namespace {

// The force of body b: its blocks' J^T x in the order of its block list.
void ZandsSumBodyForce(const ZandsConstraints* c, const double* x, int32_t b, double* force) {
  for (int i = 0; i < 8; ++i) force[i] = 0.0;
  // A negative index ends the list; a body with no blocks keeps a zero force.
  for (int32_t t = c->bodyFirstBlock[b]; t >= 0; t = c->blockNext[t])
    ZandsBlock::forceAccumulate(c->blockJacobian[t], c->blockRowCount[t], x + c->blockFirstRow[t], force);
}

// w = J M^-1 F + epsilon x, where F of body b comes from bodyForce(b), asked once per block.
template <class BodyForce>
void ZandsMultiplyWithBodyForces(int32_t n, const ZandsConstraints* c, const double* x, double* w,
                                 BodyForce&& bodyForce) {
  if (n > 0) std::memset(w, 0, sizeof(double) * static_cast<size_t>(n));
  double out[16];
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    // The blocks of a constraint cover the same rows, so the first one's count and start serve for
    // all.
    const int32_t m = c->blockRowCount[s0];
    const int32_t f = c->blockFirstRow[s0];
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      const int32_t b = c->blockBodyIndex[s];
      // A block whose body index is outside 0 to bodyCount - 1 adds nothing.
      if (b < 0 || b >= c->bodyCount) continue;
      const double* force = bodyForce(b);
      // out holds 16 rows, so longer blocks go in pieces: 20 rows take 16 and then 4, the second
      // piece starting at double 96 of the block.
      for (int32_t r0 = 0; r0 < m; r0 += 16) {
        const int32_t chunk = m - r0 < 16 ? m - r0 : 16;
        ZandsBlock::apply(c->blockJacobianInvM[s] + 6 * r0, chunk, force, out);
        for (int32_t r = 0; r < chunk; ++r) w[f + r0 + r] += out[r];
      }
    }
    // Added once per constraint, outside the block loop, or a constraint with two blocks would
    // count it twice.
    for (int32_t r = 0; r < m; ++r) w[f + r] += c->epsilon[f + r] * x[f + r];
  }
}

}  // namespace

extern "C" {

void ZandsBlockSubtractCoupling(const double* G, int32_t m, const double* f, double* b) {
  ZandsBlock::subtractCoupling(G, m, f, b);
}

void ZandsBlockForce(const double* J, int32_t m, const double* lambda, double* f) {
  ZandsBlock::force(J, m, lambda, f);
}

void ZandsBlockForceAccumulate(const double* J, int32_t m, const double* lambda, double* f) {
  ZandsBlock::forceAccumulate(J, m, lambda, f);
}

void ZandsBlockApply(const double* G, int32_t m, const double* f, double* out) {
  ZandsBlock::apply(G, m, f, out);
}

void ZandsConstraintsBodyForces(ZandsConstraints* c, ZandsBodyVector* bodyForce, double alpha) {
  if (c->bodyCount > 0) std::memset(bodyForce, 0, sizeof(ZandsBodyVector) * static_cast<size_t>(c->bodyCount));
  for (int32_t s = 0; s < c->jacobianBlockCount; ++s) {
    double* f = c->blockForce[s];
    ZandsBlock::force(c->blockJacobian[s], c->blockRowCount[s], c->lambda + c->blockFirstRow[s], f);
    // Scaled before summing, so blockForce and the body sums both carry alpha.
    for (int i = 0; i < 8; ++i) f[i] *= alpha;
    double* b = bodyForce[c->blockBodyIndex[s]];
    b[0] += f[0], b[1] += f[1], b[2] += f[2];
    b[4] += f[4], b[5] += f[5], b[6] += f[6];
  }
}

void ZandsConstraintsMultiply(int32_t n, const ZandsConstraints* c, const double* x, double* w) {
  ZandsBodyVector force;
  ZandsMultiplyWithBodyForces(n, c, x, w, [&](int32_t b) {
    ZandsSumBodyForce(c, x, b, force);
    return force;
  });
}

void ZandsConstraintsMultiplyWithBodySums(int32_t n, const ZandsConstraints* c, const double* x,
                                          ZandsBodyVector* bodySums, double* w) {
  for (int32_t b = 0; b < c->bodyCount; ++b) ZandsSumBodyForce(c, x, b, bodySums[b]);
  ZandsMultiplyWithBodyForces(n, c, x, w, [&](int32_t b) { return bodySums[b]; });
}

double ZandsConstraintsBoxResidual(const ZandsConstraints* c, const double* x, const double* b,
                                   const ZandsBodyVector* bodySums) {
  double sum = 0.0;
  // bodySums must be filled beforehand; nothing here computes them from x.
  for (int32_t k = 0; k < c->constraintCount; ++k) ZandsBlock::addConstraintBoxResidual(c, k, x, b, bodySums, sum);
  return std::sqrt(sum);
}

}  // extern "C"
