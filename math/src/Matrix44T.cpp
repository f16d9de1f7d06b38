/*
 * Holds the heavier operations of a 4x4 matrix template: determinant, general and affine inverse,
 * tolerance and finiteness tests, and views of the storage as rows of four doubles. The
 * determinant and the general inverse are both built from 3x3 minors, while the affine inverse
 * works on the upper-left block alone. Both inverses share one singularity rule and return a
 * finite substitute scale instead of dividing by zero. The template bodies live here, so the
 * explicit instantiations near the end supply the float and double versions to other code.
 */
#include "KyMath/Matrix44T.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace KyMath {

namespace {

// Determinant of the 3x3 matrix whose element (a, b) is m(r[a], c[b]).
template <typename T>
inline T minor3(const Matrix44T<T>& m, const size_t* r, const size_t* c) {
  const T e11 = m(r[0], c[0]), e12 = m(r[0], c[1]), e13 = m(r[0], c[2]);
  const T e21 = m(r[1], c[0]), e22 = m(r[1], c[1]), e23 = m(r[1], c[2]);
  const T e31 = m(r[2], c[0]), e32 = m(r[2], c[1]), e33 = m(r[2], c[2]);
  return e11 * e22 * e33 + e21 * e32 * e13 + e31 * e12 * e23 - e31 * e22 * e13 - e21 * e12 * e33 -
         e11 * e32 * e23;
}

// kOthers[i]: the three indexes of 0..3 other than i, ascending.
constexpr size_t kOthers[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

// epsilon is relative, multiplied by the product of the column lengths; substitute is an absolute
// determinant used once that test has failed.
template <typename T>
struct InverseLimits;
template <>
struct InverseLimits<double> {
  static constexpr double epsilon = 2.220446049250313e-16;  // 2^-52
  static constexpr double substitute = 1e-5;
};
template <>
struct InverseLimits<float> {
  static constexpr float epsilon = 1.1920929e-7f;  // 2^-23
  static constexpr float substitute = 1e-5f;
};

}  // namespace



// Each m[i] fills three consecutive stored values, which is column i in the column-major layout
// that PlaneT::transform reads. The translation is zero.
template <typename T>
Matrix44T<T>::Matrix44T(const double m[3][3])
    : m_{static_cast<T>(m[0][0]), static_cast<T>(m[0][1]), static_cast<T>(m[0][2]), 0,
         static_cast<T>(m[1][0]), static_cast<T>(m[1][1]), static_cast<T>(m[1][2]), 0,
         static_cast<T>(m[2][0]), static_cast<T>(m[2][1]), static_cast<T>(m[2][2]), 0,
         0,                       0,                       0,                       1} {}

template <typename T>
T Matrix44T<T>::determinant() const {
  const Matrix44T& m = *this;
  const size_t* rows = kOthers[0];
  // Expansion along row 0: every minor uses rows 1 to 3 and leaves out the column of its factor,
  // with alternating signs.
  return m(0, 0) * minor3(m, rows, kOthers[0]) - m(0, 1) * minor3(m, rows, kOthers[1]) +
         m(0, 2) * minor3(m, rows, kOthers[2]) - m(0, 3) * minor3(m, rows, kOthers[3]);
}

template <typename T>
bool Matrix44T<T>::isEqual(const Matrix44T& m, T tol) const {
  for (size_t i = 0; i < 16; ++i) {
    if (!areEqualTol<T>(m_[i], m.m_[i], tol)) return false;
  }
  return true;
}

template <typename T>
bool Matrix44T<T>::isFinite() const {
  for (size_t i = 0; i < 16; ++i) {
    if (!isFiniteValue(m_[i])) return false;
  }
  return true;
}

template <typename T>
Matrix44T<T> Matrix44T<T>::inverse() const {
  // Adjugate: result(r, c) is the cofactor of element (c, r).
  Matrix44T adj;
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 4; ++c) {
      // Row and column lists are swapped on purpose: leaving out row c and column r builds the
      // transposed cofactor matrix directly.
      const T minor = minor3(*this, kOthers[c], kOthers[r]);
      adj(r, c) = ((r + c) & 1) ? -minor : minor;
    }
  }
  T det = 0;
  for (size_t r = 0; r < 4; ++r) {
    // Expands along column 0, whose cofactors are already row 0 of adj, so no further minors are
    // needed.
    det += (*this)(r, 0) * adj(0, r);
  }
  // Singular relative to the column lengths (the largest |det| they allow), so a uniformly
  // small or large but well-shaped matrix still inverts.
  T bound = 1;
  for (size_t c = 0; c < 4; ++c) {
    bound *= std::sqrt(column(c).normSquared());
  }
  // For a diagonal of four 0.1 values det and bound are both about 1e-4, far from singular. A zero
  // matrix gives 0 <= 0 and is caught as well.
  if (std::fabs(det) <= InverseLimits<T>::epsilon * bound) {
    // The result is then the adjugate scaled by 1e5 in size, not a true inverse, and the caller
    // gets no signal. The sign of det is kept, and zero counts as positive.
    det = det >= 0 ? InverseLimits<T>::substitute : -InverseLimits<T>::substitute;
  }
  adj *= T(1) / det;
  return adj;
}

