#include "ZandsGeometricStiffnessApply.h"

#include <cfloat>
#include <cmath>

#include "ZanMemoryPool.h"

namespace {

// Per body, the listed constraints that name it in slot 0 or 1, in list order, each as
// 2 x position + slot: a row's stiffness then reads only the blocks of its own body, not every
// listed block (a chain of n links cost n^2 block products a step).
struct BodyBlocks {
  int32_t* first = nullptr;    // bodyCount + 1 entries; body b's are first[b] .. first[b + 1] - 1
  int32_t* entries = nullptr;  // 2 x listed count at most
  int32_t bodies = 0;

  bool make(const ZandsConstraints* c, ZanMemoryPool* pool) {
    bodies = c->bodyCount > 0 ? c->bodyCount : 0;
    first = static_cast<int32_t*>(pool->create_aligned_zeroed((bodies + 1) * sizeof(int32_t), 64, "GSBodyFirst"));
    entries = static_cast<int32_t*>(
        pool->create_aligned_zeroed(2 * static_cast<uint64_t>(c->geometricStiffnessCount) * sizeof(int32_t), 64,
                                    "GSBodyEntries"));
    if (!first || !entries) return false;
    // Counts, their running sums, then the entries in list order.
    visit(c, [this](int32_t body, int32_t) { ++first[body + 1]; });
    for (int32_t b = 0; b < bodies; ++b) first[b + 1] += first[b];
    visit(c, [this](int32_t body, int32_t entry) { entries[first[body]++] = entry; });
    for (int32_t b = bodies; b > 0; --b) first[b] = first[b - 1];
    first[0] = 0;
    return true;
  }

  void release(ZanMemoryPool* pool) {
    if (entries) pool->destroy_aligned(entries);
    if (first) pool->destroy_aligned(first);
  }

  // As ZandsConstraintsGeometricStiffnessSquaredNorm: a body a constraint names in both slots
  // counts once, through the first.
  template <class F>
  void visit(const ZandsConstraints* c, F&& f) const {
    for (int32_t i = 0; i < c->geometricStiffnessCount; ++i) {
      const int32_t p = c->geometricStiffnessList[i];
      const int32_t e = c->constraintFirstBlock[p];
      const int32_t firstSlot = c->geometricStiffnessFirstSlot ? c->geometricStiffnessFirstSlot[p] : 0;
      for (int32_t b = 0; b < 2 && b < c->constraintBlockCount[p]; ++b) {
        const int32_t slot = firstSlot + b;
        if (slot > 1) break;
        const int32_t body = c->blockBodyIndex[e + b];
        if (b == 1 && body == c->blockBodyIndex[e]) break;
        if (body >= 0 && body < bodies) f(body, 2 * p + slot);
      }
    }
  }

  // The squared stiffness along J of `body`, summed in list order.
  double squaredNorm(const ZandsConstraints* c, const double j[6], int32_t body) const {
    double sum = 0.0;
    if (body < 0 || body >= bodies) return sum;
    for (int32_t k = first[body]; k < first[body + 1]; ++k) {
      const ZandsGeometricStiffnessBlock* block = &c->geometricStiffnessBlocks[entries[k] >> 1];
      const int32_t column = 6 * (entries[k] & 1);
      double top[6], bottom[6];
      ZandsGeometricStiffnessBlockMultiply(block, 0, column, j, top);
      ZandsGeometricStiffnessBlockMultiply(block, 6, column, j, bottom);
      for (int r = 0; r < 6; ++r) sum += top[r] * top[r] + bottom[r] * bottom[r];
    }
    return sum;
  }
};

}  // namespace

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
  BodyBlocks byBody;
  const bool indexed = byBody.make(c, pool);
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
        keff[f + j] += (indexed ? byBody.squaredNorm(c, J, body) : ZandsConstraintsGeometricStiffnessSquaredNorm(c, J, body)) / q;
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
  byBody.release(pool);
  pool->destroy_aligned(invMeff);
  pool->destroy_aligned(keff);
}
