#pragma once
// Named bits of the dynamics world in one place. Two families, never mixed:
//  - values, tested with &: row kind flags (ZandcRowView.h) and row bound states;
//  - bit indices, turned into masks with ZandBit: body control flags, solver-body flags and
//    contact flags.
#include <cstdint>

#include "ZandBody.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"

constexpr uint32_t ZandBit(int32_t index) { return 1u << index; }

// Row bound states (values). The step ors 3 for a row at its upper bound and 5 at its lower
// bound; the commit marks a row whose softness was raised to the group's floor.
enum : int32_t {
  kZandcBoundAtBound = 1,
  kZandcBoundUpper = 2,
  kZandcBoundLower = 4,
  kZandcBoundFloored = 8,
  kZandcBoundAtUpper = kZandcBoundAtBound | kZandcBoundUpper,
  kZandcBoundAtLower = kZandcBoundAtBound | kZandcBoundLower,
};

// Body control flags (bit indices).
enum : int32_t {
  kZandBodyFrozenBit = 0,
  kZandBodyKinematicBit = 1,
};

// Solver-body flags (bit indices).
enum : int32_t {
  kZandsBodyFastSpinAxisBit = 0,
  kZandsBodyHasConstraintsBit = 1,
  kZandsBodySphericalInertiaBit = 2,
  kZandsBodyNoGyroscopicStabilizationBit = 3,
  kZandsBodyKinematicBit = 5,
};

// Contact flags (bit indices).
enum : int32_t {
  kZandContactIntegratedDisplacementBit = 1,
  kZandContactMatchedBit = 2,
  kZandContactNewBit = 3,  // created in this step
  kZandContactAcrossTravelBit = 4,
};

static_assert(ZandBit(kZandBodyFrozenBit) == static_cast<uint32_t>(kZandBodyFrozen), "frozen bit");
static_assert(ZandBit(kZandBodyKinematicBit) == static_cast<uint32_t>(kZandBodyKinematic), "kinematic bit");
static_assert(ZandBit(kZandsBodyFastSpinAxisBit) == kZandsBodyFastSpinAxis, "spin-axis bit");
static_assert(ZandBit(kZandsBodyHasConstraintsBit) == kZandsBodyHasConstraints, "has-constraints bit");
static_assert(ZandBit(kZandsBodySphericalInertiaBit) == kZandsBodySphericalInertia, "spherical-inertia bit");
static_assert(ZandBit(kZandsBodyNoGyroscopicStabilizationBit) == kZandsBodyNoGyroscopicStabilization,
              "gyroscopic bit");
static_assert(ZandBit(kZandsBodyKinematicBit) == kZandsBodyKinematic, "solver kinematic bit");
