/*
 * Wraps a two-part joint record with four equation rows and two angular coordinates, and forwards
 * its setters to the Zand functions. Methods that use the record test it for null first, so an
 * object whose record could not be created ignores its setters. Arguments are checked before they
 * reach the record. _reset takes the record out of the world, clears it and then claims it again,
 * in that order.
 */
#include "Ky/joints/KyUniversal.h"

#include "Ky/constraints/KyConstraintFriction.h"
#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcPointJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyUniversal, KyConstraint)

const int KyUniversal::kAngularCoordinate0 = 0;
const int KyUniversal::kAngularCoordinate1 = 1;

KyUniversal::KyUniversal() : KyConstraint(ZandUniversalCreate(getConstraintPool()), 2) { init(); }

KyUniversal::KyUniversal(KyPart* part1, KyPart* part2, const double* position, const double* axis1, const double* axis2)
    : KyUniversal() {
  setPart(0, part1);
  setPart(1, part2);
  setAttachmentPosition(position);
  setAttachmentAxes(axis1, axis2);
}

KyUniversal::~KyUniversal() { enable(false); }

void KyUniversal::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP0);
  addEquation(1, sEquationNameP1);
  addEquation(2, sEquationNameP2);
  addEquation(3, sEquationNameA2);
  addCoordinate(kAngularCoordinate0, "Angular0");
  addCoordinate(kAngularCoordinate1, "Angular1");
}

// Both axes are checked before the record is touched, so a bad second axis also leaves the first
// one unchanged.
void KyUniversal::setAttachmentAxes(const double* axis1, const double* axis2) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyUniversal", "setAttachmentAxes", axis1) ||
      !KyConstraintArguments::primaryAxis("KyUniversal", "setAttachmentAxes", axis2))
    return;
  if (record) ZandUniversalSetAttachmentAxes(record, axis1, axis2);
}

void KyUniversal::setAttachmentPosition(const double* position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (record && KyConstraintArguments::position("KyUniversal", "setAttachmentPosition", position))
    ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

void KyUniversal::setLinearAxisReferencePartIndex(LinearAxisReferencePartIndex index) {
  // The rows read the attachment axes of this slot: it must be one the record has.
  if (index < kLinearAxisReferenceWorld || index > kLinearAxisReferencePart1) {
    // A rejected index leaves the previous choice in force.
    LogDebug("KyUniversal::setLinearAxisReferencePartIndex: invalid index %d.\n", static_cast<int>(index));
    return;
  }
  if (ZandBaseConstraint* record = getZanConstraint()) ZandJointSetLinearAxisReference(record, index);
}

KyUniversal::LinearAxisReferencePartIndex KyUniversal::getLinearAxisReferencePartIndex() const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record) return kLinearAxisReferenceWorld;
  return static_cast<LinearAxisReferencePartIndex>(ZandJointGetLinearAxisReference(record));
}

bool KyUniversal::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Rows 0 to 2 hold the point; row 3 the third axis' orientation.
  static const int kFriction[4] = {0, 1, 2, 5};
  // The cast folds both bounds into one test: -1 becomes 4294967295 and fails. On failure
  // frictionIndex is left untouched.
  if (static_cast<unsigned>(equation) >= 4u) return false;
  frictionIndex = kFriction[equation];
  return true;
}

void KyUniversal::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A non-null previousLink is taken to mean that the record is in a world, which it leaves before
  // its state is cleared.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandUniversalConstraint* universal = reinterpret_cast<ZandUniversalConstraint*>(record);
  ZandcCoordinateReset(&universal->coordinates[0]);
  ZandcCoordinateReset(&universal->coordinates[1]);
  ZandConstraintResetState(record);
  // Set after the common reset, which therefore cannot overwrite these two reference parts.
  record->core.friction[3].setPartReferenceIndex(0);
  record->core.friction[4].setPartReferenceIndex(1);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
