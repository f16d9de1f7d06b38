// Vectors and the scalar rules, in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "KyMath/KyMath.h"

namespace {

using KyMath::Vector2T;
using KyMath::Vector3T;
using KyMath::Vector4T;
using KyMath::Vector6;

// The fixture holds no state. It exists so that the typed tests below are instantiated once for
// float and once for double, with TypeParam naming the precision in use.
template <typename T>
class VectorTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(VectorTest, Precisions);

// One row of the table. The check is a plain function pointer, so a lambda must capture nothing to
// convert to it, and a rule has to build its own inputs.
template <typename T>
struct Rule {
  const char* name;
  bool (*holds)();
};

// The shared vector rules as one table, run in each precision.
TYPED_TEST(VectorTest, RulesTable) {
  using T = TypeParam;
  using V = Vector3T<T>;
  // The first rows fix tie-breaking: equal components give the later index, so (1,1,0) is 1 and
  // (1,1,1) is 2. Magnitudes are compared, not signed values, which is why -3 beats 2.
  const Rule<T> rules[] = {
      {"maxComponentIndex (1,1,0) is 1", [] { return V(1, 1, 0).maxComponentIndex() == 1; }},
      {"maxComponentIndex (1,0,1) is 2", [] { return V(1, 0, 1).maxComponentIndex() == 2; }},
      {"maxComponentIndex (1,1,1) is 2", [] { return V(1, 1, 1).maxComponentIndex() == 2; }},
      {"maxComponentIndex (0,0,0) is 2", [] { return V(0, 0, 0).maxComponentIndex() == 2; }},
      {"maxComponentIndex (-3,2,1) is 0", [] { return V(-3, 2, 1).maxComponentIndex() == 0; }},
      {"getOrthogonal (1,0,0) is (0,0,1)", [] { return V(1, 0, 0).getOrthogonal() == V(0, 0, 1); }},
      {"getOrthogonal (0,0,1) is (0,1,0)", [] { return V(0, 0, 1).getOrthogonal() == V(0, 1, 0); }},
      {"getOrthogonal (0.8,0.6,0) is (0,0,0.8), not unit",
       [] { return V(T(0.8), T(0.6), 0).getOrthogonal() == V(0, 0, T(0.8)); }},
      {"makeCleanBase snaps (1e-7,-0.9999999,0) to (0,-1,0)",
       [] {
         // Both the 1e-7 component and the 1e-7 gap to -1 lie inside the tolerance of 1e-6, so the
         // vector becomes the exact axis with its sign kept.
         V v(T(1e-7), T(-0.9999999), 0);
         return v.makeCleanBase(T(1e-6)) && v == V(0, -1, 0);
       }},
      {"makeCleanBase refuses a NaN component and leaves the vector",
       [] {
         // In the first vector two components are already zero, so the NaN must not be taken for
         // the remaining axis. NaN is unequal to itself, hence std::isnan here instead of
         // comparing whole vectors.
         const T nan = std::numeric_limits<T>::quiet_NaN();
         V v(0, 0, nan);
         V all(nan, nan, nan);
         return !v.makeCleanBase(T(1e-6)) && v.x == 0 && v.y == 0 && std::isnan(v.z) && !all.makeCleanBase(T(1e-6)) &&
                std::isnan(all.x);
       }},
      {"makeCleanBase refuses (0.1,0.99,0) and leaves it",
       [] {
         V v(T(0.1), T(0.99), 0);
         return !v.makeCleanBase(T(1e-6)) && v == V(T(0.1), T(0.99), 0);
       }},
      {"planeSpace (0,1,0) gives p=(0,0,1), q=(1,0,0)",
       [] {
         // In this rule and the next, p cross q gives back the normal: (0,0,1) x (1,0,0) =
         // (0,1,0). Swapping p and q would flip that orientation.
         V p, q;
         V(0, 1, 0).planeSpace(p, q);
         return p == V(0, 0, 1) && q == V(1, 0, 0);
       }},
      {"planeSpace (0,0,1) gives p=(1,0,0), q=(0,1,0)",
       [] {
         V p, q;
         V(0, 0, 1).planeSpace(p, q);
         return p == V(1, 0, 0) && q == V(0, 1, 0);
       }},
      {"areEqualTol (0,1e-7,1e-6) is true", [] { return KyMath::areEqualTol<T>(0, T(1e-7), 1e-6); }},
      {"areEqualTol (2,2+1e-6,1e-6) is true", [] { return KyMath::areEqualTol<T>(2, T(2 + 1e-6), 1e-6); }},
      {"areEqualTol (1,1.01,1e-6) is false", [] { return !KyMath::areEqualTol<T>(1, T(1.01), 1e-6); }},
      {"areEqualTol with a NaN is false",
       [] {
         // Comparisons with NaN are false, so a test written as "unequal if the difference exceeds
         // the tolerance" would accept these. A NaN tolerance has to reject even 1 against 1.
         const T nan = std::numeric_limits<T>::quiet_NaN();
         return !KyMath::areEqualTol<T>(nan, 0, 1e-6) && !KyMath::areEqualTol<T>(0, nan, 1e-6) &&
                !KyMath::areEqualTol<T>(nan, nan, 1e-6) && !KyMath::areEqualTol<T>(1, 1, std::nan(""));
       }},
      {"KyComputeAngle with a zero vector is false and keeps the angle",
       [] {
         // 7 lies outside the range 0 to pi, so a write to the angle by either failing call would
         // show.
         double angle = 7;
         return !Ky::KyComputeAngle(Vector3T<double>(0, 0, 0), Vector3T<double>(1, 0, 0), angle) &&
                !Ky::KyComputeAngle(Vector3T<double>(1, 0, 0), Vector3T<double>::kZero, angle) && angle == 7;
       }},
      {"KyComputeAngle with a NaN or infinite component is false and keeps the angle",
       [] {
         typedef Vector3T<double> D;
         const double nan = std::numeric_limits<double>::quiet_NaN();
         const double inf = std::numeric_limits<double>::infinity();
         // The bad vectors put NaN in one or all components and use infinities of both signs. The
         // loop tries them as first and as second argument.
         const D bad[] = {D(nan, 0, 0), D(0, nan, 1), D(nan, nan, nan), D(inf, 0, 0), D(1, -inf, 0)};
         for (const D& v : bad) {
           double angle = 7;
           if (Ky::KyComputeAngle(v, D(0, 1, 0), angle) || Ky::KyComputeAngle(D(1, 2, 3), v, angle) || angle != 7) {
             return false;
           }
         }
         return true;
       }},
      {"KyComputeAngle (1,0,0),(-2,0,0) is pi",
       [] {
         // The lengths 1 and 2 differ on purpose: the cosine is -2 / (1 * 2) = -1, which gives pi
         // exactly. Starting at 0 exposes a call that returns true without writing.
         double angle = 0;
         return Ky::KyComputeAngle(Vector3T<double>(1, 0, 0), Vector3T<double>(-2, 0, 0), angle) &&
                angle == M_PI;
       }},
      {"KyComputeAngle (1,0,0),(0,3,0) is pi/2",
       [] {
         double angle = 0;
         return Ky::KyComputeAngle(Vector3T<double>(1, 0, 0), Vector3T<double>(0, 3, 0), angle) &&
                angle == M_PI / 2;
       }},
      {"KY_SMALL_REAL<float>::epsilon is 1e-6f", [] { return Ky::KY_SMALL_REAL<float>::epsilon == 1e-6f; }},
      {"KY_SMALL_REAL<double>::epsilon is the widened float 1e-14",
       [] {
         return Ky::KY_SMALL_REAL<double>::epsilon == 9.9999998245167e-15 &&
                Ky::KY_SMALL_REAL<double>::epsilon != 1e-14;
       }},
  };
  // A non-fatal check lets the remaining rules run after a failure. The name is streamed because
  // the expression alone would not tell which rule broke.
  for (const Rule<T>& rule : rules) {
    EXPECT_TRUE(rule.holds()) << rule.name;
  }
}

TYPED_TEST(VectorTest, NormalizeEdges) {
  using T = TypeParam;
  Vector3T<T> zero(0, 0, 0);
  // This form returns the length found before scaling. A zero vector gives 0 and stays zero, with
  // no division that would turn it into NaN.
  EXPECT_EQ(zero.normalize(), T(0));
  EXPECT_EQ(zero, Vector3T<T>(0, 0, 0));

  // Exactly tol long fails: the test is strictly greater.
  Vector3T<T> v(0, T(0.5), 0);
  // The odd start value proves that a refused call writes 0 to len, not the measured length 0.5.
  T len = 9;
  EXPECT_FALSE(v.normalize(T(0.5), &len));
  EXPECT_EQ(len, T(0));
  EXPECT_EQ(v, Vector3T<T>(0, T(0.5), 0));
  // The refusal left v untouched, so the same vector can be tried with a lower limit. 0.5 is exact
  // in binary, which permits exact comparison.
  EXPECT_TRUE(v.normalize(T(0.25), &len));
  EXPECT_EQ(len, T(0.5));
  EXPECT_EQ(v, Vector3T<T>(0, 1, 0));

  // The length sqrt(9 + 16) = 5 is exact, but 0.6 and 0.8 have no exact binary form and need a
  // tolerance.
  Vector3T<T> w(3, 0, 4);
  EXPECT_EQ(w.normalize(), T(5));
  EXPECT_NEAR(w.x, 0.6, 1e-6);
  EXPECT_NEAR(w.z, 0.8, 1e-6);

  // A NaN vector is left as it was.
  Vector3T<T> n(std::numeric_limits<T>::quiet_NaN(), 0, 0);
  EXPECT_TRUE(std::isnan(n.normalize()));
  EXPECT_TRUE(std::isnan(n.x));
  EXPECT_FALSE(n.isFinite());

  Vector2T<T> v2(0, 0);
  EXPECT_EQ(v2.normalize(), T(0));
  Vector2T<T> u2(3, 4);
  // The strict limit holds in two dimensions too: length 5 against tolerance 5 is refused, and the
  // next normalize() still finds the original 3 and 4.
  EXPECT_FALSE(u2.normalize(T(5), &len));
  EXPECT_EQ(u2, Vector2T<T>(3, 4));
  EXPECT_EQ(u2.normalize(), T(5));

  Vector4T<T> v4(0, 0, 0, 2);
  EXPECT_TRUE(v4.normalize(T(1), &len));
  EXPECT_EQ(len, T(2));
  EXPECT_EQ(v4, Vector4T<T>(0, 0, 0, 1));
  EXPECT_EQ(Vector4T<T>(0, 0, 0, 0).normalize(), T(0));
}

// Squares that overflow or underflow do not change the answer: the unit vector of the same
// direction and the true length, at every scale the type can hold.
TYPED_TEST(VectorTest, NormalizeAtExtremeScales) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  const double tol = std::is_same<T, float>::value ? 1e-6 : 1e-14;
  // For the first scale a square is 16 times the maximum and overflows. The second also overflows
  // when squared, while its length of 5/8 of the maximum still fits. The third squares to a
  // sixteenth of the smallest normal value and loses digits, and the last squares to zero.
  const T scales[] = {4 * std::sqrt(L::max()), L::max() / 8, std::sqrt(L::min()) / 4, L::denorm_min() * 8};
  for (const T scale : scales) {
    SCOPED_TRACE(scale);
    Vector2T<T> v2(3 * scale, -4 * scale);
    // Dividing by the scale brings the length back to 5, so the tolerance acts as a relative error
    // at every scale.
    EXPECT_NEAR(v2.normalize() / scale, 5, 5 * tol);
    EXPECT_NEAR(v2.x, 0.6, tol);
    EXPECT_NEAR(v2.y, -0.8, tol);

    Vector3T<T> v3(2 * scale, -scale, 2 * scale);
    T len = 0;
    // With tolerance 0 the strict test accepts any nonzero length, even a few denormal steps. The
    // components 2, -1, 2 have length sqrt(4 + 1 + 4) = 3 in units of the scale.
    EXPECT_TRUE(v3.normalize(0, &len));
    EXPECT_NEAR(len / scale, 3, 3 * tol);
    EXPECT_NEAR(v3.x, 2.0 / 3, tol);
    EXPECT_NEAR(v3.y, -1.0 / 3, tol);
    EXPECT_NEAR(v3.z, 2.0 / 3, tol);

    Vector4T<T> v4(scale, scale, -scale, scale);
    EXPECT_NEAR(v4.normalize() / scale, 2, 2 * tol);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::fabs(v4[i]), 0.5, tol) << i;
  }
}

