/*
 * Models a ball by a single radius, set through the constructor, setRadius or the x of
 * setDimensions, while code holding a plain KyGeometry reaches it through the overridden virtuals.
 */
#pragma once
// A solid ball.
#include "Ky/KyGeometry.h"

namespace Ky {

class KY_CORE_API KySphere : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KySphere, 305)

 public:
  // Explicit, so a bare number is never silently converted to a sphere.
  explicit KySphere(double radius);

  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  // radius = x.
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;
  void printContent(std::ostream& out) const override;

  // Stored as given (no clamping).
  void setRadius(double radius);
  // Can be zero or negative, because setRadius does not clamp.
  double getRadius() const;
};

}  // namespace Ky
