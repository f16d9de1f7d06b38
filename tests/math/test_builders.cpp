// Transformation builders, queries and decomposition, in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "KyMath/KyMath.h"

namespace {

namespace Tr = KyMath::Transformation;
using KyMath::Matrix44T;
using KyMath::QuaternionT;
using KyMath::Vector3T;

template <typename T>
class BuilderTest : public ::testing::Test {
 protected:
  typedef Matrix44T<T> M;
  typedef Vector3T<T> V;
  // Rounding allowance for results exact in real arithmetic.
  static constexpr double tol = std::is_same<T, float>::value ? 2e-6 : 1e-14;

  static void expectNear(const V& v, double x, double y, double z, double t = tol) {
    EXPECT_NEAR(v.x, x, t) << "x";
    EXPECT_NEAR(v.y, y, t) << "y";
    EXPECT_NEAR(v.z, z, t) << "z";
  }
  static void expectNear(const M& a, const M& b, double t = tol) {
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(a.data()[i], b.data()[i], t) << "value " << i;
    }
  }
  static M rx(double a) { return Tr::createRotationT<T>(T(a), 0, 0); }
  static M ry(double b) { return Tr::createRotationT<T>(0, T(b), 0); }
  static M rz(double c) { return Tr::createRotationT<T>(0, 0, T(c)); }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BuilderTest, Precisions);

TYPED_TEST(BuilderTest, RotationConventions) {
  using T = TypeParam;
  using V = Vector3T<T>;
  // R_x(a) R_y(b) R_z(c): z is applied first.
  const auto r = Tr::createRotationT<T>(T(0.1), T(0.2), T(0.3));
  this->expectNear(r, KyMath::matrixProduct(KyMath::matrixProduct(this->rx(0.1), this->ry(0.2)), this->rz(0.3)));
  this->expectNear(Tr::transformDirectionT(this->rz(M_PI / 2), V(1, 0, 0)), 0, 1, 0);
  this->expectNear(Tr::transformDirectionT(this->rx(M_PI / 2), V(0, 1, 0)), 0, 0, 1);
  // The same rotation from a quaternion and from an axis and angle (the axis is normalised).
  const QuaternionT<T> q(V(1, 2, 2), T(0.7));
  this->expectNear(Tr::createRotationT(q), Tr::createRotationT(V(1, 2, 2), T(0.7)));
  this->expectNear(Tr::transformDirectionT(Tr::createRotationT(q), V(T(0.3), -1, 2)), q.rotate(V(T(0.3), -1, 2)).x,
                   q.rotate(V(T(0.3), -1, 2)).y, q.rotate(V(T(0.3), -1, 2)).z, 4 * this->tol);
  // A scaled quaternion gives the same rotation.
  this->expectNear(Tr::createRotationT(q * T(3)), Tr::createRotationT(q), 4 * this->tol);
  EXPECT_TRUE(Tr::isRotation(r, T(this->tol * 10)));
  EXPECT_TRUE(Tr::isRotation(Tr::createRotationT(q), T(this->tol * 10)));
}

TYPED_TEST(BuilderTest, SimpleBuilders) {
  using T = TypeParam;
  using M = Matrix44T<T>;
  using V = Vector3T<T>;
  this->expectNear(Tr::createScaleT<T>(2, 3, 4), M(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1), 0);
  this->expectNear(Tr::createScaleT(V(2, 3, 4)), Tr::createScaleT<T>(2, 3, 4), 0);
  this->expectNear(Tr::createTranslationT<T>(1, 2, 3), M(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1), 0);
  this->expectNear(Tr::createTranslationT(V(1, 2, 3)), Tr::createTranslationT<T>(1, 2, 3), 0);
  this->expectNear(Tr::createRotationFromAxesT(V(1, 2, 3), V(4, 5, 6), V(7, 8, 9)),
                   M(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1), 0);
  // a b^T.
  this->expectNear(Tr::createRotationFromOuterProductT(V(1, 2, 3), V(4, 5, 6)),
                   M(4, 8, 12, 0, 5, 10, 15, 0, 6, 12, 18, 0, 0, 0, 0, 1), 0);
  const V s(2, 3, 4), angles(T(0.1), T(0.2), T(0.3)), t(1, 2, 3);
  M composed = Tr::createRotationT<T>(T(0.1), T(0.2), T(0.3));
  for (int i = 0; i < 3; ++i) {
    composed.column(i) *= -s[i];
  }
  Tr::setTranslationT(composed, t);
  this->expectNear(Tr::composeT(s, angles, t, T(-1)), composed, 0);
}