TYPED_TEST(VectorTest, CrossFamilyAndProjection) {
  using T = TypeParam;
  using V = Vector3T<T>;
  // Small integers keep the products exact: (2*4 - 3*1, 3*(-2) - 1*4, 1*1 - 2*(-2)) = (5, -10, 5).
  const V a(1, 2, 3);
  const V b(-2, 1, 4);
  const V c = a.cross(b);
  EXPECT_EQ(c, V(5, -10, 5));
  V s;
  EXPECT_EQ(s.setCross(a, b), c);
  // The operand order sets the sign: preCross puts its argument on the left and yields (-5, 10,
  // -5), while postCross puts it on the right.
  V pre(a);
  EXPECT_EQ(pre.preCross(b), b.cross(a));
  V post(a);
  EXPECT_EQ(post.postCross(b), c);
  // Writing x before reading the old value would spoil y: 3*(-2) - 5*4 = -26 instead of -10.
  V alias(a);
  alias.setCross(alias, b);  // the result may be one of the arguments
  EXPECT_EQ(alias, c);

  // A zero direction removes nothing. The direction (0,2,0) is not unit, so its length has to be
  // allowed for: using the raw dot product 2 would leave (1,-3,0) instead of (1,0,0).
  V o(1, 1, 0);
  o.orthogonalize(V(0, 0, 0));
  EXPECT_EQ(o, V(1, 1, 0));
  o.orthogonalize(V(0, 2, 0));
  EXPECT_EQ(o, V(1, 0, 0));

  V par, perp;
  V(1, 2, 3).project(V(0, 1, 0), &par, &perp);
  EXPECT_EQ(par, V(0, 2, 0));
  EXPECT_EQ(perp, V(1, 0, 3));

  // These calls change m in place and build on each other: the product (2,6,12) becomes (4,6,12)
  // after adding. setLinear then discards the old value and yields 2*(1,0,0) + 3*(0,1,0).
  V m(1, 2, 3);
  EXPECT_EQ(m.multComp(V(2, 3, 4)), V(2, 6, 12));
  EXPECT_EQ(m.addMultiple(T(2), V(1, 0, 0)), V(4, 6, 12));
  EXPECT_EQ(m.setLinear(T(2), V(1, 0, 0), T(3), V(0, 1, 0)), V(2, 3, 0));

  V w;
  w.setOrthogonal(V(0, 0, 1));
  EXPECT_EQ(w, V(0, 1, 0));
}

