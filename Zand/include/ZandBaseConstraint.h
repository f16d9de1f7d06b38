#pragma once
// The inner constraint record behind every joint, gear, winch, wheel and contact. A record is
// one element of the world's constraint pool; every inner type shares the pool's element size.
// It has a world-side header (list links, body slots and their nodes, partition state), then
// the core that the row builders receive, then the type's own area: its coordinates first.
//
// A record is in the world's constraint list exactly while its previous link is set, and in
// the kinematic-update list exactly while its kinematic index is not -1.
#include <cstddef>
#include <cstdint>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/KyCoreExport.h"
#include "ZandcCoordinate.h"

struct ZandBody;
struct ZandWorld;
struct ZandsBody;
struct ZandBaseConstraint;
struct ZandcConstraint;
struct ZandsConstraints;
struct ZanPool;

namespace Ky {
class KyConstraint;
}

// Links one record into the constraint list of one of its bodies; an element of the world's
// node pool.
struct ZandConstraintNode {
  ZandBaseConstraint* record;
  ZandConstraintNode* next;
  ZandConstraintNode** previousLink;  // the previous node's next field, or the body's list head
};

typedef void (*ZandConstraintKinematicUpdate)(ZandBaseConstraint* record, double h);
typedef void (*ZandConstraintSetBodiesFunction)(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1);
// Called before the body of a slot changes.
typedef void (*ZandConstraintBodyChanged)(ZandBaseConstraint* record, ZandBody* body, int32_t slot);
typedef void (*ZandConstraintSetAxis)(ZandBaseConstraint* record, double x, double y, double z);
// Writes at most the record's maximum rows, ends with the row commit and returns the rows it
// registered; 0 takes the record out of the partition for this step.
typedef int32_t (*ZandcRowBuilder)(ZandsConstraints* rows, ZandcConstraint* core, void* stepContext);

enum : int32_t {
  kZandConstraintMaxBodies = 6,
  kZandConstraintMaxRows = 16,
  kZandConstraintMaxCoordinates = 5,
  kZandConstraintFrictionCount = 6,
  kZandNoCoupledGroup = 0x7fffffff,
};

// Partition state of a record within a step.
enum : int32_t {
  kZandConstraintUnplaced = 0,
  kZandConstraintInternal = 1,
  kZandConstraintCoupling = 2,
};

// Weak modes.
enum : int32_t {
  kZandConstraintNormal = 0,
  kZandConstraintWeakOneFrame = 1,
  kZandConstraintWeak = 2,
};

struct ZandcConstraint {
  int32_t innerType;  // -1 before a creator sets it and after destruction
  int32_t bodyCount;
  int32_t maximumRows;  // -1 before a creator sets it
  // Per slot, in its body's centre-of-mass frame (the world frame for an empty slot): columns
  // primary axis, secondary axis, third axis, attachment point.
  double attachmentFrames[kZandConstraintMaxBodies][16];
  // The body's solver record while it is awake, uncontrolled and the record linked; else null.
  ZandsBody* solverBodies[kZandConstraintMaxBodies];
  double* bodyTransforms[kZandConstraintMaxBodies];  // centre-of-mass world transform
  // Linear velocity, then angular velocity at +4, while the body moves; else null.
  double* bodyVelocities[kZandConstraintMaxBodies];
  double* bodyOrientations[kZandConstraintMaxBodies];  // (w, x, y, z)
  int32_t relaxationEnabled[kZandConstraintMaxRows];
  bool proportionalFriction;  // raised by a friction object that became proportional
  // Linear axes 0 to 2, then angular axes 0 to 2.
  Ky::KyConstraintFriction friction[kZandConstraintFrictionCount];
  ZandBody* dominantBody;
  ZandBody* stepDominantBody;
  ZandBody* stepWeakerBody;
  double relaxationCompliance[kZandConstraintMaxRows];
  double relaxationDamping[kZandConstraintMaxRows];
  double relaxationLoss[kZandConstraintMaxRows];
  double relaxationMinimumForce[kZandConstraintMaxRows];
  double relaxationMaximumForce[kZandConstraintMaxRows];
  int32_t rowSolverIndices[kZandConstraintMaxRows];
  int32_t rowBoundStates[kZandConstraintMaxRows];
  int32_t placements;  // placements by the partitioner in the current step
  double rowForces[kZandConstraintMaxRows];
  double rowVelocities[kZandConstraintMaxRows];
  int32_t rowPivotCounts[kZandConstraintMaxRows];
  int32_t lastPartition;
  uint8_t hasGeometricStiffness;
  double geometricStiffnessScales[2][kZandConstraintMaxRows];
};

