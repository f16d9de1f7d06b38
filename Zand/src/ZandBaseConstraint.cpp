/*
 * Keeps a solver constraint record consistent with its pool, its world and its bodies. A record is
 * taken zeroed from a pool, given bodies through its bodyChanged callback, then inserted into the
 * world, which links it into the world's list and gives each occupied slot a node in its body's
 * list. Removal undoes those links, and destruction removes the record before returning its
 * memory. The rest places attachment frames, advances moving locks and limits, wakes bodies, picks
 * the dominant body and splits row forces between a coordinate's control and its limit. Attachment
 * frames are stored relative to the slot's body, so a change of body has to re-express them.
 */
#include "ZandBaseConstraint.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintAttachment.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanPool.h"
#include "ZancVec3.h"
#include "ZandBits.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandWorld.h"
#include "ZandcPointJoints.h"
#include "ZandcRowBlocks.h"
#include "ZandcTypeTable.h"

// Computed once at load; the world sizes its constraint pool with it.
int32_t gZandConstraintUnionSize = kZandConstraintUnionSize;

extern "C" int32_t getZandConstraintUnionSize(void) { return kZandConstraintUnionSize; }

namespace {

// Laid out as the attachment frames are: the three axes start at 0, 4 and 8, and the position at
// 12.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A stillCounter of -1 marks a sleeping body; every other value counts as awake.
inline bool isAwake(const ZandBody* body) { return body->stillCounter != -1; }
inline bool isFrozen(const ZandBody* body) { return (body->controlFlags & ZandBit(kZandBodyFrozenBit)) != 0; }
inline bool isKinematic(const ZandBody* body) {
  return (body->controlFlags & ZandBit(kZandBodyKinematicBit)) != 0;
}

// Messages quote the owner's name; an unnamed or missing owner reads as the empty name.
const char* ownerName(const ZandBaseConstraint* record) { return record->owner ? record->owner->getName() : ""; }

// The kinematicIndex is the record's place in the list, and -1 means not listed, so a second call
// adds nothing. Capacity goes 0, 128, 256 and so on. When growth fails, the list's fields stay as
// they were and the index stays -1.
void appendKinematicUpdate(ZandBaseConstraint* record) {
  ZandWorld* world = record->world;
  if (!world || record->kinematicIndex != -1) return;
  ZandConstraintList* list = world->kinematicUpdateList;
  if (!list) return;
  if (list->count == list->capacity) {
    const int32_t capacity = list->capacity > 0 ? 2 * list->capacity : 128;
    void* grown = ZanMemoryAPI.resize(list->items, static_cast<uint64_t>(capacity) * sizeof(ZandBaseConstraint*));
    if (!grown) {
      Ky::LogError("ZandConstraintSetNeedKinematicUpdate: cannot grow the kinematic-update list.\n");
      return;
    }
    list->items = static_cast<ZandBaseConstraint**>(grown);
    list->capacity = capacity;
  }
  record->kinematicIndex = list->count;
  list->items[list->count++] = record;
}

// Returns every row to no relaxation and to a force range of plus or minus DBL_MAX, which in
// effect is unbounded. Zeroed memory alone would leave both force bounds at 0.
void resetRowSlots(ZandcConstraint& core) {
  for (int32_t r = 0; r < kZandConstraintMaxRows; ++r) {
    core.relaxationEnabled[r] = 0;
    core.relaxationCompliance[r] = 0.0;
    core.relaxationDamping[r] = 0.0;
    core.relaxationLoss[r] = 0.0;
    core.relaxationMinimumForce[r] = -DBL_MAX;
    core.relaxationMaximumForce[r] = DBL_MAX;
    core.rowBoundStates[r] = 0;
  }
}

// All frictions of a record are handed the address of the same flag. It is cleared after the loop,
// so it ends false whatever the calls do to it.
void initFrictions(ZandcConstraint& core) {
  for (Ky::KyConstraintFriction& friction : core.friction) friction._initInternal(&core.proportionalFriction);
  core.proportionalFriction = false;
}

// A zero vector becomes the x axis, so callers always have a direction to build on. A squared
// length within 1e-7 of 1 is copied unscaled, which keeps an already unit axis free of rounding
// drift. For example (0, 3, 4) has squared length 25, scale 0.2, and gives (0, 0.6, 0.8).
inline void normaliseAxis(const double in[3], double out[3]) {
  const double l2 = in[0] * in[0] + in[1] * in[1] + in[2] * in[2];
  if (l2 == 0.0) {
    out[0] = 1.0;
    out[1] = 0.0;
    out[2] = 0.0;
    return;
  }
  const double s = std::fabs(l2 - 1.0) > 1e-7 ? 1.0 / std::sqrt(l2) : 1.0;
  for (int i = 0; i < 3; ++i) out[i] = in[i] * s;
}

using ZancVec3::cross3;
using ZancVec3::dot3;

// Stores three world axes as columns 0 to 2 of a slot's frame, in its body's frame.
void storeWorldAxes(ZandBaseConstraint* record, int32_t i, const double axes[3][3]) {
  double* frame = record->core.attachmentFrames[i];
  for (int c = 0; c < 3; ++c) ZandBodyTransformAxisToWorld(nullptr, axes[c], record->bodies[i], frame + 4 * c);
}

// Nothing is converted here: the axes must already be in the body's frame. The position at 12 to
// 14 is left alone, as it is in storeWorldAxes.
void storeBodyAxes(ZandBaseConstraint* record, int32_t i, const double axes[3][3]) {
  double* frame = record->core.attachmentFrames[i];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) frame[4 * c + k] = axes[c][k];
}

