#pragma once
// General 4x4 matrix stored column by column: value 4c + r is row r, column c. Points are
// column vectors multiplied on the right (p' = M p); an affine transform keeps its linear part
// in the upper 3x3 block and its translation in values 12-14.
#include <cstddef>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/KyMathScalar.h"
#include "KyMath/Vector3T.h"
#include "KyMath/Vector4T.h"

namespace KyMath {

template <typename T>
class Matrix44T {
 public:
  static const Matrix44T kIdentity;
  static const Matrix44T kZero;

  // The identity.
  constexpr Matrix44T() : m_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
  // Values in storage order: the first four are column 0.
  constexpr Matrix44T(T v0, T v1, T v2, T v3, T v4, T v5, T v6, T v7, T v8, T v9, T v10, T v11, T v12, T v13, T v14,
            T v15)
      : m_{v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15} {}
  constexpr Matrix44T(const Vector4T<T>& c0, const Vector4T<T>& c1, const Vector4T<T>& c2, const Vector4T<T>& c3)
      : m_{c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w} {}
  // A rotation block whose first index is the column; no translation, value 15 = 1.
  explicit Matrix44T(const double m[3][3]);

  // Raw storage, column by column.
  T* data() { return m_; }
  const T* data() const { return m_; }
  // Element in row r, column c.
  T& operator()(size_t r, size_t c) { return m_[4 * c + r]; }
  const T& operator()(size_t r, size_t c) const { return m_[4 * c + r]; }

  Vector4T<T> row(size_t i) const { return Vector4T<T>(m_[i], m_[i + 4], m_[i + 8], m_[i + 12]); }
  Vector4T<T> column(size_t i) const { return Vector4T<T>(m_[4 * i], m_[4 * i + 1], m_[4 * i + 2], m_[4 * i + 3]); }
  // Column i in place.
  Vector4T<T>& column(size_t i) { return *reinterpret_cast<Vector4T<T>*>(m_ + 4 * i); }

  Matrix44T& transpose() {
    swapValues(1, 4);
    swapValues(2, 8);
    swapValues(3, 12);
    swapValues(6, 9);
    swapValues(7, 13);
    swapValues(11, 14);
    return *this;
  }

  T determinant() const;

  static Matrix44T multiply(const Matrix44T& m, T s) {
    Matrix44T r(m);
    r *= s;
    return r;
  }
  Matrix44T& operator*=(T s) {
    for (T& v : m_) {
      v *= s;
    }
    return *this;
  }
  // Multiplies by 1/s; s is not tested.
  static Matrix44T divide(const Matrix44T& m, T s) {
    Matrix44T r(m);
    r /= s;
    return r;
  }
  Matrix44T& operator/=(T s) { return *this *= T(1) / s; }

  // areEqualTol on every pair of values, in storage order.
  bool isEqual(const Matrix44T& m, T tol) const;
  bool isFinite() const;

  // General inverse: the adjugate over the determinant. A determinant within 2^-52 (2^-23 for
  // float) of the product of the column lengths (the largest it could be) is replaced by +-1e-5
  // without any report, so a singular matrix gives its scaled adjugate: callers that must know
  // test determinant() first. Uniform scale alone never makes a matrix singular.
  Matrix44T inverse() const;
  Matrix44T& invert() {
    *this = inverse();
    return *this;
  }
  // Rigid inverse (R^T, -R^T t) for a rotation block R; the bottom row is not read and comes
  // back as (0, 0, 0, 1).
  Matrix44T inverse_orthogonal() const {
    const T* a = m_;
    const T tx = a[12];
    const T ty = a[13];
    const T tz = a[14];
    return Matrix44T(a[0], a[4], a[8], 0,  //
                     a[1], a[5], a[9], 0,  //
                     a[2], a[6], a[10], 0,  //
                     -(tx * a[0] + ty * a[1] + tz * a[2]), -(tx * a[4] + ty * a[5] + tz * a[6]),
                     -(tx * a[8] + ty * a[9] + tz * a[10]), 1);
  }
  Matrix44T& invert_orthogonal() {
    *this = inverse_orthogonal();
    return *this;
  }
  // Inverse (A^-1, -A^-1 t) of an affine map with any invertible linear block A (scale and shear
  // included); the bottom row is not read and comes back as (0, 0, 0, 1). A singular block is
  // treated as in inverse(): its determinant is replaced by +-1e-5.
  Matrix44T inverse_affine() const;
  Matrix44T& invert_affine() {
    *this = inverse_affine();
    return *this;
  }

  // The storage viewed as four columns of four doubles (first index the column). Only the
  // double matrix has that view: the float matrix throws std::invalid_argument.
  operator Ky::KyReal4*();
  operator const Ky::KyReal4*() const;
  // Without these, == would silently compare the addresses the array view gives; compare
  // matrices with isEqual.
  bool operator==(const Matrix44T&) const = delete;
  bool operator!=(const Matrix44T&) const = delete;

 private:
  void swapValues(size_t i, size_t j) {
    const T t = m_[i];
    m_[i] = m_[j];
    m_[j] = t;
  }

  T m_[16];
};

// The ordinary product in this layout: (a b)(r, c) = sum over k of a(r, k) b(k, c).
template <typename T>
inline Matrix44T<T> matrixProduct(const Matrix44T<T>& a, const Matrix44T<T>& b) {
  Matrix44T<T> r;
  for (size_t c = 0; c < 4; ++c) {
    for (size_t row = 0; row < 4; ++row) {
      r(row, c) = a(row, 0) * b(0, c) + a(row, 1) * b(1, c) + a(row, 2) * b(2, c) + a(row, 3) * b(3, c);
    }
  }
  return r;
}

extern template class KY_MATH_API Matrix44T<float>;
extern template class KY_MATH_API Matrix44T<double>;

static_assert(sizeof(Matrix44T<double>) == 16 * sizeof(double), "Matrix44T is sixteen T");
static_assert(sizeof(Matrix44T<float>) == 16 * sizeof(float), "Matrix44T is sixteen T");
static_assert(std::is_standard_layout<Matrix44T<double>>::value, "Matrix44T is its sixteen values and nothing else");
static_assert(sizeof(Vector4T<double>) * 4 == sizeof(Matrix44T<double>), "a column is one Vector4T");

}  // namespace KyMath
