// Rotation conversions checked against each other over grids of random and degenerate poses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "KyMath/KyMath.h"

namespace {

using namespace KyMath;
using namespace KyMath::Transformation;
typedef Vector3T<double> V3;
typedef QuaternionT<double> Q;

const double kPi = 3.14159265358979323846;

// Returns 200 random rotations followed by 42 hard ones, 7 angles times 6 axes. Scaling four
// normal deviates to unit length spreads the rotations evenly, and the fixed seed keeps the set
// the same from run to run. The order matters to a caller that pairs neighbours: the degenerate
// poses sit together at the end.
std::vector<Q> sampleRotations() {
  std::vector<Q> out;
  std::mt19937 rng(7);
  std::normal_distribution<double> n(0, 1);
  for (int i = 0; i < 200; ++i) {
    Q q(n(rng), n(rng), n(rng), n(rng));
    q.normalize();
    out.push_back(q);
  }
  // Near the identity, half turns and near half turns about skewed axes.
  const double angles[] = {0, 1e-9, 1e-5, kPi - 1e-5, kPi - 1e-9, kPi, kPi + 1e-7};
  // Half of these axes are not of unit length; (1, 2, 3) has length 3.74. The tests compare the
  // results with unit quaternions, so they rely on the axis-angle constructor to normalise the
  // axis.
  const V3 axes[] = {V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1), V3(1, 2, 3), V3(-1, 1e-3, 0), V3(1, 1, 1)};
  for (double a : angles) {
    for (const V3& ax : axes) out.push_back(Q(ax, a));
  }
  return out;
}

// Largest difference of the sixteen values.
double maxDifference(const Matrix44T<double>& a, const Matrix44T<double>& b) {
  double d = 0;
  for (int i = 0; i < 16; ++i) d = std::max(d, std::fabs(a.data()[i] - b.data()[i]));
  return d;
}

// For unit quaternions whose rotations differ by a turn t, the smaller norm is 2 sin(t / 4), about
// t / 2 when t is small. A limit of 1e-9 therefore admits a turn of roughly 2e-9 radians.
double rotationDistance(const Q& a, const Q& b) {
  // Same rotation up to sign.
  return std::min((a - b).norm(), (a + b).norm());
}

TEST(RotationIdentities, QuaternionMatrixAxisAngleRoundTrips) {
  for (const Q& q : sampleRotations()) {
    const Matrix44T<double> m = createRotationT<double>(q);
    EXPECT_TRUE(isRotation<double>(m, 1e-12));
    const Q back = getRotationAsQuaternionT<double>(m, false);
    EXPECT_NEAR(back.norm(), 1, 1e-12);
    EXPECT_LT(rotationDistance(back, q), 1e-9) << q.w << " " << q.x << " " << q.y << " " << q.z;
    Ky::KyTransform t;
    t.makeRotation(q);
    EXPECT_TRUE(t.isEqual(m, 1e-12));
    V3 axis;
    // Starts outside the accepted range, so a conversion that left the angle unwritten would fail
    // the next check.
    double angle = -1;
    q.toAxisAngle(&axis, &angle);
    EXPECT_GE(angle, 0);
    // The upper bound is a full turn, not a half turn, because q is taken as it is and its w may
    // be negative. The samples at pi + 1e-7 have w near -5e-8, which stands for an angle just over
    // pi about the same axis.
    EXPECT_LE(angle, 2 * kPi);
    Q again;
    again.fromAxisAngle(axis, angle);
    EXPECT_LT(rotationDistance(again, q), 1e-9);
    // The matrix applies the same rotation as the quaternion.
    const V3 v(0.3, -1.2, 2.0);
    const V3 a = q.rotate(v), b = transformDirectionT<double>(m, v);
    EXPECT_LT((a - b).norm(), 1e-12);
  }
}

