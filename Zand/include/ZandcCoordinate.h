#pragma once
// One controllable degree of freedom of an inner constraint record: its measured position and
// velocity, a lock, a motor and two limits. The type area of a record starts with its
// coordinates; the coordinate rows turn them into limit, lock and motor rows each build.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZandcSingleLimit {
  double position;  // lower: -largest double, upper: +largest double after init
  double compliance;
  double damping;
  double restitution;
  double velocity;  // the limit moves by velocity x h each step
  double maximumForce;
};

struct ZandcLimit {
  ZandcSingleLimit lower;
  ZandcSingleLimit upper;
};

// Control of a coordinate. Ordered unlike the engine's KyConstraint::CoordinateControlEnum
// (motorised 1, locked 2); KyConstraint::setControl and getControl map one to the other.
enum : int32_t {
  kZandcControlFree = 0,
  kZandcControlLocked = 1,
  kZandcControlMotorized = 2,
};

// Limit state of a coordinate.
enum : int32_t {
  kZandcLimitOff = 0,
  kZandcLimitOn = 1,
  kZandcLimitEnforced = 2,  // a limit acts in this step
};

// Kind of a coordinate.
enum : int32_t {
  kZandcCoordinateLinear = 0,
  kZandcCoordinateAngular = 1,
  kZandcCoordinateDistance = 2,
};

struct ZandcCoordinate {
  // Position minus the violated limit (signed), 0 inside the limits.
  double limitExcess;
  double internalPosition;
  double lockPosition;
  double lockVelocity;
  double lockCompliance;  // 0: rigid
  double lockDamping;
  double lockMaximumForce;
  double lockMinimumForce;
  double startPosition;  // the internal position before the last measurement
  double positionOffset;
  double velocity;
  ZandcLimit limit;
  double motorDesiredVelocity;
  double motorMaximumForce;
  double motorMinimumForce;
  double motorLoss;
  int32_t control;
  int32_t limitState;
  int32_t kind;
  int32_t axisIndex;      // column of the reference slot's frame
  int32_t referenceSlot;  // 0 or 1
  // Row of the coordinate written last by the build; with a limit and a lock, the lock row,
  // the limit row lying just before it.
  int32_t firstRow;
  int32_t forcePositionUpdate;
  int32_t motorStopAtLock;
  int32_t lockPlastic;
  // 1 when the last build gave a motor on its limit a row of its own (firstRow), the limit's row
  // lying just before it.
  int32_t ownMotorRow;
  // 1 when the last build wrote the coordinate's limit row just before firstRow: what a reader
  // adds to firstRow's force, rather than guessing it from the control and the limit state.
  int32_t limitRowBefore;
};

// All 0 except the force bounds and limit positions, which open to the largest double.
KY_CORE_C_API void ZandcCoordinateInit(ZandcCoordinate* coordinate);
// As ZandcCoordinateInit, keeping the kind, axis and reference slot a joint declared.
KY_CORE_C_API void ZandcCoordinateReset(ZandcCoordinate* coordinate);

// Position offset plus internal position.
inline double ZandcCoordinatePosition(const ZandcCoordinate* coordinate) {
  return coordinate->positionOffset + coordinate->internalPosition;
}