// One axis fixes the frame up to a spin about it; any perpendicular pair completes it.
void basisFromAxis(const double axis[3], double axes[3][3]) {
  normaliseAxis(axis, axes[0]);
  ZandMakeOrthonormalBasis(axes[0], axes[1], axes[2]);
}

// Each axis is normalised on its own and the second is not made perpendicular to the first. The
// third column has unit length only when the two given axes are perpendicular.
void basisFromAxes(const double primary[3], const double secondary[3], double axes[3][3]) {
  normaliseAxis(primary, axes[0]);
  normaliseAxis(secondary, axes[1]);
  cross3(axes[0], axes[1], axes[2]);
}

// This is only the type half of the test; ZandConstraintIsLockable also asks for at least six
// rows.
bool lockableType(int32_t type) {
  return (type >= 0 && type <= 20) || type == 22 || type == 23 || type == 24 || type == 27 || type == 28 ||
         type == 29;
}

// Types whose own builder an unlock restores.
bool restorableType(int32_t type) {
  return (type >= 0 && type <= 16) || (type >= 18 && type <= 20) || (type >= 22 && type <= 24) ||
         (type >= 27 && type <= 29) || type == 31;
}

// Unless merged, records of these types keep their place in the kinematic-update list whatever
// their coordinates say; see ZandConstraintResetNeedKinematicUpdate.
bool ownKinematicCallback(int32_t type) {
  return type == 7 || type == 16 || type == 19 || type == 20 || type == 21 || type == 25 || type == 31;
}

// Evaluation can move the coordinate's internalPosition, so it is not a pure read. A caller that
// only wants the value must save and restore the state, as ZandConstraintGetCoordinatePosition
// does. Any kind other than linear or angular is taken as a distance.
double coordinateValue(ZandBaseConstraint* record, ZandcCoordinate* c) {
  switch (c->kind) {
    case kZandcCoordinateLinear:
      return ZandcCoordinateLinearValue(&record->core, c);
    case kZandcCoordinateAngular:
      return ZandcCoordinateAngularValue(&record->core, c);
    default:
      return ZandcCoordinateDistanceValue(&record->core, c);
  }
}

}  // namespace

// Creation and reset.

extern "C" ZandBaseConstraint* ZandConstraintInit(ZanPool* pool) {
  // Returns null when the pool yields no memory. The world is left null, and until it is set the
  // record can be neither inserted nor listed for kinematic updates.
  void* memory = ZanPoolAlloc(pool);
  if (!memory) return nullptr;
  std::memset(memory, 0, sizeof(ZandBaseConstraint));
  ZandBaseConstraint* record = static_cast<ZandBaseConstraint*>(memory);
  ZandcConstraint& core = record->core;
  // The friction objects are constructed after the memset, which would otherwise wipe what their
  // constructors set up.
  for (Ky::KyConstraintFriction& friction : core.friction) new (&friction) Ky::KyConstraintFriction();
  // An innerType of -1 means the record has no type yet; ZandConstraintDestroy returns at once for
  // such a record.
  core.innerType = -1;
  core.maximumRows = -1;
  core.bodyCount = 2;
  for (int32_t i = 0; i < kZandConstraintMaxBodies; ++i) std::memcpy(core.attachmentFrames[i], kIdentity, sizeof(kIdentity));
  record->kinematicIndex = -1;
  ZandConstraintResetPartitionState(record);
  record->bodyChanged = ZandConstraintOnBodyChanged;
  record->kinematicUpdate = ZandConstraintUpdateKinematics;
  resetRowSlots(core);
  for (int32_t r = 0; r < kZandConstraintMaxRows; ++r) {
    core.geometricStiffnessScales[0][r] = 1.0;
    core.geometricStiffnessScales[1][r] = 1.0;
  }
  initFrictions(core);
  return record;
}

