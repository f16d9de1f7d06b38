/*
 * Ties two parts together with three equations: positions P1 and P2, and orientation A0. Because a
 * row concerns orientation, the attachment can take a secondary axis next to the primary one. The
 * constructor sets the parts first, then the world position, then the primary axis by itself.
 */
#include "Ky/joints/KyLinear3.h"

#include "constraints/KyConstraintArguments.h"
#include "constraints/KyJointAttachment.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyLinear3, KyConstraint)

KyLinear3::KyLinear3() : KyConstraint(ZandLinear3Create(getConstraintPool()), 2) { init(); }

KyLinear3::KyLinear3(KyPart* part1, KyPart* part2, const double* position, const double* axis) : KyLinear3() {
  setPart(0, part1);
  setPart(1, part2);
  setAttachmentPosition(position);
  // Like its siblings, the axis goes to both slots.
  setAxes(axis, nullptr);
}

KyLinear3::~KyLinear3() { enable(false); }

void KyLinear3::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP1);
  addEquation(1, sEquationNameP2);
  addEquation(2, sEquationNameA0);
}

void KyLinear3::setAxes(const double* primaryAxis, const double* secondaryAxis) {
  ZandBaseConstraint* record = getZanConstraint();
  // The secondary axis may be null, as the constructor passes it. All checks come before the loop,
  // so a refused axis leaves both slots as they were and never changes just one of them.
  if (!KyConstraintArguments::primaryAxis("KyLinear3", "setAxes", primaryAxis) ||
      !KyConstraintArguments::secondaryAxis("KyLinear3", "setAxes", secondaryAxis) || !record)
    return;
  for (int slot = 0; slot < 2; ++slot) {
    if (secondaryAxis)
      ZandConstraintSetAttachmentAxes(record, slot, primaryAxis, secondaryAxis);
    else
      ZandConstraintSetAttachmentAxis(record, slot, primaryAxis);
  }
}

void KyLinear3::setAttachmentPosition(const double* position) {
  if (KyConstraintArguments::position("KyLinear3", "setAttachmentPosition", position))
    KyJointAttachment::setWorldPosition(getZanConstraint(), position);
}

void KyLinear3::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  KyJointAttachment::removeAndResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
