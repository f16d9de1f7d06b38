// Quaternion conventions, in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KyMath/KyMath.h"

namespace {

using KyMath::QuaternionT;
using KyMath::Vector3T;

template <typename T>
class QuaternionTest : public ::testing::Test {
 protected:
  // Rounding allowance for results that are exact in real arithmetic.
  static constexpr double tol = std::is_same<T, float>::value ? 1e-6 : 1e-14;

  static void expectNear(const QuaternionT<T>& q, double w, double x, double y, double z) {
    EXPECT_NEAR(q.w, w, tol) << "w";
    EXPECT_NEAR(q.x, x, tol) << "x";
    EXPECT_NEAR(q.y, y, tol) << "y";
    EXPECT_NEAR(q.z, z, tol) << "z";
  }
  static void expectNear(const Vector3T<T>& v, double x, double y, double z) {
    EXPECT_NEAR(v.x, x, tol) << "x";
    EXPECT_NEAR(v.y, y, tol) << "y";
    EXPECT_NEAR(v.z, z, tol) << "z";
  }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(QuaternionTest, Precisions);

const double kC = std::cos(M_PI / 4);
const double kS = std::sin(M_PI / 4);

TYPED_TEST(QuaternionTest, StorageAndIdentity) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  EXPECT_EQ(Q(), Q(1, 0, 0, 0));
  EXPECT_EQ(Q::kIdentity, Q(1, 0, 0, 0));
  const Q q(1, 2, 3, 4);
  EXPECT_EQ(q[0], T(1));  // w first
  EXPECT_EQ(q[3], T(4));
  T out[4];
  q.get(out);
  EXPECT_EQ(Q(out), q);
  const Vector3T<T> v(T(0.3), -2, 5);
  EXPECT_EQ(Q().rotate(v), v);
  EXPECT_EQ(Q::kIdentity * v, v);
}

TYPED_TEST(QuaternionTest, AxisAngleConventions) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  // The constructor normalises the axis; fromAxisAngle takes it as given.
  this->expectNear(Q(Vector3T<T>(0, 0, 2), T(M_PI / 2)), kC, 0, 0, kS);
  Q q;
  q.fromAxisAngle(Vector3T<T>(0, 0, 2), T(M_PI / 2));
  this->expectNear(q, kC, 0, 0, 2 * kS);
  // A zero axis stays zero.
  this->expectNear(Q(Vector3T<T>(0, 0, 0), T(1)), std::cos(0.5), 0, 0, 0);

  Vector3T<T> axis;
  T angle = 5;
  Q::kIdentity.toAxisAngle(&axis, &angle);
  EXPECT_EQ(angle, T(0));
  EXPECT_EQ(axis, Vector3T<T>(0, 1, 0));
  Q(0, 0, 0, 1).toAxisAngle(&axis, &angle);
  EXPECT_NEAR(angle, M_PI, this->tol);
  EXPECT_EQ(axis, Vector3T<T>(0, 0, 1));

  // w just below -1: no NaN, and the angle is that of q/|q|, just short of the full turn.
  Q(std::nextafter(T(-1), T(-2)), T(0.01), 0, 0).toAxisAngle(&axis, &angle);
  EXPECT_NEAR(angle, 2 * std::atan2(0.01, -1.0), 1e-5);
  Q(std::nextafter(T(-1), T(-2)), T(1e-4), 0, 0).toAxisAngle(&axis, &angle);
  EXPECT_NEAR(angle, 2 * M_PI, 1e-3);
  EXPECT_EQ(axis, Vector3T<T>(1, 0, 0));
}

TYPED_TEST(QuaternionTest, ProductOrderAndRotation) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  const Q rz(T(kC), 0, 0, T(kS));
  const Q rx(T(kC), T(kS), 0, 0);
  // rz (x) rx applies rx first: (0,1,0) -> (0,0,1) -> (0,0,1).
  this->expectNear((rz * rx).rotate(Vector3T<T>(0, 1, 0)), 0, 0, 1);
  this->expectNear(rz.rotate(Vector3T<T>(1, 0, 0)), 0, 1, 0);
  Q acc(rz);
  acc *= rx;
  EXPECT_EQ(acc, rz * rx);
  // Not divided by the norm: a quaternion of norm 2 scales by 4.
  this->expectNear((Q::kIdentity * T(2)).rotate(Vector3T<T>(1, 0, 0)), 4, 0, 0);
  // The conjugate undoes the rotation.
  this->expectNear((rz.getInverse() * rz), 1, 0, 0, 0);
  Q inv;
  inv.setInverse(rz);
  EXPECT_EQ(inv, rz.getInverse());
  inv.invert();
  EXPECT_EQ(inv, rz);
}