extern "C" void ZandConstraintResetState(ZandBaseConstraint* record) {
  // Clears owner, bodies, frames and row settings but keeps the type, the world and the
  // coordinates' control and limit settings. The record's place in the world's constraint list is
  // not touched either.
  ZandcConstraint& core = record->core;
  core.placements = 0;
  record->adaptationMark = 0;
  record->merged = 0;
  record->owner = nullptr;
  record->weak = kZandConstraintNormal;
  // The flag alone is not enough: a listed record must also leave the list, or the world would go
  // on holding a pointer to it.
  if (record->needsKinematicUpdate) {
    record->needsKinematicUpdate = 0;
    ZandWorldRemoveKinematicUpdateConstraint(record);
  }
  resetRowSlots(core);
  initFrictions(core);
  if (record->rowBuilder == ZandcBuildLockedRows) ZandConstraintUnlockConstraint(record);
  // A node still in a body's list is given back first, so that no body keeps a node of a
  // record that no longer names it.
  ZandConstraintReleaseBodyNodes(record);
  // Must follow the release of the nodes, because clearing bodyNodes first would lose the only way
  // from the record to them.
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    std::memcpy(core.attachmentFrames[i], kIdentity, sizeof(kIdentity));
    record->bodies[i] = nullptr;
    record->bodyNodes[i] = nullptr;
    core.solverBodies[i] = nullptr;
    core.bodyTransforms[i] = nullptr;
    core.bodyVelocities[i] = nullptr;
    core.bodyOrientations[i] = nullptr;
  }
  // A record reset anew measures its coordinates from zero turns.
  ZandcCoordinate* coordinates = ZandConstraintGetCoordinates(record);
  for (int32_t i = 0; i < record->coordinateCount; ++i) coordinates[i].internalPosition = 0.0;
  // Runs last so that it sees the zeroed positions and takes them over as the start positions.
  ZandConstraintResetDynamics(record);
}

namespace {

// The body forces and the rows' forces, velocities, solver indices and bound states.
void clearSolvedRows(ZandBaseConstraint* record) {
  ZandcConstraint& core = record->core;
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    for (int k = 0; k < 3; ++k) {
      record->bodyForces[i][k] = 0.0;
      record->bodyTorques[i][k] = 0.0;
    }
  }
  for (int32_t r = 0; r < kZandConstraintMaxRows; ++r) {
    core.rowForces[r] = 0.0;
    core.rowVelocities[r] = 0.0;
    core.rowSolverIndices[r] = 0;
    core.rowBoundStates[r] = 0;
  }
}

}  // namespace

// Also clears the pivot counts, which ZandConstraintResetDynamics keeps, but leaves coordinates
// and frictions as they are.
extern "C" void ZandConstraintClearRowResults(ZandBaseConstraint* record) {
  clearSolvedRows(record);
  for (int32_t r = 0; r < kZandConstraintMaxRows; ++r) record->core.rowPivotCounts[r] = 0;
}

// Drops the last step's results and measures the coordinates again. Positions are re-evaluated
// just for locked or motorized coordinates and for those with forcePositionUpdate; the others keep
// the stored position.
extern "C" void ZandConstraintResetDynamics(ZandBaseConstraint* record) {
  clearSolvedRows(record);
  ZandcConstraint& core = record->core;
  ZandcCoordinate* coordinates = ZandConstraintGetCoordinates(record);
  for (int32_t i = 0; i < record->coordinateCount; ++i) {
    ZandcCoordinate* c = &coordinates[i];
    // The last position stays the reference the angle is unwrapped against: a hinge that has
    // turned whole turns keeps them, and its lock or limits do not spin it back.
    c->startPosition = c->internalPosition;
    ZandcCoordinateGetVelocity(&core, c);
    if (c->control == kZandcControlLocked || c->control == kZandcControlMotorized || c->forcePositionUpdate)
      coordinateValue(record, c);
    // The fresh position becomes the new reference, so the next evaluation unwraps from here and
    // not from the older angle.
    c->startPosition = c->internalPosition;
  }
  for (Ky::KyConstraintFriction& friction : core.friction) friction._resetDynamicsInternal();
}

extern "C" void ZandConstraintDestroy(ZandBaseConstraint* record) {
  // Counted out once: a record already destroyed, or never counted into a world, changes no count.
  if (record->core.innerType == -1) return;
  // A body's contact hook may point into this record (a wheel's axis): it must not outlive it.
  const char* begin = reinterpret_cast<const char*>(record);
  // The range spans the full union size because a typed record can be larger than the base struct,
  // and a hook may point at data in that larger part.
  const char* end = begin + gZandConstraintUnionSize;
  for (ZandBody* body : record->bodies) {
    const char* data = static_cast<const char*>(body ? body->contactHookData : nullptr);
    if (data && data >= begin && data < end) {
      body->contactHook = nullptr;
      body->contactHookData = nullptr;
    }
  }
  // Without a world there are no counts to lower, no links to undo and no pool to return to.
  ZandWorld* world = record->world;
  if (world) {
    --world->constraintRecordCount;
    ZandWorldRemoveConstraint(record);
  }
  // What the contact's embedded material owns goes with it.
  if (record->core.innerType == kZandContact) ZandContactDestroyMaterial(record);
  // Comes after the material test, which still needs the type, and before the free, so the record
  // is marked as destroyed when it goes back to the pool.
  record->core.innerType = -1;
  if (world) ZanPoolFree(&world->constraintPool, record);
}

// World and body links.