TEST(RotationIdentities, EulerXYZRoundTripsIncludingGimbalLock) {
  std::vector<V3> poses;
  // Eight middle angles with six values for each outer angle make 288 poses. The ends are gimbal
  // lock itself and a point 1e-9 away from it, where the two outer angles turn about nearly the
  // same line.
  const double bs[] = {-kPi / 2, -kPi / 2 + 1e-9, -1.0, 0, 1e-9, 0.7, kPi / 2 - 1e-9, kPi / 2};
  const double acs[] = {-3.0, -kPi / 2, 0, 1e-7, 1.0, kPi - 1e-6};
  for (double b : bs)
    for (double a : acs)
      for (double c : acs) poses.push_back(V3(a, b, c));
  // The angles are not compared with p: at lock only a combination of the outer two is determined,
  // so many triples describe one rotation. The rotation rebuilt from the angles is compared
  // instead. The limit is 1e-6 because an angle near pi/2 is poorly fixed by its sine: sin(pi/2 -
  // 1e-9) is 1 - 5e-19, which rounds to 1 in double.
  for (const V3& p : poses) {
    Q q;
    q.fromEulerXYZ(p.x, p.y, p.z);
    V3 e;
    q.toEulerXYZ(&e);
    EXPECT_TRUE(e.isFinite());
    Q back;
    back.fromEulerXYZ(e.x, e.y, e.z);
    EXPECT_LT(rotationDistance(back, q), 1e-6) << p.x << " " << p.y << " " << p.z;
    // The matrix forms agree: decompose gives angles of the same rotation.
    const Matrix44T<double> m = createRotationT<double>(p.x, p.y, p.z);
    V3 scale, angles, translation;
    double sign;
    decomposeT<double>(m, scale, angles, translation, sign);
    EXPECT_LT(maxDifference(createRotationT<double>(angles.x, angles.y, angles.z), m), 1e-6) << p.x << " " << p.y;
    // The same pose reached through a quaternion carries rounding into the locked entries.
    const Q viaAxes = Q(V3(1, 0, 0), p.x) * Q(V3(0, 1, 0), p.y) * Q(V3(0, 0, 1), p.z);
    const Matrix44T<double> viaQ = createRotationT<double>(viaAxes);
    EXPECT_LT(maxDifference(viaQ, m), 1e-12);
    // Both settings of the flag have to read angles of the same rotation, even where entries that
    // are zero in exact arithmetic hold rounding noise.
    for (const V3& read : {getRotationT<double>(viaQ, false), getRotationT<double>(viaQ, true)}) {
      EXPECT_LT(maxDifference(createRotationT<double>(read.x, read.y, read.z), m), 1e-6) << p.x << " " << p.y;
    }
    decomposeT<double>(viaQ, scale, angles, translation, sign);
    EXPECT_LT(maxDifference(createRotationT<double>(angles.x, angles.y, angles.z), m), 1e-6) << p.x << " " << p.y;
  }
}