TYPED_TEST(QuaternionTest, ShortestArc) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  Q q;
  q.fromRotation(Vector3T<T>(1, 0, 0), Vector3T<T>(0, 1, 0));
  this->expectNear(q, kC, 0, 0, kS);
  // Opposite vectors: a half turn about the perpendicular of from.
  q.fromRotation(Vector3T<T>(1, 0, 0), Vector3T<T>(-1, 0, 0));
  EXPECT_EQ(q, Q(0, 0, 0, 1));
  q.fromRotation(Vector3T<T>(T(0.8), T(0.6), 0), Vector3T<T>(T(-0.8), T(-0.6), 0));
  EXPECT_NEAR(q.w, 0, this->tol);
  EXPECT_NEAR(q.norm(), 1, this->tol);
  this->expectNear(q.rotate(Vector3T<T>(T(0.8), T(0.6), 0)), -0.8, -0.6, 0);
  q.fromRotation(Vector3T<T>(0, 0, 1), Vector3T<T>(0, 0, 1));
  this->expectNear(q, 1, 0, 0, 0);
}

TYPED_TEST(QuaternionTest, DivisionByZeroReports) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  const Q q(2, 4, 6, 8);
  ::testing::internal::CaptureStdout();
  const Q r = q / T(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "QuaternionT<T>::attempt to divide by zero.");
  EXPECT_EQ(r, Q(1, 0, 0, 0));

  Q s(q);
  ::testing::internal::CaptureStdout();
  s /= T(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "QuaternionT<T>::attempt to divide by zero.");
  EXPECT_EQ(s, q);

  EXPECT_EQ(q / T(2), Q(1, 2, 3, 4));
  // 1e-7 is within the float epsilon (1e-6) but far above the double one.
  ::testing::internal::CaptureStdout();
  const Q tiny = q / T(1e-7);
  const bool reported = !::testing::internal::GetCapturedStdout().empty();
  EXPECT_EQ(reported, (std::is_same<T, float>::value));
  EXPECT_EQ(tiny == Q(), reported);
}

TYPED_TEST(QuaternionTest, NormalizeAndTolerance) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  Q a(1, 0, 0, 0);
  a.normalize();
  EXPECT_EQ(a, Q(1, 0, 0, 0));
  Q b(0, 0, 0, 0);
  b.normalize();
  EXPECT_EQ(b, Q(1, 0, 0, 0));
  Q c(2, 0, 0, 0);
  c.normalize();
  EXPECT_EQ(c, Q(1, 0, 0, 0));
  Q d(0, 3, 0, 4);
  d.normalize();
  this->expectNear(d, 0, 0.6, 0, 0.8);

  EXPECT_TRUE(Q::areEqualTol(Q(1, 0, 0, 0), Q(1, T(1e-7), 0, 0), T(1e-6)));
  EXPECT_FALSE(Q::areEqualTol(Q(1, 0, 0, 0), Q(1, 0, 0, T(1e-5)), T(1e-6)));
  EXPECT_FALSE(Q::areEqualTol(Q(1, 0, 0, 0), Q(std::numeric_limits<T>::quiet_NaN(), 0, 0, 0), T(1e-6)));
}

