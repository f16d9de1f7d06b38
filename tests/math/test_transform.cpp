// KyTransform: composition conventions, rotations, checks and repair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "KyMath/KyMath.h"

namespace {

using Ky::KyEulerAngles;
using Ky::KyTransform;
using KyMath::Matrix44T;
using KyMath::QuaternionT;
using KyMath::Vector3T;
typedef Vector3T<double> V3;
typedef QuaternionT<double> Q;

// Multiplies by hand instead of calling the library, so the composition tests have an independent
// reference. Value 4 * c + r is row r of column c; the bottom row is ignored and there is no
// division by it.
V3 apply(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  return V3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// A tolerance of 0 asks for equal values, since EXPECT_NEAR accepts a difference equal to its
// bound. Callers use that where nothing should have been computed anew.
void expectNear(const V3& v, const V3& expected, double tol = 1e-14) {
  EXPECT_NEAR(v.x, expected.x, tol) << "x";
  EXPECT_NEAR(v.y, expected.y, tol) << "y";
  EXPECT_NEAR(v.z, expected.z, tol) << "z";
}

void expectSameValues(const double* a, const double* b, double tol) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(a[i], b[i], tol) << "value " << i;
  }
}

KyTransform translation(double x, double y, double z) {
  KyTransform t;
  t.setTranslation(V3(x, y, z));
  return t;
}

// Takes the x axis to the y axis. Results need a small tolerance, because the double nearest to
// pi/2 has a cosine of about 6e-17 and not 0.
KyTransform quarterTurnZ() {
  KyTransform t;
  t.makeRotation(Q(V3(0, 0, 1), M_PI / 2));
  return t;
}

// A rigid transform from a random unit quaternion and translation.
KyTransform randomRigid(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  // The order in which the four arguments are drawn is left open by the language, so the poses may
  // differ between compilers in spite of the fixed seeds. The checks therefore have to hold for
  // any rigid transform.
  Q q(u(rng), u(rng), u(rng), u(rng));
  q.normalize();
  KyTransform t;
  t.makeRotation(q);
  t.setTranslation(V3(3 * u(rng), 3 * u(rng), 3 * u(rng)));
  return t;
}

TEST(KyTransformTest, LayoutAndConstruction) {
  const KyTransform identity;
  expectSameValues(identity.data(), Matrix44T<double>::kIdentity.data(), 0);
  expectSameValues(KyTransform::kIdentity.data(), Matrix44T<double>::kIdentity.data(), 0);
  expectSameValues(KyTransform::createIdentity().data(), Matrix44T<double>::kIdentity.data(), 0);

  // Sixteen different values make a swapped or transposed element visible, which an identity or a
  // symmetric matrix would hide.
  const KyTransform t(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.data()[i], i + 1);
  }
  // The same memory as Matrix44T<double>: the translation lives in values 12-14.
  EXPECT_EQ(reinterpret_cast<const double*>(&t)[12], 13);
  const KyTransform copy(t);
  expectSameValues(copy.data(), t.data(), 0);
  KyTransform assigned;
  assigned = t;
  expectSameValues(assigned.data(), t.data(), 0);
  const Matrix44T<double> plain(t);
  const KyTransform fromMatrix(plain);
  expectSameValues(fromMatrix.data(), t.data(), 0);

  double rows[4][4];
  float floats[16];
  for (int i = 0; i < 16; ++i) {
    // Fills the array in memory order, so the loop after set() shows that the sixteen values are
    // taken in sequence with no transposition. Multiples of 0.5 and 0.25 are exact in float and
    // double, which permits exact comparison.
    rows[i / 4][i % 4] = 0.5 * i;
    floats[i] = 0.25f * static_cast<float>(i);
  }
  KyTransform s;
  s.set(rows);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.data()[i], 0.5 * i);
  }
  s.set(floats);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.data()[i], 0.25 * i);
  }
  s.set(t.data());
  expectSameValues(s.data(), t.data(), 0);
  s.resetUnused();
  EXPECT_EQ(s.data()[3], 0);
  EXPECT_EQ(s.data()[7], 0);
  EXPECT_EQ(s.data()[11], 0);
  EXPECT_EQ(s.data()[15], 1);
  EXPECT_EQ(s.data()[12], 13);
}

