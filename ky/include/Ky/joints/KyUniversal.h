#pragma once
// A cross joint: the parts share a point, and part 0's primary axis stays at a right angle to part
// 1's secondary axis, so a turn about one shaft is carried to the other. The two shaft turns are
// the coordinates "Angular0" and "Angular1".
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyUniversal : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyUniversal, 295)

 public:
  // The axes of the three position equations: the world's, or the attachment axes of a part.
  enum LinearAxisReferencePartIndex : int32_t {
    kLinearAxisReferenceWorld = -1,
    kLinearAxisReferencePart0 = 0,
    kLinearAxisReferencePart1 = 1,
  };

  static const int kAngularCoordinate0;
  static const int kAngularCoordinate1;

  // No parts; identity attachment frames.
  KyUniversal();
  // position and both shaft axes in world coordinates.
  KyUniversal(KyPart* part1, KyPart* part2, const double* position, const double* axis1, const double* axis2);
  ~KyUniversal() override;

  // Both slots get axis1 as primary and axis2 as secondary axis (normalised, not squared up: the
  // solve pulls the shafts to a right angle).
  void setAttachmentAxes(const double* axis1, const double* axis2);
  // The same world point on both slots.
  void setAttachmentPosition(const double* position);
  // -1, 0 or 1; anything else is refused.
  void setLinearAxisReferencePartIndex(LinearAxisReferencePartIndex index);
  LinearAxisReferencePartIndex getLinearAxisReferencePartIndex() const;

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