struct ZandBaseConstraint {
  ZandWorld* world;
  ZandBaseConstraint* next;
  ZandBaseConstraint** previousLink;  // set exactly while linked into the world's list
  ZandBody* bodies[kZandConstraintMaxBodies];  // null is the fixed world frame
  ZandConstraintNode* bodyNodes[kZandConstraintMaxBodies];
  double bodyForces[kZandConstraintMaxBodies][3];
  double bodyTorques[kZandConstraintMaxBodies][3];
  int32_t adaptationMark;
  int32_t merged;
  int32_t needsKinematicUpdate;
  int32_t kinematicIndex;  // -1 when not in the kinematic-update list
  ZandcRowBuilder rowBuilder;
  ZandConstraintKinematicUpdate kinematicUpdate;
  ZandConstraintSetBodiesFunction setBodies;
  ZandConstraintBodyChanged bodyChanged;
  ZandConstraintSetAxis setAxis;
  int32_t coordinateCount;
  Ky::KyConstraint* owner;  // null for records without a public owner
  int32_t partitionState;
  int32_t firstPartition;
  int32_t secondPartition;
  int32_t coupledGroup;
  int32_t couplingIterations;
  int32_t weak;
  uint8_t optimiserMark;
  ZandcConstraint core;
};

// The body slots a record uses: its body count, held to 0 .. kZandConstraintMaxBodies.
inline int32_t ZandConstraintUsedSlots(const ZandBaseConstraint* record) {
  const int32_t n = record->core.bodyCount;
  return n < 0 ? 0 : (n > kZandConstraintMaxBodies ? kZandConstraintMaxBodies : n);
}

// A record with the largest coordinate area of any type.
struct ZandCoordinateConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[kZandConstraintMaxCoordinates];
};

// The world's list of records whose kinematic update runs each step.
struct ZandConstraintList {
  ZandBaseConstraint** items;
  int32_t count;
  int32_t capacity;
};

// The record of a core; the type area (coordinates first) follows the record.
inline ZandBaseConstraint* ZandcConstraintGetRecord(ZandcConstraint* core) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  return reinterpret_cast<ZandBaseConstraint*>(reinterpret_cast<char*>(core) - offsetof(ZandBaseConstraint, core));
#pragma GCC diagnostic pop
}
inline ZandcCoordinate* ZandConstraintGetCoordinates(ZandBaseConstraint* record) {
  return reinterpret_cast<ZandcCoordinate*>(record + 1);
}
inline ZandcCoordinate* ZandcConstraintGetCoordinates(ZandcConstraint* core) {
  return ZandConstraintGetCoordinates(ZandcConstraintGetRecord(core));
}

// The element size of the world's constraint pool: the largest of the common record and every
// inner type's record.
KY_CORE_C_API int32_t getZandConstraintUnionSize(void);
// getZandConstraintUnionSize, computed at load.
KY_CORE_C_API int32_t gZandConstraintUnionSize;

// Creation and reset.
// A record from the pool with the common defaults, type and maximum rows -1; null when the pool
// gives none.
KY_CORE_C_API ZandBaseConstraint* ZandConstraintInit(ZanPool* pool);
// The common end of every type's reset.
KY_CORE_C_API void ZandConstraintResetState(ZandBaseConstraint* record);
// Forgets the forces and row results, and re-measures the coordinates from where they stood (an
// angle keeps its whole turns).
KY_CORE_C_API void ZandConstraintResetDynamics(ZandBaseConstraint* record);
// The results of the last solve (row forces, velocities, states and pivot counts, body forces
// and torques) back to 0: for a record whose rows stop being solved.
KY_CORE_C_API void ZandConstraintClearRowResults(ZandBaseConstraint* record);
// Counts the record out of its world once, and returns it to the world's pool.
KY_CORE_C_API void ZandConstraintDestroy(ZandBaseConstraint* record);

