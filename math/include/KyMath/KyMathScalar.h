#pragma once
// Scalar rules shared by every type of the math library: the small-real epsilon, the
// tolerant comparison and the console report.
#include <cmath>
#include <cstddef>
#include <limits>

#include "KyMath/KyMathExport.h"

namespace Ky {

// Smallest magnitude the library treats as distinct from zero, per precision.
template <typename T>
struct KY_SMALL_REAL;

template <>
struct KY_SMALL_REAL<float> {
  static constexpr float epsilon = 1e-6f;
};

template <>
struct KY_SMALL_REAL<double> {
  // The single-precision value nearest 1e-14, widened: other code compares against this exact value.
  static constexpr double epsilon = static_cast<double>(1e-14f);
};

// Array view of a double matrix: four values of one column.
typedef double KyReal4[4];

}  // namespace Ky

namespace KyMath {

// Tolerant equality: absolute when either value is within tol of zero, relative to both
// values otherwise. Every test reads "tol >= value", so a NaN anywhere gives false. The
// magnitudes, the difference and the ratios are computed in T; tol is compared as a double.
template <typename T>
inline bool areEqualTol(T a, T b, double tol) {
  const T absA = std::fabs(a);
  const T absB = std::fabs(b);
  const T diff = std::fabs(a - b);
  if (tol >= static_cast<double>(absA) || tol >= static_cast<double>(absB)) {
    return tol >= static_cast<double>(diff);
  }
  const T ratioA = diff / absA;
  const T ratioB = diff / absB;
  return tol >= static_cast<double>(ratioA) && tol >= static_cast<double>(ratioB);
}

// Neither infinite nor NaN.
template <typename T>
inline bool isFiniteValue(T v) {
  return std::isfinite(v);
}

// Whether a sum of squares can be square-rooted as it is: neither underflowed into the
// subnormals (or to 0) nor overflowed.
template <typename T>
inline bool isNormalSquare(T s) {
  return s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max();
}

// Length of the values *v[0..n) with the largest magnitude factored out first, so that a very
// small or very large vector neither underflows to 0 nor overflows; the values are divided by
// it when it exceeds tol and left as they were otherwise. 0 for all zeros; NaN or infinity (the
// values left) when one of them is.
template <typename T>
inline T normalizeScaled(T* const* v, size_t n, T tol) {
  T m = 0;
  for (size_t i = 0; i < n; ++i) {
    const T a = std::fabs(*v[i]);
    if (a > m || a != a) m = a;  // once NaN, stays NaN
  }
  if (m == 0 || !(m <= std::numeric_limits<T>::max())) return m;
  T sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const T a = *v[i] / m;
    sum += a * a;
  }
  const T r = std::sqrt(sum);
  const T len = m * r;
  if (len > tol) {
    for (size_t i = 0; i < n; ++i) *v[i] = (*v[i] / m) / r;
  }
  return len;
}

// Normalises the n values *v[0..n) whose sum of squares is s (computed by the caller in its
// own order): divided by their length when it exceeds tol, left as they were otherwise; a
// length that would under- or overflow is taken with the largest magnitude factored out.
// False (and *length 0) for a length not above tol or a value that is NaN or infinite.
template <typename T>
inline bool normalizeValues(T* const* v, size_t n, T s, T tol, T* length) {
  if (!isNormalSquare(s)) {
    const T len = normalizeScaled(v, n, tol);
    // An infinite value has no direction to scale to (the values are left as they were):
    // refused like a NaN one. A finite vector whose length overflows is still scaled.
    bool done = len > tol;
    for (size_t i = 0; i < n && done; ++i) done = std::isfinite(*v[i]);
    if (length) *length = done ? len : 0;
    return done;
  }
  const T len = std::sqrt(s);
  if (len > tol) {
    const T inv = T(1) / len;
    for (size_t i = 0; i < n; ++i) *v[i] *= inv;
    if (length) *length = len;
    return true;
  }
  if (length) *length = 0;
  return false;
}

// The same without a tolerance: returns the length (0 for zeros, NaN or infinity for such values).
template <typename T>
inline T normalizeValues(T* const* v, size_t n, T s) {
  if (!isNormalSquare(s)) return normalizeScaled(v, n, T(0));
  const T len = std::sqrt(s);
  const T inv = T(1) / len;
  for (size_t i = 0; i < n; ++i) *v[i] *= inv;
  return len;
}

// The library's only diagnostic path: the message goes to stdout as plain text, no newline added.
KY_MATH_API void consoleReport(const char* message);

}  // namespace KyMath
