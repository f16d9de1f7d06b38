#pragma once
// The inner rigid body behind every part. It embeds the solver's body record and keeps around it
// the part transform, the offset between the part frame and the centre-of-mass frame, its links
// into the world's lists, its constraint list, its sleep thresholds and counters, its control
// flags and the marks of the partitioner.
//
// A body is active while its still counter is not -1: -1 while asleep or controlled, 0 when
// woken, +1 at every step preparation.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"

struct ZandWorld;
struct ZandBody;
struct ZandConstraintNode;
struct ZandBaseConstraint;

namespace Ky {
class KyPart;
}

enum : int32_t {
  kZandBodyFrozen = 1 << 0,
  kZandBodyKinematic = 1 << 1,
};

typedef void (*ZandBodyContactHook)(ZandBody* body, ZandBaseConstraint* firstContact);

struct ZandBody {
  double partTransform[16];  // column by column, translation in 12 to 14
  double comOffset[16];      // the part frame in the centre-of-mass frame; read only with hasOffset
  double pendingLinearImpulse[3];
  double pendingAngularImpulse[3];
  ZandsBody solver;
  // What every step's reset, partition build and sleep test read and write, next to the solver
  // record's partition fields: a few cache lines of the body rather than one in every part of it.
  ZandConstraintNode* constraintNodes;
  ZandBody* nextActive;  // awake uncontrolled bodies of the world
  ZandBody** previousActiveLink;
  ZandBody* rootBody;  // itself, or the root of its merge group
  uint64_t connectionCount;
  int32_t partition;   // of the current step; -1 none
  int32_t floodIndex;  // the body's place in the active list of a parallel partition build
  int32_t visitState;
  int32_t floodDepth;
  int32_t secondaryMark;
  int32_t stillCounter;
  int32_t controlFlags;
  int32_t minimumAwakeSteps;
  uint8_t queued;
  uint8_t optimiserMark;
  uint8_t individualSleep;
  uint8_t hasOffset;
  // The direct solver's hint of the partition whose first body this is (see
  // ZandsConstraints::filledAfterDeferring): kept with the partition, whatever frame solves it.
  uint8_t filledAfterDeferring;
  // Linear velocity, angular velocity, linear acceleration, angular acceleration.
  double sleepThresholds[4];
  // The solver's acceleration of the step before its last, kept by each step's preparation.
  ZandsBodyVector previousAcceleration;
  uint8_t pendingImpulse;
  ZandWorld* world;
  ZandBody* next;  // all bodies of the world
  ZandBody** previousLink;
  Ky::KyPart* ownerPart;
  double wakeThresholdScale;
  int32_t wakeDepth;
  ZandBodyContactHook contactHook;
  void* contactHookData;
  double maximumTimeStep;
  double lastAppliedForce[3];
  double lastAppliedTorque[3];
  double externalForceCopy[3];
  double externalTorqueCopy[3];
};

// Process-wide sleep settings that every new body starts from.
struct ZandBodySleepDefaults {
  double linearSpeed;
  double angularSpeed;
  double linearAcceleration;
  double angularAcceleration;
  int32_t stepLive;
  uint8_t selectiveWakeUp;
  double selectiveWakeUpScale;
  int32_t selectiveWakeUpDepth;
};
KY_CORE_C_API ZandBodySleepDefaults* ZandBodyGetSleepDefaults(void);

// Creation, reset and mass.
// A body from the parts' body pool, or null when the pool gives none.
KY_CORE_C_API ZandBody* ZandBodyCreate(void);
KY_CORE_C_API void ZandBodySetInertiaScalar(ZandBody* body, double s);
KY_CORE_C_API void ZandBodyResetDynamics(ZandBody* body);
// Keeps the step's external plus constraint force and torque, then clears them.
KY_CORE_C_API void ZandBodyFlushForceAccumulators(ZandBody* body);
KY_CORE_C_API void ZandBodyPrepareStep(ZandBody* body, double h, const double gravity[3]);

// Transforms and kinematics.
KY_CORE_C_API void ZandBodySetTransform(ZandBody* body, const double transform[16]);
// Centre-of-mass transform and orientation from the part transform.
KY_CORE_C_API void ZandBodyUpdateTransform(ZandBody* body);
// Moves the body to `transform` over h with the velocities that take it there.
KY_CORE_C_API void ZandBodyMoveTo(ZandBody* body, const double transform[16], double h);
// `axis` in world coordinates.
KY_CORE_C_API void ZandBodySetSpinAxis(ZandBody* body, const double axis[3]);
KY_CORE_C_API void ZandBodyGetVelocityAtPoint(const ZandBody* body, const double point[3], double out[3]);
KY_CORE_C_API void ZandBodyGetAccelerationAtPoint(const ZandBody* body, const double point[3], double out[3]);
KY_CORE_C_API double ZandBodyGetKineticEnergy(const ZandBody* body);

// Transform utilities over column-major 4x4 doubles. out = b a: a applied first. out must not be
// an input.
KY_CORE_C_API void ZanMatrix4Multiply(double out[16], const double a[16], const double b[16]);
// From the centre-of-mass frame of `from` into that of `to`; a null body is the world frame.
KY_CORE_C_API void ZandBodyTransformAxisToWorld(const ZandBody* from, const double in[3], const ZandBody* to,
                                                double out[3]);
KY_CORE_C_API void ZandBodyTransformPointToWorld(const ZandBody* from, const double in[3], const ZandBody* to,
                                                 double out[3]);

// Sleep, wake and control.
KY_CORE_C_API void ZandBodyWake(ZandBody* body, int32_t notify);
KY_CORE_C_API void ZandBodySleep(ZandBody* body, int32_t notify);
// A controlled body wakes its uncontrolled neighbours instead of itself.
KY_CORE_C_API void ZandBodyWakeConnected(ZandBody* body);
KY_CORE_C_API void ZandBodySetKinematic(ZandBody* body);
KY_CORE_C_API void ZandBodyNotifyConstraints(ZandBody* body);
// setStatic(flag) on every collision geometry of the owner part's merge group.
KY_CORE_C_API void ZandBodyNotifyGeometries(ZandBody* body, int32_t flag);
KY_CORE_C_API int32_t ZandBodyIsMoving(const ZandBody* body);
KY_CORE_C_API int32_t ZandBodyExceedsVelocityThresholds(const ZandBody* body);
KY_CORE_C_API void ZandBodyRemoveConstraints(ZandBody* body);
