/*
 * Binds a constraint record to two parts and passes the attachment position and axis on to it. The
 * setters, init and reset check for a missing record first, so they do nothing harmful when
 * creation returned none.
 */
#include "Ky/KyLinear2.h"

#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyLinear2, KyConstraint)

KyLinear2::KyLinear2() : KyConstraint(ZandLinear2Create(getConstraintPool()), 2) { init(); }

// The delegated constructor creates the record first, since the setters below write into it.
KyLinear2::KyLinear2(KyPart* part1, KyPart* part2, const double* position, const double* axis) : KyLinear2() {
  setPart(0, part1);
  setPart(1, part2);
  setAttachmentPosition(position);
  setAxis(axis);
}

KyLinear2::~KyLinear2() { enable(false); }

void KyLinear2::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP1);
  addEquation(1, sEquationNameP2);
}

void KyLinear2::setAxis(const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (record && axis) record->setAxis(record, axis[0], axis[1], axis[2]);
}

void KyLinear2::setAttachmentPosition(const double* position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (record && position) ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

void KyLinear2::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A set previousLink is taken to mean the record is still linked into a world, and it must be
  // unlinked before its state is reset.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandConstraintResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
