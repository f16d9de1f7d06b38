#pragma once
// Two parts that may only slide against each other along one common axis. Five equations hold the
// rest; the slide is the coordinate "Linear".
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyPrismatic : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyPrismatic, 292)

 public:
  static const int kLinearCoordinate;

  // No parts; identity attachment frames.
  KyPrismatic();
  // position and axis in world coordinates, expressed in each part's frame now.
  KyPrismatic(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyPrismatic() override;

  // The same world axis on both slots, with perpendicular axes derived for each. The coordinate
  // is slot 0's travel relative to slot 1 along it.
  void setAxis(const double* axis);
  // The same world point on both slots.
  void setAttachmentPosition(const double* position);

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