extern "C" void ZandWorldInsertConstraint(ZandBaseConstraint* record) {
  // Does nothing for a record without a world, one already linked, or one with both of its first
  // two slots empty. A set previousLink is what marks a record as linked.
  ZandWorld* world = record->world;
  if (!world || record->previousLink) return;
  if (!record->bodies[0] && !record->bodies[1]) return;
  record->next = world->constraints;
  if (world->constraints) world->constraints->previousLink = &record->next;
  world->constraints = record;
  // Points at whichever pointer leads to this record, here the list head, so removal needs no
  // special case for the first entry. It must be set before the bodies are linked below, since
  // ZandConstraintOnBodyChanged reads it to decide whether the slot gets a solver body.
  record->previousLink = &world->constraints;
  // Rises on insertion and on removal alike, so it shows a change even when one of each leaves
  // linkedConstraintCount the same.
  ++world->linkVersion;
  // The need may have been set before the record had a world, or have outlasted an earlier
  // removal; the list entry is made up for here.
  if (record->needsKinematicUpdate) appendKinematicUpdate(record);
  ++world->linkedConstraintCount;
  for (int32_t slot = 0; slot < ZandConstraintUsedSlots(record); ++slot) ZandConstraintLinkBody(record, slot);
}

// A slot holds at most one node, so linking it again is a no-op.
extern "C" void ZandConstraintLinkBody(ZandBaseConstraint* record, int32_t slot) {
  ZandBody* body = record->bodies[slot];
  if (!body || record->bodyNodes[slot] || !record->world) return;
  // The body is already in the slot, so the default callback leaves the frame alone and just
  // resets the partition state and refreshes the cached solver pointers, now that the record
  // counts as linked.
  if (record->bodyChanged) record->bodyChanged(record, body, slot);
  ZandConstraintNode* node = static_cast<ZandConstraintNode*>(ZanPoolAlloc(&record->world->nodePool));
  if (!node) {
    Ky::LogError("ZandConstraintLinkBody: no constraint node left.\n");
    return;
  }
  node->record = record;
  node->next = body->constraintNodes;
  if (body->constraintNodes) body->constraintNodes->previousLink = &node->next;
  body->constraintNodes = node;
  node->previousLink = &body->constraintNodes;
  record->bodyNodes[slot] = node;
}

// The kinematic entry goes first, even for an unlinked record, because
// ZandConstraintSetNeedKinematicUpdate lists a record that merely has a world. Bodies and the need
// flag are kept, so a later insertion can restore both kinds of link.
extern "C" void ZandWorldRemoveConstraint(ZandBaseConstraint* record) {
  ZandWorldRemoveKinematicUpdateConstraint(record);
  if (!record->previousLink) return;
  *record->previousLink = record->next;
  if (record->next) record->next->previousLink = record->previousLink;
  record->next = nullptr;
  record->previousLink = nullptr;
  if (record->world) {
    --record->world->linkedConstraintCount;
    ++record->world->linkVersion;
  }
  ZandConstraintResetPartitionState(record);
  record->adaptationMark = 0;
  ZandConstraintReleaseBodyNodes(record);
}

// A partition of -1 means none. Placement depends on which bodies the record joins, so a change of
// body and a removal both come through here.
extern "C" void ZandConstraintResetPartitionState(ZandBaseConstraint* record) {
  record->partitionState = kZandConstraintUnplaced;
  record->firstPartition = -1;
  record->secondPartition = -1;
  record->coupledGroup = kZandNoCoupledGroup;
  record->couplingIterations = 0;
}

extern "C" void ZandConstraintReleaseBodyNodes(ZandBaseConstraint* record) {
  for (int32_t slot = 0; slot < ZandConstraintUsedSlots(record); ++slot) {
    ZandConstraintNode* node = record->bodyNodes[slot];
    if (!node) continue;
    *node->previousLink = node->next;
    if (node->next) node->next->previousLink = node->previousLink;
    if (record->world) ZanPoolFree(&record->world->nodePool, node);
    record->bodyNodes[slot] = nullptr;
  }
}

// Fills the gap with the last entry, so removal takes constant time but does not keep the order.
// Removing A from A, B, C leaves C, B, and C's index becomes 0.
extern "C" void ZandWorldRemoveKinematicUpdateConstraint(ZandBaseConstraint* record) {
  const int32_t index = record->kinematicIndex;
  ZandWorld* world = record->world;
  if (index >= 0 && world && world->kinematicUpdateList) {
    ZandConstraintList* list = world->kinematicUpdateList;
    ZandBaseConstraint* last = list->items[list->count - 1];
    list->items[index] = last;
    last->kinematicIndex = index;
    --list->count;
  }
  // Set last on purpose: when the record is itself the last entry, the lines above have just
  // written its old index back.
  record->kinematicIndex = -1;
}

// The flag is brought to 0 or 1 first so that the comparison with the stored value holds for any
// nonzero input. Without a world just the flag is kept, and ZandWorldInsertConstraint acts on it
// later.
extern "C" void ZandConstraintSetNeedKinematicUpdate(ZandBaseConstraint* record, int32_t flag) {
  flag = flag ? 1 : 0;
  if (record->needsKinematicUpdate == flag) return;
  record->needsKinematicUpdate = flag;
  if (!record->world) return;
  if (flag) appendKinematicUpdate(record);
  else ZandWorldRemoveKinematicUpdateConstraint(record);
}

