#pragma once
// The compliance settings of a solver group and the constants derived from them for one step;
// the step context the row builders receive.
#include <cstdint>

// What a persisting record's rows take from the last step (ZandStepConstants::warmStart).
enum : uint8_t {
  kZandWarmStartForces = 1,  // forces and states: the host's warm starting, for any solver
  kZandWarmStartStates = 2,  // states only: the direct solver's default, whose answer they cannot change
  // Forces as well for the direct solver: its passes compute every force from the states, and a
  // stalled pivoting may descend from the last step's forces where they are the better start.
  kZandWarmStartLastForces = 4,
  // Forces, for the rows of a secondary partition only and whatever the solver: a force-coupled
  // group's exchange starts from them. The solver itself still starts as the bits above say.
  kZandWarmStartCouplingForces = 8,
};

enum : uint8_t {
  kZandStepDefaultLinearDamping = 1,
  kZandStepDefaultAngularDamping = 2,
  kZandStepDefaultLinearLoss = 4,
  kZandStepDefaultAngularLoss = 8,
};

struct ZandStepConstants {
  double timeStep = 0.0;
  uint8_t warmStart = 0;  // kZandWarmStart* bits, set by the pre-processing for the partition being built
  // The dampings and losses still at their defaults (kZandStepDefault* bits): each step derives
  // them again, critical for the default compliance at that step. A host's setting clears its bit.
  uint8_t stepDefaults = 0xF;
  double linearCompliance = 1e-10;
  double angularCompliance = 1e-10;
  double linearDamping = 833333333.3333333;
  double angularDamping = 833333333.3333333;
  double linearKineticLoss = 6e-09;
  double angularKineticLoss = 6e-09;
  // Derived from the step and the inputs above, made again when the step differs from timeStep:
  // whoever writes an input sets timeStep to 0.
  double invTimeStep = 0.0;
  double invTimeStep2 = 0.0;
  double linearComplianceFactor = 0.0;  // epsilon of a regularised linear row
  double angularComplianceFactor = 0.0;
  double linearLossFactor = 0.0;
  double angularLossFactor = 0.0;
  double linearDampingFactor = 0.0;  // gamma of a regularised linear row
  double angularDampingFactor = 0.0;
};

static_assert(sizeof(ZandStepConstants) == 128, "step constants layout");

// Whether two blocks hold the same compliance inputs: rows at rest under one rest alike under the
// other.
inline bool ZandStepConstantsSameCompliance(const ZandStepConstants& a, const ZandStepConstants& b) {
  return a.linearCompliance == b.linearCompliance && a.angularCompliance == b.angularCompliance &&
         a.linearDamping == b.linearDamping && a.angularDamping == b.angularDamping &&
         a.linearKineticLoss == b.linearKineticLoss && a.angularKineticLoss == b.angularKineticLoss;
}