TEST(RotationIdentities, EveryEulerOrderRoundTripsThroughQuaternions) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-kPi, kPi);
  // Walks the order codes from 0 up to the count, casting each to the enum, so an order added
  // below the count is covered without a change here.
  for (int o = 0; o < Ky::KyEulerAngles::kEulerOrderCount; ++o) {
    const bool rep = (o & Ky::KyEulerAngles::kEulerRepetitionBit) != 0;
    std::vector<V3> poses;
    // The random middle angle covers the full circle, beyond the range that a read-back would
    // normally return. That is harmless, as matrices and not angles are compared at the end.
    for (int i = 0; i < 20; ++i) poses.push_back(V3(u(rng), u(rng), u(rng)));
    // Gimbal lock and its neighbourhood: the middle angle at 0 or pi (repeated axis) or +-pi/2.
    const std::vector<double> locks =
        rep ? std::vector<double>{0, 1e-9, kPi, kPi - 1e-9} : std::vector<double>{kPi / 2, -kPi / 2, kPi / 2 - 1e-9};
    // The outer angles are chosen so that neither their sum, -0.7, nor their difference, 1.5,
    // vanishes. At lock one of these is what remains of them, so losing it would show.
    for (double mid : locks) poses.push_back(V3(0.4, mid, -1.1));
    for (const V3& p : poses) {
      const Ky::KyEulerAngles e(p, static_cast<Ky::KyEulerAngles::eEulerOrder>(o));
      Ky::KyTransform t = Ky::KyTransform::createRotation(e);
      EXPECT_TRUE(t.isValid());
      Q q;
      t.toQuaternion(q);
      Ky::KyTransform t2;
      t2.makeRotation(q);
      EXPECT_LT(maxDifference(t2, t), 1e-12);
      Ky::KyEulerAngles back;
      // The matrix has to be read with the order it was built with; the same matrix gives
      // different angles under another order.
      back.fromMatrix44(t, e.order);
      EXPECT_TRUE(back.getAngles().isFinite());
      EXPECT_LT(maxDifference(Ky::KyTransform::createRotation(back), t), 1e-6) << o << " " << p.x << " " << p.y;
    }
  }
}

template <typename T>
void checkSlerp() {
  typedef QuaternionT<T> QT;
  const T tol = std::is_same<T, float>::value ? T(1e-5) : T(1e-12);
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0, 1);
  for (int i = 0; i < 100; ++i) {
    QT a(T(n(rng)), T(n(rng)), T(n(rng)), T(n(rng)));
    a.normalize();
    // The steps run from no turn at all to an ordinary one. At the small end the sine of the angle
    // between a and b is zero or close to it, so a slerp that divides by that sine needs another
    // route there. In float, the 1e-9 step leaves b equal to a up to rounding.
    const T eps[] = {T(0), T(1e-9), T(1e-6), T(1e-4), T(0.3)};
    for (T e : eps) {
      for (int flip = 0; flip < 2; ++flip) {
        QT b = a * QT(Vector3T<T>(T(1), T(2), T(-1)), e);
        // Negating b keeps its rotation but makes its dot product with a negative, so slerp has to
        // notice this and go the short way round.
        if (flip) b = b * T(-1);
        EXPECT_TRUE(QT::areEqualTol(a.slerp(b, 0), a, tol));
        const QT end = a.slerp(b, 1);
        // At t = 1 either sign is accepted, since the short way to a negated b ends at -b. At t =
        // 0 the result must be a itself, sign included.
        EXPECT_TRUE(QT::areEqualTol(end, b, tol) || QT::areEqualTol(end, b * T(-1), tol));
        for (T t : {T(0.25), T(0.5), T(0.9)}) {
          const QT s = a.slerp(b, t);
          EXPECT_NEAR(s.norm(), 1, tol);
          // Shortest path: the angle from a is t of the whole.
          EXPECT_NEAR(std::fabs(s.dot(a)), std::cos(t * e / 2), 10 * tol);
        }
      }
    }
  }
}

TEST(RotationIdentities, SlerpIsUnitShortestAndExactAtEnds) {
  checkSlerp<float>();
  checkSlerp<double>();
}

template <typename T>
void checkFromRotation() {
  typedef Vector3T<T> VT;
  std::mt19937 rng(9);
  std::normal_distribution<double> n(0, 1);
  for (int i = 0; i < 200; ++i) {
    VT from(T(n(rng)), T(n(rng)), T(n(rng)));
    from.normalize();
    VT other(T(n(rng)), T(n(rng)), T(n(rng)));
    other.normalize();
    // The three targets are no turn, a half turn and an unrelated direction. Opposite vectors
    // leave the axis free, so the checks ask only that the result is unit and carries from onto
    // to, not for a particular quaternion.
    for (const VT& to : {from, from * T(-1), other}) {
      QuaternionT<T> q;
      q.fromRotation(from, to);
      EXPECT_NEAR(q.norm(), 1, 1e-5) << i;
      EXPECT_LT((q.rotate(from) - to).norm(), 1e-4) << i;
    }
  }
}