TEST(KyTransformTest, PositionAndEulerConstructorsMatchTheEulerMatrix) {
  const KyEulerAngles e(0.1, -0.4, 0.7, 9);
  const KyTransform t(V3(1, 2, 3), e);
  // The 7s are neither sines nor cosines, so an entry of the rotation block that toMatrix44 failed
  // to write would stand out.
  double m[4][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
  e.toMatrix44(m);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      // The first index of the plain array is the column and the second the row, the reverse of
      // t(r, c). Both describe the same order in memory.
      EXPECT_EQ(t(r, c), m[c][r]);
    }
  }
  expectNear(t.getTranslation(), V3(1, 2, 3), 0);
  EXPECT_EQ(t.data()[3], 0);
  EXPECT_EQ(t.data()[15], 1);
  EXPECT_TRUE(t.isValid());
  // The angles come back out of a transform, through its array view.
  KyEulerAngles back;
  back.fromMatrix44(t, e.order);
  EXPECT_TRUE(KyEulerAngles::areEqualTolAndSameOrder(back, e, 1e-14));
  KyTransform mutableCopy = t;
  back.fromMatrix44(mutableCopy, e.order);
  EXPECT_TRUE(KyEulerAngles::areEqualTolAndSameOrder(back, e, 1e-14));
  const KyTransform r = KyTransform::createRotation(e);
  expectNear(r.getTranslation(), V3(0, 0, 0), 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(r.data()[i], t.data()[i]);
  }
}

TEST(KyTransformTest, CompoundAppliesTheFirstOperandFirst) {
  const KyTransform a = translation(1, 0, 0);
  const KyTransform b = quarterTurnZ();
  KyTransform ab;
  ab.compound(a, b);
  // The origin goes to (1, 0, 0) by the translation and then to (0, 1, 0) by the quarter turn. In
  // the other order the turn leaves the origin in place and the translation alone moves it.
  expectNear(apply(ab, V3(0, 0, 0)), V3(0, 1, 0));
  KyTransform ba;
  ba.compound(b, a);
  expectNear(apply(ba, V3(0, 0, 0)), V3(1, 0, 0));

  // Against the plain product of the matrices, for random rigid transforms.
  std::mt19937 rng(7);
  for (int n = 0; n < 20; ++n) {
    const KyTransform x = randomRigid(rng);
    const KyTransform y = randomRigid(rng);
    const V3 p(0.3, -1.2, 2.5);
    KyTransform t;
    t.compound(x, y);
    expectNear(apply(t, p), apply(y, apply(x, p)), 1e-13);
    expectSameValues(t.data(), KyMath::matrixProduct<double>(y, x).data(), 1e-14);
    t.compoundFirstThenInverseSecond(x, y);
    expectSameValues(t.data(), KyMath::matrixProduct<double>(y.inverse_orthogonal(), x).data(), 1e-14);
    t.compoundInverseFirstThenSecond(x, y);
    expectSameValues(t.data(), KyMath::matrixProduct<double>(y, x.inverse_orthogonal()).data(), 1e-14);

    // A transform against itself, either way round, gives the identity.
    t.compoundFirstThenInverseSecond(x, x);
    EXPECT_TRUE(t.isIdentity(1e-14));
    t.compoundInverseFirstThenSecond(x, x);
    EXPECT_TRUE(t.isIdentity(1e-14));
    t = x;
    // The argument is the object being written, so its inverse has to be formed from the old
    // values before any of them is replaced.
    t.postCompoundWithInverse(t);
    EXPECT_TRUE(t.isIdentity(1e-14));
  }
}

TEST(KyTransformTest, OneArgumentFormsMatchTheirTwoArgumentForms) {
  std::mt19937 rng(11);
  const KyTransform x = randomRigid(rng);
  const KyTransform y = randomRigid(rng);
  KyTransform expected;
  KyTransform t;

  expected.compound(x, y);
  t = x;
  t.postCompound(y);
  // With a tolerance of 0, both forms have to reach the same values, rounding included. Rewriting
  // one of them with a different order of operations could fail here while still being right to
  // within rounding.
  expectSameValues(t.data(), expected.data(), 0);

  expected.compoundFirstThenInverseSecond(x, y);
  t = x;
  t.postCompoundWithInverse(y);
  expectSameValues(t.data(), expected.data(), 0);

  expected.compound(y, x);
  t = x;
  t.preCompound(y);
  expectSameValues(t.data(), expected.data(), 0);

  // The operands are swapped on purpose: the inverse of y is applied first and the old value of
  // this object second, which is the product of x with the inverse of y.
  expected.compoundInverseFirstThenSecond(y, x);
  t = x;
  t.preCompoundWithInverse(y);
  expectSameValues(t.data(), expected.data(), 0);

  // The argument may be this object.
  expected.compound(x, x);
  t = x;
  t.postCompound(t);
  expectSameValues(t.data(), expected.data(), 0);
  t = x;
  t.preCompound(t);
  expectSameValues(t.data(), expected.data(), 0);
  t = x;
  t.preCompoundWithInverse(t);
  EXPECT_TRUE(t.isIdentity(1e-14));
}

