/*
 * Registers three angular equations on a pooled solver record for two parts, with no coordinates.
 * The axis and the rotation flag live in that record and not in this object, so the setters have
 * no effect without a record and the flag then reads as false.
 */
#include "Ky/joints/KyAngular3.h"

#include "constraints/KyConstraintArguments.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyAngular3, KyConstraint)

KyAngular3::KyAngular3() : KyConstraint(ZandAngular3Create(getConstraintPool()), 2) { init(); }

KyAngular3::KyAngular3(KyPart* part1, KyPart* part2, const double* axis) : KyAngular3() {
  setPart(0, part1);
  setPart(1, part2);
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
  setAxis(axis);
}

KyAngular3::~KyAngular3() { enable(false); }

void KyAngular3::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameA0);
  addEquation(1, sEquationNameA1);
  addEquation(2, sEquationNameA2);
}

// The axis is checked before the record is, so a bad axis is refused whether or not a record
// exists.
void KyAngular3::setAxis(const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyAngular3", "setAxis", axis)) return;
  if (record) record->setAxis(record, axis[0], axis[1], axis[2]);
}

void KyAngular3::setRotationEnable(bool enable) {
  if (ZandBaseConstraint* record = getZanConstraint())
    reinterpret_cast<ZandAngular3Constraint*>(record)->rotationEnabled = enable ? 1 : 0;
}

bool KyAngular3::getRotationIsEnabled() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record && reinterpret_cast<const ZandAngular3Constraint*>(record)->rotationEnabled != 0;
}

void KyAngular3::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  // Rotation goes back to disabled: a caller that had enabled it must do so again after a reset.
  reinterpret_cast<ZandAngular3Constraint*>(record)->rotationEnabled = 0;
  ZandConstraintResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