// A quaternion whose squared norm overflows still has a direction: normalising it gives the
// unit quaternion of that direction, as it does for the same quaternion at a moderate scale.
TYPED_TEST(QuaternionTest, NormalizeOfAHugeQuaternionKeepsItsDirection) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  const T big = std::numeric_limits<T>::max();
  const T root = std::sqrt(big);
  struct Case {
    Q direction;
    T scale;
  };
  const Case cases[] = {
      {Q(1, 2, 3, 4), root},
      {Q(-1, 2, -3, 4), 4 * root},
      {Q(0, 0, 0, 1), big},
      {Q(1, 1, 1, 1), big / 2},
      {Q(1, 0, 0, 0), -big},
      {Q(T(0.5), T(-0.5), T(0.5), T(-0.5)), big},
      {Q(3, 4, 0, 0), big / 8},
      {Q(1, T(1e-3), 0, 0), big / 2},
  };
  for (const Case& c : cases) {
    Q expected = c.direction;
    expected.normalize();
    Q q = c.direction * c.scale;
    SCOPED_TRACE(::testing::Message() << c.direction.w << " " << c.direction.x << " " << c.direction.y << " "
                                      << c.direction.z << " times " << c.scale);
    ASSERT_TRUE(std::isinf(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z));
    q.normalize();
    const T sign = c.scale < 0 ? T(-1) : T(1);
    this->expectNear(q, sign * expected.w, sign * expected.x, sign * expected.y, sign * expected.z);
    EXPECT_NEAR(q.norm(), 1, this->tol);
  }

  // Infinite or NaN components have no direction: still no unit quaternion made up.
  Q inf(std::numeric_limits<T>::infinity(), 0, 0, 0);
  inf.normalize();
  EXPECT_FALSE(std::isfinite(inf.w));
  Q nan(std::numeric_limits<T>::quiet_NaN(), 1, 0, 0);
  nan.normalize();
  EXPECT_TRUE(std::isnan(nan.w));
}

TYPED_TEST(QuaternionTest, EulerXYZ) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  Q q;
  q.fromEulerXYZ(T(0.1), T(-0.4), T(1.2));
  Vector3T<T> e;
  q.toEulerXYZ(&e);
  this->expectNear(e, 0.1, -0.4, 1.2);
  // x first, then y, then z, about fixed axes.
  Q expected = Q(Vector3T<T>(0, 0, 1), T(1.2)) * Q(Vector3T<T>(0, 1, 0), T(-0.4)) * Q(Vector3T<T>(1, 0, 0), T(0.1));
  this->expectNear(q, expected.w, expected.x, expected.y, expected.z);
}

// A valid half-turn-about-y-sized rotation whose asin argument rounds just above 1.
TYPED_TEST(QuaternionTest, EulerClampAtSingularity) {
  using T = TypeParam;
  const T h = std::is_same<T, float>::value ? std::nextafter(T(0.70710677f), T(1)) : T(0.7071067811865476);
  const QuaternionT<T> q(h, 0, h, 0);
  ASSERT_GT(-2 * (q.x * q.z - q.w * q.y), T(1));  // without the clamp, asin gives NaN
  T a, b, c;
  q.toEulerXYZ(&a, &b, &c);
  EXPECT_EQ(b, T(M_PI / 2));
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_TRUE(std::isfinite(c));
}

TYPED_TEST(QuaternionTest, FiniteRotationAndSlerp) {
  using T = TypeParam;
  using Q = QuaternionT<T>;
  const Q start(Vector3T<T>(1, 0, 0), T(0.3));
  Q q(start);
  q.finiteRotation(Vector3T<T>(0, 0, 0), T(0.01));
  EXPECT_EQ(q, start);

  Q r;
  r.finiteRotation(Vector3T<T>(0, 0, T(M_PI)), T(1));
  this->expectNear(r, 0, 0, 0, 1);
  // Applied on the left: the new rotation comes after the old one.
  q.finiteRotation(Vector3T<T>(0, 0, T(M_PI)), T(1));
  const Q expected = Q(0, 0, 0, 1) * start;
  this->expectNear(q, expected.w, expected.x, expected.y, expected.z);

  const Q a(Vector3T<T>(0, 0, 1), T(0.2));
  const Q b(Vector3T<T>(0, 0, 1), T(1.0));
  EXPECT_EQ(a.slerp(b, 0), a);
  this->expectNear(a.slerp(b, 1), b.w, b.x, b.y, b.z);
  const Q mid = a.slerp(b, T(0.5));
  const Q half(Vector3T<T>(0, 0, 1), T(0.6));
  this->expectNear(mid, half.w, half.x, half.y, half.z);
  // q and -q are the same rotation: the shorter arc stays at q.
  const Q neg = a * T(-1);
  const Q same = a.slerp(neg, T(0.7));
  this->expectNear(same, a.w, a.x, a.y, a.z);
  // The far representative of b is flipped onto the near one.
  this->expectNear(a.slerp(b * T(-1), 1), b.w, b.x, b.y, b.z);
}

}  // namespace