TEST(KyTransformTest, TwoArgumentFormsAcceptThisAsAnOperand) {
  std::mt19937 rng(5);
  const KyTransform x = randomRigid(rng);
  const KyTransform y = randomRigid(rng);
  typedef const KyTransform& (KyTransform::*Form)(const KyTransform&, const KyTransform&);
  const Form forms[3] = {&KyTransform::compound, &KyTransform::compoundFirstThenInverseSecond,
                         &KyTransform::compoundInverseFirstThenSecond};
  // Each form first writes to a separate object for reference. It is then repeated with the target
  // as the first operand, as the second and as both; a result stored element by element while the
  // operands were still being read would differ.
  for (Form form : forms) {
    KyTransform expected;
    (expected.*form)(x, y);
    KyTransform t = x;
    (t.*form)(t, y);
    expectSameValues(t.data(), expected.data(), 0);
    t = y;
    (t.*form)(x, t);
    expectSameValues(t.data(), expected.data(), 0);
    (expected.*form)(x, x);
    t = x;
    (t.*form)(t, t);
    expectSameValues(t.data(), expected.data(), 0);
  }
}

TEST(KyTransformTest, BottomRowKeptByTwoArgumentFormsResetByOneArgumentForms) {
  const KyTransform a = translation(1, 0, 0);
  const KyTransform b = quarterTurnZ();
  KyTransform t;
  // Values 15 and 3 get numbers that no composition of these transforms would produce, so it is
  // plain whether a call kept them or wrote them.
  t.data()[15] = 7;
  t.data()[3] = 2;
  t.compound(a, b);
  EXPECT_EQ(t.data()[15], 7);
  EXPECT_EQ(t.data()[3], 2);
  t.compoundFirstThenInverseSecond(a, b);
  EXPECT_EQ(t.data()[15], 7);
  t.compoundInverseFirstThenSecond(a, b);
  EXPECT_EQ(t.data()[15], 7);
  // The one-argument form does touch the bottom row: the 7 and the 2 that survived the calls above
  // become 1 and 0.
  t.postCompound(b);
  EXPECT_EQ(t.data()[15], 1);
  EXPECT_EQ(t.data()[3], 0);
}

TEST(KyTransformTest, IsIdentityAndIsValid) {
  KyTransform t;
  t.data()[3] = 5;
  EXPECT_TRUE(t.isIdentity(1e-9));  // the bottom row is not examined
  EXPECT_FALSE(t.isValid());

  // Each examined value, pushed just past the tolerance, fails the test.
  const int examined[12] = {12, 13, 14, 0, 5, 10, 1, 2, 4, 8, 9, 6};
  for (int i : examined) {
    KyTransform u;
    u.data()[i] += 2e-9;
    EXPECT_FALSE(u.isIdentity(1e-9)) << "value " << i;
    EXPECT_TRUE(u.isIdentity(3e-9)) << "value " << i;
    // Comparisons with NaN are false, so a check written as "return false if the difference
    // exceeds the tolerance" would let NaN through. It has to be written so that NaN counts as a
    // failure.
    u.data()[i] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(u.isIdentity(1e-9)) << "value " << i;
  }

  EXPECT_TRUE(KyTransform::kIdentity.isValid());
  KyTransform scaled = quarterTurnZ();
  for (int i = 0; i < 11; ++i) {
    // Skips values 3 and 7, which belong to the bottom row, and so scales just the nine rotation
    // values.
    if (i % 4 != 3) {
      scaled.data()[i] *= 1.001;
    }
  }
  EXPECT_FALSE(scaled.isValid());
  KyTransform reflection;
  // Flipping the z column leaves the columns unit and perpendicular but makes the determinant -1,
  // so a check of lengths and dot products alone would accept it.
  reflection.data()[10] = -1;
  EXPECT_FALSE(reflection.isValid());
  KyTransform last;
  last.data()[15] = 1.000001;
  EXPECT_FALSE(last.isValid());
  KyTransform bottom;
  bottom.data()[11] = 2e-7;
  EXPECT_FALSE(bottom.isValid());

  // Every proper rotation passes, whatever its axis.
  std::mt19937 rng(3);
  for (int n = 0; n < 100; ++n) {
    EXPECT_TRUE(randomRigid(rng).isValid()) << n;
  }
}

