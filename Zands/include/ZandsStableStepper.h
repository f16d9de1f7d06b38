#pragma once
// The stepper of a partition frame. It prepares the bodies for the step (world inertia, momenta,
// stabilized inverse mass, gyroscopic torque), computes J M^-1 and the right-hand side of the
// rows, sets the chosen constraint solver up, runs its solves once per coupling iteration while
// exchanging constraint forces with the bodies, and computes the bodies' accelerations.
//
// Per step: setup, resetIterations, then per coupling iteration beginIteration, solve,
// endIteration; then computeAccelerations and cleanup.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"
#include "ZandsConstraintSolver.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"

class LCPMatrix;

class KY_CORE_API WorldStepper {
 public:
  virtual void resetIterations() = 0;
  virtual void setup(ZandsConstraints* constraints, ZandsParameters* parameters, ZandsBody** bodies,
                     int32_t bodyCount, uint8_t ignoreAddedMass, ZandsLCPFunction lcpFunction, LCPMatrix* matrix,
                     constraint_solver* solver, bool callSolverSetup) = 0;
  virtual void idle() = 0;
  virtual int32_t solve() = 0;
  virtual void computeAccelerations() = 0;
  virtual void integrate() = 0;
  virtual void clearConstraintForces() = 0;
  virtual void beginIteration() = 0;
  virtual void endIteration() = 0;
  virtual void cleanup() = 0;
  virtual const char* getDescription() const = 0;

 protected:
  WorldStepper() = default;
  WorldStepper(const WorldStepper&) = default;
  WorldStepper& operator=(const WorldStepper&) = default;
  // Steppers are held by value in their solver sets, never deleted through this class.
  ~WorldStepper() = default;
};

class KY_CORE_API StableStepper final : public WorldStepper {
 public:
  StableStepper() = default;

  void resetIterations() override;
  void setup(ZandsConstraints* constraints, ZandsParameters* parameters, ZandsBody** bodies, int32_t bodyCount,
             uint8_t ignoreAddedMass, ZandsLCPFunction lcpFunction, LCPMatrix* matrix, constraint_solver* solver,
             bool callSolverSetup) override;
  // Does nothing.
  void idle() override;
  // The solver's solve when there is a solver and at least one constraint (0 otherwise); the
  // iteration count grows in every case.
  int32_t solve() override;
  void computeAccelerations() override;
  void integrate() override;
  void clearConstraintForces() override;
  // solveRhs <- rhs; from the second iteration on, this frame's previous forces come off its
  // bodies first; then the forces other frames left on shared bodies are taken into solveRhs.
  void beginIteration() override;
  // This frame's forces go onto its bodies.
  void endIteration() override;
  // The solver's cleanup, then the pool's; the pool's heap spill is added to the overflow.
  void cleanup() override;
  const char* getDescription() const override;

  ZandsConstraints* constraints = nullptr;
  ZandsParameters* parameters = nullptr;
  ZandsBody** bodies = nullptr;
  LCPMatrix* matrix = nullptr;
  int32_t bodyCount = 0;
  double h = 1.0;
  double invH = 1.0;
  ZandsLCPFunction lcpFunction = nullptr;
  constraint_solver* solver = nullptr;
  int32_t iterationCount = 0;
  uint8_t ignoreAddedMass = 0;
};

// G[r] <- J[r] M^-1 with the body's stabilized inverse mass and inverse inertia.
KY_CORE_C_API void ZandsBlockJacobianInvMScalar(double* G, const double* J, int32_t m, const ZandsBody* body);
// G[r][j] <- sum_k J[r][k] A[k][j] for a 6x6 row-major A.
KY_CORE_C_API void ZandsBlockJacobianInvM6(double* G, const double* J, int32_t m, const double A[36]);
// J M^-1 of every block (bodies[blockBodyIndex[s]]), with the stabilized inverse tensor for bodies
// with an added-mass record unless ignoreAddedMass is set.
KY_CORE_C_API void ZandsConstraintsComputeJacobianInvM(ZandsConstraints* c, ZandsBody* const* bodies,
                                                       uint8_t ignoreAddedMass);
// out[row] += alpha G_s[r] . v over every block s, with v the body vector at byte offset
// `fieldOffset` of the block's body (offsetof(ZandsBody, momentum) and the like).
KY_CORE_C_API void ZandsConstraintsAddBodyTerm(double alpha, const ZandsConstraints* c, size_t fieldOffset,
                                               double* out);
// blockForce[s] <- J_s^T lambda; the block's body's constraint force += alpha blockForce[s].
KY_CORE_C_API void ZandsConstraintsApplyForces(ZandsConstraints* c, double alpha);