// World and body links.
KY_CORE_C_API void ZandWorldInsertConstraint(ZandBaseConstraint* record);
KY_CORE_C_API void ZandConstraintLinkBody(ZandBaseConstraint* record, int32_t slot);
KY_CORE_C_API void ZandWorldRemoveConstraint(ZandBaseConstraint* record);
// State 0, partitions -1, no coupled group, no coupling iterations.
KY_CORE_C_API void ZandConstraintResetPartitionState(ZandBaseConstraint* record);
// Unlinks every slot's node from its body's list and returns it to the world's node pool.
KY_CORE_C_API void ZandConstraintReleaseBodyNodes(ZandBaseConstraint* record);
// Takes the record out of the kinematic-update list when it is listed; the last entry moves
// into its place.
KY_CORE_C_API void ZandWorldRemoveKinematicUpdateConstraint(ZandBaseConstraint* record);
KY_CORE_C_API void ZandConstraintSetNeedKinematicUpdate(ZandBaseConstraint* record, int32_t flag);
// The flag from the coordinates: a moving lock or moving limits.
KY_CORE_C_API void ZandConstraintResetNeedKinematicUpdate(ZandBaseConstraint* record);

// Default callbacks.
KY_CORE_C_API void ZandConstraintOnBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot);
KY_CORE_C_API void ZandConstraintSetBodies(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1);
KY_CORE_C_API void ZandConstraintSetCommonAxis(ZandBaseConstraint* record, double x, double y, double z);
KY_CORE_C_API void ZandConstraintUpdateKinematics(ZandBaseConstraint* record, double h);

// Attachments of slot i: world values unless the name ends in Rel (the part frame of the
// slot's body).
KY_CORE_C_API void ZandConstraintSetAttachmentPosition(ZandBaseConstraint* record, int32_t i, double x, double y,
                                                       double z);
KY_CORE_C_API void ZandConstraintSetAttachmentPositionRel(ZandBaseConstraint* record, int32_t i, double x, double y,
                                                          double z);
KY_CORE_C_API void ZandConstraintGetAttachmentPositionRel(const ZandBaseConstraint* record, int32_t i,
                                                          double out[3]);
KY_CORE_C_API void ZandConstraintSetPosition(ZandBaseConstraint* record, double x, double y, double z);
KY_CORE_C_API void ZandConstraintSetAttachmentAxis(ZandBaseConstraint* record, int32_t i, const double axis[3]);
KY_CORE_C_API void ZandConstraintSetAttachmentAxes(ZandBaseConstraint* record, int32_t i, const double primary[3],
                                                   const double secondary[3]);
KY_CORE_C_API void ZandConstraintSetAttachmentAxisRel(ZandBaseConstraint* record, int32_t i, const double axis[3]);
KY_CORE_C_API void ZandConstraintSetAttachmentAxesRel(ZandBaseConstraint* record, int32_t i,
                                                      const double primary[3], const double secondary[3]);
// Both slots' axes; a universal also keeps the dot product of the two normalised axes.
KY_CORE_C_API void ZandUniversalSetAttachmentAxes(ZandBaseConstraint* record, const double primary[3],
                                                  const double secondary[3]);
// p and q perpendicular to the unit n, (n, p, q) right-handed.
KY_CORE_C_API void ZandMakeOrthonormalBasis(const double n[3], double p[3], double q[3]);

// Waking.
KY_CORE_C_API void ZandConstraintWakeBodies(ZandBaseConstraint* record);
KY_CORE_C_API void ZandConstraintPropagateWake(ZandBaseConstraint* record);
KY_CORE_C_API ZandBody* ZandConstraintGetDominantBody(const ZandBaseConstraint* record);
KY_CORE_C_API void ZandConstraintResetStepState(ZandBaseConstraint* record);

// Coordinates and forces.
KY_CORE_C_API double ZandConstraintGetCoordinatePosition(ZandBaseConstraint* record, int32_t i);
KY_CORE_C_API double ZandConstraintGetCoordinateControlForce(ZandBaseConstraint* record, int32_t i);
KY_CORE_C_API double ZandConstraintGetCoordinateLimitForce(ZandBaseConstraint* record, int32_t i);
KY_CORE_C_API int32_t ZandConstraintIsLockable(const ZandBaseConstraint* record);
// 1 when the locked builder was installed.
KY_CORE_C_API int32_t ZandConstraintLockConstraint(ZandBaseConstraint* record);
KY_CORE_C_API void ZandConstraintUnlockConstraint(ZandBaseConstraint* record);
