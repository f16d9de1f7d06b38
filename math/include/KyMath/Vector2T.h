#pragma once
// Two-component vector. Also used with 64-bit integer T (tile coordinates), so everything
// that needs floating point (normalize, rotate) is compiled in the library only.
#include <cstddef>

#include "KyMath/KyMathExport.h"
#include "KyMath/KyMathScalar.h"

namespace KyMath {

template <typename T>
class Vector2T {
 public:
  T x;
  T y;

  static const Vector2T kZero;

  constexpr Vector2T() : x(0), y(0) {}
  constexpr Vector2T(T x_, T y_) : x(x_), y(y_) {}
  explicit Vector2T(const T* a) : x(a[0]), y(a[1]) {}

  void set(T x_, T y_) {
    x = x_;
    y = y_;
  }

  T& operator[](size_t i) { return this->*kMembers[i]; }
  const T& operator[](size_t i) const { return this->*kMembers[i]; }

  Vector2T operator+(const Vector2T& b) const { return Vector2T(x + b.x, y + b.y); }
  Vector2T operator-(const Vector2T& b) const { return Vector2T(x - b.x, y - b.y); }
  Vector2T operator-() const { return Vector2T(-x, -y); }
  Vector2T operator*(T s) const { return Vector2T(x * s, y * s); }
  Vector2T operator/(T s) const { return Vector2T(x / s, y / s); }
  Vector2T& operator+=(const Vector2T& b) {
    x += b.x;
    y += b.y;
    return *this;
  }
  Vector2T& operator-=(const Vector2T& b) {
    x -= b.x;
    y -= b.y;
    return *this;
  }
  Vector2T& operator*=(T s) {
    x *= s;
    y *= s;
    return *this;
  }
  Vector2T& operator/=(T s) {
    x /= s;
    y /= s;
    return *this;
  }
  bool operator==(const Vector2T& b) const { return x == b.x && y == b.y; }
  bool operator!=(const Vector2T& b) const { return !(*this == b); }

  T dot(const Vector2T& b) const { return x * b.x + y * b.y; }
  T normSquared() const { return x * x + y * y; }

  // *length <- |v|; scales to unit length and returns true only when |v| > tol; otherwise
  // *length <- 0 and v is left as it was.
  bool normalize(T tol, T* length);
  // Scales to unit length unless the length is 0 (or NaN: left as it was); returns the former
  // length. Vectors whose squared length would underflow or overflow are scaled down or up first.
  T normalize();
  // Counter-clockwise by angle radians.
  Vector2T& rotate(T angle);

 private:
  static constexpr T Vector2T::*kMembers[2] = {&Vector2T::x, &Vector2T::y};
};

template <typename T>
inline Vector2T<T> operator*(T s, const Vector2T<T>& v) {
  return v * s;
}

extern template class KY_MATH_API Vector2T<float>;
extern template class KY_MATH_API Vector2T<double>;

}  // namespace KyMath