TYPED_TEST(VectorTest, PlaneNormal) {
  using T = TypeParam;
  using V = Vector3T<T>;
  // Seen from +z the points turn counter-clockwise, and the normal points to +z. Reversing the
  // turn would negate it.
  V n;
  EXPECT_TRUE(V::planeNormal(V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), n));
  EXPECT_EQ(n, V(0, 0, 1));
  // Collinear points: false, and the (zero) product stays in n.
  EXPECT_FALSE(V::planeNormal(V(0, 0, 0), V(1, 1, 1), V(2, 2, 2), n));
  // n still held (0,0,1) from the call before, so zero here shows that a failing call overwrites
  // it.
  EXPECT_EQ(n, V(0, 0, 0));
  // Just under the threshold the product is kept unnormalised.
  EXPECT_FALSE(V::planeNormal(V(0, 0, 0), V(T(1e-2), 0, 0), V(T(1e-2), T(5e-3), 0), n));
  // The edge product is 0.01 * 0.005 = 5e-5, whereas a normalised result would have z equal to 1.
  EXPECT_NEAR(n.z, 5e-5, 1e-9);
}

TYPED_TEST(VectorTest, RotateAndFinite) {
  using T = TypeParam;
  Vector2T<T> v(1, 0);
  // A positive angle turns +x towards +y. The tolerance is needed because the rounded pi/2 does
  // not give a cosine of exactly 0.
  v.rotate(T(M_PI / 2));
  EXPECT_NEAR(v.x, 0, 1e-6);
  EXPECT_NEAR(v.y, 1, 1e-6);

  const T inf = std::numeric_limits<T>::infinity();
  EXPECT_TRUE(Vector3T<T>(1, 2, 3).isFinite());
  // The infinity sits in the last component, so a check that stopped early would miss it.
  EXPECT_FALSE(Vector3T<T>(1, 2, inf).isFinite());
  EXPECT_TRUE(Vector4T<T>(1, 2, 3, 4).isFinite());
  EXPECT_FALSE(Vector4T<T>(1, 2, 3, -inf).isFinite());

  Vector4T<T> c(Vector3T<T>(1, 2, 3), 4);
  EXPECT_EQ(c, Vector4T<T>(1, 2, 3, 4));
  EXPECT_EQ(c[3], T(4));
  EXPECT_EQ(Vector3T<T>::kZero, Vector3T<T>(0, 0, 0));
  EXPECT_EQ(Vector2T<T>::kZero, Vector2T<T>(0, 0));
}

