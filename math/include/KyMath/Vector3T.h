#pragma once
// Three-component vector: exactly three contiguous T, so longer arrays can hand out
// three-element stretches of themselves as Vector3T references.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/KyMathScalar.h"

namespace KyMath {

template <typename T>
class Vector3T {
 public:
  T x;
  T y;
  T z;

  static const Vector3T kZero;

  constexpr Vector3T() : x(0), y(0), z(0) {}
  constexpr Vector3T(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  explicit Vector3T(const T* a) : x(a[0]), y(a[1]), z(a[2]) {}

  void set(T x_, T y_, T z_) {
    x = x_;
    y = y_;
    z = z_;
  }

  T& operator[](size_t i) { return this->*kMembers[i]; }
  const T& operator[](size_t i) const { return this->*kMembers[i]; }

  Vector3T operator+(const Vector3T& b) const { return Vector3T(x + b.x, y + b.y, z + b.z); }
  Vector3T operator-(const Vector3T& b) const { return Vector3T(x - b.x, y - b.y, z - b.z); }
  Vector3T operator-() const { return Vector3T(-x, -y, -z); }
  Vector3T operator*(T s) const { return Vector3T(x * s, y * s, z * s); }
  Vector3T operator/(T s) const { return Vector3T(x / s, y / s, z / s); }
  Vector3T& operator+=(const Vector3T& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Vector3T& operator-=(const Vector3T& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  Vector3T& operator*=(T s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  Vector3T& operator/=(T s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  bool operator==(const Vector3T& b) const { return x == b.x && y == b.y && z == b.z; }
  bool operator!=(const Vector3T& b) const { return !(*this == b); }

  T dot(const Vector3T& b) const { return x * b.x + y * b.y + z * b.z; }
  T normSquared() const { return x * x + y * y + z * z; }
  T norm() const { return std::sqrt(x * x + y * y + z * z); }

  // See Vector2T::normalize.
  bool normalize(T tol, T* length);
  T normalize();

  // Right-handed cross product this x b.
  Vector3T cross(const Vector3T& b) const {
    return Vector3T(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
  }
  // this <- a x b (a or b may be this).
  const Vector3T& setCross(const Vector3T& a, const Vector3T& b) {
    *this = a.cross(b);
    return *this;
  }
  // this <- b x this.
  const Vector3T& preCross(const Vector3T& b) {
    *this = b.cross(*this);
    return *this;
  }
  // this <- this x b.
  const Vector3T& postCross(const Vector3T& b) {
    *this = cross(b);
    return *this;
  }

  // Index of the largest magnitude; ties go to the later index.
  int maxComponentIndex() const {
    const T ax = std::fabs(x);
    const T ay = std::fabs(y);
    const T az = std::fabs(z);
    if (ax > ay) {
      return ax > az ? 0 : 2;
    }
    return ay > az ? 1 : 2;
  }
  // this x e, e the axis after the largest component; not normalised.
  Vector3T getOrthogonal() const { return cross(unitAxis((maxComponentIndex() + 1) % 3)); }
  void setOrthogonal(const Vector3T& v) { *this = v.getOrthogonal(); }

  // Snaps a vector within tol of a signed unit axis onto that axis; false (vector unchanged)
  // otherwise.
  bool makeCleanBase(T tol);
  // Removes the component along n; a zero n changes nothing.
  void orthogonalize(const Vector3T& n) {
    if (n.x == 0 && n.y == 0 && n.z == 0) {
      return;
    }
    const T s = dot(n) / n.dot(n);
    x -= s * n.x;
    y -= s * n.y;
    z -= s * n.z;
  }
  Vector3T& multComp(const Vector3T& b) {
    x *= b.x;
    y *= b.y;
    z *= b.z;
    return *this;
  }
  // this <- this + s b.
  const Vector3T& addMultiple(const T& s, const Vector3T& b) {
    x += s * b.x;
    y += s * b.y;
    z += s * b.z;
    return *this;
  }
  // this <- a u + b w.
  const Vector3T& setLinear(const T& a, const Vector3T& u, const T& b, const Vector3T& w) {
    const Vector3T r(a * u.x + b * w.x, a * u.y + b * w.y, a * u.z + b * w.z);
    *this = r;
    return *this;
  }
  // Splits this along the unit direction dir.
  void project(const Vector3T& dir, Vector3T* parallel, Vector3T* perpendicular) const {
    const Vector3T par = dir * dot(dir);
    const Vector3T perp = *this - par;
    *parallel = par;
    *perpendicular = perp;
  }
  // Two unit vectors p, q completing the unit vector this to a right-handed frame (p, q, this).
  void planeSpace(Vector3T& p, Vector3T& q) const;
  bool isFinite() const;

  // n <- (b - a) x (c - b), normalised when longer than 1e-4 (single-precision value).
  static bool planeNormal(const Vector3T& a, const Vector3T& b, const Vector3T& c, Vector3T& n);

 private:
  static Vector3T unitAxis(int i) {
    return Vector3T(i == 0 ? T(1) : T(0), i == 1 ? T(1) : T(0), i == 2 ? T(1) : T(0));
  }
  static constexpr T Vector3T::*kMembers[3] = {&Vector3T::x, &Vector3T::y, &Vector3T::z};
};

template <typename T>
inline Vector3T<T> operator*(T s, const Vector3T<T>& v) {
  return v * s;
}

extern template class KY_MATH_API Vector3T<float>;
extern template class KY_MATH_API Vector3T<double>;

static_assert(sizeof(Vector3T<double>) == 3 * sizeof(double), "Vector3T is exactly three T");
static_assert(sizeof(Vector3T<float>) == 3 * sizeof(float), "Vector3T is exactly three T");
static_assert(alignof(Vector3T<double>) == alignof(double), "Vector3T has the alignment of T");
static_assert(std::is_standard_layout<Vector3T<double>>::value && offsetof(Vector3T<double>, y) == sizeof(double) &&
                  offsetof(Vector3T<double>, z) == 2 * sizeof(double),
              "Vector3T stores x, y, z contiguously");

}  // namespace KyMath

namespace Ky {

// Unsigned angle in [0, pi] between a and b; false (angle untouched) when both |a x b| and
// |a . b| are below 1e-14, or when a component is NaN or infinite.
KY_MATH_API bool KyComputeAngle(const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b,
                                double& angle);

}  // namespace Ky
