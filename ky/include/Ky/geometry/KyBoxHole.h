#pragma once
// A box-shaped cavity whose walls push objects back in; the faces of one axis can be opened.
#include "Ky/geometry/KyGeometry.h"

struct ZancBoxHole;

namespace Ky {

class KY_CORE_API KyBoxHole : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyBoxHole, 415)

 public:
  KyBoxHole(double dx, double dy, double dz);
  explicit KyBoxHole(const double* dimensions);

  // Same size; skin thickness and open faces as at creation.
  KyGeometry* clone() const override;
  void computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*, eSmallestEnclosingLockedAxes,
                                bool) const override {}
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>&, KyTransform*, eSmallestEnclosingLockedAxes,
                                bool) const override {}
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;
  void setDimensions(double dx, double dy, double dz);
  void setDimensions(const double* dimensions);
  void getDimensions(double* out) const;
  void printContent(std::ostream& out) const override;

  // Removing any face first closes all others; both flags false close only this axis's faces.
  // An axis outside 0 to 2 changes nothing and reads false.
  void setFaceRemoved(int axis, bool positive, bool negative);
  void getFaceRemoved(int axis, bool* positive, bool* negative) const;
  void setSkinThickness(double thickness);
  double getSkinThickness() const;

 private:
  ZancBoxHole* hole() const;
};

}  // namespace Ky
