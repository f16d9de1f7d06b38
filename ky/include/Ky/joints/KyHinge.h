#pragma once
// Two parts that may only turn against each other about one common axis through one common
// point. Five equations hold the rest; the free turn is the coordinate "Angular", which can be
// freed, limited, motorised or locked through KyConstraint.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyHinge : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyHinge, 288)

 public:
  // The axes of the three position equations: the world's, or the attachment axes of a part.
  enum LinearAxisReferencePartIndex : int32_t {
    kLinearAxisReferenceWorld = -1,
    kLinearAxisReferencePart0 = 0,
    kLinearAxisReferencePart1 = 1,
  };

  static const int kAngularCoordinate;

  // No parts; identity attachment frames.
  KyHinge();
  // position and axis in world coordinates, expressed in each part's frame now.
  KyHinge(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyHinge() override;

  // Both slots, through the virtual attachment setters. The angle turns slot 0 relative to
  // slot 1, right-handed about the axis.
  void setAxis(const double* axis);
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
