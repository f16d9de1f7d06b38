#pragma once
// A segment along local z swept by a ball; the length is the distance of the two end centres.
#include "Ky/geometry/KyGeometry.h"

namespace Ky {

class KY_CORE_API KyCapsule : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyCapsule, 300)

 public:
  // The axis is the local z axis, centred on the origin. Negative values become 0.
  KyCapsule(double radius, double length);

  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  // lockAxis keeps the given z axis (only the extents are fitted); fixedCenter keeps the given centre.
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                bool lockAxis, bool fixedCenter);
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                bool lockAxis, bool fixedCenter);
  // radius = x, length = y.
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;
  void printContent(std::ostream& out) const override;

  void setRadius(double radius);
  void setLength(double length);
  double getRadius() const;
  double getLength() const;
};

}  // namespace Ky