TEST(KyTransformTest, QuaternionRotationMatchesQuaternionRotate) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n = 0; n < 20; ++n) {
    Q q(u(rng), u(rng), u(rng), u(rng));
    q.normalize();
    KyTransform t = translation(1, 2, 3);
    // A bottom row value other than 1 shows whether setRotation confines itself to the rotation
    // block.
    t.data()[15] = 4;
    t.setRotation(q);
    EXPECT_EQ(t.data()[15], 4);  // only the block changes
    expectNear(t.getTranslation(), V3(1, 2, 3), 0);
    const V3 p(0.5, -2, 1.5);
    expectNear(apply(t, p) - V3(1, 2, 3), q.rotate(p), 1e-14);
    // A scaled quaternion gives the same rotation.
    KyTransform s;
    s.setRotation(q * 3.0);
    expectSameValues(s.data(), KyTransform().setRotation(q).data(), 1e-15);
    // And the block agrees with the builder.
    expectSameValues(KyTransform().makeRotation(q).data(),
                     KyMath::Transformation::createRotationT<double>(q).data(), 1e-15);
    // toQuaternion gives back q or -q.
    Q back;
    t.toQuaternion(back);
    // q and -q are the same rotation and the conversion may return either, so the sign is aligned
    // before the components are compared.
    if (back.dot(q) < 0) {
      back = back * -1.0;
    }
    EXPECT_TRUE(Q::areEqualTol(back, q, 1e-13)) << back.w << " " << back.x << " " << back.y << " " << back.z;
  }

  KyTransform made = translation(4, 5, 6);
  made.data()[3] = 9;
  made.makeRotation(Q(V3(1, 0, 0), 0.3));
  EXPECT_EQ(made.data()[3], 0);
  expectNear(made.getTranslation(), V3(0, 0, 0), 0);
  EXPECT_TRUE(made.isValid());
  KyTransform alias = translation(4, 5, 6);
  // Unlike makeRotation above, which clears the translation and the bottom row, this call keeps
  // the translation.
  alias.makeRotationFromQuaternion(Q(V3(1, 0, 0), 0.3));
  expectNear(alias.getTranslation(), V3(4, 5, 6), 0);
}

TEST(KyTransformTest, ToQuaternionBranches) {
  Q q;
  KyTransform::kIdentity.toQuaternion(q);
  EXPECT_EQ(q, Q(1, 0, 0, 0));
  // Half turns have trace -1: each takes the branch of its own largest diagonal element.
  const V3 axes[3] = {V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)};
  for (int i = 0; i < 3; ++i) {
    KyTransform t;
    for (int k = 0; k < 3; ++k) {
      // For i = 0 the diagonal is (1, -1, -1), the half turn about x. There w is 0, so a
      // conversion that divided by w would break down; the exact comparison also fixes the sign,
      // with the axis component positive.
      t(k, k) = k == i ? 1 : -1;
    }
    t.toQuaternion(q);
    const Q expected(0, axes[i].x, axes[i].y, axes[i].z);
    EXPECT_TRUE(Q::areEqualTol(q, expected, 0)) << i;
  }
  // A uniformly scaled block still gives a unit quaternion.
  KyTransform scaled;
  scaled.makeRotation(Q(V3(0, 1, 0), 2.5));
  Q unscaled;
  scaled.toQuaternion(unscaled);
  // The range also passes over values 3 and 7, but those are 0 and doubling leaves them so. Value
  // 15 stays 1.
  for (int i = 0; i < 11; ++i) {
    scaled.data()[i] *= 2;
  }
  scaled.toQuaternion(q);
  EXPECT_TRUE(Q::areEqualTol(q, unscaled, 1e-14));
}

