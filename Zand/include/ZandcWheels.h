#pragma once
// Wheels joined to a vehicle body (slot 0 the chassis, slot 1 the wheel). The car wheel (type 3)
// leaves suspension travel, spin and steering as coordinates; the wheel constraint (type 4)
// leaves vertical and lateral travel, steering and pitch, and can shape the suspension with a
// wheel table keyed by the vertical travel. Both give every contact of the wheel body the
// wheel's rolling direction as its primary friction direction.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"

struct ZanPool;
struct ZandBody;

enum : int32_t {
  kZandCarWheelSuspension = 0,
  kZandCarWheelSpin = 1,
  kZandCarWheelSteering = 2,
  kZandWheelVertical = 0,
  kZandWheelLateral = 1,
  kZandWheelSteering = 2,
  kZandWheelPitch = 3,
};

struct ZandCarWheelConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[3];
  double transversalOffset;   // kept for the public class
  double longitudinalOffset;  // kept for the public class
};

struct ZandWheelConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[4];
  int32_t tableRowCount;  // 0: no table
  // Column 0 the key (increasing), columns 1 to 5 the values; owned by the public class.
  const double* tableColumns[6];
};

KY_CORE_C_API ZandBaseConstraint* ZandCarWheelCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandWheelConstraintCreate(ZanPool* pool);
KY_CORE_C_API void ZandCarWheelReset(ZandBaseConstraint* record);
KY_CORE_C_API void ZandWheelConstraintReset(ZandBaseConstraint* record);
// Moves the contact hook from the old wheel body to the new one.
KY_CORE_C_API void ZandCarWheelSetBodies(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1);
// The contact hook: each contact of the chain whose normal is not along the wheel axis gets
// n x axis as its primary direction.
KY_CORE_C_API void ZandCarWheelSetContactDirections(ZandBody* body, ZandBaseConstraint* firstContact);
// Lock the coordinate at the position with 1 / stiffness as compliance (rigid for the largest
// double, free for 0). Return 0.
KY_CORE_C_API int32_t ZandCarWheelSetSuspensionParams(ZandBaseConstraint* record, double stiffness, double damping,
                                                      double position);
KY_CORE_C_API int32_t ZandWheelConstraintSetLateralParams(ZandBaseConstraint* record, double stiffness,
                                                          double damping, double position);
KY_CORE_C_API int32_t ZandWheelConstraintSetYawParams(ZandBaseConstraint* record, double stiffness, double damping,
                                                      double position);
// World values, stored in each slot's body frame.
KY_CORE_C_API void ZandWheelConstraintSetAttachmentPosition(ZandBaseConstraint* record, double x, double y,
                                                            double z);
KY_CORE_C_API void ZandWheelConstraintSetPrimaryAxis(ZandBaseConstraint* record, double x, double y, double z);
KY_CORE_C_API void ZandWheelConstraintSetSecondaryAxis(ZandBaseConstraint* record, double x, double y, double z);
// Piecewise-linear values[1..5] at the key values[0], extrapolated along the end segments; no
// table (count <= 0) gives zeros.
KY_CORE_C_API void ZandcInterpolateWheelTable(int32_t rowCount, double values[6], const double* const table[6]);