TEST(Vector4Test, FloatArrayAssignment) {
  const float a[4] = {1, 2, 3, 4};
  Vector4T<float> v;
  v = a;
  EXPECT_EQ(v, Vector4T<float>(1, 2, 3, 4));
}

// Tile coordinates use the value operations with 64-bit integers.
TEST(Vector2Test, IntegerCoordinates) {
  // 2^40 does not fit in 32 bits, so narrowing anywhere in the sum or difference would lose the
  // expected 2^40 - 3.
  Vector2T<int64_t> a(-3, 5);
  const Vector2T<int64_t> b(int64_t(1) << 40, 2);
  a += b;
  EXPECT_EQ(a, Vector2T<int64_t>((int64_t(1) << 40) - 3, 7));
  EXPECT_EQ((a - b)[0], -3);
  Vector2T<uint64_t> r(2, 3);
  r *= uint64_t(4);
  EXPECT_EQ(r.dot(Vector2T<uint64_t>(1, 1)), 20u);
}

TEST(Vector6Test, ValuesViewsAndStream) {
  Vector6 v(1, 2, 3, 4, 5, 6);
  std::ostringstream out;
  out << v;
  EXPECT_EQ(out.str(), "1 2 3 4 5 6");

  // The halves are views into the six values.
  v.getVector1().y = 50;
  // The second half starts at index 3, so its y is v[4]. A returned copy would have left the 5 in
  // place.
  EXPECT_EQ(v[4], 50);
  EXPECT_EQ(v.getVector0(), Vector3T<double>(1, 2, 3));
  v.set(Vector3T<double>(7, 8, 9), Vector3T<double>(0, 0, 1));
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[5], 1);

  const double a[3] = {1, 0, 0};
  const double b[3] = {0, 2, 0};
  // The two arrays fill the halves, giving (1,0,0,0,2,0): the dot product with ones is 3 and the
  // norm is sqrt(1 + 4).
  Vector6 w(a, b);
  EXPECT_EQ(w.dot(Vector6(1, 1, 1, 1, 1, 1)), 3);
  EXPECT_EQ(w.norm(), std::sqrt(5.0));
  // Adding gives (2,1,1,1,3,1), subtracting clears the last value, and doubling gives
  // (4,2,2,2,6,0), whose second half is checked next.
  w.add(Vector6(1, 1, 1, 1, 1, 1));
  w.sub(Vector6(0, 0, 0, 0, 0, 1));
  w.scale(2);
  EXPECT_EQ(Vector6(w.data()).getVector1(), Vector3T<double>(2, 6, 0));
  w = w;  // self-assignment keeps the values
  EXPECT_EQ(w[0], 4);
}

}  // namespace