// An axis with a NaN or infinite component has no direction: refused, the transform untouched
// (translation too, for makeRotation), instead of NaN columns reported as success.
TEST(KyTransformTest, RotationFromANonFiniteAxisIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const V3 axes[] = {V3(nan, 0, 0), V3(1, nan, 0), V3(nan, nan, nan), V3(inf, 0, 0), V3(inf, inf, 0), V3(0, 0, -inf)};
  for (const V3& axis : axes) {
    SCOPED_TRACE(testing::Message() << axis.x << " " << axis.y << " " << axis.z);
    KyTransform t = translation(1, 2, 3);
    // Starts from a rotation that is not the identity, with the axes cycled and a translation set,
    // so a refusal that reset the transform would not go unnoticed.
    t.setRotation(V3(0, 1, 0), V3(0, 0, 1), V3(1, 0, 0));
    const KyTransform before = t;
    EXPECT_FALSE(t.setRotation(axis, 1e-9));
    // Compares the bytes, which is stricter than comparing numbers: even a zero whose sign had
    // changed would fail.
    EXPECT_EQ(std::memcmp(t.data(), before.data(), sizeof(KyTransform)), 0);
    EXPECT_FALSE(t.makeRotation(axis, 1e-9));
    EXPECT_EQ(std::memcmp(t.data(), before.data(), sizeof(KyTransform)), 0);
  }
  // A large finite axis still has its direction.
  KyTransform big;
  // The squares, around 1e401, overflow to infinity, so the length of 5e200 cannot be found by
  // simply summing them. The finite direction (0.6, 0, 0.8) is still expected.
  ASSERT_TRUE(big.setRotation(V3(3e200, 0, 4e200), 1e-9));
  expectNear(big.column(0).getVector3(), V3(0.6, 0, 0.8), 1e-15);
  EXPECT_TRUE(big.isValid());
}

TEST(KyTransformTest, RotationFromAnAxis) {
  KyTransform t = translation(1, 2, 3);
  ASSERT_TRUE(t.setRotation(V3(0, 0, 1), 1e-9));
  // The axis becomes column 0. The old column 1 serves as a guide: (0, 1, 0) cross (0, 0, 1) gives
  // column 2 as (1, 0, 0), and column 2 cross column 0 gives the new column 1 as (0, -1, 0).
  expectNear(t.column(0).getVector3(), V3(0, 0, 1), 0);
  expectNear(t.column(1).getVector3(), V3(0, -1, 0), 0);
  expectNear(t.column(2).getVector3(), V3(1, 0, 0), 0);
  expectNear(t.getTranslation(), V3(1, 2, 3), 0);

  // A non-unit axis is normalised; the frame is a proper rotation.
  KyTransform general;
  ASSERT_TRUE(general.setRotation(V3(3, -1, 2), 1e-9));
  V3 a(3, -1, 2);
  a.normalize();
  expectNear(general.column(0).getVector3(), a, 1e-15);
  EXPECT_TRUE(general.isValid());

  // Refusals: parallel to column 1 (after column 1 is rescaled), too short, zero column 1.
  KyTransform parallel;
  parallel(1, 1) = 2;
  EXPECT_FALSE(parallel.setRotation(V3(0, 3, 0), 1e-9));
  // A refusal for a parallel axis is not free of effects: column 1 has already been brought from
  // length 2 to length 1, while column 0 keeps its value. An axis that is too short is refused
  // with nothing changed.
  EXPECT_EQ(parallel(1, 1), 1);
  EXPECT_EQ(parallel(0, 0), 1);
  KyTransform unchanged;
  EXPECT_FALSE(unchanged.setRotation(V3(1e-10, 0, 0), 1e-9));
  EXPECT_TRUE(unchanged.isIdentity(0));
  KyTransform noColumn;
  noColumn(1, 1) = 0;
  EXPECT_FALSE(noColumn.setRotation(V3(1, 0, 0), 1e-9));
  EXPECT_EQ(noColumn(0, 0), 1);

  KyTransform made = translation(1, 2, 3);
  // Success clears the translation and refusal keeps it, so a caller has to look at the result
  // before relying on either.
  EXPECT_TRUE(made.makeRotation(V3(0, 0, 1), 1e-9));
  expectNear(made.getTranslation(), V3(0, 0, 0), 0);
  KyTransform refused = translation(1, 2, 3);
  EXPECT_FALSE(refused.makeRotation(V3(0, 1, 0), 1e-9));
  expectNear(refused.getTranslation(), V3(1, 2, 3), 0);
}

