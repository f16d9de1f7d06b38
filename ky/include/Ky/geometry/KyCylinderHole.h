#pragma once
// A cylindrical cavity along local z whose end faces can be opened.
#include "Ky/geometry/KyGeometry.h"

struct ZancCylinderHole;

namespace Ky {

class KY_CORE_API KyCylinderHole : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyCylinderHole, 414)

 public:
  KyCylinderHole(double radius, double height);

  // Same size; skin thickness and open faces as at creation.
  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*, eSmallestEnclosingLockedAxes,
                                bool) const override {}
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>&, KyTransform*, eSmallestEnclosingLockedAxes,
                                bool) const override {}
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;

  void setRadius(double radius);
  void setHeight(double height);
  double getRadius() const;
  double getHeight() const;
  // top: the face at +half height; bottom: at -half height.
  void setFaceRemoved(bool top, bool bottom);
  void getFaceRemoved(bool* top, bool* bottom) const;
  void setSkinThickness(double thickness);
  double getSkinThickness() const;

 private:
  ZancCylinderHole* hole() const;
};

}  // namespace Ky