TYPED_TEST(BuilderTest, ProjectionsAndTheirBounds) {
  using T = TypeParam;
  using V = Vector3T<T>;
  const auto ortho = Tr::createOrthographicT<T>(-1, 1, -1, 1, 1, 3);
  EXPECT_NEAR(Tr::transformPositionT(ortho, V(0, 0, -1)).z, 1, this->tol);
  EXPECT_NEAR(Tr::transformPositionT(ortho, V(0, 0, -3)).z, -1, this->tol);
  const auto frustum = Tr::createFrustumT<T>(-1, 1, -1, 1, 1, 10);
  EXPECT_EQ(frustum.data()[15], 0);
  EXPECT_EQ(frustum.data()[11], -1);
  EXPECT_NEAR(Tr::transformPositionT(frustum, V(0, 0, -1)).z, 1, this->tol);
  EXPECT_NEAR(Tr::transformPositionT(frustum, V(0, 0, -10)).z, 0, this->tol);
  EXPECT_TRUE(Tr::isPerspectiveProjectionT(frustum));
  EXPECT_FALSE(Tr::isPerspectiveProjectionT(ortho));

  // Asymmetric bounds come back through the getters.
  const T b[6] = {T(-2), T(3), T(-1.5), T(0.5), T(0.5), T(20)};
  T out[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(Tr::getOrthographicT(Tr::createOrthographicT(b[0], b[1], b[2], b[3], b[4], b[5]), out[0], out[1], out[2],
                                   out[3], out[4], out[5]));
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(out[i], b[i], 20 * this->tol) << "orthographic bound " << i;
  }
  ASSERT_TRUE(Tr::getFrustumT(Tr::createFrustumT(b[0], b[1], b[2], b[3], b[4], b[5]), out[0], out[1], out[2], out[3],
                              out[4], out[5]));
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(out[i], b[i], 20 * this->tol) << "frustum bound " << i;
  }

  // Wrong kinds are refused and the outputs left alone.
  T keep[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(Tr::getFrustumT(Matrix44T<T>(), keep[0], keep[1], keep[2], keep[3], keep[4], keep[5]));
  EXPECT_FALSE(Tr::getOrthographicT(frustum, keep[0], keep[1], keep[2], keep[3], keep[4], keep[5]));
  // So is a matrix whose tested values are NaN (they passed every "greater than" test).
  const T nan = std::numeric_limits<T>::quiet_NaN();
  for (int i : {0, 5, 10, 11, 15}) {
    SCOPED_TRACE(i);
    auto badOrtho = ortho;
    auto badFrustum = frustum;
    badOrtho.data()[i] = nan;
    badFrustum.data()[i] = nan;
    if (i != 11) {
      EXPECT_FALSE(Tr::getOrthographicT(badOrtho, keep[0], keep[1], keep[2], keep[3], keep[4], keep[5]));
    }
    if (i != 15) {
      EXPECT_FALSE(Tr::getFrustumT(badFrustum, keep[0], keep[1], keep[2], keep[3], keep[4], keep[5]));
    }
  }
  for (T v : keep) {
    EXPECT_EQ(v, 9);
  }

  // A perspective of 90 degrees and aspect 2 is the frustum of its bounds.
  this->expectNear(Tr::createPerspectiveT<T>(T(M_PI / 2), 2, 1, 10), Tr::createFrustumT<T>(-2, 2, -1, 1, 1, 10),
                   4 * this->tol);
}

TYPED_TEST(BuilderTest, LookAt) {
  using T = TypeParam;
  using V = Vector3T<T>;
  this->expectNear(Tr::createObjectLookAtT(V(0, 0, 0), V(1, 0, 0), V(0, 0, 1)), Matrix44T<T>(), 0);
  const auto m = Tr::createObjectLookAtT(V(1, 2, 3), V(4, 6, 3), V(0, 0, 1));
  this->expectNear(Tr::transformDirectionT(m, V(1, 0, 0)), 0.6, 0.8, 0);
  this->expectNear(Tr::getTranslationT(m), 1, 2, 3, 0);
  EXPECT_TRUE(Tr::isRotation(m, T(10 * this->tol)));
  // Up along the line of sight is tilted: the frame is still a right-handed rotation.
  const auto tilted = Tr::createObjectLookAtT(V(0, 0, 0), V(0, 0, 5), V(0, 0, 1));
  this->expectNear(Tr::transformDirectionT(tilted, V(1, 0, 0)), 0, 0, 1);
  EXPECT_TRUE(Tr::isRotation(tilted, T(10 * this->tol)));
  // An up vector of any length: a short one along the line of sight is tilted too (it gave zero
  // axes), and a long one off that line is only made perpendicular (it was tilted by 6 degrees).
  for (T length : {T(0.5), T(2), T(40)}) {
    SCOPED_TRACE(length);
    const auto along = Tr::createObjectLookAtT(V(0, 0, 0), V(0, 0, 5), V(0, 0, length));
    this->expectNear(Tr::transformDirectionT(along, V(1, 0, 0)), 0, 0, 1);
    EXPECT_TRUE(Tr::isRotation(along, T(10 * this->tol)));
    const auto off = Tr::createObjectLookAtT(V(0, 0, 0), V(0, 0, 5), V(0, length, 2 * length));
    this->expectNear(off, Tr::createObjectLookAtT(V(0, 0, 0), V(0, 0, 5), V(0, 1, 0)), 4 * this->tol);
  }
  // The camera looks down its -z axis.
  const auto camera = Tr::createCameraLookAtT(V(0, 0, 0), V(0, 0, -1), V(0, 1, 0));
  this->expectNear(camera, Matrix44T<T>(), 4 * this->tol);
}