TEST(RotationIdentities, ShortestArcBetweenParallelAndOppositeVectors) {
  checkFromRotation<float>();
  checkFromRotation<double>();
}

// Vectors a small angle apart, or a small angle short of opposite, are taken to each other to
// the precision of the type: the tolerance that tells them parallel or opposite does not swallow
// the turn.
template <typename T>
void checkFromRotationNearlyParallel(int smallestExponent) {
  typedef Vector3T<T> VT;
  std::mt19937 rng(17);
  std::normal_distribution<double> n(0, 1);
  const double eps = std::numeric_limits<T>::epsilon();
  for (int i = 0; i < 30; ++i) {
    // The pair is built in double even when T is float, so that the small angle is not lost while
    // it is being made. Rounding to T comes last, and each vector is then normalised again in T.
    V3 from(n(rng), n(rng), n(rng));
    from.normalize();
    // A cross product with from is perpendicular to it, so turning from about this axis moves it
    // by the whole angle. About a slanted axis it would move by less.
    V3 axis = from.cross(V3(n(rng), n(rng), n(rng)));
    axis.normalize();
    for (int k = 1; k <= smallestExponent; ++k) {
      for (double angle : {std::pow(10.0, -k), M_PI - std::pow(10.0, -k)}) {
        VT f(T(from.x), T(from.y), T(from.z));
        f.normalize();
        const V3 t = Q(axis, angle).rotate(from);
        VT to(T(t.x), T(t.y), T(t.z));
        to.normalize();
        QuaternionT<T> q;
        q.fromRotation(f, to);
        SCOPED_TRACE(testing::Message() << "angle " << angle << " case " << i);
        EXPECT_NEAR(q.norm(), 1, 8 * eps);
        EXPECT_LT((q.rotate(f) - to).norm(), 8 * eps);
      }
    }
  }
  // Exactly parallel and exactly opposite: no turn, or a whole half turn, also when the unit
  // vector's dot product with itself rounds a little off 1.
  for (int i = 0; i < 500; ++i) {
    VT f(T(n(rng)), T(n(rng)), T(n(rng)));
    f.normalize();
    for (const VT& to : {f, f * T(-1)}) {
      QuaternionT<T> q;
      q.fromRotation(f, to);
      EXPECT_NEAR(q.norm(), 1, 8 * eps) << i;
      EXPECT_LT((q.rotate(f) - to).norm(), 8 * eps) << i << " dot " << f.dot(to);
    }
  }
}

TEST(RotationIdentities, ShortestArcBetweenNearlyParallelAndNearlyOppositeVectors) {
  // The smallest angles stay above the allowed error of 8 epsilon, or the check would prove
  // nothing. In float that error is 9.5e-7, so returning the identity for an angle of 1e-6 still
  // fails, while 1e-7 would pass unnoticed. In double the error is 1.8e-15 against an angle of
  // 1e-13.
  checkFromRotationNearlyParallel<float>(6);
  checkFromRotationNearlyParallel<double>(13);
}

