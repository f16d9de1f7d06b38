/*
 * Holds four values of T in public members and computes on them component by component, with w
 * treated like the other three. Arithmetic, comparison and indexing are inline, while normalize
 * and isFinite are only declared here and come from the library's float and double instantiations.
 * Operators without assignment return new vectors; the compound ones change the object and return
 * it for chaining.
 */
#pragma once
// Four-component vector; also the column type of Matrix44T.
#include <cstddef>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/KyMathScalar.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

template <typename T>
class Vector4T {
 public:
  T x;
  T y;
  T z;
  T w;

  constexpr Vector4T() : x(0), y(0), z(0), w(0) {}
  constexpr Vector4T(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Vector4T(const Vector3T<T>& v, T w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

  // Copies four values; only the float vector reads a float array.
  template <typename U = T, typename = std::enable_if_t<std::is_same<U, float>::value>>
  Vector4T& operator=(const float* a) {
    x = a[0];
    y = a[1];
    z = a[2];
    w = a[3];
    return *this;
  }

  void set(T x_, T y_, T z_, T w_) {
    x = x_;
    y = y_;
    z = z_;
    w = w_;
  }

  // The index picks a member pointer from kMembers, so v[2] is z; i must be 0 to 3.
  T& operator[](size_t i) { return this->*kMembers[i]; }
  const T& operator[](size_t i) const { return this->*kMembers[i]; }

  // Drops w without dividing by it: (2, 4, 6, 2) gives (2, 4, 6), not (1, 2, 3).
  Vector3T<T> getVector3() const { return Vector3T<T>(x, y, z); }

  Vector4T operator+(const Vector4T& b) const { return Vector4T(x + b.x, y + b.y, z + b.z, w + b.w); }
  Vector4T operator-(const Vector4T& b) const { return Vector4T(x - b.x, y - b.y, z - b.z, w - b.w); }
  Vector4T operator-() const { return Vector4T(-x, -y, -z, -w); }
  Vector4T operator*(T s) const { return Vector4T(x * s, y * s, z * s, w * s); }
  Vector4T operator/(T s) const { return Vector4T(x / s, y / s, z / s, w / s); }
  Vector4T& operator+=(const Vector4T& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    w += b.w;
    return *this;
  }
  Vector4T& operator-=(const Vector4T& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    w -= b.w;
    return *this;
  }
  Vector4T& operator*=(T s) {
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
  }
  // Since s is a copy, v /= v.x divides all four by the old x: (2, 4, 6, 8) becomes (1, 2, 3, 4).
  Vector4T& operator/=(T s) {
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
  }
  // Exact comparison with no tolerance; a vector holding a NaN differs even from itself.
  bool operator==(const Vector4T& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
  bool operator!=(const Vector4T& b) const { return !(*this == b); }

  T dot(const Vector4T& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
  T normSquared() const { return x * x + y * y + z * z + w * w; }

  // See Vector2T::normalize.
  bool normalize(T tol, T* length);
  T normalize();
  bool isFinite() const;

 private:
  static constexpr T Vector4T::*kMembers[4] = {&Vector4T::x, &Vector4T::y, &Vector4T::z, &Vector4T::w};
};

template <typename T>
inline Vector4T<T> operator*(T s, const Vector4T<T>& v) {
  return v * s;
}

extern template class KY_MATH_API Vector4T<float>;
extern template class KY_MATH_API Vector4T<double>;

// Rules out padding, so consecutive vectors in an array form one unbroken run of T.
static_assert(sizeof(Vector4T<double>) == 4 * sizeof(double), "Vector4T is exactly four T");
static_assert(sizeof(Vector4T<float>) == 4 * sizeof(float), "Vector4T is exactly four T");

}  // namespace KyMath
