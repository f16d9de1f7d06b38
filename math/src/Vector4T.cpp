/*
 * Normalises four components in place by passing pointers to them and their squared length to
 * `normalizeValues`, and checks them for finiteness; the explicit instantiations at the end supply
 * the float and double versions.
 */
#include "KyMath/Vector4T.h"

#include <cmath>

namespace KyMath {

template <typename T>
bool Vector4T<T>::normalize(T tol, T* length) {
  T* const v[4] = {&x, &y, &z, &w};
  return normalizeValues(v, 4, x * x + y * y + z * z + w * w, tol, length);
}

template <typename T>
T Vector4T<T>::normalize() {
  T* const v[4] = {&x, &y, &z, &w};
  return normalizeValues(v, 4, x * x + y * y + z * z + w * w);
}

template <typename T>
bool Vector4T<T>::isFinite() const {
  return isFiniteValue(x) && isFiniteValue(y) && isFiniteValue(z) && isFiniteValue(w);
}

template class Vector4T<float>;
template class Vector4T<double>;

}  // namespace KyMath
