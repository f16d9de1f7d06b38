#pragma once
// Two parts that may slide along and turn about one common axis. Four equations hold the rest;
// the slide is the coordinate "Linear" (0), the turn "Angular" (1).
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyCylindrical : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyCylindrical, 283)

 public:
  static const int kLinearCoordinate;
  static const int kAngularCoordinate;

  // No parts; identity attachment frames.
  KyCylindrical();
  // axis in world coordinates; the attachment points are the parts' own origins.
  KyCylindrical(KyPart* part1, KyPart* part2, const double* axis);
  // position and axis in world coordinates.
  KyCylindrical(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyCylindrical() override;

  // The same world axis on both slots, with perpendicular axes derived for each. Both coordinates
  // are slot 0's motion relative to slot 1, along and right-handed about it.
  void setAxis(const double* axis);
  // The primary attachment axis of slot i in world coordinates; (0, 0, 0) for a slot it lacks.
  void getAxis(int i, double* axis) const;

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
