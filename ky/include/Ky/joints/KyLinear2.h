#pragma once
// Keeps part 0's point on the line through part 1's point along the primary axis: two position
// equations, no coordinates.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyLinear2 : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyLinear2, 290)

 public:
  // No parts; identity attachment frames.
  KyLinear2();
  // position and axis in world coordinates.
  KyLinear2(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyLinear2() override;

  // The same world axis on both slots, with perpendicular axes derived for each.
  void setAxis(const double* axis);
  // The same world point on both slots.
  void setAttachmentPosition(const double* position);

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