extern "C" void ZandConstraintResetNeedKinematicUpdate(ZandBaseConstraint* record) {
  // A type with a kinematic callback of its own (relative pose, gear ratio, winches, sum
  // distance, differential, generic) advances more than coordinates: while its bodies differ
  // it keeps the need the merge check gave it.
  if (!record->merged && ownKinematicCallback(record->core.innerType)) {
    ZandConstraintSetNeedKinematicUpdate(record, 1);
    return;
  }
  // Otherwise the need comes from the settings alone: a lock with a velocity, or an active limit
  // with at least one moving bound. A lockVelocity on a coordinate that is not locked does not
  // count.
  const ZandcCoordinate* coordinates = ZandConstraintGetCoordinates(record);
  int32_t need = 0;
  for (int32_t i = 0; i < record->coordinateCount && !need; ++i) {
    const ZandcCoordinate& c = coordinates[i];
    // A NaN velocity counts as moving.
    if (c.control == kZandcControlLocked && !(c.lockVelocity == 0.0)) need = 1;
    if (c.limitState != kZandcLimitOff && (!(c.limit.lower.velocity == 0.0) || !(c.limit.upper.velocity == 0.0)))
      need = 1;
  }
  ZandConstraintSetNeedKinematicUpdate(record, need);
}

// Default callbacks.

extern "C" void ZandConstraintOnBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot) {
  // Runs for an unchanged body too; then the frame stays and the cached pointers are refreshed.
  // With a null body the frame ends up in world coordinates.
  ZandcConstraint& core = record->core;
  ZandConstraintResetPartitionState(record);
  ZandBody* old = record->bodies[slot];
  if (body != old) {
    // The frame stays where it is in the world: taken from the owner's attachment when it has a
    // valid one for the slot, else from the frame held by the old body.
    double source[16];
    // Names the body whose frame source is expressed in; null means that source is already in
    // world coordinates.
    const ZandBody* from = old;
    std::memcpy(source, core.attachmentFrames[slot], sizeof(source));
    if (record->owner) {
      const Ky::KyArray<Ky::KyConstraintAttachment>& attachments = record->owner->getAttachmentList();
      if (static_cast<size_t>(slot) < attachments.size() && attachments[slot].isValid()) {
        Ky::KyTransform world;
        attachments[slot].getTransform(world);
        std::memcpy(source, world.data(), sizeof(source));
        from = nullptr;
      }
    }
    double* frame = core.attachmentFrames[slot];
    for (int c = 0; c < 3; ++c) ZandBodyTransformAxisToWorld(from, source + 4 * c, body, frame + 4 * c);
    ZandBodyTransformPointToWorld(from, source + 12, body, frame + 12);
    // Only axes and position were transformed, so the constant entries of the matrix are written
    // out to keep it a proper rigid transform.
    frame[3] = frame[7] = frame[11] = 0.0;
    frame[15] = 1.0;
  }
  record->bodies[slot] = body;
  if (!body) {
    core.solverBodies[slot] = nullptr;
    core.bodyTransforms[slot] = nullptr;
    core.bodyVelocities[slot] = nullptr;
    core.bodyOrientations[slot] = nullptr;
    return;
  }
  const bool linked = record->previousLink != nullptr;
  // A solver body is given only for an uncontrolled, awake body of a linked record. The velocity
  // follows a looser rule: a kinematic body provides it even with a stillCounter of -1, while a
  // frozen one never does. Such a kinematic body therefore has a null solver body but a valid
  // velocity pointer.
  core.solverBodies[slot] = body->controlFlags == 0 && isAwake(body) && linked ? &body->solver : nullptr;
  core.bodyVelocities[slot] =
      !isFrozen(body) && (isKinematic(body) || isAwake(body)) ? body->solver.velocity : nullptr;
  core.bodyTransforms[slot] = body->solver.transform;
  core.bodyOrientations[slot] = body->solver.orientation;
}

// Goes through the record's own callback when it has one, so a type can adjust its data. Slots
// past the second are not touched, and the nodes in the bodies' lists are left to
// ZandConstraintLinkBody.
extern "C" void ZandConstraintSetBodies(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1) {
  ZandConstraintBodyChanged changed = record->bodyChanged ? record->bodyChanged : ZandConstraintOnBodyChanged;
  changed(record, body0, 0);
  changed(record, body1, 1);
}

// The basis is built once and stored in every used slot, so the perpendicular axes agree as well
// and the frames line up in the bodies' present pose.
extern "C" void ZandConstraintSetCommonAxis(ZandBaseConstraint* record, double x, double y, double z) {
  const double in[3] = {x, y, z};
  double axes[3][3];
  basisFromAxis(in, axes);
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) storeWorldAxes(record, i, axes);
}

