/*
 * Holds a distance for two parts through one equation on a pooled solver record. The value lives
 * in the record alone; setting, reading, resetting and saving it go through one helper that finds
 * the typed record. A saved state carries the distance and is restored through the ordinary
 * setter.
 */
#include "Ky/joints/KyDistanceJoint.h"

#include "ZandBaseConstraint.h"
#include "ZandcConeDistanceJoints.h"
#include "ZandcCoordinate.h"
#include "ZandcTypeTable.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyDistanceJoint, KyConstraint)

namespace {

// The type tag is compared before the cast, so a record of another kind gives null just as a
// missing one does. The const_cast lets const and non-const callers share the helper; getDistance
// keeps its result const.
ZandDistanceJointConstraint* rope(const ZandBaseConstraint* record) {
  if (!record || record->core.innerType != kZandDistanceJoint) return nullptr;
  return reinterpret_cast<ZandDistanceJointConstraint*>(const_cast<ZandBaseConstraint*>(record));
}

}  // namespace

KyDistanceJoint::KyDistanceJoint() : KyConstraint(ZandDistanceJointCreate(getConstraintPool()), 2) { init(); }

KyDistanceJoint::KyDistanceJoint(KyPart* part0, KyPart* part1, double distance)
    : KyConstraint(ZandDistanceJointCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part0);
  setPart(1, part1);
  setDistance(distance);
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
}

KyDistanceJoint::~KyDistanceJoint() { enable(false); }

void KyDistanceJoint::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameD);
}

void KyDistanceJoint::setDistance(double distance) {
  ZandDistanceJointConstraint* joint = rope(getZanConstraint());
  if (!joint) return;
  joint->distance = distance;
  // A sleeping part would not respond to the new distance, so the bodies are enabled.
  enableBodies();
}

double KyDistanceJoint::getDistance() const {
  const ZandDistanceJointConstraint* joint = rope(getZanConstraint());
  return joint ? joint->distance : 0.0;
}

void KyDistanceJoint::_reset() {
  KyConstraint::_reset();
  ZandDistanceJointConstraint* joint = rope(getZanConstraint());
  if (!joint) return;
  ZandBaseConstraint* record = &joint->base;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcCoordinateReset(&joint->unused);
  // The distance is lost on reset and reads as 0 until setDistance is called again.
  joint->distance = 0.0;
  ZandConstraintResetState(record);
  _reclaimRecord();
}

KyConstraintState* KyDistanceJoint::createStateImpl() const {
  KyDistanceJointState* state = new KyDistanceJointState();
  state->distance = getDistance();
  return state;
}

void KyDistanceJoint::restoreStateImpl(KyConstraintState* state) {
  // A null state or one of another kind fails the dynamic_cast and leaves the distance alone.
  if (const KyDistanceJointState* own = dynamic_cast<const KyDistanceJointState*>(state)) setDistance(own->distance);
}

}  // namespace Ky
