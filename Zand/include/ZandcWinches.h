#pragma once
// Lines wound on drums. The winch (type 19) keeps a straight line between slots 1 and 2 as long
// as the drum of slot 0 (relative to slot 3) has paid out; the double winch (type 20) runs one
// line between two pulleys, leaving each where it is tangent to it. Both only pull.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"

struct ZanPool;

struct ZandWinchConstraint {
  ZandBaseConstraint base;
  double ratio;          // line length per unit of drum motion
  double maximumTorque;  // the line row's lower bound is its negative
  double minimumTorque;  // the line row's upper bound
  double differential;   // drum rate added to the measured one
  int32_t positional;    // 1: the line follows the drum position; 0: it integrates the drum rate
  double drumPosition;
  double differentialReferencePosition;
  double positionOffsetMeanLifeTime;
  double distance;  // the line length L
  double minimumDistance;
  double maximumDistance;
  double integrationScale;
  int32_t motionKind;          // 3 the drum turns, 0 it slides
  int32_t referenceFrameSlot;  // 0, or 3 with independent reference axes
  // The set length (ZandWinchSetLength) the last row build left, moved on since only by what the
  // record itself moves it: what the host added since then is the set length beyond it.
  double builtSetLength;
};

// The line's length as set: the length, or in positional mode the one the drum's last measure and
// the reference give, which the host moves by re-basing the reference.
inline double ZandWinchSetLength(const ZandWinchConstraint* w) {
  return w->positional && w->ratio != 0.0 ? (w->drumPosition + w->differentialReferencePosition) * w->ratio
                                          : w->distance;
}

struct ZandDoubleWinchConstraint {
  ZandBaseConstraint base;
  double radii[2];
  double lineCount;
  double maximumForce;
  double minimumForce;
  double lineVelocity;
  double lineLength;  // all strands
  double minimumLineLength;
  double maximumLineLength;
  int32_t considerPulleyLinearVelocity;
  double lineAttachments[2][3];  // where the line leaves each pulley, world
  // The line length the last row build left, moved on since only by the kinematic update: what
  // the host added since then is the line length beyond it.
  double builtLineLength;
};

KY_CORE_C_API ZandBaseConstraint* ZandWinchCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandDoubleWinchCreate(ZanPool* pool);
KY_CORE_C_API void ZandWinchReset(ZandBaseConstraint* record);
KY_CORE_C_API void ZandDoubleWinchReset(ZandBaseConstraint* record);
// Positional: the reference moves by the differential.
KY_CORE_C_API void ZandWinchUpdateKinematics(ZandBaseConstraint* record, double h);
// The drum position from the current frames, when the drum body is solved.
KY_CORE_C_API void ZandcWinchResetDifferentialPosition(ZandcConstraint* core);
// The drum position from the current frames, whatever holds the drum.
KY_CORE_C_API void ZandcWinchMeasureDrum(ZandcConstraint* core);
// The tangent points of the line, refined as many times as the double winch accuracy says. An
// empty slot is a pulley fixed in the world.
KY_CORE_C_API void ZandDoubleWinchUpdateLineAttachment(ZandBaseConstraint* record);
// The line fed by the pulleys' turning and the line velocity.
KY_CORE_C_API void ZandDoubleWinchUpdateKinematics(ZandBaseConstraint* record, double h);
