/*
 * Checks the matrix and quaternion routines against properties that can be computed independently:
 * a matrix times its inverse, points carried through transforms, and round trips between
 * representations. The small helpers build random rotations and transforms from fixed seeds, so
 * failures repeat. Matrices are flat row-major arrays, points are row vectors, and a transform
 * keeps its translation in elements 12 to 14. Exact comparison is used where two routes must agree
 * bit for bit or data must stay untouched, and a tolerance where rounding enters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ZanMatrix.h"

namespace {

struct Quat {
  double q[4];
};

// Four independent normal values divided by their length give a direction with no preference, so
// the rotations are spread evenly.
Quat randomUnitQuaternion(std::mt19937_64& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Quat r;
  double len = 0.0;
  for (double& c : r.q) {
    c = n(rng);
    len += c * c;
  }
  len = std::sqrt(len);
  for (double& c : r.q) c /= len;
  return r;
}

void identity4(double m[16]) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
}

// p R + t for a row-vector point.
void transformPoint(const double m[16], const double p[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
}

// Starts from identity so that the fourth column is 0, 0, 0, 1 whatever the rotation call writes.
void randomTransform(std::mt19937_64& rng, double m[16]) {
  identity4(m);
  Quat q = randomUnitQuaternion(rng);
  ZanMatrix4TMSetRotationFromQuaternion(m, q.q);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  for (int j = 12; j < 15; ++j) m[j] = u(rng);
}

// A pair passes if either the absolute or the relative test does. 1e-7 and 3e-7 differ by 2e-7,
// below 1e-6, and pass; 1e-3 and 2e-3 differ by 1e-3, which is too much in both senses.
TEST(ZanMatrix, EqualWithinTolerance) {
  struct Case {
    double a, b, tol;
    bool expected;
  };
  const Case cases[] = {
      {1.0, 1.0 + 1e-7, 1e-6, true},  // relative
      {0.0, 1e-7, 1e-6, true},        // absolute
      {1e-7, 3e-7, 1e-6, true},       // absolute although threefold apart
      {1.0, 1.01, 1e-3, false},
      {1e-3, 2e-3, 1e-6, false},     // relative test fails
      {-1.0, 1.0, 1e-6, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZanIsEqualWithinTolerance(c.a, c.b, c.tol), c.expected) << c.a << " " << c.b << " " << c.tol;
  }
}

TEST(ZanMatrix, SymmetricInvert6x6OfRandomSpd) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    double b[36], m[36];
    for (double& v : b) v = u(rng);
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        double s = 0.0;
        for (int k = 0; k < 6; ++k) s += b[6 * i + k] * b[6 * j + k];
        // B times its transpose is symmetric with no negative eigenvalue, and 0.5 on the diagonal
        // lifts each to at least 0.5, so the matrix is well away from singular.
        m[6 * i + j] = s + (i == j ? 0.5 : 0.0);
      }
    }
    double inv[36];
    // Two of the inverters work in place and get copies; the N x N one writes to a separate
    // output. The original m has to survive for the product check.
    std::memcpy(inv, m, sizeof(m));
    ASSERT_EQ(ZanMatrix6x6SymmetricInvert(inv), 1);
    double general[36];
    std::memcpy(general, m, sizeof(m));
    ASSERT_TRUE(ZanMatrix6x6Invert(general));
    double nxn[36];
    ASSERT_EQ(ZanMatrixNxNInvert(m, nxn, 6), 1);
    for (const double* candidate : {inv, general, nxn}) {
      for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
          double s = 0.0;
          for (int k = 0; k < 6; ++k) s += m[6 * i + k] * candidate[6 * k + j];
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
        }
      }
    }
  }
}

TEST(ZanMatrix, SingularBlocksLeaveTheMatrixUntouched) {
  double m[36];
  // Distinct values outside the singular block make a partial write visible in the byte
  // comparison.
  for (int i = 0; i < 36; ++i) m[i] = 0.25 * i;
  for (int i = 0; i < 6; ++i) m[7 * i] += 10.0;
  // Upper-left block of rank 2: row 2 = row 0 + row 1 and symmetric.
  const double a[9] = {2, 1, 3, 1, 4, 5, 3, 5, 8};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[6 * i + j] = a[3 * i + j];
  double before[36];
  std::memcpy(before, m, sizeof(m));
  EXPECT_EQ(ZanMatrix6x6SymmetricInvert(m), 0);
  EXPECT_EQ(std::memcmp(m, before, sizeof(m)), 0);

  double s[9];
  std::memcpy(s, a, sizeof(a));
  EXPECT_EQ(ZanMatrix3x3SymmetricInvert(s), 0);
  EXPECT_EQ(std::memcmp(s, a, sizeof(a)), 0);
  // The general inverter can reuse s because the symmetric one has just been shown to leave it
  // unchanged.
  EXPECT_EQ(ZanMatrix3x3Invert(s), 0);
  EXPECT_EQ(std::memcmp(s, a, sizeof(a)), 0);

  double z[36] = {0};
  EXPECT_FALSE(ZanMatrix6x6Invert(z));
  // Cleared again, as the in-place 6x6 call is not checked for leaving its input intact on
  // failure.
  std::memset(z, 0, sizeof(z));
  double out[36];
  EXPECT_EQ(ZanMatrixNxNInvert(z, out, 6), 0);
  // A size of zero counts as success: there is nothing to invert.
  EXPECT_EQ(ZanMatrixNxNInvert(z, out, 0), 1);
}

TEST(ZanMatrix, PermutationsInvertThroughRowExchanges) {
  // Row 0 has its one in column 3, so the first diagonal element is zero and elimination cannot
  // start without an exchange.
  const int perm[6] = {3, 0, 5, 1, 4, 2};
  double p[36] = {0};
  for (int i = 0; i < 6; ++i) p[6 * i + perm[i]] = 1.0;
  double inv[36];
  std::memcpy(inv, p, sizeof(p));
  ASSERT_TRUE(ZanMatrix6x6Invert(inv));
  double nxn[36];
  ASSERT_EQ(ZanMatrixNxNInvert(p, nxn, 6), 1);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      // The arithmetic involves nothing but zeros and ones, so the result is exact.
      EXPECT_EQ(inv[6 * i + j], p[6 * j + i]);  // the inverse of a permutation is its transpose
      EXPECT_EQ(nxn[6 * i + j], p[6 * j + i]);
    }
  }
}

TEST(ZanMatrix, Invert3x3General) {
  double m[9] = {2, -1, 0, 1, 3, 2, 0, 1, 4};
  // Kept because the inversion overwrites m. The matrix is not symmetric and has determinant 24,
  // so a swapped row and column would show.
  const double orig[9] = {2, -1, 0, 1, 3, 2, 0, 1, 4};
  ASSERT_EQ(ZanMatrix3x3Invert(m), 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += orig[3 * i + k] * m[3 * k + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  const double sym[9] = {4, 1, 2, 1, 5, 3, 2, 3, 6};
  double rows[3][3];
  ZanMatrix3x3SymmetricInvertToRows(sym, rows[0], rows[1], rows[2]);
  double inPlace[9];
  std::memcpy(inPlace, sym, sizeof(sym));
  ASSERT_EQ(ZanMatrix3x3SymmetricInvert(inPlace), 1);
  // Both symmetric routines must give identical bits, not merely close values.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(rows[i][j], inPlace[3 * i + j]);
}

TEST(ZanMatrix, QuaternionRoundTrip) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    Quat q = randomUnitQuaternion(rng);
    double m[16];
    identity4(m);
    ZanMatrix4TMSetRotationFromQuaternion(m, q.q);
    double back[4];
    ZanQuaternionFromMatrix4TM(back, m);
    // q and -q describe the same rotation, so the result may come back with either sign. The dot
    // product tells which, and the comparison flips it if needed.
    const double sign = back[0] * q.q[0] + back[1] * q.q[1] + back[2] * q.q[2] + back[3] * q.q[3] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(sign * back[k], q.q[k], 1e-12);
    EXPECT_TRUE(ZanMatrix4TMIsValid(m, 1e-12));
  }
  // 180 degrees about x takes the branch of a non-positive trace.
  double m[16];
  identity4(m);
  // The rotation part now has trace 1 - 1 - 1 = -1. The quaternion is (0, 1, 0, 0) up to sign,
  // hence the absolute value below.
  m[5] = m[10] = -1.0;
  double q[4];
  ZanQuaternionFromMatrix4TM(q, m);
  EXPECT_NEAR(std::fabs(q[1]), 1.0, 1e-15);
  EXPECT_NEAR(q[0], 0.0, 1e-15);
  identity4(m);
  ZanQuaternionFromMatrix4TM(q, m);
  EXPECT_EQ(q[0], 1.0);
  EXPECT_EQ(q[1], 0.0);

  // Any length gives a rotation; the translation stays.
  identity4(m);
  m[12] = 7.0;
  // Length 2, real part first; once normalised it is the identity rotation. The matrix still fails
  // the identity test until the translation of 7 is cleared.
  const double two[4] = {2, 0, 0, 0};
  ZanMatrix4TMSetRotationFromQuaternion(m, two);
  EXPECT_TRUE(ZanMatrix4x4IsIdentity(m, 0.0) == false);
  EXPECT_EQ(m[12], 7.0);
  m[12] = 0.0;
  EXPECT_TRUE(ZanMatrix4x4IsIdentity(m, 0.0));
}

TEST(ZanMatrix, RotationMatchesRowVectorConvention) {
  // A quarter turn about z carries the x axis to the y axis: x R = (0, 1, 0).
  const double h = std::sqrt(0.5);
  // The components hold the cosine and sine of half the angle, and for 90 degrees both are the
  // square root of 0.5.
  const double q[4] = {h, 0, 0, h};
  double m[16];
  identity4(m);
  ZanMatrix4TMSetRotationFromQuaternion(m, q);
  const double x[3] = {1, 0, 0};
  double y[3];
  transformPoint(m, x, y);
  EXPECT_NEAR(y[0], 0.0, 1e-15);
  EXPECT_NEAR(y[1], 1.0, 1e-15);
  EXPECT_NEAR(y[2], 0.0, 1e-15);
}

TEST(ZanMatrix, ProductsComposeInOrder) {
  std::mt19937_64 rng(3);
  double a[16], b[16], ab[16], abInv[16], back[16];
  randomTransform(rng, a);
  randomTransform(rng, b);
  // With row vectors the left factor acts first: p goes through a, then through b.
  ZanMatrix4TMMultiply(ab, a, b);
  const double p[3] = {0.3, -1.2, 2.5};
  double pa[3], pab[3], direct[3];
  transformPoint(a, p, pa);
  transformPoint(b, pa, pab);
  transformPoint(ab, p, direct);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(direct[j], pab[j], 1e-12);
  EXPECT_TRUE(ZanMatrix4TMIsValid(ab, 1e-12));
  // (a b) b^-1 = a
  identity4(abInv);
  ZanMatrix4TMMultiplyByInverse(abInv, ab, b);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(abInv[i], a[i], 1e-12);
  std::memset(back, 0, sizeof(back));
  // A marker in the translation. The rotation product must leave it alone, yet set element 15 to
  // 1, which the memset had cleared.
  back[12] = 9.0;
  ZanMatrix4TMMultiplyRotation(back, a, b);
  EXPECT_EQ(back[12], 9.0);
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(back[i], ab[i]);
  EXPECT_EQ(back[15], 1.0);
}

TEST(ZanMatrix, UpdateFromVelocities) {
  std::mt19937_64 rng(5);
  double t[16];
  randomTransform(rng, t);
  const double zero[3] = {0, 0, 0};
  double out[16];
  ZanMatrix4TMUpdateFromVelocities(out, 0.01, zero, zero, t, nullptr);
  for (int j = 12; j < 15; ++j) EXPECT_EQ(out[j], t[j]);
  // The rotation gets a small tolerance, while the translation above must come back exactly.
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(out[i], t[i], 1e-14);

  // With o = 0 the turn about the centre of mass is the plain update.
  const double v[3] = {1.0, -2.0, 0.5};
  const double w[3] = {0.3, 0.7, -1.1};
  double plain[16], around[16];
  ZanMatrix4TMUpdateFromVelocities(plain, 0.02, v, w, t, nullptr);
  ZanMatrix4TMUpdateFromVelocitiesAroundCOM(around, 0.02, v, w, t, nullptr, zero);
  // The two functions must follow the same arithmetic when the offset is zero, so no tolerance is
  // given.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(plain[i], around[i]);

  // The centre of mass, at -o in the frame (the offset is kept negated), moves by h v + h^2/2 a
  // whatever the turn.
  const double a[3] = {0.0, -9.81, 2.0};
  const double o[3] = {0.4, -0.2, 1.5};
  const double com[3] = {-o[0], -o[1], -o[2]};
  const double h = 0.05;
  double q[4];
  ZanQuaternionFromMatrix4TM(q, t);
  double moved[16];
  ZanMatrix4TMUpdateFromVelocitiesAndLinearAccelAroundCOM(moved, h, v, a, w, t, q, o);
  double before[3], after[3];
  transformPoint(t, com, before);
  transformPoint(moved, com, after);
  // For y this is 0.05 * (-2) + 0.00125 * (-9.81) = -0.1122625. The angular velocity does not
  // enter, because the body turns about this very point.
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(after[j] - before[j], h * v[j] + 0.5 * h * h * a[j], 1e-12);
  EXPECT_TRUE(ZanMatrix4TMIsValid(moved, 1e-12));

  // The rotation turned by |w| h.
  double relRot[16];
  identity4(relRot);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      // The transpose of the old rotation times the new one leaves the turn made during the step.
      for (int k = 0; k < 3; ++k) s += t[4 * k + i] * moved[4 * k + j];
      relRot[4 * i + j] = s;
    }
  double dq[4];
  ZanQuaternionFromMatrix4TM(dq, relRot);
  const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // The real part is the cosine of half the angle, about 1.338 * 0.05 = 0.0669 here. The absolute
  // value removes the sign ambiguity; the looser tolerance is needed since acos loses digits near
  // 1.
  EXPECT_NEAR(2.0 * std::acos(std::fabs(dq[0])), wl * h, 1e-9);
}

TEST(ZanMatrix, QuaternionIntegrateAndDifference) {
  double q[4] = {0.5, 0.5, -0.5, 0.5};
  const double zero[3] = {0, 0, 0};
  double same[4] = {q[0], q[1], q[2], q[3]};
  ZanQuaternionIntegrate(same, zero, 0.1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(same[k], q[k]);

  // A small step recovers the angular velocity through the difference.
  const double w[3] = {0.4, -0.3, 0.9};
  const double h = 1e-6;
  double next[4] = {q[0], q[1], q[2], q[3]};
  ZanQuaternionIntegrate(next, w, h);
  double back[3];
  ZanQuaternionDiffToAngularVelocity(back, q, next);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[j] / h, w[j], 1e-5);

  // Any turn up to half a revolution comes back whole, whichever sign the next quaternion has;
  // beyond it, the shorter way round the other side.
  constexpr double kPi = 3.14159265358979323846;
  const double wn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (double angle : {0.5, 2.0, 3.1, 3.5}) {
    for (double sign : {1.0, -1.0}) {
      SCOPED_TRACE(angle * sign);
      double turned[4] = {q[0], q[1], q[2], q[3]};
      // Dividing the angle by the speed gives the time for a turn of exactly that angle about w.
      ZanQuaternionIntegrate(turned, w, angle / wn);
      for (double& v : turned) v *= sign;
      ZanQuaternionDiffToAngularVelocity(back, q, turned);
      // 3.5 is more than half a turn, so the answer is 3.5 - 6.2832 = -2.7832: the same axis, the
      // other way round. 3.1 is still below pi and stays.
      const double expected = angle > kPi ? angle - 2 * kPi : angle;
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[j], w[j] / wn * expected, 1e-12);
    }
  }
}

TEST(ZanMatrix, RotationAndIdentityTests) {
  double r[9];
  ZanMatrix3x3FromEulerAngles(r, 0.3, -0.7, 1.9);
  EXPECT_TRUE(ZanMatrix3x3IsRotation(r, 1e-12));
  double reflected[9];
  std::memcpy(reflected, r, sizeof(r));
  // Negating one row keeps all rows unit length and perpendicular but makes the determinant -1, so
  // a check of lengths and angles alone would accept this reflection.
  for (int j = 0; j < 3; ++j) reflected[j] = -reflected[j];
  EXPECT_FALSE(ZanMatrix3x3IsRotation(reflected, 1e-3));
  double scaled[9];
  // Each row's squared length becomes 1.0201, well beyond the tolerance of 1e-3.
  for (int i = 0; i < 9; ++i) scaled[i] = 1.01 * r[i];
  EXPECT_FALSE(ZanMatrix3x3IsRotation(scaled, 1e-3));

  double zeroAngles[9];
  ZanMatrix3x3FromEulerAngles(zeroAngles, 0, 0, 0);
  EXPECT_EQ(ZanMatrix3x3IsIdentity(zeroAngles, 0.0), 1);
  zeroAngles[5] = 1e-3;
  EXPECT_EQ(ZanMatrix3x3IsIdentity(zeroAngles, 1e-4), 0);

  double t[16];
  identity4(t);
  EXPECT_TRUE(ZanMatrix4TMIsValid(t, 1e-9));
  t[15] = 0.5;
  EXPECT_FALSE(ZanMatrix4TMIsValid(t, 1e-3));
  // Restored so that the next check fails because of the fourth column alone, where element 7 must
  // be 0.
  t[15] = 1.0;
  t[7] = 0.1;
  EXPECT_FALSE(ZanMatrix4TMIsValid(t, 1e-3));
}

TEST(ZanMatrix, PivotAndBlockProduct) {
  double m[36] = {0};
  m[6 * 2 + 1] = -3.0;
  m[6 * 2 + 3] = 3.0;
  m[6 * 2 + 4] = 2.0;
  // The search runs along row 2 from the given column and compares magnitudes: -3 in column 1 ties
  // with 3 in column 3. Starting at column 2 finds 3, and starting at 6 leaves nothing to search
  // and returns 6.
  EXPECT_EQ(ZanMatrix6x6FindPivot(2, 0, m), 1);  // first of equal magnitudes wins
  EXPECT_EQ(ZanMatrix6x6FindPivot(2, 2, m), 3);
  EXPECT_EQ(ZanMatrix6x6FindPivot(2, 6, m), 6);

  // a is three rows of a 4-wide array.
  const double a[12] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
  const double b[9] = {1, 0, 1, 0, 1, 0, 1, 1, 0};
  double c[9];
  // With a factor of 0.0 for the old contents, c must be overwritten and not multiplied, since 0
  // times NaN is still NaN.
  for (double& v : c) v = std::nan("");
  EXPECT_EQ(ZanMatrix3x3BlockMultiplyAdd(2.0, a, 4, b, 123, 0.0, c), 0);
  // Twice the product: the first element is 2 * (1 * 1 + 2 * 0 + 3 * 1) = 8.
  const double expected[9] = {8, 10, 2, 20, 22, 8, 32, 34, 14};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], expected[i]);
  EXPECT_EQ(ZanMatrix3x3BlockMultiplyAdd(1.0, a, 4, b, 0, -0.5, c), 0);
  // The plain product is half of expected, and -0.5 times the old c removes the same amount, so
  // each element ends at zero. The argument after b is 123 in one call and 0 in the other, and
  // neither value may affect the result.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], 0.5 * expected[i] - 0.5 * expected[i]);
}

}  // namespace
