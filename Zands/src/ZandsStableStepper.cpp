/*
 * Steps constrained bodies by turning the constraints into a linear system for the forces lambda.
 * Setup refreshes the bodies' inertia terms, forms J M^-1 and builds the fixed right-hand side
 * rhs. Then beginIteration derives solveRhs from rhs and the constraint forces on the bodies,
 * solve runs the solver, and endIteration puts the new forces on the bodies. Those body forces are
 * the state that steppers sharing a body exchange, so the begin, solve, end order matters.
 */
#include "ZandsStableStepper.h"

#include <cstring>

#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "ZandsBlockOps.h"
#include "ZandsBodyDynamics.h"
#include "ZandsGeometricStiffnessApply.h"
#include "ZandsSolverSet.h"
#include "ZandsVector.h"
#include "bvbCholRRT.h"

extern "C" {

void ZandsBlockJacobianInvMScalar(double* G, const double* J, int32_t m, const ZandsBody* body) {
  // The inverse mass is kept in the fourth column of row 0; the angular loop below reads just
  // columns 0 to 2 of the same array.
  const double im = body->stabilizedInverseMass[0][3];
  const double(*k)[4] = body->stabilizedInverseMass;
  for (int32_t r = 0; r < m; ++r) {
    const double* j = J + 6 * r;
    double* g = G + 6 * r;
    g[0] = j[0] * im;
    g[1] = j[1] * im;
    g[2] = j[2] * im;
    for (int a = 0; a < 3; ++a) g[3 + a] = j[3] * k[0][a] + j[4] * k[1][a] + j[5] * k[2][a];
  }
}

// Multiplies each 6-wide row of J by the row-major 6x6 matrix A. G and J must not overlap, because
// g[0] is written before j[0] is read again for the next column.
void ZandsBlockJacobianInvM6(double* G, const double* J, int32_t m, const double A[36]) {
  for (int32_t r = 0; r < m; ++r) {
    const double* j = J + 6 * r;
    double* g = G + 6 * r;
    for (int c = 0; c < 6; ++c) {
      g[c] = j[0] * A[c] + j[1] * A[6 + c] + j[2] * A[12 + c] + j[3] * A[18 + c] + j[4] * A[24 + c] +
             j[5] * A[30 + c];
    }
  }
}

void ZandsConstraintsComputeJacobianInvM(ZandsConstraints* c, ZandsBody* const* bodies, uint8_t ignoreAddedMass) {
  for (int32_t s = 0; s < c->jacobianBlockCount; ++s) {
    // The product block lies at the same offset in jacobianInvMRows as its Jacobian block in
    // jacobianRows, so the two arrays need the same layout.
    c->blockJacobianInvM[s] = c->jacobianInvMRows + (c->blockJacobian[s] - c->jacobianRows);
    const ZandsBody* body = bodies[c->blockBodyIndex[s]];
    if (!ignoreAddedMass && body->addedMass) {
      ZandsBlockJacobianInvM6(c->blockJacobianInvM[s], c->blockJacobian[s], c->blockRowCount[s],
                              body->addedMass->m[4]);
    } else {
      ZandsBlockJacobianInvMScalar(c->blockJacobianInvM[s], c->blockJacobian[s], c->blockRowCount[s], body);
    }
  }
}

// Adds alpha J M^-1 v to out, where v is the body vector found fieldOffset bytes into ZandsBody. A
// row that has blocks on two bodies collects both contributions, so out must hold its starting
// value beforehand.
void ZandsConstraintsAddBodyTerm(double alpha, const ZandsConstraints* c, size_t fieldOffset, double* out) {
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      const double* v = reinterpret_cast<const double*>(reinterpret_cast<const char*>(c->blockBody[s]) + fieldOffset);
      const double* G = c->blockJacobianInvM[s];
      const int32_t f = c->blockFirstRow[s];
      for (int32_t r = 0; r < c->blockRowCount[s]; ++r) {
        const double* g = G + 6 * r;
        // Body vectors have a padding slot at index 3 while Jacobian rows are packed, so g[3]
        // pairs with v[4].
        out[f + r] += alpha * (g[0] * v[0] + g[1] * v[1] + g[2] * v[2] + g[3] * v[4] + g[4] * v[5] + g[5] * v[6]);
      }
    }
  }
}

// Adds alpha J^T lambda to the bodies, computed from the lambda of this moment. A call with -1
// undoes an earlier one with 1 only if lambda has not changed in between.
void ZandsConstraintsApplyForces(ZandsConstraints* c, double alpha) {
  for (int32_t s = 0; s < c->jacobianBlockCount; ++s) {
    double* f = c->blockForce[s];
    ZandsBlockForce(c->blockJacobian[s], c->blockRowCount[s], c->lambda + c->blockFirstRow[s], f);
    double* F = c->blockBody[s]->constraintForce;
    F[0] += alpha * f[0], F[1] += alpha * f[1], F[2] += alpha * f[2];
    F[4] += alpha * f[4], F[5] += alpha * f[5], F[6] += alpha * f[6];
  }
}

}  // extern "C"