TEST(RotationIdentities, TransformCompositionMatchesMatrixProducts) {
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0, 1);
  for (int i = 0; i < 50; ++i) {
    Q qa(n(rng), n(rng), n(rng), n(rng)), qb(n(rng), n(rng), n(rng), n(rng));
    qa.normalize();
    qb.normalize();
    Ky::KyTransform a, b;
    a.makeRotation(qa);
    a.setTranslation(V3(n(rng), n(rng), n(rng)));
    b.makeRotation(qb);
    b.setTranslation(V3(n(rng), n(rng), n(rng)));
    Ky::KyTransform r;
    r.compound(a, b);
    // Matrices act on column vectors, so the right factor is applied first: compound(a, b) does a
    // and then b, and equals the product b a. The two forms below replace b or a by its inverse in
    // that same product.
    EXPECT_TRUE(r.isEqual(matrixProduct<double>(b, a), 1e-12));
    r.compoundFirstThenInverseSecond(a, b);
    EXPECT_TRUE(r.isEqual(matrixProduct<double>(b.inverse(), a), 1e-9));
    r.compoundInverseFirstThenSecond(a, b);
    EXPECT_TRUE(r.isEqual(matrixProduct<double>(b, a.inverse()), 1e-9));
    // The orthogonal inverse matches the general one here because a holds a pure rotation and a
    // translation; a scaled block would part them.
    EXPECT_TRUE(a.inverse_orthogonal().isEqual(a.inverse(), 1e-9));
    const V3 p(n(rng), n(rng), n(rng));
    const V3 ap = transformPositionT<double>(a, p);
    EXPECT_LT((ap - (qa.rotate(p) + a.getTranslation())).norm(), 1e-12);
    EXPECT_LT((transformPositionT<double>(a.inverse_orthogonal(), ap) - p).norm(), 1e-12);
  }
}

TEST(RotationIdentities, InverseOfScaledAndNearSingularMatrices) {
  // At s = 1e-8 the determinant is 1e-24 although the matrix is perfectly well conditioned, so an
  // inverse that compared the determinant with a fixed small number would refuse it.
  for (double s : {1e-8, 1e-6, 1e-3, 1.0, 1e3, 1e6}) {
    Matrix44T<double> m = createRotationT<double>(0.3, -0.5, 1.1);
    m(0, 3) = 2;
    m(1, 3) = -1;
    // Scales the three rotation columns and leaves the translation at (2, -1, 0), so the inverse
    // has to undo the two separately.
    for (int c = 0; c < 3; ++c) m.column(c) *= s;
    const Matrix44T<double> inv = m.inverse();
    EXPECT_TRUE(matrixProduct(m, inv).isEqual(Matrix44T<double>::kIdentity, 1e-9)) << s;
    // Dividing by the cube of s makes the check relative. An absolute tolerance of 1e-9 would
    // accept a determinant of zero for the small scales.
    EXPECT_NEAR(m.determinant() / (s * s * s), 1, 1e-9) << s;
    // Unequal scales as well: the affine inverse undoes them.
    Matrix44T<double> uneven(m);
    uneven.column(1) *= 7.0;
    uneven.column(2) *= 0.01;
    EXPECT_TRUE(matrixProduct(uneven, uneven.inverse_affine()).isEqual(Matrix44T<double>::kIdentity, 1e-9)) << s;
    EXPECT_TRUE(uneven.inverse_affine().isEqual(uneven.inverse(), 1e-9)) << s;
    Matrix44T<float> mf;
    for (int i = 0; i < 16; ++i) mf.data()[i] = static_cast<float>(m.data()[i]);
    const Matrix44T<float> invf = mf.inverse();
    EXPECT_TRUE(matrixProduct(mf, invf).isEqual(Matrix44T<float>::kIdentity, 1e-4)) << s;
  }
}

TEST(RotationIdentities, ZeroVectorsNormaliseToWhatTheHeadersSay) {
  V3 z(0, 0, 0);
  EXPECT_EQ(z.normalize(), 0);
  EXPECT_EQ(z, V3(0, 0, 0));
  Vector3T<float> zf(0, 0, 0);
  float len = -1;
  EXPECT_FALSE(zf.normalize(1e-6f, &len));
  EXPECT_EQ(len, 0);
  Q q(0, 0, 0, 0);
  q.normalize();
  EXPECT_EQ(q, Q::kIdentity);
  // The squares are 1e-400, below the smallest double, so a norm taken straight from them is zero.
  // This quaternion must not be mistaken for the zero one above, which becomes the identity.
  Q tiny(1e-200, 0, 0, 1e-200);
  tiny.normalize();
  EXPECT_NEAR(tiny.norm(), 1, 1e-12);
}

}  // namespace

