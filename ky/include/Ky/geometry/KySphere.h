#pragma once
// A solid ball.
#include "Ky/geometry/KyGeometry.h"

namespace Ky {

class KY_CORE_API KySphere : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KySphere, 305)

 public:
  explicit KySphere(double radius);

  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  // Resizes and places the sphere around the points: the smallest sphere, or with fixedCenter the
  // smallest one about the transform's translation. The transform's rotation is not touched.
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                bool fixedCenter);
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                bool fixedCenter);
  // radius = x.
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;
  void printContent(std::ostream& out) const override;

  // Stored as given (no clamping).
  void setRadius(double radius);
  double getRadius() const;
};

}  // namespace Ky
