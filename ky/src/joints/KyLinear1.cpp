/*
 * Ties two parts together with a single position equation, P0. The constructor delegates to the
 * default one, so the record and its row exist before parts, position and axis are filled in. Both
 * geometry setters check their argument first and leave the attachments alone if it is refused.
 */
#include "Ky/joints/KyLinear1.h"

#include "constraints/KyConstraintArguments.h"
#include "constraints/KyJointAttachment.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyLinear1, KyConstraint)

KyLinear1::KyLinear1() : KyConstraint(ZandLinear1Create(getConstraintPool()), 2) { init(); }

KyLinear1::KyLinear1(KyPart* part1, KyPart* part2, const double* position, const double* axis) : KyLinear1() {
  // Parts go in before the world position and axis, so that both attachments are taken in the
  // frames of the parts just set.
  setPart(0, part1);
  setPart(1, part2);
  setAttachmentPosition(position);
  setAxis(axis);
}

KyLinear1::~KyLinear1() { enable(false); }

void KyLinear1::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP0);
}

void KyLinear1::setAxis(const double* axis) {
  if (KyConstraintArguments::primaryAxis("KyLinear1", "setAxis", axis))
    KyJointAttachment::setWorldAxis(getZanConstraint(), axis);
}

void KyLinear1::setAttachmentPosition(const double* position) {
  if (KyConstraintArguments::position("KyLinear1", "setAttachmentPosition", position))
    KyJointAttachment::setWorldPosition(getZanConstraint(), position);
}

void KyLinear1::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  KyJointAttachment::removeAndResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
