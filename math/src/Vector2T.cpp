#include "KyMath/Vector2T.h"

#include <cmath>

namespace KyMath {


template <typename T>
bool Vector2T<T>::normalize(T tol, T* length) {
  const T s = x * x + y * y;
  // Zero, NaN, or a square that under- or overflowed.
  if (!isNormalSquare(s)) {
    T* const v[2] = {&x, &y};
    const T len = normalizeScaled(v, 2, tol);
    // An infinite component has no direction to scale to (the values are left as they were):
    // refused like a NaN one. A finite vector whose length overflows is still scaled.
    const bool done = len > tol && std::isfinite(x) && std::isfinite(y);
    if (length) *length = done ? len : 0;
    return done;
  }
  const T len = std::sqrt(s);
  if (len > tol) {
    const T inv = T(1) / len;
    x *= inv;
    y *= inv;
    if (length) *length = len;
    return true;
  }
  if (length) *length = 0;
  return false;
}

template <typename T>
T Vector2T<T>::normalize() {
  const T s = x * x + y * y;
  // Zero, NaN, or a square that under- or overflowed.
  if (!isNormalSquare(s)) {
    T* const v[2] = {&x, &y};
    return normalizeScaled(v, 2, T(0));
  }
  const T len = std::sqrt(s);
  const T inv = T(1) / len;
  x *= inv;
  y *= inv;
  return len;
}

template <typename T>
Vector2T<T>& Vector2T<T>::rotate(T angle) {
  const T c = std::cos(angle);
  const T s = std::sin(angle);
  const T nx = c * x - s * y;
  const T ny = s * x + c * y;
  x = nx;
  y = ny;
  return *this;
}

template class Vector2T<float>;
template class Vector2T<double>;

// Defined after the class instantiations: a constant evaluated before them uses up the constexpr
// constructors, which then never reach the library, and hosts built without inlining need them.
template <typename T>
const Vector2T<T> Vector2T<T>::kZero(0, 0);
template const Vector2T<float> Vector2T<float>::kZero;
template const Vector2T<double> Vector2T<double>::kZero;

}  // namespace KyMath
