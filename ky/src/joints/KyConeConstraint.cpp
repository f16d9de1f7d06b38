#include "Ky/joints/KyConeConstraint.h"

#include <cmath>

#include "constraints/KyConstraintArguments.h"
#include "KyMath/Vector3T.h"
#include "ZandBaseConstraint.h"
#include "ZandcConeDistanceJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyConeConstraint, KyConstraint)

KyConeConstraint::KyConeConstraint() : KyConstraint(ZandConeConstraintCreate(getConstraintPool()), 2) { init(); }

KyConeConstraint::KyConeConstraint(KyPart* part1, KyPart* part2, const double* axis1, const double* axis2)
    : KyConstraint(ZandConeConstraintCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part1);
  setPart(1, part2);
  setAxis1(axis1);
  setAxis2(axis2);
}

KyConeConstraint::~KyConeConstraint() { enable(false); }

void KyConeConstraint::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameA0);
}

void KyConeConstraint::setAxis1(const double* axis) { setAxis(0, axis); }

void KyConeConstraint::setAxis2(const double* axis) { setAxis(1, axis); }

void KyConeConstraint::setAxis(int slot, const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyConeConstraint", "setAxis", axis) || !record) return;
  // The cone is symmetric about its axis: any perpendicular serves as the secondary axis. A zero
  // cross product is turned into (1, 0, 0) by the record.
  const KyMath::Vector3T<double> a(axis[0], axis[1], axis[2]);
  KyMath::Vector3T<double> perpendicular;
  perpendicular.setCross(a, axis[2] > axis[1] ? KyMath::Vector3T<double>(0, 1, 0) : KyMath::Vector3T<double>(0, 0, 1));
  const double secondary[3] = {perpendicular.x, perpendicular.y, perpendicular.z};
  ZandConstraintSetAttachmentAxes(record, slot, axis, secondary);
  // A turned cone may leave a sleeping part outside it.
  enableBodies();
}

void KyConeConstraint::setHalfAngle(double angle) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandConeConstraint* cone = reinterpret_cast<ZandConeConstraint*>(record);
  cone->halfAngle = angle;
  cone->cosHalfAngle = std::cos(angle);
  enableBodies();
}

double KyConeConstraint::getHalfAngle() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? reinterpret_cast<const ZandConeConstraint*>(record)->halfAngle : 0.0;
}

void KyConeConstraint::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandConeConstraintReset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
