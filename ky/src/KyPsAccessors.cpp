/*
 * Applies simple arithmetic to the first n elements of data viewed through an accessor, either
 * single floats or groups of three. The accessor is both input and output, and an n of zero or
 * less changes nothing. The loops do not compare n with the data length, so both operands must
 * hold at least n elements.
 */
#include "Ky/KyPsAccessors.h"

namespace Ky {

void FloatAccessor::set(int32_t n, float value) {
  for (int32_t i = 0; i < n; ++i) (*this)[i] = value;
}
void FloatAccessor::add(int32_t n, const FloatAccessor& b) {
  for (int32_t i = 0; i < n; ++i) (*this)[i] += b[i];
}
void FloatAccessor::scale(int32_t n, float s) {
  for (int32_t i = 0; i < n; ++i) (*this)[i] *= s;
}
// Under IEEE floats a zero in b gives infinity or NaN and the loop carries on.
void FloatAccessor::invscale(int32_t n, const FloatAccessor& b) {
  for (int32_t i = 0; i < n; ++i) (*this)[i] /= b[i];
}
// With s = 0.5, an element of 1 and a b of 4 give 3.
void FloatAccessor::scaleAdd(int32_t n, float s, const FloatAccessor& b) {
  for (int32_t i = 0; i < n; ++i) (*this)[i] += s * b[i];
}

void VectorAccessor::set(int32_t n, const float value[3]) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) at(i)[k] = value[k];
}
void VectorAccessor::add(int32_t n, const float value[3]) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) at(i)[k] += value[k];
}
void VectorAccessor::add(int32_t n, const VectorAccessor& b) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) at(i)[k] += b.at(i)[k];
}
void VectorAccessor::scale(int32_t n, float s) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) at(i)[k] *= s;
}
// All three components of vector i share the divisor b[i].
void VectorAccessor::invscale(int32_t n, const FloatAccessor& b) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) at(i)[k] /= b[i];
}
void VectorAccessor::scaleAdd(int32_t n, float s, const VectorAccessor& b) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) at(i)[k] += s * b.at(i)[k];
}

}  // namespace Ky
