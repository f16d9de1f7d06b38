#pragma once
// Ties the turn of one part about its axis to the travel of another along its axis by a ratio,
// one equation, each motion measured against an optional reference part (slots 2 and 3).
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyScrewJoint : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyScrewJoint, 293)

 public:
  // No parts; ratio 1, open torque bounds, differential 0.
  KyScrewJoint();
  // part1 turns, part2 travels; axis in world coordinates on all four slots, the attachment
  // points the parts' own origins.
  KyScrewJoint(KyPart* part1, KyPart* part2, double ratio, const double* axis);
  ~KyScrewJoint() override;

  // The world axis on all four slots, empty ones included.
  void setAxis(const double* axis);
  // Slot i only; a slot past the part count is refused.
  void setAxis(int i, const double* axis);
  // The primary attachment axis of slot i in world coordinates; (0, 0, 0) for a slot it lacks.
  void getAxis(int i, double* axis) const;

  void setScrewJointRatio(double ratio);
  double getScrewJointRatio() const;
  // The bounds swap rather than cross: the minimum never exceeds the maximum.
  void setMaxTorque(double torque);
  double getMaxTorque() const;
  void setMinTorque(double torque);
  double getMinTorque() const;
  // Target of the equation's relative velocity.
  void setDifferential(double differential);
  double getDifferential() const;
  // On, the reference parts are measured along their own axes (slots 2 and 3), else along the
  // axes of the parts they serve (0 and 1).
  void useIndependentReferenceAxes(bool on);

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
