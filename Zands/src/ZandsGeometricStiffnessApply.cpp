#include "ZandsGeometricStiffnessApply.h"

#include <cfloat>
#include <cmath>

#include "ZanMemoryPool.h"

extern "C" void ZandsConstraintsApplyGeometricStiffness(ZandsConstraints* c, double h, ZanMemoryPool* pool) {
  const int32_t rows = c->rowCount;
  const uint64_t bytes = static_cast<uint64_t>(rows > 0 ? rows : 1) * sizeof(double);
  double* invMeff = static_cast<double*>(pool->create_aligned_zeroed(bytes, 64, "invMeff"));
  double* keff = static_cast<double*>(pool->create_aligned_zeroed(bytes, 64, "Keff"));
  if (!invMeff || !keff) {
    // Without its work arrays the rows stay as they are.
    if (invMeff) pool->destroy_aligned(invMeff);
    if (keff) pool->destroy_aligned(keff);
    return;
  }
  // Per compliant row: the squared stiffness along the row and the effective inverse mass, each
  // normalised by the row's Jacobian; t the squared length of all those Jacobians.
  double t = 0.0;
  for (int32_t i = 0; i < c->geometricStiffnessCount; ++i) {
    const int32_t p = c->geometricStiffnessList[i];
    const int32_t e = c->constraintFirstBlock[p];
    const int32_t f = c->blockFirstRow[e];
    const int32_t n = c->blockRowCount[e];
    for (int32_t b = 0; b < c->constraintBlockCount[p]; ++b) {
      const int32_t body = c->blockBodyIndex[e + b];
      for (int32_t j = 0; j < n; ++j) {
        if (!(c->rowMode[f + j] & kZandsRowPosition)) continue;
        const double* J = c->blockJacobian[e + b] + 6 * j;
        const double* G = c->blockJacobianInvM[e + b] + 6 * j;
        double q = 0.0, gj = 0.0;
        for (int k = 0; k < 6; ++k) {
          q += J[k] * J[k];
          gj += G[k] * J[k];
        }
        t += q;
        keff[f + j] += ZandsConstraintsGeometricStiffnessSquaredNorm(c, J, body) / q;
        invMeff[f + j] += gj / q;
      }
    }
  }
  const double s = std::sqrt(t);
  const double invH = 1.0 / h;
  for (int32_t i = 0; i < c->geometricStiffnessCount; ++i) {
    const int32_t p = c->geometricStiffnessList[i];
    const int32_t e = c->constraintFirstBlock[p];
    const int32_t f = c->blockFirstRow[e];
    const int32_t n = c->blockRowCount[e];
    for (int32_t r = f; r < f + n; ++r) {
      if (!(c->rowMode[r] & kZandsRowPosition)) continue;
      // The row's compliance and damping, read back from its regularisation.
      const double epsilon = c->epsilon[r];
      const double gamma = c->gamma[r];
      // epsilon 0: a rigid row (gamma 1 whatever its damping) or one already damped without end
      // (gamma 0); a raised damping changes neither, and a rigid row must keep its error correction.
      if (epsilon == 0.0) continue;
      const double ratio = gamma / (h * h * epsilon);
      const double sigma = 1.0 / ratio;
      const double damping = ((1.0 - gamma) * h * ratio) / gamma;
      const double stiffness = std::sqrt(keff[r]);
      // A comparison with an undefined value fails: the row keeps its values.
      if (!(stiffness * invMeff[r] * h * h > 4.0 * c->geometricStiffnessRows[r])) continue;
      const double raised = damping + std::fmax(stiffness * h * s - damping, 0.0);
      if (raised == DBL_MAX) {
        c->gamma[r] = 0.0;
        c->epsilon[r] = 0.0;
      } else {
        const double g = 1.0 / ((sigma * invH) * raised + 1.0);
        c->gamma[r] = g;
        c->epsilon[r] = invH * invH * sigma * g;
      }
    }
  }
  pool->destroy_aligned(invMeff);
  pool->destroy_aligned(keff);
}
