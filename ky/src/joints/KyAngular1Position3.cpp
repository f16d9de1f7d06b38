/*
 * Wraps a solver record from the constraint pool as a joint between two parts, with two angular
 * equations and four coordinates, one angular and three linear. The five-argument constructor
 * first delegates to the default one, which creates the record and registers its equations and
 * coordinates, and then leaves parts, position and axes to the shared attachment helper. Both init
 * and _reset check for a missing record before they use it.
 */
#include "Ky/joints/KyAngular1Position3.h"

#include "constraints/KyJointAttachment.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinateJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyAngular1Position3, KyConstraint)

const int KyAngular1Position3::kAngularCoordinate = 0;
const int KyAngular1Position3::kLinearCoordinate0 = 1;
const int KyAngular1Position3::kLinearCoordinate1 = 2;
const int KyAngular1Position3::kLinearCoordinate2 = 3;

KyAngular1Position3::KyAngular1Position3() : KyConstraint(ZandAngular1Position3Create(getConstraintPool()), 2) {
  init();
}

KyAngular1Position3::KyAngular1Position3(KyPart* part1, KyPart* part2, const double* position,
                                         const double* primaryAxis, const double* secondaryAxis)
    : KyAngular1Position3() {
  KyJointAttachment::attachSlotBySlot(*this, part1, part2, position, primaryAxis, secondaryAxis);
}

KyAngular1Position3::~KyAngular1Position3() { enable(false); }

void KyAngular1Position3::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameA1);
  addEquation(1, sEquationNameA2);
  addCoordinate(kAngularCoordinate, "Angular");
  addCoordinate(kLinearCoordinate0, "Linear0");
  addCoordinate(kLinearCoordinate1, "Linear1");
  addCoordinate(kLinearCoordinate2, "Linear2");
}

// Equation 0 maps to friction 4 and equation 1 to friction 5. The unsigned cast turns a negative
// equation into a huge number, so one comparison refuses both ends of the range.
bool KyAngular1Position3::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Row 0 holds the secondary axis' orientation, row 1 the third's.
  if (static_cast<unsigned>(equation) >= 2u) return false;
  frictionIndex = equation + 4;
  return true;
}

void KyAngular1Position3::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Coordinates restart with their kinds, axes and reference parts kept.
  ZandAngular1Position3Reset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