TEST(KyTransformTest, RotationBetweenVectorsAndOuterProduct) {
  KyTransform t = translation(1, 1, 1);
  V3 to(1, 2, -2);
  to.normalize();
  t.makeFromRotatedVector(V3(1, 0, 0), to);
  expectNear(apply(t, V3(1, 0, 0)), to, 1e-15);
  EXPECT_TRUE(t.isValid());
  t.makeFromRotatedVector(V3(1, 0, 0), V3(-1, 0, 0));
  // Opposite vectors can be joined by a half turn about any perpendicular axis, so the test checks
  // where the vector lands and not the matrix itself.
  expectNear(apply(t, V3(1, 0, 0)), V3(-1, 0, 0), 1e-15);

  const KyTransform o = KyTransform::outerProduct3x3(V3(1, 2, 3), V3(4, 5, 6));
  // Column c is the second vector times component c of the first: column 1 is 2 * (4, 5, 6) = (8,
  // 10, 12). Exchanging the arguments would transpose the block.
  const double expected[16] = {4, 5, 6, 0, 8, 10, 12, 0, 12, 15, 18, 0, 0, 0, 0, 1};
  expectSameValues(o.data(), expected, 0);
}

TEST(KyTransformTest, MakeOrthonormalKeepsTheChosenColumn) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  for (int i = 0; i < 3; ++i) {
    for (int n = 0; n < 10; ++n) {
      KyTransform t = randomRigid(rng);
      for (int k = 0; k < 11; ++k) {
        if (k % 4 != 3) {
          // Gives the columns a length near 1.5 and tilts them slightly, so the repair has to
          // correct both length and angle.
          t.data()[k] = 1.5 * t.data()[k] + noise(rng);
        }
      }
      const KyTransform before = t;
      t.makeOrthonormal(i);
      EXPECT_TRUE(t.isValid()) << i;
      V3 kept = before.column(i).getVector3();
      kept.normalize();
      expectNear(t.column(i).getVector3(), kept, 1e-15);
      expectNear(t.getTranslation(), before.getTranslation(), 0);
    }
  }

  // Column 1 parallel to column 0: the old column 2 is used to rebuild it.
  KyTransform degenerate;
  // Column 1 becomes (2, 0, 0), on the line of column 0, and their cross product is zero. The old
  // column 2 then takes the place of column 1, and (1, 0, 0) cross (0, 0, 1) gives the new column
  // 2 as (0, -1, 0).
  degenerate(0, 1) = 2;
  degenerate(1, 1) = 0;
  degenerate.makeOrthonormal(0);
  EXPECT_TRUE(degenerate.isValid());
  expectNear(degenerate.column(0).getVector3(), V3(1, 0, 0), 0);
  expectNear(degenerate.column(1).getVector3(), V3(0, 0, 1), 0);
  expectNear(degenerate.column(2).getVector3(), V3(0, -1, 0), 0);
}

// When neither other column leaves the kept one's line (both parallel to it, or zero), any
// normal of it is taken: the result is still a rotation around the kept direction.
TEST(KyTransformTest, MakeOrthonormalWithBothOtherColumnsOnTheKeptLine) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double scales[] = {0.1, 1, 10};
  for (int n = 0; n < 40; ++n) {
    V3 dir(unit(rng), unit(rng), unit(rng));
    // The comparisons turn into 1 or 0, so the first three cases are x, y and z. A fixed helper
    // axis used to find a normal would be parallel to one of these and yield a zero cross product.
    if (n < 3) dir = V3(n == 0, n == 1, n == 2);  // the axes themselves
    dir.normalize();
    for (int i = 0; i < 3; ++i) {
      for (double s : scales) {
        // The other columns: scaled copies (either sign, nearly equal too) or zero.
        const V3 others[][2] = {{dir * s, dir * (-2 * s)}, {V3(0, 0, 0), V3(0, 0, 0)},
                                {dir * s, V3(0, 0, 0)},    {dir * (s * (1 + 1e-13)), dir * s}};
        for (const auto& o : others) {
          V3 cols[3];
          cols[i] = dir * s;
          cols[(i + 1) % 3] = o[0];
          cols[(i + 2) % 3] = o[1];
          KyTransform t;
          // Stores the three columns as given, without making them orthonormal, which lets the
          // test set up a block that is no rotation.
          t.setRotation(cols[0], cols[1], cols[2]);
          t.setTranslation(V3(1, 2, 3));
          t.makeOrthonormal(i);
          EXPECT_TRUE(t.isValid()) << "column " << i << " scale " << s << " case " << n;
          expectNear(t.column(i).getVector3(), dir, 1e-15);
          expectNear(t.getTranslation(), V3(1, 2, 3), 0);
        }
      }
    }
  }
}