namespace {

TEST(RotationIdentities, SmallAnglesKeepTheirDigits) {
  // The ratio checks relative accuracy. For an angle of 1e-12, w is 1 - 1.25e-25 and rounds to 1,
  // so its arc cosine would give 0; the digits survive only in the vector part.
  for (double angle : {1e-12, 1e-8, 1e-5, 1e-3, 0.5, kPi - 1e-6}) {
    const Q q(V3(1, -2, 0.5), angle);
    V3 axis;
    double back = 0;
    q.toAxisAngle(&axis, &back);
    EXPECT_NEAR(back / angle, 1, 1e-12) << angle;
    QuaternionT<float> qf(Vector3T<float>(1, -2, 0.5f), static_cast<float>(angle));
    Vector3T<float> axisf;
    float backf = 0;
    qf.toAxisAngle(&axisf, &backf);
    if (angle > 1e-6) {
      EXPECT_NEAR(backf / angle, 1, 1e-5) << angle;
    }
  }
}

TEST(RotationIdentities, AngularVelocityAcrossEveryPose) {
  // Poses near half turns make the matrix-to-quaternion branch switch; the rate must not jump.
  std::vector<Q> poses = sampleRotations();
  poses.push_back(Q(V3(1, -1, 0), kPi));
  poses.push_back(Q(V3(1, 1, 1), kPi));
  poses.push_back(Q(V3(0, 1, -1), kPi - 1e-9));
  const V3 omega(0.3, -0.2, 0.5);
  const double h = 1e-3;
  for (const Q& q : poses) {
    const Matrix44T<double> m0 = createRotationT<double>(q);
    // Multiplying the step on the left turns the pose about fixed axes, so the rate expected back
    // is omega itself, not omega seen from the turned frame. The step is 0.616 * 1e-3 radians,
    // small enough for a difference quotient to stay within 1e-3.
    const Matrix44T<double> m1 = createRotationT<double>(Q(omega, omega.norm() * h) * q);
    const V3 w = angularVelocityT<double>(m0, m1, h);
    EXPECT_LT((w - omega).norm(), 1e-3) << q.w << " " << q.x << " " << q.y << " " << q.z;
  }
}

TEST(RotationIdentities, AngularVelocityWhereTheTraceChangesSign) {
  // A turn by 2 pi / 3 has trace 0 about any axis: one step of it moves the matrix-to-quaternion
  // routine between its branches, which return opposite signs for axes with a negative largest
  // component. Unaligned, the difference of the two quaternions reversed the rate.
  const double h = 1e-3;
  const V3 axes[] = {V3(-1, 0, 0), V3(0, -1, 0), V3(0, 0, -1), V3(1, -2, 0.5), V3(-1, -1, -1), V3(1, 2, 3)};
  for (const V3& axis : axes) {
    for (const V3& omega : {axis * (1 / axis.norm()), axis * (-2 / axis.norm()), V3(0.3, -0.2, 0.5)}) {
      // Starts half a step before the angle where the trace, 1 + 2 cos(angle), is zero. With omega
      // along the axis at rate 1, the trace goes from about +8.7e-4 to -8.7e-4 within the step.
      const Q q(axis, 2 * kPi / 3 - omega.norm() * h / 2);
      const Matrix44T<double> m0 = createRotationT<double>(q);
      const Matrix44T<double> m1 = createRotationT<double>(Q(omega, omega.norm() * h) * q);
      const V3 w = angularVelocityT<double>(m0, m1, h);
      EXPECT_LT((w - omega).norm(), 1e-3) << axis.x << " " << axis.y << " " << axis.z << " / " << omega.x << " "
                                          << omega.y << " " << omega.z;
    }
  }
}

TEST(RotationIdentities, FloatAndDoubleAgree) {
  typedef QuaternionT<float> Qf;
  typedef Vector3T<float> Vf;
  for (const Q& q : sampleRotations()) {
    const Qf qf(static_cast<float>(q.w), static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
    const Matrix44T<double> m = createRotationT<double>(q);
    const Matrix44T<float> mf = createRotationT<float>(qf);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(mf.data()[i], m.data()[i], 1e-6);
    const Qf backf = getRotationAsQuaternionT<float>(mf, false);
    const Q back = getRotationAsQuaternionT<double>(m, false);
    EXPECT_LT(std::min((Q(backf.w, backf.x, backf.y, backf.z) - back).norm(),
                       (Q(backf.w, backf.x, backf.y, backf.z) + back).norm()),
              1e-5);
    V3 e;
    Vf ef;
    q.toEulerXYZ(&e);
    qf.toEulerXYZ(&ef);
    Qf againf;
    againf.fromEulerXYZ(ef.x, ef.y, ef.z);
    // The limit is far wider than for the matrices because an angle near pi/2 recovered from its
    // sine is weakly determined in float: an error of 1.2e-7 in the sine can move it by sqrt(2 *
    // 1.2e-7), about 4.9e-4.
    EXPECT_LT(std::min((againf - qf).norm(), (againf + qf).norm()), 1e-3f) << e.x << " " << e.y << " " << e.z;
    const Qf target = qf * Qf(Vf(0, 1, 0), 0.7f);
    const Qf sf = qf.slerp(target, 0.3f);
    const Q s = q.slerp(q * Q(V3(0, 1, 0), 0.7), 0.3);
    EXPECT_LT(std::min((Q(sf.w, sf.x, sf.y, sf.z) - s).norm(), (Q(sf.w, sf.x, sf.y, sf.z) + s).norm()), 1e-5);
  }
}

}  // namespace

namespace {

TEST(RotationIdentities, TransformInterpolationAndRepair) {
  std::mt19937 rng(17);
  std::normal_distribution<double> n(0, 1);
  const std::vector<Q> poses = sampleRotations();
  for (size_t i = 0; i + 1 < poses.size(); ++i) {
    Ky::KyTransform a, b;
    a.makeRotation(poses[i]);
    a.setTranslation(V3(n(rng), n(rng), n(rng)));
    // Every other pair nearly equal or nearly a half turn apart.
    const Q qb = i % 2 ? poses[i] * Q(V3(n(rng), n(rng), n(rng)), 1e-7) : poses[i + 1];
    b.makeRotation(qb);
    b.setTranslation(V3(n(rng), n(rng), n(rng)));
    Ky::KyTransform r;
    r.interpolate(a, b, 0);
    EXPECT_TRUE(r.isEqual(a, 1e-9)) << i;
    r.interpolate(a, b, 1);
    EXPECT_TRUE(r.isEqual(b, 1e-9)) << i;
    r.interpolate(a, b, 0.4);
    EXPECT_TRUE(r.isValid()) << i;
    // A uniformly scaled copy gives the same unit quaternion.
    Ky::KyTransform scaled(a);
    // Only the three rotation columns are scaled. Their common length of 3.5 has to be divided out
    // before the quaternion is read, or it would not be unit.
    for (int c = 0; c < 3; ++c) scaled.column(c) *= 3.5;
    Q qa, qs;
    a.toQuaternion(qa);
    scaled.toQuaternion(qs);
    EXPECT_LT(rotationDistance(qa, qs), 1e-12);
    // A skewed frame is repaired keeping the chosen column's direction.
    for (int k = 0; k < 3; ++k) {
      Ky::KyTransform skew(a);
      // Leaning one column almost its full length towards the kept one leaves about 45 degrees
      // between them, far from rounding noise. The kept column is still unit, so it can be
      // compared directly with that of a.
      skew.column((k + 1) % 3) += skew.column(k) * 0.999;
      skew.makeOrthonormal(k);
      EXPECT_TRUE(skew.isValid()) << i << " " << k;
      EXPECT_LT((V3(&skew.column(k).x) - V3(&a.column(k).x)).norm(), 1e-12);
    }
  }
}

}  // namespace

namespace {

template <typename T>
void checkExtremeNormalize() {
  const T tiny = std::numeric_limits<T>::min() * T(16);  // its square underflows
  const T huge = std::numeric_limits<T>::max() / T(16);  // its square overflows
  // The middle scale has squares near 1e-6 times the smallest normal number. They are subnormal,
  // so not zero but short of digits, which a test for zero alone would miss. The components are
  // chosen for whole lengths: 3 s, 5 s and 5 s. With the huge scale, 5 s is 5/16 of the maximum
  // and still fits.
  for (T s : {tiny, T(1e-3) * std::sqrt(std::numeric_limits<T>::min()), huge}) {
    Vector3T<T> v(s, -2 * s, 2 * s);
    EXPECT_NEAR(v.normalize() / s, 3, 1e-5);
    EXPECT_NEAR(v.norm(), 1, 1e-5);
    Vector4T<T> w(s, -2 * s, 2 * s, 4 * s);
    EXPECT_NEAR(w.normalize() / s, 5, 1e-5);
    EXPECT_NEAR(std::sqrt(w.normSquared()), 1, 1e-5);
    Vector2T<T> u(3 * s, 4 * s);
    T len = 0;
    EXPECT_TRUE(u.normalize(T(0), &len));
    EXPECT_NEAR(len / s, 5, 1e-5);
    EXPECT_NEAR(std::sqrt(u.normSquared()), 1, 1e-5);
  }
  // NaN stays NaN and the vector is left.
  Vector3T<T> n(std::numeric_limits<T>::quiet_NaN(), 1, 2);
  EXPECT_TRUE(std::isnan(n.normalize()));
  EXPECT_EQ(n.y, T(1));
}

// A NaN or infinite component leaves no direction: the tolerance forms of normalize say false,
// give length 0 and leave the vector, in every size of vector.
template <typename T>
void checkNonFiniteNormalizeRefused() {
  const T values[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                      -std::numeric_limits<T>::infinity()};
  for (T bad : values) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << bad << " at " << i);
      T c[4] = {1, -2, 3, 4};
      c[i] = bad;
      T len = 7;
      Vector4T<T> w(c[0], c[1], c[2], c[3]);
      EXPECT_FALSE(w.normalize(T(1e-6), &len));
      EXPECT_EQ(len, 0);
      // NaN is unequal to itself, so a component that was set to NaN is excused from the
      // comparison.
      EXPECT_EQ(w.y == c[1] || std::isnan(c[1]), true);
      // The smaller vectors are tried only while the bad component lies within them. The length is
      // set back to 7 each time, so that a 0 left by the previous call cannot pass for a new one.
      if (i < 3) {
        len = 7;
        Vector3T<T> v(c[0], c[1], c[2]);
        EXPECT_FALSE(v.normalize(T(1e-6), &len));
        EXPECT_EQ(len, 0);
        EXPECT_EQ(v.z == c[2] || std::isnan(c[2]), true);
      }
      if (i < 2) {
        len = 7;
        Vector2T<T> u(c[0], c[1]);
        EXPECT_FALSE(u.normalize(T(1e-6), &len));
        EXPECT_EQ(len, 0);
        EXPECT_EQ(u.x == c[0] || std::isnan(c[0]), true);
      }
    }
  }
}

TEST(RotationIdentities, VectorsOfExtremeSizeNormalise) {
  checkExtremeNormalize<float>();
  checkExtremeNormalize<double>();
  checkNonFiniteNormalizeRefused<float>();
  checkNonFiniteNormalizeRefused<double>();
}

}  // namespace
