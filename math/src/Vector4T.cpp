#include "KyMath/Vector4T.h"

#include <cmath>

namespace KyMath {

template <typename T>
bool Vector4T<T>::normalize(T tol, T* length) {
  const T s = x * x + y * y + z * z + w * w;
  // Zero, NaN, or a square that under- or overflowed.
  if (!isNormalSquare(s)) {
    T* const v[4] = {&x, &y, &z, &w};
    const T len = normalizeScaled(v, 4, tol);
    // An infinite component has no direction to scale to (the values are left as they were):
    // refused like a NaN one. A finite vector whose length overflows is still scaled.
    const bool done = len > tol && isFinite();
    if (length) *length = done ? len : 0;
    return done;
  }
  const T len = std::sqrt(s);
  if (len > tol) {
    const T inv = T(1) / len;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    if (length) *length = len;
    return true;
  }
  if (length) *length = 0;
  return false;
}

template <typename T>
T Vector4T<T>::normalize() {
  const T s = x * x + y * y + z * z + w * w;
  // Zero, NaN, or a square that under- or overflowed.
  if (!isNormalSquare(s)) {
    T* const v[4] = {&x, &y, &z, &w};
    return normalizeScaled(v, 4, T(0));
  }
  const T len = std::sqrt(s);
  const T inv = T(1) / len;
  x *= inv;
  y *= inv;
  z *= inv;
  w *= inv;
  return len;
}

template <typename T>
bool Vector4T<T>::isFinite() const {
  return isFiniteValue(x) && isFiniteValue(y) && isFiniteValue(z) && isFiniteValue(w);
}

template class Vector4T<float>;
template class Vector4T<double>;

}  // namespace KyMath
