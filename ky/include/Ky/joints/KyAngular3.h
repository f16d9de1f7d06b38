#pragma once
// Holds the relative orientation of two parts; with rotation enabled only their primary axes stay
// aligned and the turn about them is free. No coordinates.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyAngular3 : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyAngular3, 279)

 public:
  // No parts; identity attachment frames.
  KyAngular3();
  // The attachment points are the parts' own origins; axis in world coordinates.
  KyAngular3(KyPart* part1, KyPart* part2, const double* axis);
  ~KyAngular3() override;

  // The same world axis on both slots, with perpendicular axes derived for each.
  void setAxis(const double* axis);
  // Takes effect at the next step; the parts are not woken.
  void setRotationEnable(bool enable);
  bool getRotationIsEnabled() const;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
