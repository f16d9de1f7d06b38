#pragma once
// A solid cylinder along local z, with the two settings of its edge contacts.
#include "Ky/geometry/KyGeometry.h"

struct ZancCylinder;

namespace Ky {

class KY_CORE_API KyCylinder : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyCylinder, 302)

 public:
  KyCylinder(double radius, double height);

  // Same size; edge settings as at construction.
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
  // radius = x, height = y.
  void setDimensions(const KyMath::Vector3T<double>& dimensions) override;
  void printContent(std::ostream& out) const override;

  void setRadius(double radius);
  void setHeight(double height);
  double getRadius() const;
  double getHeight() const;
  void setMaxEdgeCosForEdgeContact(double value);
  double getMaxEdgeCosForEdgeContact() const;
  void setCullContactAtFlatEdge(bool cull);
  bool getCullContactAtFlatEdge() const;

 private:
  ZancCylinder* cylinder() const;
};

}  // namespace Ky
