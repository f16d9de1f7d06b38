#pragma once
// Couplings of several bodies' motions through one row: the gear ratio (type 16), the screw
// joint (18), the differential (25) and the sum of distances (21). Side k of a coupling is the
// motion of slot k's body relative to a reference body, along (linear, kind 0) or about
// (angular, kind 3) column 0 of slot k's attachment frame; the kind is also the offset of the
// side's direction inside a Jacobian row.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandStepConstants.h"

struct ZanPool;

enum : int32_t {
  kZandMotionLinear = 0,
  kZandMotionAngular = 3,
  kZandGearEngaged = 3,
};

// Update modes of the gear ratio.
enum : int32_t {
  kZandGearVelocity = 0,         // velocity only
  kZandGearPositionDecay = 1,    // position error removed over the mean life time
  kZandGearPositionHeld = 2,     // position error as a position-level row
};

struct ZandGearRatioConstraint {
  ZandBaseConstraint base;
  double ratio;
  double maximumTorque;
  double minimumTorque;
  double differentialReferencePosition;
  double positionOffsetMeanLifeTime;
  double backlash;
  double differential;  // target relative velocity
  int32_t motionKinds[2];
  int32_t referenceFrameSlots[2];  // 0 and 1, or 2 and 3 with independent reference axes
  int32_t updateMode;
  double sidePositions[2];
  int32_t engageMode;
  // Velocity mode: the side positions at the last build, the differential of that step, and how
  // far first + ratio x second has moved off what the velocity relation integrates since then
  // (the drift of the steps). held is 0 until the first build and after a slip at a bound.
  double heldPositions[2];
  double heldDifferential;
  double heldError;
  int32_t held;
};

struct ZandScrewJointConstraint {
  ZandBaseConstraint base;
  double ratio;
  double maximumTorque;
  double minimumTorque;
  double differential;
  int32_t rotatingReferenceSlot;     // 0, or 2
  int32_t translatingReferenceSlot;  // 1, or 3
};

struct ZandDifferentialConstraint {
  ZandBaseConstraint base;
  double gearRatios[3];
  double minimumTorque;
  double maximumTorque;
  int32_t referenceFrameSlots[3];  // 0, 1, 2, or 3, 4, 5
  int32_t motionKinds[3];
  int32_t positional;
  double sidePositions[3];
  double differentialReferencePosition;
  double positionOffsetMeanLifeTime;
};

struct ZandSumDistanceConstraint {
  ZandBaseConstraint base;
  double lineCounts[5];  // weight of each segment
  double maximumForce;
  double minimumForce;
  double distanceVelocity;
  double distance;  // target of the weighted length
  double minimumDistance;
  double maximumDistance;
  double responseTime;
  double midPoints[5][3];
  int32_t hasMidPoint[5];
};

KY_CORE_C_API ZandBaseConstraint* ZandGearRatioCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandScrewJointCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandDifferentialCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandSumDistanceCreate(ZanPool* pool);
KY_CORE_C_API void ZandGearRatioReset(ZandBaseConstraint* record);
// Velocity mode starts its held drift anew from the next build's positions.
KY_CORE_C_API void ZandGearRatioForgetDrift(ZandBaseConstraint* record);
// The common frame update; a slot linked into the world also forgets the drift held in velocity
// mode, which counts the motion between two steps the gear was solved.
KY_CORE_C_API void ZandGearRatioOnBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot);
KY_CORE_C_API void ZandScrewJointReset(ZandBaseConstraint* record);
KY_CORE_C_API void ZandDifferentialReset(ZandBaseConstraint* record);
KY_CORE_C_API void ZandSumDistanceReset(ZandBaseConstraint* record);

// In update mode 1 the reference moves against the differential, so that a coupling running at
// its differential keeps its error.
KY_CORE_C_API void ZandGearRatioUpdateKinematics(ZandBaseConstraint* record, double h);
KY_CORE_C_API void ZandSumDistanceUpdateKinematics(ZandBaseConstraint* record, double h);
KY_CORE_C_API void ZandDifferentialUpdateKinematics(ZandBaseConstraint* record, double h);

KY_CORE_C_API void ZandcGearRatioUpdatePositions(ZandcConstraint* core);
// The current error becomes zero.
KY_CORE_C_API void ZandDifferentialResetPositions(ZandBaseConstraint* record);
// Null constants skip the fast-rotation correction of an angular side.
KY_CORE_C_API void ZandcGearRatioMeasurePositions(ZandcConstraint* core, const double frames[][16],
                                                  const ZandStepConstants* constants);
KY_CORE_C_API void ZandcDifferentialMeasurePositions(ZandcConstraint* core, const double frames[][16]);
// The position of slot a relative to slot b; h <= 0 skips the fast-rotation correction.
KY_CORE_C_API void ZandcGearSidePosition(const double frames[][16], double* position, int32_t slotA, int32_t slotB,
                                         int32_t motionKind, const ZandcConstraint* core, double h);
// Frames 2 and 3 turned so that their y axes point along the centre line u of frames 0 and 1.
KY_CORE_C_API void ZandcGearRatioEngageFrames(double frames[][16], double u[3], double* length);
