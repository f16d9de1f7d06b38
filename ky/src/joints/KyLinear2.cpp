/*
 * Ties two parts together with two position equations, P1 and P2, and leaves P0 without a row.
 * Construction creates the record, names its rows, then fills in parts, position and axis in that
 * order. A reset returns the record to its initial state and claims it again for this object.
 */
#include "Ky/joints/KyLinear2.h"

#include "constraints/KyConstraintArguments.h"
#include "constraints/KyJointAttachment.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyLinear2, KyConstraint)

KyLinear2::KyLinear2() : KyConstraint(ZandLinear2Create(getConstraintPool()), 2) { init(); }

KyLinear2::KyLinear2(KyPart* part1, KyPart* part2, const double* position, const double* axis) : KyLinear2() {
  setPart(0, part1);
  setPart(1, part2);
  setAttachmentPosition(position);
  setAxis(axis);
}

KyLinear2::~KyLinear2() { enable(false); }

void KyLinear2::init() {
  if (!getZanConstraint()) return;
  // Row numbers start at 0 whatever the equation is called: here row 0 is P1 and row 1 is P2.
  addEquation(0, sEquationNameP1);
  addEquation(1, sEquationNameP2);
}

void KyLinear2::setAxis(const double* axis) {
  if (KyConstraintArguments::primaryAxis("KyLinear2", "setAxis", axis))
    KyJointAttachment::setWorldAxis(getZanConstraint(), axis);
}

void KyLinear2::setAttachmentPosition(const double* position) {
  if (KyConstraintArguments::position("KyLinear2", "setAttachmentPosition", position))
    KyJointAttachment::setWorldPosition(getZanConstraint(), position);
}

void KyLinear2::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  KyJointAttachment::removeAndResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
