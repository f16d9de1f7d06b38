/*
 * Ties two parts together with five equations, P1, P2 and A0 to A2, and describes the remaining
 * linear motion by one coordinate. Parts are set before the world position and axis that place the
 * attachments. A reset has to restore the coordinate and friction 0 as well as the common state.
 */
#include "Ky/joints/KyPrismatic.h"

#include "Ky/constraints/KyConstraintFriction.h"
#include "constraints/KyConstraintArguments.h"
#include "ZandBaseConstraint.h"
#include "ZandcPointJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPrismatic, KyConstraint)

const int KyPrismatic::kLinearCoordinate = 0;

KyPrismatic::KyPrismatic() : KyConstraint(ZandPrismaticCreate(getConstraintPool()), 2) { init(); }

KyPrismatic::KyPrismatic(KyPart* part1, KyPart* part2, const double* position, const double* axis)
    : KyConstraint(ZandPrismaticCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part1);
  setPart(1, part2);
  setAttachmentPosition(position);
  setAxis(axis);
}

KyPrismatic::~KyPrismatic() { enable(false); }

void KyPrismatic::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP1);
  addEquation(1, sEquationNameP2);
  addEquation(2, sEquationNameA0);
  addEquation(3, sEquationNameA1);
  addEquation(4, sEquationNameA2);
  addCoordinate(kLinearCoordinate, "Linear");
}

void KyPrismatic::setAxis(const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyPrismatic", "setAxis", axis)) return;
  if (record) record->setAxis(record, axis[0], axis[1], axis[2]);
}

void KyPrismatic::setAttachmentPosition(const double* position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (record && KyConstraintArguments::position("KyPrismatic", "setAttachmentPosition", position))
    ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

bool KyPrismatic::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Rows 0 to 4 hold the secondary and third positions, then the three orientations.
  if (static_cast<unsigned>(equation) >= 5u) return false;
  // Friction numbers are shifted by one: equation 0 (P1) gives friction 1 and equation 4 (A2)
  // gives friction 5. Friction 0 is never returned here. A negative equation becomes a huge
  // unsigned value and is refused above, with the output untouched.
  frictionIndex = equation + 1;
  return true;
}

void KyPrismatic::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A record with a previous link is still in a world's list, so it is taken out before its
  // coordinate and state are cleared.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcCoordinateReset(&reinterpret_cast<ZandPrismaticConstraint*>(record)->coordinates[0]);
  ZandConstraintResetState(record);
  record->core.friction[0].setPartReferenceIndex(0);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