TYPED_TEST(BuilderTest, QueriesAndDecomposition) {
  using T = TypeParam;
  using V = Vector3T<T>;
  const auto r = Tr::createRotationT<T>(T(0.1), T(0.2), T(0.3));
  this->expectNear(Tr::getRotationT(r, false), 0.1, 0.2, 0.3, 4 * this->tol);

  const auto m = Tr::composeT(V(1, 2, 3), V(T(0.1), T(0.2), T(0.3)), V(4, 5, 6), T(1));
  V scale, angles, translation;
  T sign = 0;
  Tr::decomposeT(m, scale, angles, translation, sign);
  this->expectNear(scale, 1, 2, 3, 4 * this->tol);
  this->expectNear(angles, 0.1, 0.2, 0.3, 4 * this->tol);
  this->expectNear(translation, 4, 5, 6, 0);
  EXPECT_EQ(sign, 1);
  this->expectNear(Tr::getScaleT(m), 1, 2, 3, 4 * this->tol);
  this->expectNear(Tr::getRotationT(m, true), 0.1, 0.2, 0.3, 4 * this->tol);

  // A negative sign is reported, not folded in: the angles are those of the negated block.
  Tr::decomposeT(Tr::composeT(V(1, 2, 3), V(T(0.1), T(0.2), T(0.3)), V(4, 5, 6), T(-1)), scale, angles, translation,
                 sign);
  EXPECT_EQ(sign, -1);
  this->expectNear(scale, 1, 2, 3, 4 * this->tol);
  const auto negated = Matrix44T<T>::multiply(r, T(-1));
  this->expectNear(angles, Tr::getRotationT(negated, false).x, Tr::getRotationT(negated, false).y,
                   Tr::getRotationT(negated, false).z, 4 * this->tol);

  // Gimbal lock: c is 0 and a carries the turn.
  Tr::decomposeT(KyMath::matrixProduct(this->rx(0.3), this->ry(M_PI / 2)), scale, angles, translation, sign);
  this->expectNear(angles, 0.3, M_PI / 2, 0, 4 * this->tol);
  EXPECT_EQ(angles.z, 0);

  // The four-value length of a column counts its bottom value.
  auto bottom = Matrix44T<T>();
  bottom.data()[3] = 1;
  EXPECT_NEAR(Tr::getScaleT(bottom).x, std::sqrt(2.0), this->tol);
}

TYPED_TEST(BuilderTest, RoundingPastOneDoesNotGiveNaN) {
  using T = TypeParam;
  using V = Vector3T<T>;
  // A block a rounding step past the unit sphere, as accumulated transforms end up.
  Matrix44T<T> m = this->ry(M_PI / 2);
  m(0, 2) = std::nextafter(T(1), T(2));
  const V angles = Tr::getRotationT(m, false);
  EXPECT_NEAR(angles.y, M_PI / 2, this->tol);
  EXPECT_TRUE(angles.isFinite());
  m(0, 2) = -std::nextafter(T(1), T(2));
  EXPECT_NEAR(Tr::getRotationT(m, false).y, -M_PI / 2, this->tol);

  // decomposeT at the same block: the lock branch, finite angles.
  V scale, decomposed, translation;
  T sign;
  m(0, 2) = std::nextafter(T(1), T(2));
  Tr::decomposeT(m, scale, decomposed, translation, sign);
  EXPECT_TRUE(decomposed.isFinite());
  EXPECT_NEAR(decomposed.y, M_PI / 2, this->tol);
  EXPECT_EQ(decomposed.z, 0);
  // A NaN input is still NaN: only rounding is mended.
  Matrix44T<T> nan;
  nan(0, 2) = std::numeric_limits<T>::quiet_NaN();
  EXPECT_TRUE(std::isnan(Tr::getRotationT(nan, false).y));
}

