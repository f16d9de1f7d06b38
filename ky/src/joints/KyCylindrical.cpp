/*
 * Joins two parts with four equations, two positional and two angular, leaving one linear and one
 * angular coordinate, on a pooled solver record. The two attaching constructors differ in where
 * the joint sits: one puts both attachment points at zero offset in their parts, the other sets
 * one given position for the record. Equation numbers and friction numbers are separate orders,
 * linked by the table in getConstraintEquationFrictionIndex.
 */
#include "Ky/joints/KyCylindrical.h"

#include "Ky/constraints/KyConstraintFriction.h"
#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandcPointJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCylindrical, KyConstraint)

const int KyCylindrical::kLinearCoordinate = 0;
const int KyCylindrical::kAngularCoordinate = 1;

KyCylindrical::KyCylindrical() : KyConstraint(ZandCylindricalCreate(getConstraintPool()), 2) { init(); }

KyCylindrical::KyCylindrical(KyPart* part1, KyPart* part2, const double* axis)
    : KyConstraint(ZandCylindricalCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part1);
  setPart(1, part2);
  setAxis(axis);
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
}

KyCylindrical::KyCylindrical(KyPart* part1, KyPart* part2, const double* position, const double* axis)
    : KyConstraint(ZandCylindricalCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part1);
  setPart(1, part2);
  setAxis(axis);
  ZandBaseConstraint* record = getZanConstraint();
  // A refused position leaves the parts and the axis set above in place; the attachment position
  // is just not changed.
  if (record && KyConstraintArguments::position("KyCylindrical", "KyCylindrical", position))
    ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

KyCylindrical::~KyCylindrical() { enable(false); }

void KyCylindrical::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP1);
  addEquation(1, sEquationNameP2);
  // The row numbers follow the record's layout, not the order of the names: the A1 equation is row
  // 3 and A2 is row 2. The friction table below depends on the same numbering.
  addEquation(3, sEquationNameA1);
  addEquation(2, sEquationNameA2);
  addCoordinate(kLinearCoordinate, "Linear");
  addCoordinate(kAngularCoordinate, "Angular");
}

void KyCylindrical::setAxis(const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyCylindrical", "setAxis", axis)) return;
  if (record) record->setAxis(record, axis[0], axis[1], axis[2]);
}

void KyCylindrical::getAxis(int i, double* axis) const {
  const ZandBaseConstraint* record = getZanConstraint();
  // A slot past the record's would read another slot's frame.
  if (!record || static_cast<unsigned>(i) >= static_cast<unsigned>(getMaxPartCount())) {
    // The output is zeroed as well as the failure logged, so the caller does not go on with an
    // uninitialised axis. A missing record ends here too, even when the index is good.
    LogDebug("KyCylindrical::getAxis: invalid part index %d.\n", i);
    axis[0] = axis[1] = axis[2] = 0.0;
    return;
  }
  ZandBodyTransformAxisToWorld(record->bodies[i], record->core.attachmentFrames[i], nullptr, axis);
}

bool KyCylindrical::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Row 2 holds the third axis' orientation, row 3 the secondary's.
  static const int kFriction[4] = {1, 2, 5, 4};
  // A negative equation becomes a huge unsigned number and fails this test, so the table is read
  // at 0 to 3 alone. Equation 2, for example, gives friction 5.
  if (static_cast<unsigned>(equation) >= 4u) return false;
  frictionIndex = kFriction[equation];
  return true;
}

void KyCylindrical::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandCylindricalConstraint* cylindrical = reinterpret_cast<ZandCylindricalConstraint*>(record);
  ZandcCoordinateReset(&cylindrical->coordinates[0]);
  ZandcCoordinateReset(&cylindrical->coordinates[1]);
  ZandConstraintResetState(record);
  // Frictions 0 and 3 are the two of 0 to 5 that the equation table leaves out. Their reference
  // part goes back to 0 after the state reset, so that call cannot undo it.
  record->core.friction[0].setPartReferenceIndex(0);
  record->core.friction[3].setPartReferenceIndex(0);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
