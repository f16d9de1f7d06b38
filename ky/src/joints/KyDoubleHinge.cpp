#include "Ky/joints/KyDoubleHinge.h"

#include <cmath>

#include "constraints/KyConstraintArguments.h"
#include "ZandBaseConstraint.h"
#include "ZandcConeDistanceJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyDoubleHinge, KyConstraint)

const int KyDoubleHinge::kDistanceCoordinate = 0;
const int KyDoubleHinge::kTorsionCoordinate = 1;
const int KyDoubleHinge::kWheelCoordinate = 2;

KyDoubleHinge::KyDoubleHinge() : KyConstraint(ZandDoubleHingeCreate(getConstraintPool()), 2) { init(); }

KyDoubleHinge::KyDoubleHinge(KyPart* part1, KyPart* part2, const double* position1, const double* position2,
                             const double* axis, const double* secondaryAxis)
    : KyDoubleHinge() {
  setPart(0, part1);
  setPart(1, part2);
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Null arguments leave their attachment as it is; bad ones are refused the same way.
  const char* name = "KyDoubleHinge";
  if (axis && (!KyConstraintArguments::primaryAxis(name, name, axis) ||
               !KyConstraintArguments::secondaryAxis(name, name, secondaryAxis)))
    axis = nullptr;
  if (position1 && !KyConstraintArguments::position(name, name, position1)) position1 = nullptr;
  if (position2 && !KyConstraintArguments::position(name, name, position2)) position2 = nullptr;
  if (axis) {
    for (int slot = 0; slot < 2; ++slot) {
      if (secondaryAxis)
        ZandConstraintSetAttachmentAxes(record, slot, axis, secondaryAxis);
      else
        ZandConstraintSetAttachmentAxis(record, slot, axis);
    }
  }
  if (position1) ZandConstraintSetAttachmentPosition(record, 0, position1[0], position1[1], position1[2]);
  if (position2) ZandConstraintSetAttachmentPosition(record, 1, position2[0], position2[1], position2[2]);
  // A locked link is held at the distance coordinate's lock position: left at 0 it would pull
  // the two hinge points together, so it starts as the link the two points describe.
  if (position1 && position2)
    setLockPosition(kDistanceCoordinate, std::sqrt((position1[0] - position2[0]) * (position1[0] - position2[0]) +
                                                   (position1[1] - position2[1]) * (position1[1] - position2[1]) +
                                                   (position1[2] - position2[2]) * (position1[2] - position2[2])));
}

KyDoubleHinge::~KyDoubleHinge() { enable(false); }

void KyDoubleHinge::init() {
  if (!getZanConstraint()) return;
  // Row 0 is no declared equation.
  addEquation(1, sEquationNameP0);
  addEquation(3, sEquationNameA1);
  addEquation(2, sEquationNameA2);
  addCoordinate(kDistanceCoordinate, sEquationNameD);
  addCoordinate(kTorsionCoordinate, "Torsion");
  addCoordinate(kWheelCoordinate, "Wheel");
}

void KyDoubleHinge::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandDoubleHingeConstraint* doubleHinge = reinterpret_cast<ZandDoubleHingeConstraint*>(record);
  for (ZandcCoordinate& c : doubleHinge->coordinates) ZandcCoordinateReset(&c);
  ZandConstraintResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
