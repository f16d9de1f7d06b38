#pragma once
// The inner constraint record behind every joint, gear, winch, wheel and contact. A record is
// one element of the world's constraint pool; every inner type shares the pool's element size.
// It has a world-side header (list links, body slots and their nodes, partition state), then
// the core that the row builders receive, then the type's own area.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZandBody;
struct ZandWorld;
struct ZandsBody;
struct ZandBaseConstraint;
struct ZandcConstraint;
struct ZandsConstraints;

namespace Ky {
class KyBase;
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
typedef int32_t (*ZandcRowBuilder)(ZandsConstraints* rows, ZandcConstraint* core, void* stepContext);

enum : int32_t {
  kZandConstraintMaxBodies = 6,
  kZandConstraintMaxRows = 16,
  kZandNoCoupledGroup = 0x7fffffff,
};

// Partition state of a record within a step.
enum : int32_t {
  kZandConstraintUnplaced = 0,
  kZandConstraintInternal = 1,
  kZandConstraintCoupling = 2,
};

struct ZandcConstraint {
  int32_t innerType;  // -1 before a creator sets it and after destruction
  int32_t bodyCount;
  int32_t maximumRows;
  double attachmentFrames[kZandConstraintMaxBodies][16];  // per slot, in its body's centre-of-mass frame
  ZandsBody* solverBodies[kZandConstraintMaxBodies];
  double* bodyTransforms[kZandConstraintMaxBodies];
  double* bodyVelocities[kZandConstraintMaxBodies];
  double* bodyOrientations[kZandConstraintMaxBodies];
  int32_t relaxationEnabled[kZandConstraintMaxRows];
  uint8_t proportionalFriction;
  // The six friction objects follow here.
  ZandBody* dominantBody;
  ZandBody* stepDominantBody;
  ZandBody* stepWeakerBody;
};

struct ZandBaseConstraint {
  ZandWorld* world;
  ZandBaseConstraint* next;
  ZandBaseConstraint** previousLink;  // set exactly while linked into the world's list
  ZandBody* bodies[kZandConstraintMaxBodies];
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
  Ky::KyBase* owner;
  int32_t partitionState;
  int32_t firstPartition;
  int32_t secondPartition;
  int32_t coupledGroup;
  int32_t couplingIterations;
  int32_t weak;
  uint8_t optimiserMark;
  ZandcConstraint core;
};

// The world's list of records whose kinematic update runs each step.
struct ZandConstraintList {
  ZandBaseConstraint** items;
  int32_t count;
  int32_t capacity;
};

// The element size of the world's constraint pool: the largest of the common record and every
// inner type's record.
KY_CORE_C_API int32_t getZandConstraintUnionSize(void);

// State 0, partitions -1, no coupled group, no coupling iterations.
KY_CORE_C_API void ZandConstraintResetPartitionState(ZandBaseConstraint* record);
// Unlinks every slot's node from its body's list and returns it to the world's node pool.
KY_CORE_C_API void ZandConstraintReleaseBodyNodes(ZandBaseConstraint* record);
// Takes the record out of the kinematic-update list when it is listed; the last entry moves
// into its place.
KY_CORE_C_API void ZandWorldRemoveKinematicUpdateConstraint(ZandBaseConstraint* record);

// getZandConstraintUnionSize, computed at load.
extern int32_t gZandConstraintUnionSize;
