#pragma once
// Axis-aligned box: min then max, six T. A box with max below min on any axis is invalid and
// stands for the empty box; the default box is empty in the form that grows by plain min/max.
// Corner k takes max.x when bit 0 is set (else min.x), max.y for bit 1, max.z for bit 2.
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

class BoundingSphere;

template <typename T>
class BoundingBoxT {
 public:
  Vector3T<T> min;
  Vector3T<T> max;

  // Empty: min the largest T, max the lowest, on every axis.
  BoundingBoxT() { init(); }
  BoundingBoxT(const Vector3T<T>& min_, const Vector3T<T>& max_) : min(min_), max(max_) {}

  void init() {
    const T big = std::numeric_limits<T>::max();
    min.set(big, big, big);
    max.set(-big, -big, -big);
  }
  bool isValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }

  Vector3T<T> getCenter() const { return (min + max) * T(0.5); }
  // Half the diagonal.
  T getRadius() const {
    const Vector3T<T> e = max - min;
    return std::sqrt(e.dot(e) * T(0.25));
  }
  Vector3T<T> corner(unsigned k) const {
    return Vector3T<T>((k & 1) ? max.x : min.x, (k & 2) ? max.y : min.y, (k & 4) ? max.z : min.z);
  }
  bool contains(const Vector3T<T>& p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
  }

  void expandBy(const Vector3T<T>& p) {
    for (size_t i = 0; i < 3; ++i) {
      if (p[i] < min[i]) min[i] = p[i];
      if (p[i] > max[i]) max[i] = p[i];
    }
  }
  // Nothing for an invalid box.
  void expandBy(const BoundingBoxT& b) {
    if (!b.isValid()) return;
    expandBy(b.min);
    expandBy(b.max);
  }
  // Grows to hold the sphere; an empty sphere (negative radius) changes nothing. The float box
  // compares in double and stores the bounds rounded outward.
  void expandBy(const BoundingSphere& s);

  // Whether the whole line origin + t direction (t of any sign) passes through the inside;
  // touching an edge or a face does not count. False for the empty box and for an origin or a
  // direction with a NaN or infinite component.
  bool intersect(const Vector3T<T>& origin, const Vector3T<T>& direction) const;

  // The axis-aligned box of this box carried by m (exact for an affine m). Invalid boxes stay.
  void transform(const Matrix44T<T>& m);
  // The same for the rigid inverse of m. Invalid boxes stay.
  void inverseTransform(const Matrix44T<T>& m);
};

extern template class KY_MATH_API BoundingBoxT<float>;
extern template class KY_MATH_API BoundingBoxT<double>;

static_assert(sizeof(BoundingBoxT<double>) == 6 * sizeof(double) &&
                  std::is_standard_layout<BoundingBoxT<double>>::value &&
                  offsetof(BoundingBoxT<double>, max) == 3 * sizeof(double),
              "BoundingBoxT is min then max, six T");
static_assert(sizeof(BoundingBoxT<float>) == 6 * sizeof(float) &&
                  offsetof(BoundingBoxT<float>, max) == 3 * sizeof(float),
              "BoundingBoxT is min then max, six T");

}  // namespace KyMath
