#pragma once
// Keeps part 0's point on the line through part 1's point along the primary axis and the turn
// about that axis: three equations, no coordinates.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyLinear3 : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyLinear3, 291)

 public:
  // No parts; identity attachment frames.
  KyLinear3();
  // position and axis in world coordinates.
  KyLinear3(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyLinear3() override;

  // World axes on both slots; a null secondaryAxis derives the perpendicular axes per slot.
  void setAxes(const double* primaryAxis, const double* secondaryAxis);
  // The same world point on both slots.
  void setAttachmentPosition(const double* position);

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
