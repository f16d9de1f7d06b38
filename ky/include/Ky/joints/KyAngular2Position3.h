#pragma once
// Keeps part 0's primary axis at a right angle to part 1's secondary axis; the two turns and the
// three translations are the coordinates "Angular0", "Angular1", "Linear0", "Linear1", "Linear2".
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyAngular2Position3 : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyAngular2Position3, 389)

 public:
  static const int kAngularCoordinate0;
  static const int kAngularCoordinate1;
  static const int kLinearCoordinate0;
  static const int kLinearCoordinate1;
  static const int kLinearCoordinate2;

  // No parts; identity attachment frames.
  KyAngular2Position3();
  // position and both axes in world coordinates; both parts get the same frame.
  KyAngular2Position3(KyPart* part1, KyPart* part2, const double* position, const double* primaryAxis,
                      const double* secondaryAxis);
  ~KyAngular2Position3() override;

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
