#include "Ky/joints/KyHomokinetic.h"

#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcPointJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyHomokinetic, KyConstraint)

KyHomokinetic::KyHomokinetic() : KyConstraint(ZandHomokineticCreate(getConstraintPool()), 2) { init(); }

KyHomokinetic::KyHomokinetic(KyPart* part1, KyPart* part2, const double* position, const double* axis)
    : KyHomokinetic() {
  // Slot by slot, so each attachment is taken in the frame of the part just set.
  KyPart* parts[2] = {part1, part2};
  for (int slot = 0; slot < 2; ++slot) {
    setPart(slot, parts[slot]);
    if (position) setPartAttachmentPosition(slot, position);
    if (axis) setPartAttachmentAxes(slot, axis, nullptr);
  }
}

KyHomokinetic::~KyHomokinetic() { enable(false); }

void KyHomokinetic::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP0);
  addEquation(1, sEquationNameP1);
  addEquation(2, sEquationNameP2);
  addEquation(3, sEquationNameA0);
}

void KyHomokinetic::setAttachmentPosition(const double* position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (record && position) ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

void KyHomokinetic::setLinearAxisReferencePartIndex(LinearAxisReferencePartIndex index) {
  // The rows read the attachment axes of this slot: it must be one the record has.
  if (index < kLinearAxisReferenceWorld || index > kLinearAxisReferencePart1) {
    LogDebug("KyHomokinetic::setLinearAxisReferencePartIndex: invalid index %d.\n", static_cast<int>(index));
    return;
  }
  if (ZandBaseConstraint* record = getZanConstraint()) ZandJointSetLinearAxisReference(record, index);
}

KyHomokinetic::LinearAxisReferencePartIndex KyHomokinetic::getLinearAxisReferencePartIndex() const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record) return kLinearAxisReferenceWorld;
  return static_cast<LinearAxisReferencePartIndex>(ZandJointGetLinearAxisReference(record));
}

bool KyHomokinetic::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  if (static_cast<unsigned>(equation) >= 4u) return false;
  frictionIndex = equation;
  return true;
}

void KyHomokinetic::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandHomokineticReset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