// Advances moving limits and locks by one step of length h and wakes the bodies when that may call
// for motion.
extern "C" void ZandConstraintUpdateKinematics(ZandBaseConstraint* record, double h) {
  ZandcCoordinate* coordinates = ZandConstraintGetCoordinates(record);
  for (int32_t i = 0; i < record->coordinateCount; ++i) {
    ZandcCoordinate& c = coordinates[i];
    ZandcSingleLimit& lower = c.limit.lower;
    ZandcSingleLimit& upper = c.limit.upper;
    if (c.limitState != kZandcLimitOff && (lower.velocity != 0.0 || upper.velocity != 0.0)) {
      double newLower = lower.position + lower.velocity * h;
      double newUpper = upper.position + upper.velocity * h;
      // Moving limits stop at a locked position instead of passing it. With the lock at 1.0 and a
      // lower bound at 0.9 moving at 1 per second, h = 0.2 gives 1.1, which is cut back to 1.0.
      // The lock's own advance comes afterwards, so the position before this step is the one
      // compared.
      if (c.control == kZandcControlLocked) {
        if (c.lockPosition < newLower) newLower = c.lockPosition;
        if (c.lockPosition > newUpper) newUpper = c.lockPosition;
      }
      // Bounds that would meet or cross both stay where they were. A lower bound going from 0 to
      // 0.2 under an upper bound fixed at 0.1 is not moved.
      if (newUpper > newLower) {
        lower.position = newLower;
        upper.position = newUpper;
      }
      const double p = ZandcCoordinatePosition(&c);
      // Moving bounds wake the bodies only once the coordinate lies outside them; the 1e-14 margin
      // ignores rounding at a bound.
      if (p < lower.position - 1e-14 || p > upper.position + 1e-14) ZandConstraintWakeBodies(record);
    }
    if (c.control == kZandcControlLocked) {
      const double increment = c.lockVelocity * h;
      c.lockPosition += increment;
      if (!(increment == 0.0)) ZandConstraintWakeBodies(record);
    }
  }
}

// Attachments.

extern "C" void ZandConstraintSetAttachmentPosition(ZandBaseConstraint* record, int32_t i, double x, double y,
                                                    double z) {
  // Takes a world point and stores it relative to the slot's body as that body stands now, so the
  // body has to be in its intended pose before the call.
  const double p[3] = {x, y, z};
  ZandBodyTransformPointToWorld(nullptr, p, record->bodies[i], record->core.attachmentFrames[i] + 12);
}

extern "C" void ZandConstraintSetAttachmentPositionRel(ZandBaseConstraint* record, int32_t i, double x, double y,
                                                       double z) {
  // The point is given in the part frame. Without a body or an offset it is stored unchanged.
  double* out = record->core.attachmentFrames[i] + 12;
  const ZandBody* body = record->bodies[i];
  if (!body || !body->hasOffset) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    return;
  }
  // The part frame expressed in the centre-of-mass frame carries a part-frame point there.
  const double* m = body->comOffset;
  for (int k = 0; k < 3; ++k) out[k] = m[k] * x + m[4 + k] * y + m[8 + k] * z + m[12 + k];
}

extern "C" void ZandConstraintGetAttachmentPositionRel(const ZandBaseConstraint* record, int32_t i,
                                                       double out[3]) {
  const double* p = record->core.attachmentFrames[i] + 12;
  const ZandBody* body = record->bodies[i];
  if (!body || !body->hasOffset) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    return;
  }
  const double* m = body->comOffset;
  // Inverts the mapping of ZandConstraintSetAttachmentPositionRel: subtract the translation, then
  // multiply by the transposed rotation, which is its inverse only while comOffset is rigid. With
  // no rotation and a translation of (0, 0, -1), the point (0, 0, 2) is stored as (0, 0, 1) and
  // read back as (0, 0, 2).
  const double d[3] = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
  for (int k = 0; k < 3; ++k) out[k] = m[4 * k] * d[0] + m[4 * k + 1] * d[1] + m[4 * k + 2] * d[2];
}

extern "C" void ZandConstraintSetPosition(ZandBaseConstraint* record, double x, double y, double z) {
  // A contact keeps its point in its own data.
  if (record->core.innerType == kZandContact) {
    ZandContactSetPosition(record, x, y, z);
    return;
  }
  // Both slots get the same world point, so the two attachments coincide in the bodies' present
  // pose.
  ZandConstraintSetAttachmentPosition(record, 0, x, y, z);
  ZandConstraintSetAttachmentPosition(record, 1, x, y, z);
}

// The axis becomes the first column of the slot's frame. The other two are an arbitrary
// perpendicular pair, so use ZandConstraintSetAttachmentAxes when the spin about the axis matters.
extern "C" void ZandConstraintSetAttachmentAxis(ZandBaseConstraint* record, int32_t i, const double axis[3]) {
  double axes[3][3];
  basisFromAxis(axis, axes);
  storeWorldAxes(record, i, axes);
}

extern "C" void ZandConstraintSetAttachmentAxes(ZandBaseConstraint* record, int32_t i, const double primary[3],
                                                const double secondary[3]) {
  double axes[3][3];
  basisFromAxes(primary, secondary, axes);
  storeWorldAxes(record, i, axes);
}

extern "C" void ZandConstraintSetAttachmentAxisRel(ZandBaseConstraint* record, int32_t i, const double axis[3]) {
  double axes[3][3];
  basisFromAxis(axis, axes);
  storeBodyAxes(record, i, axes);
}

