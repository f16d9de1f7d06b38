// KyEulerAngles: the 64 order codes, conversions, comparisons and text output.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "KyMath/KyMath.h"

namespace {

using Ky::KyEulerAngles;
using KyMath::Vector3T;
typedef Vector3T<double> V3;

// Row-major 3x3 rotations, built independently of the library.
struct M3 {
  // First index is the row and second the column, the reverse of the library's m[column][row]
  // arrays; the helpers that compare or copy between the two swap the indices.
  double e[3][3];
};

// Column vectors are assumed, so multiply(a, b) is the rotation that applies b first and then a.
M3 multiply(const M3& a, const M3& b) {
  M3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.e[i][j] = a.e[i][0] * b.e[0][j] + a.e[i][1] * b.e[1][j] + a.e[i][2] * b.e[2][j];
    }
  }
  return r;
}

// Right-handed rotation about axis (0 x, 1 y, 2 z).
M3 axisRotation(int axis, double t) {
  const double c = std::cos(t), s = std::sin(t);
  // The other two axes in cyclic order, so one sign pattern serves all three: axis 1 gives p = 2
  // and q = 0. For axis 2, p = 0 and q = 1, and a quarter turn carries x to y.
  const int p = (axis + 1) % 3, q = (axis + 2) % 3;
  M3 r = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  r.e[axis][axis] = 1;
  r.e[p][p] = c;
  r.e[q][q] = c;
  r.e[q][p] = s;
  r.e[p][q] = -s;
  return r;
}

struct Code {
  int i, j, k;
  bool frame, repetition, parity, sign;
};

// Splits an order code into its bits: 1 frame, 2 repetition, 4 parity, 8 and 16 the first axis, 32
// sign. Code 37 is 32 + 4 + 1: first axis x, parity swaps the other two so j = 2 and k = 1, the
// angles are negated and the outer ones trade places.
Code decode(int o) {
  // The axis field has two bits but there are three axes, so field value 3 falls back to x and all
  // 64 codes decode.
  const int first[4] = {0, 1, 2, 0};
  // The fourth entry is needed because the index reaches i + 1 = 3 when the first axis is z.
  const int next[4] = {1, 2, 0, 1};
  Code c;
  c.frame = (o & 1) != 0;
  c.repetition = (o & 2) != 0;
  c.parity = (o & 4) != 0;
  c.sign = (o & 32) != 0;
  c.i = first[(o >> 3) & 3];
  c.j = next[c.i + (c.parity ? 1 : 0)];
  c.k = next[c.i + 1 - (c.parity ? 1 : 0)];
  return c;
}

// The rotation an order describes: R_i(s al) R_j(s be) R_k(s ga), or R_i again for the third.
M3 reference(double a0, double a1, double a2, int o) {
  const Code c = decode(o);
  const double s = c.sign ? -1 : 1;
  // The frame bit exchanges the outer angles, while a1 stays in the middle for every order. The
  // sign bit negates all three.
  const double al = c.frame ? a2 : a0;
  const double ga = c.frame ? a0 : a2;
  return multiply(multiply(axisRotation(c.i, s * al), axisRotation(c.j, s * a1)),
                  axisRotation(c.repetition ? c.i : c.k, s * ga));
}

// m[p][q] is row q, column p.
void expectBlock(const double m[4][4], const M3& r, double tol, const char* what, int o) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      EXPECT_NEAR(m[col][row], r.e[row][col], tol) << what << " order " << o << " row " << row << " col " << col;
    }
  }
}

M3 fromArray(const double m[4][4]) {
  M3 r;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      r.e[row][col] = m[col][row];
    }
  }
  return r;
}

TEST(KyEulerAnglesTest, LayoutAndDefaultOrder) {
  // Together with the raw reads below this pins the memory layout: three doubles from offset 0,
  // then a four-byte order directly after them.
  EXPECT_EQ(sizeof(KyEulerAngles::eEulerOrder), 4u);
  const KyEulerAngles e(1, 2, 3, 5);
  const double* raw = reinterpret_cast<const double*>(&e);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[2], 3);
  EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(raw + 3), 5);

  EXPECT_EQ(KyEulerAngles::defaultEulerOrder, 0);
  // The default order is shared static state, so it is put back at the end. The checks between are
  // EXPECT, not ASSERT, so a failure still reaches the restore.
  const KyEulerAngles::eEulerOrder saved = KyEulerAngles::defaultEulerOrder;
  KyEulerAngles::defaultEulerOrder = static_cast<KyEulerAngles::eEulerOrder>(12);
  EXPECT_EQ(KyEulerAngles::defaultEulerOrder, 12);
  KyEulerAngles::defaultEulerOrder = saved;
}

