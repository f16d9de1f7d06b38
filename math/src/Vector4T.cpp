#include "KyMath/Vector4T.h"

#include <cmath>

namespace KyMath {

template <typename T>
bool Vector4T<T>::normalize(T tol, T* length) {
  const T len = std::sqrt(x * x + y * y + z * z + w * w);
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
  if (s > 0) {
    const T len = std::sqrt(s);
    const T inv = T(1) / len;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return len;
  }
  return s;  // 0, or NaN for a NaN vector (left as it was)
}

template <typename T>
bool Vector4T<T>::isFinite() const {
  return isFiniteValue(x) && isFiniteValue(y) && isFiniteValue(z) && isFiniteValue(w);
}

template class Vector4T<float>;
template class Vector4T<double>;

}  // namespace KyMath
