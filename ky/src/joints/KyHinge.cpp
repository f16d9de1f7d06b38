/*
 * Joins two parts with five equations, three positional and two angular, leaving one angular
 * coordinate, on a pooled solver record. Axis and position are given once and written to both
 * attachment slots, by the constructor as well as by the setters, so the two sides start out in
 * agreement. The reference slot for the linear rows is stored in the record.
 */
#include "Ky/joints/KyHinge.h"

#include "Ky/constraints/KyConstraintFriction.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcPointJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyHinge, KyConstraint)

const int KyHinge::kAngularCoordinate = 0;

KyHinge::KyHinge() : KyConstraint(ZandHingeCreate(getConstraintPool()), 2) { init(); }

KyHinge::KyHinge(KyPart* part1, KyPart* part2, const double* position, const double* axis)
    : KyConstraint(ZandHingeCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part1);
  setPart(1, part2);
  setPartAttachmentAxis(0, axis);
  setPartAttachmentAxis(1, axis);
  setPartAttachmentPosition(0, position);
  setPartAttachmentPosition(1, position);
}

KyHinge::~KyHinge() { enable(false); }

void KyHinge::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP0);
  addEquation(1, sEquationNameP1);
  addEquation(2, sEquationNameP2);
  // Row 4 is the A1 equation and row 3 is A2, so the names run against the row order here. The
  // friction table relies on these numbers.
  addEquation(4, sEquationNameA1);
  addEquation(3, sEquationNameA2);
  addCoordinate(kAngularCoordinate, "Angular");
}

void KyHinge::setAxis(const double* axis) {
  setPartAttachmentAxis(0, axis);
  setPartAttachmentAxis(1, axis);
}

void KyHinge::setAttachmentPosition(const double* position) {
  setPartAttachmentPosition(0, position);
  setPartAttachmentPosition(1, position);
}

void KyHinge::setLinearAxisReferencePartIndex(LinearAxisReferencePartIndex index) {
  // The rows read the attachment axes of this slot: it must be one the record has.
  if (index < kLinearAxisReferenceWorld || index > kLinearAxisReferencePart1) {
    LogDebug("KyHinge::setLinearAxisReferencePartIndex: invalid index %d.\n", static_cast<int>(index));
    return;
  }
  if (ZandBaseConstraint* record = getZanConstraint())
    reinterpret_cast<ZandHingeConstraint*>(record)->linearAxisReference = index;
}

KyHinge::LinearAxisReferencePartIndex KyHinge::getLinearAxisReferencePartIndex() const {
  const ZandBaseConstraint* record = getZanConstraint();
  // Without a record the answer is the world reference, since there is no stored choice to read.
  if (!record) return kLinearAxisReferenceWorld;
  return static_cast<LinearAxisReferencePartIndex>(
      reinterpret_cast<const ZandHingeConstraint*>(record)->linearAxisReference);
}

bool KyHinge::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Rows 3 and 4 hold the third and secondary axes' orientation.
  static const int kFriction[5] = {0, 1, 2, 5, 4};
  // Casting to unsigned refuses negative numbers together with those from 5 up. Equation 3 gives
  // friction 5 and equation 4 gives friction 4.
  if (static_cast<unsigned>(equation) >= 5u) return false;
  frictionIndex = kFriction[equation];
  return true;
}

void KyHinge::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcCoordinateReset(&reinterpret_cast<ZandHingeConstraint*>(record)->coordinates[0]);
  ZandConstraintResetState(record);
  // Friction 3 is the one of 0 to 5 that no equation maps to. Its reference part is set to 1 here,
  // after the state reset, so that the value holds whatever that call does to the frictions.
  record->core.friction[3].setPartReferenceIndex(1);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