extern "C" void ZandConstraintSetAttachmentAxesRel(ZandBaseConstraint* record, int32_t i, const double primary[3],
                                                   const double secondary[3]) {
  double axes[3][3];
  basisFromAxes(primary, secondary, axes);
  storeBodyAxes(record, i, axes);
}

extern "C" void ZandUniversalSetAttachmentAxes(ZandBaseConstraint* record, const double primary[3],
                                               const double secondary[3]) {
  ZandConstraintSetAttachmentAxes(record, 0, primary, secondary);
  ZandConstraintSetAttachmentAxes(record, 1, primary, secondary);
  // The cast below is valid for this type alone; other types get their frames and stop here.
  if (record->core.innerType != kZandUniversal) return;
  double p[3], q[3];
  normaliseAxis(primary, p);
  normaliseAxis(secondary, q);
  // The cosine of the angle between the axes: 0 when they are perpendicular, about 0.707 for (1,
  // 0, 0) and (1, 1, 0).
  reinterpret_cast<ZandUniversalConstraint*>(record)->axesDot = dot3(p, q);
}

// Expects a unit n. The branch picks a pair of components that cannot both be zero, so the square
// root never divides by zero. For n = (1, 0, 0) the first branch gives p = (0, 0, -1) and q = (0,
// 1, 0); for n = (0, 1, 0) the second gives p = (0, 0, 1) and q = (1, 0, 0).
extern "C" void ZandMakeOrthonormalBasis(const double n[3], double p[3], double q[3]) {
  if (std::fabs(n[0]) + std::fabs(n[2]) > std::fabs(n[1])) {
    const double s = 1.0 / std::sqrt(n[0] * n[0] + n[2] * n[2]);
    p[0] = n[2] * s;
    p[1] = 0.0;
    p[2] = -n[0] * s;
  } else {
    const double s = 1.0 / std::sqrt(n[1] * n[1] + n[2] * n[2]);
    p[0] = 0.0;
    p[1] = -n[2] * s;
    p[2] = n[1] * s;
  }
  cross3(n, p, q);
}

// Waking.

extern "C" void ZandConstraintWakeBodies(ZandBaseConstraint* record) {
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* body = record->bodies[i];
    if (body && body->controlFlags == 0) ZandBodyWake(body, 1);
  }
}

extern "C" void ZandConstraintPropagateWake(ZandBaseConstraint* record) {
  // Waking needs a source: the first body that is uncontrolled and awake, or kinematic. If all are
  // asleep or otherwise controlled, nothing happens.
  int32_t source = -1;
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record) && source < 0; ++i) {
    const ZandBody* body = record->bodies[i];
    if (body && ((body->controlFlags == 0 && isAwake(body)) || isKinematic(body))) source = i;
  }
  if (source < 0) return;
  // The dominant body is not woken through this record, even when it is asleep and the other body
  // is awake.
  const ZandBody* dominant = ZandConstraintGetDominantBody(record);
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* body = record->bodies[i];
    // Only a sleeping body is woken: an awake one keeps its still count, or a contact point
    // that comes and goes between two faces exactly in touch restarts it every step and a
    // resting wall never sleeps.
    if (i == source || !body || body == dominant || body->controlFlags != 0 || isAwake(body)) continue;
    ZandBodyWake(body, 1);
  }
}

extern "C" ZandBody* ZandConstraintGetDominantBody(const ZandBaseConstraint* record) {
  // An explicitly set dominant body wins, then the first body with a control flag, then the
  // strongest one.
  if (record->core.dominantBody) return record->core.dominantBody;
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* body = record->bodies[i];
    if (body && body->controlFlags != 0) return body;
  }
  // Over the uncontrolled bodies: the strongest solver group, when the groups differ.
  ZandBody* strongest = nullptr;
  int32_t largest = 0, smallest = 0;
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* body = record->bodies[i];
    if (!body) continue;
    const int32_t s = ZandWorldBodyStrength(record->world, body);
    if (!strongest || s < smallest) smallest = s;
    if (!strongest || s > largest) {
      strongest = body;
      largest = s;
    }
  }
  // Equal strengths give no dominant body: 3 and 5 return the second body, 4 and 4 return null.
  // Among several equally strong ones the first slot wins, since only a greater strength replaces
  // it.
  return strongest && largest > smallest ? strongest : nullptr;
}

extern "C" void ZandConstraintResetStepState(ZandBaseConstraint* record) {
  // Unlike ZandConstraintGetDominantBody, this skips controlled bodies altogether, so one becomes
  // the step's dominant body only if it was set explicitly.
  ZandcConstraint& core = record->core;
  core.stepDominantBody = nullptr;
  core.stepWeakerBody = nullptr;
  ZandBody* dominant = core.dominantBody;
  ZandBody* strongest = nullptr;
  ZandBody* weakest = nullptr;
  int32_t largest = 0, smallest = 0;
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* body = record->bodies[i];
    if (!body || body->controlFlags != 0 || body == dominant) continue;
    const int32_t s = ZandWorldBodyStrength(record->world, body);
    if (!strongest || s > largest) {
      strongest = body;
      largest = s;
    }
    if (!weakest || s < smallest) {
      weakest = body;
      smallest = s;
    }
  }
  core.stepDominantBody = dominant;
  // Strengths 2 and 5 make the 5 dominant and the 2 weaker. An explicit dominant body was left out
  // of the comparison, so with two bodies only one remains, the strengths cannot differ and the
  // weaker body stays null.
  if (strongest && largest > smallest) {
    if (dominant) {
      core.stepWeakerBody = weakest;
    } else {
      core.stepDominantBody = strongest;
      core.stepWeakerBody = weakest;
    }
  }
}

