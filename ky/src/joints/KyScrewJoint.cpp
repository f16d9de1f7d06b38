/*
 * Couples parts through one equation with a ratio, a differential and torque bounds, all kept in
 * the record. It has four slots: the constructor fills 0 and 1 with the coupled parts, while 2 and
 * 3 can supply separate reference axes. Setters that change the record wake the bodies, so that a
 * resting assembly responds. Without a record, setters do nothing and the scalar getters return 0.
 */
#include "Ky/joints/KyScrewJoint.h"

#include "constraints/KyConstraintArguments.h"
#include "constraints/KyTorqueBounds.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandcGears.h"

namespace Ky {

namespace {

// The cast relies on the record having been made by ZandScrewJointCreate, as both constructors do.
ZandScrewJointConstraint* screw(ZandBaseConstraint* record) {
  return reinterpret_cast<ZandScrewJointConstraint*>(record);
}

const ZandScrewJointConstraint* screw(const ZandBaseConstraint* record) {
  return reinterpret_cast<const ZandScrewJointConstraint*>(record);
}

}  // namespace

KY_DEFINE_CLASS_TYPE(KyScrewJoint, KyConstraint)

KyScrewJoint::KyScrewJoint() : KyConstraint(ZandScrewJointCreate(getConstraintPool()), 4) { init(); }

KyScrewJoint::KyScrewJoint(KyPart* part1, KyPart* part2, double ratio, const double* axis)
    : KyConstraint(ZandScrewJointCreate(getConstraintPool()), 4) {
  init();
  setPart(0, part1);
  setPart(1, part2);
  setAxis(axis);
  setScrewJointRatio(ratio);
  // Both attachments sit at the origin of their part's frame; the constructor takes an axis but no
  // position.
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
}

KyScrewJoint::~KyScrewJoint() { enable(false); }

void KyScrewJoint::init() {
  if (!getZanConstraint()) return;
  addEquation(0, "ScrewJoint equation");
}

void KyScrewJoint::setAxis(const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyScrewJoint", "setAxis", axis) || !record) return;
  // The axis goes to all four slots, including the two that have no part from the constructor.
  // Whichever slots are later picked as references then already have an axis.
  for (int i = 0; i < 4; ++i) ZandConstraintSetAttachmentAxis(record, i, axis);
  enableBodies();
}

void KyScrewJoint::setAxis(int i, const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  // A slot past the record's would write another slot's frame.
  if (!record || static_cast<unsigned>(i) >= static_cast<unsigned>(getMaxPartCount())) {
    LogDebug("KyScrewJoint::setAxis: invalid part index %d.\n", i);
    return;
  }
  if (!KyConstraintArguments::primaryAxis("KyScrewJoint", "setAxis", axis)) return;
  ZandConstraintSetAttachmentAxis(record, i, axis);
  enableBodies();
}

void KyScrewJoint::getAxis(int i, double* axis) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record || static_cast<unsigned>(i) >= static_cast<unsigned>(getMaxPartCount())) {
    LogDebug("KyScrewJoint::getAxis: invalid part index %d.\n", i);
    // The output is cleared so that a caller who ignores the failure reads zeros and not
    // uninitialised memory.
    axis[0] = axis[1] = axis[2] = 0.0;
    return;
  }
  // The axis is stored in the slot's attachment frame, so it is carried through that slot's body
  // to give the present world direction.
  ZandBodyTransformAxisToWorld(record->bodies[i], record->core.attachmentFrames[i], nullptr, axis);
}

void KyScrewJoint::setScrewJointRatio(double ratio) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  screw(record)->ratio = ratio;
  enableBodies();
}

double KyScrewJoint::getScrewJointRatio() const {
  const ZandBaseConstraint* record = getZanConstraint();
  // A return of 0 can mean a stored ratio of 0 or no record.
  return record ? screw(record)->ratio : 0.0;
}

void KyScrewJoint::setMaxTorque(double torque) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandScrewJointConstraint* s = screw(record);
  // The helper receives both bounds, not just the one being set, so the pair is handled in one
  // place for the maximum and the minimum.
  setMaximumTorqueBound(s->minimumTorque, s->maximumTorque, torque);
  // A bound lowered below what a resting load needs must let it slip.
  enableBodies();
}

double KyScrewJoint::getMaxTorque() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? screw(record)->maximumTorque : 0.0;
}

void KyScrewJoint::setMinTorque(double torque) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandScrewJointConstraint* s = screw(record);
  setMinimumTorqueBound(s->minimumTorque, s->maximumTorque, torque);
  enableBodies();
}

double KyScrewJoint::getMinTorque() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? screw(record)->minimumTorque : 0.0;
}

void KyScrewJoint::setDifferential(double differential) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A new target speed sets resting parts moving.
  screw(record)->differential = differential;
  enableBodies();
}

double KyScrewJoint::getDifferential() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? screw(record)->differential : 0.0;
}

void KyScrewJoint::useIndependentReferenceAxes(bool on) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Off, the references are slots 0 and 1, the coupled parts themselves. On, they are slots 2 and
  // 3, so set the parts and axes of those slots as well. Single axes go in through the overload
  // that takes a slot.
  screw(record)->rotatingReferenceSlot = on ? 2 : 0;
  screw(record)->translatingReferenceSlot = on ? 3 : 1;
  enableBodies();
}

void KyScrewJoint::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // The record leaves the world's list before its fields are reset, and is claimed again for this
  // object afterwards.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandScrewJointReset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
