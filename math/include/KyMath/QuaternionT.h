#pragma once
// Orientation quaternion, stored w, x, y, z. A unit q rotates v to q v q*.
#include <cstddef>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/KyMathScalar.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

template <typename T>
class QuaternionT {
 public:
  T w;
  T x;
  T y;
  T z;

  static const QuaternionT kIdentity;

  constexpr QuaternionT() : w(1), x(0), y(0), z(0) {}
  constexpr QuaternionT(T w_, T x_, T y_, T z_) : w(w_), x(x_), y(y_), z(z_) {}
  explicit QuaternionT(const T* a) : w(a[0]), x(a[1]), y(a[2]), z(a[3]) {}
  // Rotation by angle about axis; the axis is normalised first unless it is zero.
  QuaternionT(const Vector3T<T>& axis, const T& angle);

  QuaternionT& operator=(const T* a) {
    set(a[0], a[1], a[2], a[3]);
    return *this;
  }
  void set(T w_, T x_, T y_, T z_) {
    w = w_;
    x = x_;
    y = y_;
    z = z_;
  }

  T& operator[](size_t i) { return this->*kMembers[i]; }
  const T& operator[](size_t i) const { return this->*kMembers[i]; }

  void get(QuaternionT& out) const { out = *this; }
  void get(T* out) const {
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
  }
  void get(T* w_, T* x_, T* y_, T* z_) const {
    *w_ = w;
    *x_ = x;
    *y_ = y;
    *z_ = z;
  }

  // Hamilton product this (x) q: q is applied first, then this.
  QuaternionT operator*(const QuaternionT& q) const {
    return QuaternionT(w * q.w - (x * q.x + y * q.y + z * q.z),  //
                       w * q.x + q.w * x + (y * q.z - z * q.y),  //
                       w * q.y + q.w * y + (z * q.x - x * q.z),  //
                       w * q.z + q.w * z + (x * q.y - y * q.x));
  }
  QuaternionT& operator*=(const QuaternionT& q) {
    *this = *this * q;
    return *this;
  }
  Vector3T<T> operator*(const Vector3T<T>& v) const { return rotate(v); }
  QuaternionT operator*(const T& s) const { return QuaternionT(w * s, x * s, y * s, z * s); }
  QuaternionT& operator*=(const T& s) {
    w *= s;
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  QuaternionT operator+(const QuaternionT& q) const { return QuaternionT(w + q.w, x + q.x, y + q.y, z + q.z); }
  QuaternionT& operator+=(const QuaternionT& q) {
    w += q.w;
    x += q.x;
    y += q.y;
    z += q.z;
    return *this;
  }
  QuaternionT operator-(const QuaternionT& q) const { return QuaternionT(w - q.w, x - q.x, y - q.y, z - q.z); }
  QuaternionT& operator-=(const QuaternionT& q) {
    w -= q.w;
    x -= q.x;
    y -= q.y;
    z -= q.z;
    return *this;
  }
  // A divisor within KY_SMALL_REAL<T>::epsilon of zero is reported on the console; the
  // quotient is then the identity, and /= leaves the value unchanged.
  QuaternionT operator/(const T& s) const;
  QuaternionT& operator/=(const T& s);

  bool operator==(const QuaternionT& q) const { return w == q.w && x == q.x && y == q.y && z == q.z; }
  bool operator!=(const QuaternionT& q) const { return !(*this == q); }
  // areEqualTol on w, x, y, z in turn.
  static bool areEqualTol(const QuaternionT& a, const QuaternionT& b, T tol) {
    return KyMath::areEqualTol<T>(a.w, b.w, tol) && KyMath::areEqualTol<T>(a.x, b.x, tol) &&
           KyMath::areEqualTol<T>(a.y, b.y, tol) && KyMath::areEqualTol<T>(a.z, b.z, tol);
  }

  T dot(const QuaternionT& q) const { return w * q.w + x * q.x + y * q.y + z * q.z; }
  T norm() const;
  // To unit length, also when the squared norm overflows; a (near) zero quaternion becomes the
  // identity.
  void normalize();
  // Conjugate in place (no division by the norm).
  void invert() {
    x = -x;
    y = -y;
    z = -z;
  }
  void setInverse(const QuaternionT& q) { set(q.w, -q.x, -q.y, -q.z); }
  QuaternionT getInverse() const { return QuaternionT(w, -x, -y, -z); }

  // q v q*, not divided by the norm: a quaternion of norm n scales v by n^2.
  Vector3T<T> rotate(const Vector3T<T>& v) const {
    const Vector3T<T> u(x, y, z);
    const T w2 = w + w;
    const T uv2 = 2 * u.dot(v);
    const T s = w * w - u.dot(u);
    const Vector3T<T> uxv = u.cross(v);
    return Vector3T<T>(w2 * uxv.x + s * v.x + uv2 * u.x,  //
                       w2 * uxv.y + s * v.y + uv2 * u.y,  //
                       w2 * uxv.z + s * v.z + uv2 * u.z);
  }

  // (cos(angle/2), sin(angle/2) axis), the axis taken as given (not normalised).
  void fromAxisAngle(const Vector3T<T>& axis, const T& angle);
  void fromAxisAngle(T ax, T ay, T az, T angle);
  // Angle in [0, 2 pi], 2 atan2(|(x, y, z)|, w), so a small angle keeps its digits and rounding
  // past w = -1 gives 2 pi rather than NaN; angle 0 about (0, 1, 0) when there is no axis.
  void toAxisAngle(Vector3T<T>* axis, T* angle) const;
  void toAxisAngle(T* ax, T* ay, T* az, T* angle) const;
  // Rotation about fixed x by a, then y by b, then z by c.
  void fromEulerXYZ(T a, T b, T c);
  // The inverse of fromEulerXYZ; the asin argument is clamped to [-1, 1] so that rounding at
  // b = +-pi/2 gives the limit rather than NaN. Within about sqrt(epsilon) of b = +-pi/2, c is 0
  // and a carries the whole turn about the common axis.
  void toEulerXYZ(T* a, T* b, T* c) const;
  void toEulerXYZ(Vector3T<T>* out) const;
  // Shortest-arc rotation taking unit vector from to unit vector to; for opposite vectors, a
  // half turn about a normal of from.
  void fromRotation(const Vector3T<T>& from, const Vector3T<T>& to);
  // this <- r (x) this, r the rotation by |omega| h about omega; not renormalised.
  void finiteRotation(const Vector3T<T>& omega, T h);
  // From this (t = 0) to q (t = 1) along the shorter arc; not renormalised.
  QuaternionT slerp(const QuaternionT& q, T t) const;

 private:
  static constexpr T QuaternionT::*kMembers[4] = {&QuaternionT::w, &QuaternionT::x, &QuaternionT::y,
                                                   &QuaternionT::z};
};

extern template class KY_MATH_API QuaternionT<float>;
extern template class KY_MATH_API QuaternionT<double>;

static_assert(sizeof(QuaternionT<double>) == 4 * sizeof(double), "QuaternionT is four T");
static_assert(sizeof(QuaternionT<float>) == 4 * sizeof(float), "QuaternionT is four T");
static_assert(std::is_standard_layout<QuaternionT<double>>::value && offsetof(QuaternionT<double>, w) == 0 &&
                  offsetof(QuaternionT<double>, x) == sizeof(double) &&
                  offsetof(QuaternionT<double>, y) == 2 * sizeof(double) &&
                  offsetof(QuaternionT<double>, z) == 3 * sizeof(double),
              "QuaternionT stores w, x, y, z");

}  // namespace KyMath
