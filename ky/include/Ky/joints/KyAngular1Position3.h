#pragma once
// Keeps the primary axes of two parts aligned; the turn about it and the three translations
// are the coordinates "Angular", "Linear0", "Linear1" and "Linear2".
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyAngular1Position3 : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyAngular1Position3, 388)

 public:
  static const int kAngularCoordinate;
  static const int kLinearCoordinate0;
  static const int kLinearCoordinate1;
  static const int kLinearCoordinate2;

  // No parts; identity attachment frames.
  KyAngular1Position3();
  // position and both axes in world coordinates; both parts get the same frame.
  KyAngular1Position3(KyPart* part1, KyPart* part2, const double* position, const double* primaryAxis,
                      const double* secondaryAxis);
  ~KyAngular1Position3() override;

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
