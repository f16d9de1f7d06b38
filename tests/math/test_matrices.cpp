// 4x4 matrices, in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "KyMath/KyMath.h"

namespace {

using KyMath::Matrix44T;
using KyMath::Vector3T;
using KyMath::Vector4T;

// Runs each typed test for float and for double. The helpers sit in a base class that depends on
// T, so tests must reach them through this->. Use same where the arithmetic is exact and
// expectNear where rounding is expected.
template <typename T>
class MatrixTest : public ::testing::Test {
 protected:
  using M = Matrix44T<T>;
  static M diag(T a, T b, T c, T d) { return M(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d); }
  // Values are stored column by column, so the translation fills values 12 to 14, the top of the
  // last column.
  static M translation(T x, T y, T z) { return M(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1); }
  // Quarter turn about z followed by the translation t.
  static M quarterTurnZ(T tx, T ty, T tz) { return M(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1); }
  // Matrix times column vector: each result component is a row dotted with p. With translation (1,
  // 2, 3) and p = (1, 1, 1, 1), row 0 is (1, 0, 0, 1) and gives 2.
  static Vector4T<T> apply(const M& m, const Vector4T<T>& p) {
    return Vector4T<T>(m.row(0).dot(p), m.row(1).dot(p), m.row(2).dot(p), m.row(3).dot(p));
  }
  static void expectNear(const M& a, const M& b, double tol) {
    for (size_t i = 0; i < 16; ++i) {
      // In a failure message, value i is column i / 4, row i % 4; value 6 is column 1, row 2.
      EXPECT_NEAR(a.data()[i], b.data()[i], tol) << "value " << i;
    }
  }
  // Compares exactly, with no tolerance. -0 equals 0, so signed zeros left by an inverse pass,
  // while a NaN makes a matrix differ even from itself.
  static bool same(const M& a, const M& b) {
    for (size_t i = 0; i < 16; ++i) {
      if (a.data()[i] != b.data()[i]) return false;
    }
    return true;
  }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MatrixTest, Precisions);

TYPED_TEST(MatrixTest, LayoutRowsColumnsTranspose) {
  using T = TypeParam;
  using M = Matrix44T<T>;
  M t = this->translation(1, 2, 3);
  EXPECT_EQ(t.row(3), Vector4T<T>(0, 0, 0, 1));
  EXPECT_EQ(t.column(3), Vector4T<T>(1, 2, 3, 1));
  EXPECT_EQ(t(0, 3), T(1));  // row 0, column 3
  // The translation moves a point.
  EXPECT_EQ(this->apply(t, Vector4T<T>(1, 1, 1, 1)), Vector4T<T>(2, 3, 4, 1));

  // Transposing takes the translation from values 12, 13, 14 to 3, 7, 11 and brings the zeros of
  // the bottom row up into the last column.
  M tt(t);
  tt.transpose();
  EXPECT_EQ(tt.data()[3], T(1));
  EXPECT_EQ(tt.data()[7], T(2));
  EXPECT_EQ(tt.data()[11], T(3));
  EXPECT_EQ(tt.data()[12], T(0));
  tt.transpose();
  EXPECT_TRUE(this->same(tt, t));

  // The mutable column is the storage itself.
  t.column(1).z = 9;
  // Column 1 starts at value 4 and z is its third component: 4 + 2 = 6.
  EXPECT_EQ(t.data()[6], T(9));

  const M cols(Vector4T<T>(1, 2, 3, 4), Vector4T<T>(5, 6, 7, 8), Vector4T<T>(9, 10, 11, 12),
               Vector4T<T>(13, 14, 15, 16));
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(cols.data()[i], T(i + 1));

  // A double[3][3] block: the first index is the column.
  const double block[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // The block supplies only the upper three rows and columns; the constructor completes them with
  // 0s and a 1 in the corner.
  const M b(block);
  EXPECT_EQ(b.column(0), Vector4T<T>(1, 2, 3, 0));
  EXPECT_EQ(b.column(2), Vector4T<T>(7, 8, 9, 0));
  EXPECT_EQ(b.column(3), Vector4T<T>(0, 0, 0, 1));

  EXPECT_TRUE(this->same(M(), M::kIdentity));
  EXPECT_TRUE(this->same(M::kZero, this->diag(0, 0, 0, 0)));
}

TYPED_TEST(MatrixTest, Determinant) {
  using T = TypeParam;
  using M = Matrix44T<T>;
  EXPECT_EQ(M::kIdentity.determinant(), T(1));
  const M scaled = this->diag(2, 3, 4, 1);
  EXPECT_EQ(scaled.determinant(), T(24));
  M swapped(scaled);
  // Swapping two columns flips the determinant's sign. It works in place because column() on a
  // mutable matrix refers to the storage.
  std::swap(swapped.column(0), swapped.column(2));
  EXPECT_EQ(swapped.determinant(), T(-24));
  // A full matrix: det of [[2,1,0,0],[1,3,1,0],[0,1,4,1],[0,0,1,5]] (symmetric) is 85.
  const M full(2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 0, 0, 1, 5);
  // Growing the leading block one row and column at a time gives 2, then 3*2 - 1 = 5, 4*5 - 2 = 18
  // and 5*18 - 5 = 85. Such small integers are exact even in float.
  EXPECT_EQ(full.determinant(), T(85));
}

TYPED_TEST(MatrixTest, GeneralInverse) {
  using T = TypeParam;
  using M = Matrix44T<T>;
  EXPECT_TRUE(this->same(this->diag(2, 2, 2, 1).inverse(), this->diag(T(0.5), T(0.5), T(0.5), 1)));
  // The adjugate of the zero matrix is zero, so whatever replaces the determinant the result is
  // zero, not NaN.
  EXPECT_TRUE(this->same(M::kZero.inverse(), M::kZero));
  // A small but well-shaped matrix is not singular: det 1e-24 is tiny only next to its scale.
  const M tiny = this->diag(T(1e-6), T(1e-6), T(1e-6), T(1e-6));
  // Each adjugate entry on the diagonal is 1e-18, and divided by 1e-24 gives 1e6. A fixed cutoff
  // on the determinant would wrongly send this matrix to the fallback.
  EXPECT_TRUE(tiny.inverse().isEqual(this->diag(T(1e6), T(1e6), T(1e6), T(1e6)), T(1e-5)));
  // The singular fallback: a zero determinant is taken as 1e-5, so the adjugate comes back times 1e5.
  const M flat = this->diag(T(1e-3), T(1e-3), T(1e-3), T(0));
  // Only the last diagonal cofactor avoids the zero: 1e-3 cubed is 1e-9, times 1e5 is 1e-4.
  EXPECT_TRUE(flat.inverse().isEqual(this->diag(T(0), T(0), T(0), T(1e-4)), T(1e-5)));

  // A general matrix times its inverse is the identity, in either order.
  const M a(2, 1, 0, 3, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 2, 5);
  // Both bounds allow some tens of rounding steps of their type, near 1.2e-7 for float and 2.2e-16
  // for double.
  const double tol = std::is_same<T, float>::value ? 1e-5 : 1e-14;
  this->expectNear(KyMath::matrixProduct(a, a.inverse()), M::kIdentity, tol);
  this->expectNear(KyMath::matrixProduct(a.inverse(), a), M::kIdentity, tol);
  M b(a);
  b.invert();
  // An exact comparison, so invert() and inverse() must go through the same arithmetic.
  EXPECT_TRUE(this->same(b, a.inverse()));
}

TYPED_TEST(MatrixTest, RigidInverse) {
  using T = TypeParam;
  using M = Matrix44T<T>;
  const M m = this->quarterTurnZ(1, 0, 0);
  const M inv = m.inverse_orthogonal();
  // m carries the origin to (1, 0, 0), so its inverse must carry that point back. An inverse that
  // only negated the translation, without turning it, would miss.
  EXPECT_EQ(this->apply(inv, Vector4T<T>(1, 0, 0, 1)), Vector4T<T>(0, 0, 0, 1));
  // m sends (3, -2, 5) to (3, 3, 5): x is 2 + 1, y is 3. All values are small integers, hence the
  // exact check.
  EXPECT_EQ(this->apply(inv, this->apply(m, Vector4T<T>(3, -2, 5, 1))), Vector4T<T>(3, -2, 5, 1));
  this->expectNear(inv, m.inverse(), 1e-6);

  // The bottom row is not read.
  M dirty(m);
  // Values 3, 7, 11 and 15 are the bottom row.
  dirty.data()[3] = dirty.data()[7] = dirty.data()[11] = 5;
  dirty.data()[15] = 2;
  EXPECT_TRUE(this->same(dirty.inverse_orthogonal(), inv));
  dirty.invert_orthogonal();
  // The in-place form must also write 0, 0, 0, 1 over the bottom row, since dirty still held 5, 5,
  // 5, 2.
  EXPECT_TRUE(this->same(dirty, inv));

  // The affine forms undo scale and shear too, agree with the rigid form on a rotation, and do
  // not read the bottom row either.
  M dirtyAgain(m);
  dirtyAgain.data()[3] = dirtyAgain.data()[7] = dirtyAgain.data()[11] = 5;
  dirtyAgain.data()[15] = 2;
  this->expectNear(dirtyAgain.inverse_affine(), inv, 1e-6);
  const M scaled(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1);
  // Undoing scale (2, 3, 4) divides the negated translation as well: -1/2, -2/3, -3/4.
  this->expectNear(scaled.inverse_affine(), M(T(0.5), 0, 0, 0, 0, T(1) / 3, 0, 0, 0, 0, T(0.25), 0, T(-0.5),
                                              T(-2) / 3, T(-0.75), 1),
                   1e-6);
  // The columns are not perpendicular, so a transpose would not invert this matrix. Its
  // determinant is 24, which lets the general inverse serve as reference.
  const M sheared(2, 1, 0, 0, T(0.5), 3, 1, 0, 0, T(-1), 4, 0, 1, 2, 3, 1);
  this->expectNear(sheared.inverse_affine(), sheared.inverse(), 1e-6);
  M s(sheared);
  s.invert_affine();
  this->expectNear(s, sheared.inverse(), 1e-6);
}

TYPED_TEST(MatrixTest, ScalarOpsEqualityFinite) {
  using T = TypeParam;
  using M = Matrix44T<T>;
  EXPECT_TRUE(this->same(M::multiply(M::kIdentity, 3), this->diag(3, 3, 3, 3)));
  EXPECT_TRUE(this->same(M::divide(this->diag(3, 3, 3, 3), 3), M::kIdentity));
  M m = M::kIdentity;
  m *= 2;
  m /= 4;
  EXPECT_TRUE(this->same(m, this->diag(T(0.5), T(0.5), T(0.5), T(0.5))));

  M near(M::kIdentity);
  near.data()[0] = T(1 + 1e-9);
  // In float 1 + 1e-9 rounds to 1, so the matrices would be equal and the 1e-12 check would fail;
  // only double can tell them apart.
  if (std::is_same<T, double>::value) {
    EXPECT_TRUE(near.isEqual(M::kIdentity, T(1e-6)));
    EXPECT_FALSE(near.isEqual(M::kIdentity, T(1e-12)));
  }
  near.data()[0] = T(1 + 1e-5);
  EXPECT_TRUE(near.isEqual(M::kIdentity, T(1e-4)));
  EXPECT_FALSE(near.isEqual(M::kIdentity, T(1e-6)));

  EXPECT_TRUE(M::kIdentity.isFinite());
  for (size_t i : {size_t(0), size_t(9), size_t(15)}) {
    for (T bad : {std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN()}) {
      M f(M::kIdentity);
      f.data()[i] = bad;
      EXPECT_FALSE(f.isFinite()) << "value " << i;
      // Even a tolerance of 1 must not accept these. Every ordered comparison with NaN is false,
      // so a test that only looks for a difference above the tolerance would let NaN through.
      EXPECT_FALSE(f.isEqual(M::kIdentity, T(1)));
    }
  }
}

TEST(MatrixArrayView, DoubleIsItsStorage) {
  Matrix44T<double> m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  double (*a)[4] = m;
  EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(m.data()));
  // Column 3, row 1 is value 3 * 4 + 1 = 13.
  EXPECT_EQ(a[3][1], 13);  // first index the column
  // The const reference selects the const conversion, which yields a pointer to const.
  const Matrix44T<double>& cm = m;
  const double (*ca)[4] = cm;
  EXPECT_EQ(ca[1][2], 6);
}

TEST(MatrixArrayView, FloatThrowsWithItsMessages) {
  Matrix44T<float> m;
  try {
    // The conversion itself throws, so FAIL is reached only if a pointer came back.
    double (*a)[4] = m;
    (void)a;
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "Matrix44T<float>::operator Ky::KyReal4*(): Cannot return an array of double as a pointer to float");
  }
  // The const conversion is a separate overload with its own message text, so it is checked apart.
  const Matrix44T<float>& cm = m;
  try {
    const double (*a)[4] = cm;
    (void)a;
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "Matrix44T<double>::operator Ky::KyReal4*(): Cannot return an array of float as a pointer to double");
  }
}

}  // namespace