TEST(KyEulerAnglesTest, EveryOrderBuildsItsRotationAndRoundTrips) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> outer(-3.0, 3.0);
  std::uniform_real_distribution<double> middleDistinct(-1.4, 1.4);
  std::uniform_real_distribution<double> middleRepeated(0.2, 2.9);
  for (int o = 0; o < 64; ++o) {
    const Code c = decode(o);
    for (int n = 0; n < 8; ++n) {
      // Away from the singular middle angles (+-pi/2 for distinct axes, 0 and pi repeated).
      const double middle = c.repetition ? (n % 2 ? -1 : 1) * middleRepeated(rng) : middleDistinct(rng);
      // The two outer draws may be evaluated in either order, which does no harm because the
      // reference is computed from the angles stored in e.
      const KyEulerAngles e(outer(rng), middle, outer(rng), o);
      // The 7s are markers: toMatrix44 must write the 3x3 block and leave the fourth row and
      // column as they were.
      double m[4][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
      e.toMatrix44(m);
      expectBlock(m, reference(e.a0, e.a1, e.a2, o), 1e-15, "toMatrix44", o);
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(m[p][3], 7);
        EXPECT_EQ(m[3][p], 7);
      }

      KyEulerAngles back;
      back.fromMatrix44(m, static_cast<KyEulerAngles::eEulerOrder>(o));
      EXPECT_EQ(back.order, o);
      double rebuilt[4][4];
      back.toMatrix44(rebuilt);
      // Rotations are compared rather than angles, because different triples can describe the same
      // rotation. A repeated-axis middle angle drawn with the opposite sign comes back as another
      // triple.
      expectBlock(rebuilt, fromArray(m), 1e-12, "round trip", o);

      // The middle angle comes out in the range the order's parity and sign give it.
      if (!c.repetition) {
        EXPECT_LE(std::fabs(back.a1), M_PI / 2 + 1e-15) << o;
      } else if (c.parity != c.sign) {
        // Order 6 has parity without sign and returns a middle angle of at least 0; order 2 has
        // neither and returns one of at most 0.
        EXPECT_GE(back.a1, 0) << o;
      } else {
        EXPECT_LE(back.a1, 0) << o;
      }
    }
  }
}

TEST(KyEulerAnglesTest, SingularConfigurationsPutTheTurnInOneAngle) {
  double id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int o = 0; o < 64; ++o) {
    // Starting from 9s and order 0 shows that the conversion overwrites every angle. The identity
    // is itself singular for repeated-axis orders, whose middle angle is 0 there.
    KyEulerAngles e(9, 9, 9, 0);
    e.fromMatrix44(id, static_cast<KyEulerAngles::eEulerOrder>(o));
    EXPECT_EQ(e.a0, 0) << o;
    EXPECT_EQ(e.a1, 0) << o;
    EXPECT_EQ(e.a2, 0) << o;

    // Gimbal lock: the middle rotation at pi/2 (distinct axes) or 0 (repeated axis).
    const Code c = decode(o);
    // In this pose the outer turns share one axis and only their combination can be recovered. For
    // order 0, R_x(0.4) R_y(pi/2) R_z(0.9) equals R_x(1.3) R_y(pi/2).
    const KyEulerAngles locked(0.4, c.repetition ? 0.0 : M_PI / 2, 0.9, o);
    double m[4][4];
    locked.toMatrix44(m);
    KyEulerAngles back;
    back.fromMatrix44(m, static_cast<KyEulerAngles::eEulerOrder>(o));
    // The angle of the last factor in the product is set to exactly 0 and the other outer angle
    // takes the whole turn. With the frame bit that last factor uses a0, otherwise a2.
    EXPECT_EQ(c.frame ? back.a0 : back.a2, 0) << o;
    double rebuilt[4][4];
    back.toMatrix44(rebuilt);
    expectBlock(rebuilt, fromArray(m), 1e-12, "locked", o);
  }
}

