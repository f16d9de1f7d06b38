#include "KyMath/Vector3T.h"

#include <cmath>

namespace KyMath {

template <typename T>
bool Vector3T<T>::normalize(T tol, T* length) {
  T* const v[3] = {&x, &y, &z};
  return normalizeValues(v, 3, x * x + y * y + z * z, tol, length);
}

template <typename T>
T Vector3T<T>::normalize() {
  T* const v[3] = {&x, &y, &z};
  return normalizeValues(v, 3, x * x + y * y + z * z);
}

template <typename T>
bool Vector3T<T>::makeCleanBase(T tol) {
  Vector3T v(*this);
  const int k = v.maxComponentIndex();
  // Written as "not within" so that a NaN component fails.
  if (!(std::fabs(std::fabs(v[k]) - T(1)) <= tol)) {
    return false;
  }
  v[k] = v[k] > 0 ? T(1) : T(-1);
  for (int step = 1; step <= 2; ++step) {
    const int i = (k + step) % 3;
    if (!(std::fabs(v[i]) <= tol)) {
      return false;
    }
    v[i] = 0;
  }
  *this = v;
  return true;
}

template <typename T>
void Vector3T<T>::planeSpace(Vector3T& p, Vector3T& q) const {
  if (std::fabs(x) + std::fabs(z) > std::fabs(y)) {
    const T s = T(1) / std::sqrt(x * x + z * z);
    p.set(z * s, 0, -x * s);
  } else {
    const T s = T(1) / std::sqrt(y * y + z * z);
    p.set(0, -z * s, y * s);
  }
  q = cross(p);
}

template <typename T>
bool Vector3T<T>::isFinite() const {
  return isFiniteValue(x) && isFiniteValue(y) && isFiniteValue(z);
}

template <typename T>
bool Vector3T<T>::planeNormal(const Vector3T& a, const Vector3T& b, const Vector3T& c, Vector3T& n) {
  // The single-precision 1e-4 in both precisions.
  const T threshold = static_cast<T>(1e-4f);
  n = (b - a).cross(c - b);
  const T len = std::sqrt(n.dot(n));
  if (len > threshold) {
    n *= T(1) / len;
    return true;
  }
  return false;
}

template class Vector3T<float>;
template class Vector3T<double>;

// Defined after the class instantiations: a constant evaluated before them uses up the constexpr
// constructors, which then never reach the library, and hosts built without inlining need them.
template <typename T>
const Vector3T<T> Vector3T<T>::kZero(0, 0, 0);
template const Vector3T<float> Vector3T<float>::kZero;
template const Vector3T<double> Vector3T<double>::kZero;

}  // namespace KyMath

namespace Ky {

bool KyComputeAngle(const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b, double& angle) {
  // A NaN or infinite component has no direction: refused like a zero vector, not answered NaN.
  if (!a.isFinite() || !b.isFinite()) {
    return false;
  }
  const double y = a.cross(b).norm();
  const double x = a.dot(b);
  if (y < 1e-14 && std::fabs(x) < 1e-14) {
    return false;
  }
  angle = std::atan2(y, x);
  return true;
}

}  // namespace Ky
