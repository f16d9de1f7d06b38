#pragma once
// A constant-velocity joint: the parts share a point and the turn about the primary axis is carried
// from one part to the other at any bend angle.
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyHomokinetic : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyHomokinetic, 387)

 public:
  // The axes of the three position equations: the world's, or the attachment axes of a part.
  enum LinearAxisReferencePartIndex : int32_t {
    kLinearAxisReferenceWorld = -1,
    kLinearAxisReferencePart0 = 0,
    kLinearAxisReferencePart1 = 1,
  };

  // No parts; identity attachment frames.
  KyHomokinetic();
  // position and the shaft axis in world coordinates, the same for both parts.
  KyHomokinetic(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyHomokinetic() override;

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
