#pragma once
// A solid box given by its three edge lengths (the record holds half extents).
#include "Ky/geometry/KyGeometry.h"

struct ZancBox;

namespace Ky {

class KY_CORE_API KyBox : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyBox, 299)

 public:
  KyBox(double dx, double dy, double dz);
  explicit KyBox(const double* dimensions);

  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                eSmallestEnclosingLockedAxes lockedAxes, bool flag) const override;
  // The geometries on the box take the new size: their parts' mass and their boxes in the space.
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;
  void setDimensions(double dx, double dy, double dz);
  void setDimensions(const double* dimensions);
  // Edge lengths; nothing written without a record.
  void getDimensions(double* out) const;
  // " dX=1 dY=2 dZ=3".
  void printContent(std::ostream& out) const override;

 private:
  ZancBox* box() const;
};

}  // namespace Ky
