#include "KyMath/BoundingBoxT.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KyMath/BoundingSphere.h"
#include "KyMath/Transformation.h"

namespace KyMath {

template <typename T>
void BoundingBoxT<T>::expandBy(const BoundingSphere& s) {
  // The empty sphere (center 0, radius -1) would otherwise pull the box toward the origin.
  if (!s.isValid()) return;
  for (size_t i = 0; i < 3; ++i) {
    const double lo = s.center[i] - s.radius;
    const double hi = s.center[i] + s.radius;
    // Rounded outward: a float bound rounded to nearest could cut into the sphere.
    if (lo < static_cast<double>(min[i])) {
      T v = static_cast<T>(lo);
      if (static_cast<double>(v) > lo) v = std::nextafter(v, -std::numeric_limits<T>::infinity());
      min[i] = v;
    }
    if (hi > static_cast<double>(max[i])) {
      T v = static_cast<T>(hi);
      if (static_cast<double>(v) < hi) v = std::nextafter(v, std::numeric_limits<T>::infinity());
      max[i] = v;
    }
  }
}

template <typename T>
bool BoundingBoxT<T>::intersect(const Vector3T<T>& origin, const Vector3T<T>& direction) const {
  // The slab test below skips an axis whose parameters are NaN and answers for the others: an
  // empty (inverted or NaN) box or a line without finite origin and direction meets nothing.
  if (!isValid() || !origin.isFinite() || !direction.isFinite()) return false;
  T tnear = -std::numeric_limits<T>::infinity();
  T tfar = std::numeric_limits<T>::infinity();
  for (size_t i = 0; i < 3; ++i) {
    // A line that does not move along this axis is strictly between the two faces or misses:
    // (min - o) times a huge factor would give tnear 0 on the min face and let a line lying in
    // that face through, while one in the max face was kept out.
    if (direction[i] == 0) {
      if (!(origin[i] > min[i] && origin[i] < max[i])) return false;
      continue;
    }
    const T inv = T(1) / direction[i];
    const T t1 = (min[i] - origin[i]) * inv;
    const T t2 = (max[i] - origin[i]) * inv;
    tnear = std::max(tnear, std::min(t1, t2));
    tfar = std::min(tfar, std::max(t1, t2));
  }
  return tnear < tfar;
}

namespace {

// min <- c - e, max <- c + e with e_r = sum over k of |a(r, k)| ext_k.
template <typename T, typename Entry>
void setFromCenterAndBlock(BoundingBoxT<T>& box, const Vector3T<T>& c, const Vector3T<T>& ext, Entry entry) {
  for (size_t r = 0; r < 3; ++r) {
    const T e = std::fabs(entry(r, 0)) * ext.x + std::fabs(entry(r, 1)) * ext.y + std::fabs(entry(r, 2)) * ext.z;
    box.min[r] = c[r] - e;
    box.max[r] = c[r] + e;
  }
}

}  // namespace

template <typename T>
void BoundingBoxT<T>::transform(const Matrix44T<T>& m) {
  if (!isValid()) return;
  const Vector3T<T> c = Transformation::transformPositionT(m, getCenter());
  const Vector3T<T> ext = (max - min) * T(0.5);
  setFromCenterAndBlock(*this, c, ext, [&m](size_t r, size_t k) { return m(r, k); });
}

template <typename T>
void BoundingBoxT<T>::inverseTransform(const Matrix44T<T>& m) {
  if (!isValid()) return;
  const Vector3T<T> c = Transformation::transformPositionT(m.inverse_orthogonal(), getCenter());
  const Vector3T<T> ext = (max - min) * T(0.5);
  setFromCenterAndBlock(*this, c, ext, [&m](size_t r, size_t k) { return m(k, r); });
}

template class BoundingBoxT<float>;
template class BoundingBoxT<double>;

}  // namespace KyMath
