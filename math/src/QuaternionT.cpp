#include "KyMath/QuaternionT.h"

#include <cmath>
#include <limits>

namespace KyMath {

namespace {

// asin/acos arguments off by an ulp of rounding on a valid rotation must not give NaN; a NaN
// argument stays NaN.
template <typename T>
T clampUnit(T v) {
  if (v > T(1)) return T(1);
  if (v < T(-1)) return T(-1);
  return v;
}

}  // namespace


template <typename T>
QuaternionT<T>::QuaternionT(const Vector3T<T>& axis, const T& angle) {
  Vector3T<T> a(axis);
  a.normalize();
  fromAxisAngle(a, angle);
}

template <typename T>
QuaternionT<T> QuaternionT<T>::operator/(const T& s) const {
  if (std::fabs(s) <= Ky::KY_SMALL_REAL<T>::epsilon) {
    consoleReport("QuaternionT<T>::attempt to divide by zero.");
    return QuaternionT();
  }
  return QuaternionT(w / s, x / s, y / s, z / s);
}

template <typename T>
QuaternionT<T>& QuaternionT<T>::operator/=(const T& s) {
  if (std::fabs(s) <= Ky::KY_SMALL_REAL<T>::epsilon) {
    consoleReport("QuaternionT<T>::attempt to divide by zero.");
    return *this;
  }
  w /= s;
  x /= s;
  y /= s;
  z /= s;
  return *this;
}

template <typename T>
T QuaternionT<T>::norm() const {
  return std::sqrt(w * w + x * x + y * y + z * z);
}

template <typename T>
void QuaternionT<T>::normalize() {
  const T s = w * w + x * x + y * y + z * z;
  if (s == T(1)) {
    return;
  }
  if (std::fabs(s) <= Ky::KY_SMALL_REAL<T>::epsilon) {
    set(1, 0, 0, 0);
    return;
  }
  if (std::isinf(s)) {
    // The squares overflowed; finite components still have a direction. Infinite ones are
    // left to the product below.
    T* const v[4] = {&w, &x, &y, &z};
    if (std::isfinite(normalizeScaled(v, 4, T(0)))) return;
  }
  *this *= T(1) / std::sqrt(s);
}

template <typename T>
void QuaternionT<T>::fromAxisAngle(const Vector3T<T>& axis, const T& angle) {
  fromAxisAngle(axis.x, axis.y, axis.z, angle);
}

template <typename T>
void QuaternionT<T>::fromAxisAngle(T ax, T ay, T az, T angle) {
  const T half = angle / 2;
  const T s = std::sin(half);
  set(std::cos(half), s * ax, s * ay, s * az);
}

template <typename T>
void QuaternionT<T>::toAxisAngle(Vector3T<T>* axis, T* angle) const {
  toAxisAngle(&axis->x, &axis->y, &axis->z, angle);
}

template <typename T>
void QuaternionT<T>::toAxisAngle(T* ax, T* ay, T* az, T* angle) const {
  const T l = std::sqrt(x * x + y * y + z * z);
  if (l > Ky::KY_SMALL_REAL<T>::epsilon && w <= T(1)) {
    // Not acos(w): near w = 1 it keeps only half the digits of a small angle.
    *angle = 2 * std::atan2(l, w);
    *ax = x / l;
    *ay = y / l;
    *az = z / l;
  } else {
    *angle = 0;
    *ax = 0;
    *ay = 1;
    *az = 0;
  }
}

template <typename T>
void QuaternionT<T>::fromEulerXYZ(T a, T b, T c) {
  const QuaternionT qx(std::cos(a / 2), std::sin(a / 2), 0, 0);
  const QuaternionT qy(std::cos(b / 2), 0, std::sin(b / 2), 0);
  const QuaternionT qz(std::cos(c / 2), 0, 0, std::sin(c / 2));
  *this = qz * qy * qx;
}

template <typename T>
void QuaternionT<T>::toEulerXYZ(T* a, T* b, T* c) const {
  const T ww = w * w;
  const T xx = x * x;
  const T yy = y * y;
  const T zz = z * z;
  const T r00 = ww + xx - yy - zz;
  const T r10 = 2 * (x * y + w * z);
  *b = std::asin(clampUnit(-2 * (x * z - w * y)));
  // |cos b| is the length of (r00, r10). Near b = +-pi/2 the two atan2 below read values of
  // that size whose rounding swamps them; there only a -+ c is defined, so c is 0 and a takes
  // it from the middle row. The switch point balances the two errors.
  if (std::sqrt(r00 * r00 + r10 * r10) < std::sqrt(std::numeric_limits<T>::epsilon())) {
    *c = 0;
    *a = std::atan2(2 * (w * x - y * z), ww - xx + yy - zz);
    return;
  }
  *c = std::atan2(r10, r00);
  *a = std::atan2(2 * (y * z + w * x), ww - xx - yy + zz);
}

template <typename T>
void QuaternionT<T>::toEulerXYZ(Vector3T<T>* out) const {
  toEulerXYZ(&out->x, &out->y, &out->z);
}

template <typename T>
void QuaternionT<T>::fromRotation(const Vector3T<T>& from, const Vector3T<T>& to) {
  // The tests and the half-angle cosine are taken in double in both precisions.
  const double tol = static_cast<double>(1e-14f);
  const double d = static_cast<double>(from.dot(to));
  // Rounding leaves the cross product slightly off the normal of from; that tilt would turn from
  // off its target by up to pi times the tilt when from and to are nearly opposite.
  Vector3T<T> axis = from.cross(to);
  axis.orthogonalize(from);
  const T sine = axis.normalize();
  // Below the rounding noise there is no usable direction: any normal of from will do. A cosine
  // within the tolerance of +-1 alone does not say that: it already is for turns of 1e-7 rad (of
  // a third of a milliradian in single precision), which the sine still measures.
  const bool noDirection = sine <= std::numeric_limits<T>::epsilon();
  if (noDirection && (KyMath::areEqualTol<double>(d, 1.0, tol) || KyMath::areEqualTol<double>(d, -1.0, tol))) {
    axis.setOrthogonal(from);
    axis.normalize();
    // No turn or a half turn, whole: a cosine an ulp off +-1 (a unit vector rounds so) would
    // otherwise leave a turn of about the square root of the ulp about the arbitrary axis.
    const double h = d > 0 ? 0.5 : -0.5;
    const T c = static_cast<T>(std::sqrt(static_cast<T>(0.5 + h)));
    const T s = static_cast<T>(std::sqrt(static_cast<T>(0.5 - h)));
    set(c, axis.x * s, axis.y * s, axis.z * s);
    return;
  }
  if (noDirection) {
    axis.setOrthogonal(from);
    axis.normalize();
  }
  // The angle from its sine and cosine together: the cosine alone loses half its digits near a
  // half turn or no turn.
  const double half = std::atan2(static_cast<double>(sine), d) / 2;
  const T s = static_cast<T>(std::sin(half));
  set(static_cast<T>(std::cos(half)), axis.x * s, axis.y * s, axis.z * s);
}

template <typename T>
void QuaternionT<T>::finiteRotation(const Vector3T<T>& omega, T h) {
  const T l = omega.norm();
  // The offset keeps a zero omega from dividing by zero: it gives a zero axis.
  const T d = l + static_cast<T>(1e-14);
  const Vector3T<T> axis(omega.x / d, omega.y / d, omega.z / d);
  const T theta = l * h / 2;
  const T s = std::sin(theta);
  const QuaternionT r(std::cos(theta), s * axis.x, s * axis.y, s * axis.z);
  *this = r * *this;
}

template <typename T>
QuaternionT<T> QuaternionT<T>::slerp(const QuaternionT& q, T t) const {
  T d = dot(q);
  QuaternionT other(q);
  if (d < 0) {
    other = q * T(-1);
    d = -d;
  }
  // The half angle from the chord and the sum rather than acos(d): acos loses half the digits
  // near d = 1, which is where nearly equal quaternions sit.
  const T chord = (*this - other).norm();
  const T sum = (*this + other).norm();
  const T theta = 2 * std::atan2(chord, sum);
  const T sinTheta = std::sin(theta);
  T k0;
  T k1;
  if (sinTheta > std::numeric_limits<T>::min()) {
    k0 = std::sin((T(1) - t) * theta) / sinTheta;
    k1 = std::sin(t * theta) / sinTheta;
  } else {
    k0 = T(1) - t;
    k1 = t;
  }
  return *this * k0 + other * k1;
}

template class QuaternionT<float>;
template class QuaternionT<double>;

// Defined after the class instantiations: a constant evaluated before them uses up the constexpr
// constructors, which then never reach the library, and hosts built without inlining need them.
template <typename T>
const QuaternionT<T> QuaternionT<T>::kIdentity(1, 0, 0, 0);
template const QuaternionT<float> QuaternionT<float>::kIdentity;
template const QuaternionT<double> QuaternionT<double>::kIdentity;

}  // namespace KyMath
