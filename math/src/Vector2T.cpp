#include "KyMath/Vector2T.h"

#include <cmath>

namespace KyMath {

template <typename T>
bool Vector2T<T>::normalize(T tol, T* length) {
  T* const v[2] = {&x, &y};
  return normalizeValues(v, 2, x * x + y * y, tol, length);
}

template <typename T>
T Vector2T<T>::normalize() {
  T* const v[2] = {&x, &y};
  return normalizeValues(v, 2, x * x + y * y);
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
