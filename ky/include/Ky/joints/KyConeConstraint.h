#pragma once
// Keeps an axis of one part inside a cone about an axis of the other; nothing else is held, and
// only an angle past the half angle draws a row.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyConeConstraint : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyConeConstraint, 281)

 public:
  // No parts; half angle pi, so the cone holds nothing until narrowed.
  KyConeConstraint();
  // Axes in world coordinates: axis1 the cone's, on part1; axis2 the one kept inside, on part2.
  KyConeConstraint(KyPart* part1, KyPart* part2, const double* axis1, const double* axis2);
  ~KyConeConstraint() override;

  void setAxis1(const double* axis);
  void setAxis2(const double* axis);
  // Any value is taken; sleeping parts wake.
  void setHalfAngle(double angle);
  double getHalfAngle() const;

 protected:
  void _reset() override;

 private:
  void init();
  void setAxis(int slot, const double* axis);
};

}  // namespace Ky