namespace {

KyPlatform::ThreadPool* factorPoolOf(const ZandsParameters* p) {
  return p->lcp.solverSet ? p->lcp.solverSet->factorPool : nullptr;
}

}  // namespace

void StableStepper::resetIterations() { iterationCount = 0; }

void StableStepper::setup(ZandsConstraints* c, ZandsParameters* p, ZandsBody** b, int32_t n, uint8_t g,
                          ZandsLCPFunction f, LCPMatrix* M, constraint_solver* S, bool callSolverSetup) {
  constraints = c;
  parameters = p;
  bodies = b;
  bodyCount = n;
  ignoreAddedMass = g;
  lcpFunction = f;
  matrix = M;
  solver = S;
  h = p->timeStep;
  invH = 1.0 / h;
  if (M) M->memory_handler = p->lcp.memoryPool;

  // These steps run even without constraints, so free bodies are prepared too. The stabilized
  // inverse mass must be ready before J M^-1 is formed from it, and the gyroscopic torque must be
  // on the bodies before the right-hand side reads their forces.
  ZandsBodiesUpdateWorldInertia(b, n, g);
  ZandsBodiesComputeMomentum(b, n, g);
  ZandsBodiesComputeStabilizedInverseMass(b, n, h, g);
  ZandsBodiesAddGyroscopicTorque(b, n);
  if (c->constraintCount == 0) return;

  ZandsConstraintsComputeJacobianInvM(c, b, g);
  if (c->geometricStiffnessCount > 0) ZandsConstraintsApplyGeometricStiffness(c, h, p->lcp.memoryPool);

  const int32_t m = c->rowCount;
  // Builds rhs = velocityTerm/h - gamma phi/h^2 - J M^-1 (momentum/h + externalForce). With h =
  // 0.01 the gamma term is scaled by -10000. The scaling by invH must come before the other terms
  // are added, or it would scale them as well.
  ZandsVectorCopy(m, c->velocityTerm, c->rhs);
  ZandsVectorScale(m, invH, c->rhs);
  ZandsVectorMultiplyAdd(m, -(invH * invH), c->gamma, c->phi, 1.0, c->rhs);
  ZandsConstraintsAddBodyTerm(-invH, c, offsetof(ZandsBody, momentum), c->rhs);
  ZandsConstraintsAddBodyTerm(-1.0, c, offsetof(ZandsBody, externalForce), c->rhs);

  if (S && callSolverSetup) {
    const bvbFactorPoolScope scope(factorPoolOf(p));
    S->setup(m, M, c, p, f, b, n, nullptr);
  }
}

void StableStepper::idle() {}

int32_t StableStepper::solve() {
  int32_t result = 0;
  if (solver && constraints && constraints->constraintCount > 0) {
    const bvbFactorPoolScope scope(factorPoolOf(parameters));
    result = solver->solve();
  }
  // Counted even when there was nothing to solve; beginIteration uses the count to tell a first
  // pass from a later one.
  ++iterationCount;
  return result;
}

void StableStepper::computeAccelerations() { ZandsBodiesComputeAcceleration(bodies, bodyCount, ignoreAddedMass); }

void StableStepper::integrate() { ZandsBodiesComputeVelocityAndOrientation(bodies, bodyCount, h, ignoreAddedMass); }

void StableStepper::clearConstraintForces() {
  for (int32_t i = 0; i < bodyCount; ++i) std::memset(bodies[i]->constraintForce, 0, sizeof(ZandsBodyVector));
}

void StableStepper::beginIteration() {
  ZandsConstraints* c = constraints;
  if (!c || c->constraintCount == 0) return;
  ZandsVectorCopy(c->rowCount, c->rhs, c->solveRhs);
  // From the second pass on, the bodies still carry this stepper's own last forces, which must
  // come off so that solveRhs sees just those of others. If a body holds 5 and 3 of it is ours, 2
  // remains; a new force of 4 then makes it 6 in endIteration. This relies on endIteration having
  // run and lambda being untouched since.
  if (iterationCount > 0) ZandsConstraintsApplyForces(c, -1.0);
  ZandsConstraintsAddBodyTerm(-1.0, c, offsetof(ZandsBody, constraintForce), c->solveRhs);
}

void StableStepper::endIteration() {
  ZandsConstraints* c = constraints;
  if (!c || c->constraintCount == 0) return;
  ZandsConstraintsApplyForces(c, 1.0);
}

void StableStepper::cleanup() {
  if (solver) solver->cleanup();
  if (parameters && parameters->lcp.memoryPool) {
    ZanMemoryPool* pool = parameters->lcp.memoryPool;
    pool->cleanup();
    // The pool's shortfall is added to a running total, so poolOverflow grows over repeated
    // cleanups.
    parameters->lcp.poolOverflow += pool->extra_bytes_needed();
  }
}

const char* StableStepper::getDescription() const {
  return "stable rotational model: very stable with non-inertial forces";
}