// Coordinates and forces.

extern "C" double ZandConstraintGetCoordinatePosition(ZandBaseConstraint* record, int32_t i) {
  // The evaluation's changes to the coordinate are undone, so a query between steps does not shift
  // the reference used for unwrapping angles. The offset is added to the result alone and never
  // stored. The index is not checked.
  ZandcCoordinate* c = &ZandConstraintGetCoordinates(record)[i];
  const double internal = c->internalPosition;
  const double start = c->startPosition;
  const double value = coordinateValue(record, c);
  c->internalPosition = internal;
  c->startPosition = start;
  return value + c->positionOffset;
}

namespace {
// A coordinate whose row index lies outside the record's rows reads as zero force.
double firstRowForce(const ZandBaseConstraint* record, int32_t row) {
  return row >= 0 && row < kZandConstraintMaxRows ? record->core.rowForces[row] : 0.0;
}
}  // namespace

extern "C" double ZandConstraintGetCoordinateControlForce(ZandBaseConstraint* record, int32_t i) {
  const ZandcCoordinate& c = ZandConstraintGetCoordinates(record)[i];
  if (c.control == kZandcControlFree) return 0.0;
  // A lock on its limit that got no row of its own (a wheel's, or past the row budget) carried
  // nothing: the one row is the limit's.
  if (c.control == kZandcControlLocked && c.limitState == kZandcLimitEnforced && !c.limitRowBefore) return 0.0;
  const double f = firstRowForce(record, c.firstRow);
  if (c.control == kZandcControlMotorized && c.limitState == kZandcLimitEnforced && c.ownMotorRow) return f;
  // Motor and limit share one row here, so its force has to be divided. A force against the
  // desired velocity is all the limit's and the motor gets 0; otherwise the motor is credited with
  // its full bound in the desired direction.
  if (c.control == kZandcControlMotorized && c.limitState == kZandcLimitEnforced) {
    const double desired = c.motorDesiredVelocity;
    if (desired * f < 0.0) return 0.0;
    if (desired > 0.0) return c.motorMaximumForce;
    if (desired < 0.0) return c.motorMinimumForce;
    return 0.0;
  }
  return f;
}

extern "C" double ZandConstraintGetCoordinateLimitForce(ZandBaseConstraint* record, int32_t i) {
  const ZandcCoordinate& c = ZandConstraintGetCoordinates(record)[i];
  if (c.limitState != kZandcLimitEnforced) return 0.0;
  double f = firstRowForce(record, c.firstRow);
  // A locked coordinate on a limit wrote the limit row just before its lock row, as did a motor
  // with a row of its own.
  if (c.limitRowBefore && c.firstRow > 0) return firstRowForce(record, c.firstRow - 1);
  if (c.control == kZandcControlMotorized) {
    // A shared row force with the same sign as limitExcess is not counted as the limit's.
    if (f * c.limitExcess > 0.0) return 0.0;
    const double desired = c.motorDesiredVelocity;
    // The counterpart of the split in ZandConstraintGetCoordinateControlForce. With a desired
    // velocity of 1, a maximum motor force of 10 and a row force of 4, the motor reports 10 and
    // the limit 4 - 10 = -6, which add up to the row again.
    if (desired * f > 0.0) return f - (desired > 0.0 ? c.motorMaximumForce : c.motorMinimumForce);
  }
  return f;
}

// A record without a type fails both tests, as innerType and maximumRows both start at -1.
extern "C" int32_t ZandConstraintIsLockable(const ZandBaseConstraint* record) {
  return lockableType(record->core.innerType) && record->core.maximumRows >= 6;
}

extern "C" int32_t ZandConstraintLockConstraint(ZandBaseConstraint* record) {
  if (ZandConstraintIsLockable(record)) {
    // Only the row builder is exchanged. The type and coordinates stay, which is what lets an
    // unlock find the right builder again; locking twice is harmless.
    record->rowBuilder = ZandcBuildLockedRows;
    return 1;
  }
  Ky::LogDebug("ZandConstraintLockConstraint: %s not supported on this constraint\n", ownerName(record));
  return 0;
}

extern "C" void ZandConstraintUnlockConstraint(ZandBaseConstraint* record) {
  if (record->rowBuilder != ZandcBuildLockedRows) return;
  if (!ZandConstraintIsLockable(record))
    Ky::LogDebug("ZandConstraintUnlockConstraint: '%s' constraint is not lockable.\n", ownerName(record));
  // The builder is looked up by type, not remembered from the time of locking, so a builder set by
  // hand before the lock does not come back.
  const int32_t type = record->core.innerType;
  if (restorableType(type)) record->rowBuilder = ZandcGetTypeInfo(type)->build;
}