TEST(KyEulerAnglesTest, FixedOrders) {
  double m[4][4];
  KyEulerAngles(0.1, 0.2, 0.3, 0).toMatrix44(m);
  // Order 0 must agree with the library's own three-angle rotation, which is read as r(row, col)
  // while the array is m[col][row].
  const KyMath::Matrix44T<double> r = KyMath::Transformation::createRotationT(0.1, 0.2, 0.3);
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      EXPECT_NEAR(m[col][row], r(row, col), 1e-15);
    }
  }
  // Code 32 sets the sign bit alone: the axes are still x, y, z, with each angle negated.
  KyEulerAngles(0.1, 0.2, 0.3, 32).toMatrix44(m);
  expectBlock(m, multiply(multiply(axisRotation(0, -0.1), axisRotation(1, -0.2)), axisRotation(2, -0.3)), 1e-15,
              "order 32", 32);

  // R_x(0.3) R_y(pi/2): the singular branch.
  double locked[4][4];
  const M3 lockedR = multiply(axisRotation(0, 0.3), axisRotation(1, M_PI / 2));
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      locked[col][row] = lockedR.e[row][col];
    }
  }
  KyEulerAngles e;
  e.fromMatrix44(locked, KyEulerAngles::kEulerOrderDefault);
  EXPECT_NEAR(e.a0, 0.3, 1e-15);
  EXPECT_NEAR(e.a1, M_PI / 2, 1e-15);
  EXPECT_EQ(e.a2, 0);
  // Each inner brace is a column, so x goes to -z and z goes to x. The entries are exact, without
  // the tiny remainder that cos(M_PI / 2) leaves, which is why both outer angles can be compared
  // with exact zero.
  const double yOnly[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  e.fromMatrix44(yOnly, KyEulerAngles::kEulerOrderDefault);
  EXPECT_EQ(e.a0, 0);
  EXPECT_NEAR(e.a1, M_PI / 2, 1e-15);
  EXPECT_EQ(e.a2, 0);
}

TEST(KyEulerAnglesTest, ConversionAndComparison) {
  const KyEulerAngles::eEulerOrder zero = KyEulerAngles::kEulerOrderDefault;
  const KyEulerAngles::eEulerOrder twenty = static_cast<KyEulerAngles::eEulerOrder>(20);
  const V3 odd(5, 6, 7);
  // Equal source and target orders must return the input untouched. A trip through a matrix would
  // change it, since a middle angle of 6 is outside the +-pi/2 that order 20 gives back.
  const V3 same = KyEulerAngles::getEulerAngles(odd, twenty, twenty);
  EXPECT_EQ(same, odd);

  const V3 angles(0.1, 0.2, 0.3);
  // Order 20 turns about z, y and x. The trip back recovers the same numbers because 0.2 lies
  // within +-pi/2 and the outer angles are well inside half a turn.
  const V3 in20 = KyEulerAngles::getEulerAngles(angles, zero, twenty);
  const V3 back = KyEulerAngles::getEulerAngles(in20, twenty, zero);
  EXPECT_NEAR(back.x, 0.1, 1e-14);
  EXPECT_NEAR(back.y, 0.2, 1e-14);
  EXPECT_NEAR(back.z, 0.3, 1e-14);

  const KyEulerAngles a(angles, zero);
  const KyEulerAngles b(in20, twenty);
  // With different orders the rotations decide, so a and b match although their stored angles
  // differ; the same-order variant rejects the pair for its orders alone.
  EXPECT_TRUE(KyEulerAngles::areEqualTol(a, b, 1e-9));
  EXPECT_FALSE(KyEulerAngles::areEqualTolAndSameOrder(a, b, 1e-9));
  EXPECT_TRUE(KyEulerAngles::areEqualTolAndSameOrder(a, KyEulerAngles(0.1, 0.2, 0.3 + 1e-12, 0), 1e-9));
  EXPECT_FALSE(KyEulerAngles::areEqualTolAndSameOrder(a, KyEulerAngles(0.1, 0.2, 0.31, 0), 1e-9));
  // In one order the angles are compared, not the rotations: a full turn apart is not equal.
  EXPECT_FALSE(KyEulerAngles::areEqualTol(a, KyEulerAngles(0.1 + 2 * M_PI, 0.2, 0.3, 0), 1e-9));
  // The orders differ here, so this compares rotations: a turn of 1e-3 about the last axis is far
  // above the tolerance.
  EXPECT_FALSE(KyEulerAngles::areEqualTol(a, KyEulerAngles(in20.x, in20.y, in20.z + 1e-3, 20), 1e-9));
}

TEST(KyEulerAnglesTest, StreamOutput) {
  std::ostringstream os;
  os.precision(3);
  os << KyEulerAngles(1, 2, 3, 0);
  EXPECT_EQ(os.str(), "[1 2 3 order: 0]");
  // Writing the angles must leave the caller's precision setting as it was.
  EXPECT_EQ(os.precision(), 3);
  std::ostringstream full;
  full << KyEulerAngles(0.1, -2.5, 0, 37);
  // The stream is at its default of 6 digits, yet 0.1 prints with 17, so the operator sets its own
  // precision, enough to read a double back exactly.
  EXPECT_EQ(full.str(), "[0.10000000000000001 -2.5 0 order: 37]");
}

}  // namespace
