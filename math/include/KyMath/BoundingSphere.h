#pragma once
// Sphere of doubles: center then radius. A negative radius (the default -1) marks the empty
// sphere, which every growth treats as holding nothing.
#include <type_traits>

#include "KyMath/BoundingBoxT.h"
#include "KyMath/KyMathExport.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

class KY_MATH_API BoundingSphere {
 public:
  Vector3T<double> center;
  double radius;

  BoundingSphere() : center(0, 0, 0), radius(-1) {}
  BoundingSphere(const Vector3T<double>& center_, double radius_) : center(center_), radius(radius_) {}

  void init() {
    center.set(0, 0, 0);
    radius = -1;
  }
  bool isValid() const { return radius >= 0; }

  // The expandBy forms give the smallest sphere holding the old one and the argument (for a box,
  // the sphere around the box: half its diagonal about its centre); the expandRadiusBy forms keep
  // the center and only grow the radius to reach the whole argument. An empty sphere becomes the
  // argument (a point: radius 0; a box: the sphere around it); an empty sphere or an invalid box
  // as argument changes nothing.
  void expandBy(const Vector3T<double>& v);
  void expandRadiusBy(const Vector3T<double>& v);
  void expandBy(const BoundingSphere& s);
  void expandRadiusBy(const BoundingSphere& s);
  void expandBy(const BoundingBoxT<double>& b);
  void expandRadiusBy(const BoundingBoxT<double>& b);
};

static_assert(sizeof(BoundingSphere) == 4 * sizeof(double) && std::is_standard_layout<BoundingSphere>::value,
              "BoundingSphere is center then radius, four doubles");

}  // namespace KyMath