// Row 3 is never read, so the matrix must have (0, 0, 0, 1) there for the result to be its
// inverse.
template <typename T>
Matrix44T<T> Matrix44T<T>::inverse_affine() const {
  const Matrix44T& m = *this;
  // Cofactors of the 3x3 block, transposed: the adjugate.
  T adj[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Cyclic indices carry the cofactor sign with them, so no alternating minus is needed: r =
      // 0, c = 1 gives m(2,1) m(0,2) - m(2,2) m(0,1).
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      adj[r][c] = m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1);
    }
  }
  T det = m(0, 0) * adj[0][0] + m(0, 1) * adj[1][0] + m(0, 2) * adj[2][0];
  T bound = 1;
  for (size_t c = 0; c < 3; ++c) {
    bound *= std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
  }
  if (std::fabs(det) <= InverseLimits<T>::epsilon * bound) {
    det = det >= 0 ? InverseLimits<T>::substitute : -InverseLimits<T>::substitute;
  }
  const T inv = T(1) / det;
  // Only rows 0 to 2 are assigned below; the bottom row comes from the default constructor, which
  // also makes kIdentity.
  Matrix44T r;
  for (size_t row = 0; row < 3; ++row) {
    for (size_t c = 0; c < 3; ++c) {
      r(row, c) = adj[row][c] * inv;
    }
    // The translation is minus the inverted block times the old one, so this row's three elements
    // must be ready first. A scale of 2 with translation 4 along x gives 0.5 and -2.
    r(row, 3) = -(r(row, 0) * m(0, 3) + r(row, 1) * m(1, 3) + r(row, 2) * m(2, 3));
  }
  return r;
}

// Gives a view, not a copy: writes through the pointer change this matrix. A float matrix compiles
// too but throws when converted.
template <typename T>
Matrix44T<T>::operator Ky::KyReal4*() {
  if constexpr (std::is_same<T, double>::value) {
    return reinterpret_cast<Ky::KyReal4*>(m_);
  } else {
    throw std::invalid_argument(
        "Matrix44T<float>::operator Ky::KyReal4*(): Cannot return an array of double as a pointer to float");
  }
}

template <typename T>
Matrix44T<T>::operator const Ky::KyReal4*() const {
  if constexpr (std::is_same<T, double>::value) {
    return reinterpret_cast<const Ky::KyReal4*>(m_);
  } else {
    throw std::invalid_argument(
        "Matrix44T<double>::operator Ky::KyReal4*(): Cannot return an array of float as a pointer to double");
  }
}

template class Matrix44T<float>;
template class Matrix44T<double>;

// Defined after the class instantiations: a constant evaluated before them uses up the constexpr
// constructors, which then never reach the library, and hosts built without inlining need them.
template <typename T>
const Matrix44T<T> Matrix44T<T>::kIdentity;
template <typename T>
const Matrix44T<T> Matrix44T<T>::kZero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
// The class instantiations above came before these definitions and so did not cover them; each
// constant needs its own.
template const Matrix44T<float> Matrix44T<float>::kIdentity;
template const Matrix44T<double> Matrix44T<double>::kIdentity;
template const Matrix44T<float> Matrix44T<float>::kZero;
template const Matrix44T<double> Matrix44T<double>::kZero;

}  // namespace KyMath
