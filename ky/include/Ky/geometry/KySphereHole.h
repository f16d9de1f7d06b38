#pragma once
// A spherical cavity whose wall pushes objects back in.
#include "Ky/geometry/KyGeometry.h"

namespace Ky {

class KY_CORE_API KySphereHole : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KySphereHole, 413)

 public:
  explicit KySphereHole(double radius);

  // Same radius; skin thickness as at creation.
  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*, eSmallestEnclosingLockedAxes,
                                bool) const override {}
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>&, KyTransform*, eSmallestEnclosingLockedAxes,
                                bool) const override {}
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;

  void setRadius(double radius);
  double getRadius() const;
  void setSkinThickness(double thickness);
  double getSkinThickness() const;
};

}  // namespace Ky