// A column index outside 0..2 is taken modulo 3: the same repair as for that column, and
// nothing outside the rotation block is read or written.
TEST(KyTransformTest, MakeOrthonormalTakesTheColumnModuloThree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  KyTransform skewed = randomRigid(rng);
  for (int k = 0; k < 11; ++k) {
    if (k % 4 != 3) {
      skewed.data()[k] += noise(rng);
    }
  }
  const int indexes[] = {3, 4, 5, 6, 100, -1, -2, -3, -4, std::numeric_limits<int>::max(),
                         std::numeric_limits<int>::min()};
  for (const int i : indexes) {
    SCOPED_TRACE(i);
    // The remainder takes the sign of the dividend, so -1 % 3 is -1; adding 3 and reducing again
    // gives column 2. Reducing first also keeps the addition from overflowing for the largest int.
    const int column = ((i % 3) + 3) % 3;
    KyTransform expected = skewed;
    expected.makeOrthonormal(column);
    // The arrays on either side of the transform catch a column index used unreduced: column 4
    // would fall into the array after it and column -1 into the one before.
    struct Guarded {
      double before[16];
      KyTransform t;
      double after[16];
    } g;
    std::fill(std::begin(g.before), std::end(g.before), 42.0);
    std::fill(std::begin(g.after), std::end(g.after), 42.0);
    g.t = skewed;
    g.t.makeOrthonormal(i);
    expectSameValues(g.t.data(), expected.data(), 0);
    EXPECT_TRUE(g.t.isValid());
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(g.before[k], 42.0) << k;
      EXPECT_EQ(g.after[k], 42.0) << k;
    }
  }
}

TEST(KyTransformTest, RotateSelfAndInterpolation) {
  KyTransform t = translation(1, 2, 3);
  // The vector is a rate of turn and the second argument a time: pi * 0.5 is a quarter turn. The
  // point (1, 0, 0) turns to (0, 1, 0) and the unchanged translation (1, 2, 3) takes it to (1, 3,
  // 3).
  t.rotateSelf(V3(0, 0, M_PI), 0.5);  // a quarter turn about z
  expectNear(apply(t, V3(1, 0, 0)), V3(1, 3, 3), 1e-14);
  // A zero rate has no axis to normalise, so it has to leave the transform as it was.
  t.rotateSelf(V3(0, 0, 0), 1);
  expectNear(apply(t, V3(1, 0, 0)), V3(1, 3, 3), 1e-14);

  KyTransform a;
  a.makeRotation(Q(V3(0, 0, 1), 0.2));
  a.setTranslation(V3(0, 0, 0));
  KyTransform b;
  b.makeRotation(Q(V3(0, 0, 1), 1.0));
  b.setTranslation(V3(4, 0, -2));
  KyTransform mid = translation(9, 9, 9);
  mid.data()[15] = 3;
  // A quarter of the way from 0.2 to 1.0 radians is 0.2 + 0.25 * 0.8 = 0.4. Only the rotation is
  // blended: the translation (9, 9, 9) stays, while value 15 returns to 1.
  mid.interpolateRotation(a, b, 0.25);
  KyTransform expected;
  expected.makeRotation(Q(V3(0, 0, 1), 0.4));
  expectSameValues(mid.data(), expected.compound(expected, translation(9, 9, 9)).data(), 1e-14);
  EXPECT_EQ(mid.data()[15], 1);
  // The full form blends the translation as well: a quarter of the way from the origin to (4, 0,
  // -2) is (1, 0, -0.5), replacing the old (9, 9, 9).
  mid.interpolate(a, b, 0.25);
  expectNear(mid.getTranslation(), V3(1, 0, -0.5), 1e-15);
}

}  // namespace
