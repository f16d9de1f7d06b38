#pragma once
// The half space below z = 0 of its frame, normal +z. Planes are shared, not copied.
#include "Ky/geometry/KyGeometry.h"

namespace Ky {

class KY_CORE_API KyPlane : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyPlane, 304)

 public:
  KyPlane();

  // The plane itself.
  KyGeometry* clone() const override;

  // transform: 16 values, column-major; null is the world frame.
  void getNormal(const double* transform, double* normal) const;
  void getDistanceToPoint(const double* transform, const double* point, double* distance) const;
  // Unbounded except along an axis the normal nearly follows.
  void getBoundingBox(const double* transform, double* min, double* max) const;
  // The origin and the largest double.
  void getBoundingSphere(double* centre, double* radius) const;

  // The plane through the points' mean whose normal (column 2 of result) is the direction of
  // least spread. Without points, or when the analysis fails, result is kept.
  static void computeLeastSquaresPlane(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* result);
  static void computeLeastSquaresPlane(const KyMath::Vector3T<double>* points, size_t count, KyTransform* result);
};

}  // namespace Ky