TYPED_TEST(BuilderTest, Editing) {
  using T = TypeParam;
  using V = Vector3T<T>;
  const auto m = Tr::composeT(V(1, 2, 3), V(T(0.1), T(0.2), T(0.3)), V(4, 5, 6), T(1));
  this->expectNear(Tr::getTranslationT(Tr::translateToT(m, V(7, 8, 9))), 7, 8, 9, 0);
  auto rotated = Tr::rotateToT(m, V(T(-0.5), T(0.4), T(1.0)));
  this->expectNear(rotated, Tr::composeT(V(1, 2, 3), V(T(-0.5), T(0.4), T(1.0)), V(4, 5, 6), T(1)), 10 * this->tol);
  auto scaled = Tr::scaleToT(m, V(5, 6, 7));
  this->expectNear(scaled, Tr::composeT(V(5, 6, 7), V(T(0.1), T(0.2), T(0.3)), V(4, 5, 6), T(1)), 10 * this->tol);

  // A lost axis is rebuilt from the decomposition; the new scale still applies.
  auto flat = Tr::composeT(V(2, 2, 2), V(T(0.3), 0, 0), V(1, 1, 1), T(1));
  flat.column(1) = KyMath::Vector4T<T>(0, 0, 0, 0);
  Tr::setScaleT(flat, V(3, 4, 5));
  this->expectNear(Tr::getScaleT(flat), 3, 4, 5, 10 * this->tol);
  this->expectNear(Tr::getTranslationT(flat), 1, 1, 1, 0);
  this->expectNear(Tr::getRotationT(flat, true), 0.3, 0, 0, 10 * this->tol);
  // The lost axis is the cross product of the two kept ones, whichever it is: the decomposition
  // alone read the angle about z from the zero column and lost it.
  const V angles(T(0.2), T(-0.4), T(0.5));
  for (int lost = 0; lost < 3; ++lost) {
    SCOPED_TRACE(lost);
    auto squashed = Tr::composeT(V(2, 3, 4), angles, V(1, 2, 3), T(1));
    squashed.column(lost) = KyMath::Vector4T<T>(0, 0, 0, 0);
    Tr::setScaleT(squashed, V(5, 6, 7));
    this->expectNear(squashed, Tr::composeT(V(5, 6, 7), angles, V(1, 2, 3), T(1)), 40 * this->tol);
  }
}

TYPED_TEST(BuilderTest, ApplyingAndVelocities) {
  using T = TypeParam;
  using V = Vector3T<T>;
  const auto m = Tr::composeT(V(1, 1, 1), V(0, 0, T(M_PI / 2)), V(1, 2, 3), T(1));
  this->expectNear(Tr::transformDirectionT(m, V(1, 0, 0)), 0, 1, 0);
  this->expectNear(Tr::transformPositionT(m, V(1, 0, 0)), 1, 3, 3);
  auto projective = m;
  projective.data()[15] = 2;
  this->expectNear(Tr::transformPositionT(projective, V(1, 0, 0)), 0.5, 1.5, 1.5);

  const auto m0 = Tr::createTranslationT<T>(1, 2, 3);
  const auto m1 = Tr::createTranslationT<T>(2, 2, 1);
  this->expectNear(Tr::linearVelocityT(m0, m1, T(0.5)), 2, 0, -4);
  const double loose = std::is_same<T, float>::value ? 1e-2 : 1e-5;
  this->expectNear(Tr::angularVelocityT(Matrix44T<T>(), this->rz(0.01), T(0.01)), 0, 0, 1, loose);
  // The scale of either pose does not enter.
  const auto s0 = Tr::composeT(V(2, 2, 2), V(T(0.2), 0, 0), V(0, 0, 0), T(1));
  const auto s1 = Tr::composeT(V(3, 1, 2), V(T(0.21), 0, 0), V(0, 0, 0), T(1));
  this->expectNear(Tr::angularVelocityT(s0, s1, T(0.01)), 1, 0, 0, loose);

  const auto rq = Tr::getRotationAsQuaternionT(s1, true);
  EXPECT_NEAR(rq.w, std::cos(0.105), 10 * this->tol);
  EXPECT_NEAR(rq.x, std::sin(0.105), 10 * this->tol);
}

TYPED_TEST(BuilderTest, IsRotation) {
  using T = TypeParam;
  EXPECT_TRUE(Tr::isRotation(Matrix44T<T>(), T(1e-3)));
  auto stretched = Tr::createRotationT<T>(T(0.3), T(-0.2), T(1.1));
  stretched.column(1) *= T(1.1);
  EXPECT_FALSE(Tr::isRotation(stretched, T(1e-3)));
  EXPECT_FALSE(Tr::isRotation(Tr::createScaleT<T>(1, 1, -1), T(1e-3)));
  // NaN anywhere in the block is no rotation (it passed every "greater than" test).
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
    auto broken = Matrix44T<T>();
    broken.data()[i] = std::numeric_limits<T>::quiet_NaN();
    EXPECT_FALSE(Tr::isRotation(broken, T(1e-3))) << "value " << i;
  }
}

}  // namespace
