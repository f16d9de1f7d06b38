/*
 * Joins two parts through a pooled solver record with one declared equation and five coordinates,
 * two angular and three linear. The default constructor creates the record and registers these;
 * the five-argument one delegates to it and attaches the parts last, so the attachment helper
 * meets a joint that is already set up. A reset runs the common part first, then the record's own,
 * and finally reclaims the record.
 */
#include "Ky/joints/KyAngular2Position3.h"

#include "constraints/KyJointAttachment.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyAngular2Position3, KyConstraint)

const int KyAngular2Position3::kAngularCoordinate0 = 0;
const int KyAngular2Position3::kAngularCoordinate1 = 1;
const int KyAngular2Position3::kLinearCoordinate0 = 2;
const int KyAngular2Position3::kLinearCoordinate1 = 3;
const int KyAngular2Position3::kLinearCoordinate2 = 4;

KyAngular2Position3::KyAngular2Position3() : KyConstraint(ZandAngular2Position3Create(getConstraintPool()), 2) {
  init();
}

KyAngular2Position3::KyAngular2Position3(KyPart* part1, KyPart* part2, const double* position,
                                         const double* primaryAxis, const double* secondaryAxis)
    : KyAngular2Position3() {
  KyJointAttachment::attachSlotBySlot(*this, part1, part2, position, primaryAxis, secondaryAxis);
}

KyAngular2Position3::~KyAngular2Position3() { enable(false); }

void KyAngular2Position3::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameA2);
  addCoordinate(kAngularCoordinate0, "Angular0");
  addCoordinate(kAngularCoordinate1, "Angular1");
  addCoordinate(kLinearCoordinate0, "Linear0");
  addCoordinate(kLinearCoordinate1, "Linear1");
  addCoordinate(kLinearCoordinate2, "Linear2");
}

// Equation 0 is the one row init declares, and its friction is number 5. For another equation the
// result is false and frictionIndex keeps the caller's value.
bool KyAngular2Position3::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  if (equation != 0) return false;
  frictionIndex = 5;
  return true;
}

void KyAngular2Position3::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Coordinates restart with their kinds, axes and reference parts kept.
  ZandAngular2Position3Reset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
