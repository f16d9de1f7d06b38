// The geometric-stiffness terms one by one: what each skips, the sub-blocks it may touch, the
// linear-row and point examples, the three-row kernel's placement, and the block product.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "ZandsBody.h"
#include "ZandsGeometricStiffness.h"

namespace {

using Block = ZandsGeometricStiffnessBlock;
constexpr double kSentinel = 0.5;

void fill(Block& k, double v) {
  for (double& x : k.values) x = v;
}

// Group of a coordinate: 0 L0, 1 A0, 2 L1, 3 A1.
int group(int index) { return index / 3; }

// Bodies turned by a generic rotation, their attachments 0.3 to 0.5 from the centre.
struct PointFixture {
  ZandsBody bodies[2];
  ZandsBody* slots[2] = {&bodies[0], &bodies[1]};
  double frames[2][16] = {};

  PointFixture() {
    std::memset(bodies, 0, sizeof(bodies));
    // Rotation of 0.6 rad about z, then the columns stored one after the other.
    const double c = std::cos(0.6), s = std::sin(0.6);
    const double t[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (ZandsBody& b : bodies) std::memcpy(b.transform, t, sizeof(t));
    const double offsets[2][3] = {{0.3, -0.2, 0.1}, {-0.1, 0.4, 0.2}};
    for (int s2 = 0; s2 < 2; ++s2)
      for (int i = 0; i < 3; ++i) frames[s2][12 + i] = offsets[s2][i];
  }
};

struct TermCase {
  const char* name;
  std::function<void(double, Block*)> add;  // the term with multipliers of L1 norm |m|, sign of m
  std::set<std::pair<int, int>> footprint;  // (row group, column group)
};

TEST(GeometricStiffnessTerms, EachTermSkipsBelowOneAndTouchesOnlyItsSubBlocks) {
  static PointFixture point;
  const double n[3] = {0.48, 0.6, 0.64}, r0[3] = {0.1, 0.2, 0.3}, r1[3] = {-0.2, 0.4, 0.1}, d[3] = {0.5, -0.1, 0.2};
  const double a[3] = {0.6, 0.8, 0.0}, b[3] = {0.0, 0.6, 0.8};
  const double q0[4] = {0.9, 0.1, -0.3, 0.2}, q1[4] = {0.7, -0.4, 0.2, 0.5}, u0[4] = {0.8, 0.0, 0.6, 0.0},
               u1[4] = {0.6, 0.8, 0.0, 0.0};
  const std::set<std::pair<int, int>> angular = {{1, 1}, {1, 3}, {3, 1}, {3, 3}};
  const TermCase cases[] = {
      {"coordinate slot 0", [&](double m, Block* k) { ZandsGeometricStiffnessAddCoordinateTerm(a, m, 0, k); },
       {{1, 1}, {3, 1}}},
      {"coordinate slot 1", [&](double m, Block* k) { ZandsGeometricStiffnessAddCoordinateTerm(a, m, 1, k); },
       {{1, 3}, {3, 3}}},
      {"axis pair", [&](double m, Block* k) { ZandsGeometricStiffnessAddAxisPairTerm(a, b, m, k); }, angular},
      {"linear row", [&](double m, Block* k) { ZandsGeometricStiffnessAddLinearRowTerm(n, r0, r1, d, m, k); },
       {{0, 1}, {2, 1}, {1, 0}, {1, 2}, {1, 1}, {1, 3}, {3, 3}, {3, 1}}},
      {"point",
       [&](double m, Block* k) {
         // 0.4999 + 0.25 + 0.25 is 0.9999; 0.5 + 0.25 + 0.25 exactly 1.
         const double l[3] = {m > 0 ? m - 0.5 : m + 0.5, -0.25 * (m > 0 ? 1 : -1), 0.25 * (m > 0 ? 1 : -1)};
         ZandsGeometricStiffnessAddPointTerm(point.slots, point.frames, l, k);
       },
       {{1, 1}, {3, 3}}},
      {"angular 2",
       [&](double m, Block* k) {
         const double l[2] = {0.5 * m, 0.5 * m};
         ZandsGeometricStiffnessAddAngular2Term(q0, q1, u0, u1, l, k);
       },
       angular},
      {"angular 3",
       [&](double m, Block* k) {
         const double l[3] = {0.5 * m, 0.25 * m, 0.25 * m};
         ZandsGeometricStiffnessAddAngular3(q0, q1, u0, u1, l, k);
       },
       angular},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.name);
    Block k;
    fill(k, kSentinel);
    c.add(0.9999, &k);
    for (double v : k.values) ASSERT_EQ(v, kSentinel) << "0.9999 adds nothing";
    for (double m : {1.0, -1.0}) {
      fill(k, kSentinel);
      c.add(m, &k);
      std::set<std::pair<int, int>> touched;
      for (int r = 0; r < 12; ++r)
        for (int col = 0; col < 12; ++col)
          if (k.values[12 * r + col] != kSentinel) touched.insert({group(r), group(col)});
      EXPECT_EQ(touched, c.footprint) << "multiplier " << m;
    }
  }
}

// The added part of sub-block (row group start, column group start) against a 3x3 matrix.
void expectAdded(const Block& k, int row, int col, const double m[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(k.values[12 * (row + i) + col + j] - kSentinel, m[i][j], 1e-15) << row << "," << col << " " << i << j;
}

TEST(GeometricStiffnessTerms, LinearRowExamples) {
  // n = x, lever arms y and z, d = r0, lambda = 2: N = [x]x, P = [z]x N has (0, 2) = 1.
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  Block k;
  fill(k, kSentinel);
  ZandsGeometricStiffnessAddLinearRowTerm(x, y, z, y, 2.0, &k);
  const double n2[3][3] = {{0, 0, 0}, {0, 0, -2}, {0, 2, 0}}, nn2[3][3] = {{0, 0, 0}, {0, 0, 2}, {0, -2, 0}};
  const double p2[3][3] = {{0, 0, 2}, {0, 0, 0}, {0, 0, 0}}, pn2[3][3] = {{0, 0, -2}, {0, 0, 0}, {0, 0, 0}},
               pt2[3][3] = {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}}, zero[3][3] = {};
  expectAdded(k, 0, 3, nn2);
  expectAdded(k, 6, 3, n2);
  expectAdded(k, 3, 0, n2);
  expectAdded(k, 3, 6, nn2);
  expectAdded(k, 3, 9, p2);
  expectAdded(k, 9, 9, pn2);
  expectAdded(k, 9, 3, pt2);
  expectAdded(k, 3, 3, zero);  // d = r0

  // With r1 = 0 the angular coupling to body 1 vanishes; generic n, r0 and d.
  const double n[3] = {0.48, 0.6, 0.64}, r0[3] = {0.1, 0.2, 0.3}, r1[3] = {0, 0, 0}, d[3] = {0.5, -0.1, 0.2};
  fill(k, kSentinel);
  ZandsGeometricStiffnessAddLinearRowTerm(n, r0, r1, d, -3.0, &k);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(k.values[12 * (3 + i) + 9 + j], kSentinel);
      EXPECT_EQ(k.values[12 * (9 + i) + 9 + j], kSentinel);
      EXPECT_EQ(k.values[12 * (9 + i) + 3 + j], kSentinel);
    }
  EXPECT_NE(k.values[12 * 3 + 4], kSentinel) << "K[A0, A0] still gets N [d - r0]x";
}

TEST(GeometricStiffnessTerms, PointTermExamples) {
  PointFixture f;
  const double l[3] = {2.0, -1.0, 0.5};
  // Slot 1 with the same body and offset as slot 0 gets exactly the negative.
  std::memcpy(f.frames[1], f.frames[0], sizeof(f.frames[0]));
  Block k;
  fill(k, 0.0);
  ZandsGeometricStiffnessAddPointTerm(f.slots, f.frames, l, &k);
  int nonZero = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(k.values[12 * (9 + i) + 9 + j], -k.values[12 * (3 + i) + 3 + j]);
      nonZero += k.values[12 * (3 + i) + 3 + j] != 0.0;
    }
  EXPECT_GT(nonZero, 0);
  // [l]x [w]x = w l^T - (l . w) I with w = R t: a quarter turn about z takes t = x to w = y.
  const double q[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(f.bodies[0].transform, q, sizeof(q));
  f.slots[1] = nullptr;
  const double t[3] = {1, 0, 0};
  std::memcpy(f.frames[0] + 12, t, sizeof(t));
  fill(k, kSentinel);
  ZandsGeometricStiffnessAddPointTerm(f.slots, f.frames, l, &k);
  const double expected[3][3] = {{1, 0, 0}, {2, 0, 0.5}, {0, 0, 1}};
  expectAdded(k, 3, 3, expected);
  // An offset of length 1e-8 leaves its slot alone.
  const double tiny[3] = {0, 1e-8, 0};
  std::memcpy(f.frames[0] + 12, tiny, sizeof(tiny));
  fill(k, kSentinel);
  ZandsGeometricStiffnessAddPointTerm(f.slots, f.frames, l, &k);
  for (double v : k.values) EXPECT_EQ(v, kSentinel);
}

TEST(GeometricStiffnessAngularKernels, QuarterTurnAboutZ) {
  const double id[4] = {1, 0, 0, 0}, h = std::sqrt(0.5), c = std::sqrt(2.0) / 4.0;
  const double qz[4] = {h, 0, 0, h};
  Block k;
  // (0, 0, 1): s = c, w = (0, 0, -c); (1, 0, 0): s = 0, w = (-c, -c, 0).
  const struct {
    double l[3];
    double s, w[3];
  } cases[] = {{{0, 0, 1}, c, {0, 0, -c}}, {{1, 0, 0}, 0, {-c, -c, 0}}};
  for (const auto& e : cases) {
    fill(k, 0.0);
    ZandsGeometricStiffnessAddAngular3(id, id, id, qz, e.l, &k);
    const double s = e.s, wx = e.w[0], wy = e.w[1], wz = e.w[2];
    const double top[3][6] = {{s, -wz, wy, -s, -wz, wy}, {wz, s, -wx, wz, -s, -wx}, {-wy, wx, s, -wy, wx, -s}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 6; ++j) {
        const int col = j < 3 ? 3 + j : 6 + j;
        EXPECT_NEAR(k.values[12 * (3 + i) + col], top[i][j], 1e-15) << i << "," << j;
        EXPECT_NEAR(k.values[12 * (9 + i) + col], -top[i][j], 1e-15) << i << "," << j;
      }
  }
}

TEST(GeometricStiffnessAngularKernels, EqualIncrementsAreEqualBitForBit) {
  uint32_t seed = 7u;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  for (int trial = 0; trial < 50; ++trial) {
    double q[4][4], l[3];
    for (auto& v : q)
      for (double& x : v) x = rnd();
    for (double& x : l) x = 4.0 * rnd();
    l[0] = 2.0;
    Block k;
    fill(k, 0.0);
    ZandsGeometricStiffnessAddAngular3(q[0], q[1], q[2], q[3], l, &k);
    const double* v = k.values;
    const double s = v[12 * 3 + 3], wz = v[12 * 4 + 3], wy = v[12 * 3 + 5], wx = v[12 * 5 + 4];
    const double table[6][6] = {{s, -wz, wy, -s, -wz, wy},  {wz, s, -wx, wz, -s, -wx}, {-wy, wx, s, -wy, wx, -s},
                                {-s, wz, -wy, s, wz, -wy},  {-wz, -s, wx, -wz, s, wx}, {wy, -wx, -s, wy, -wx, s}};
    const int index[6] = {3, 4, 5, 9, 10, 11};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        const double got = v[12 * index[i] + index[j]];
        // Finite doubles compare equal exactly when their bits agree, but for the sign of zero.
        ASSERT_EQ(got, table[i][j]) << trial << ": " << index[i] << "," << index[j];
      }
  }
}

TEST(GeometricStiffnessBlockMultiply, ReadsOnlyItsSixBySix) {
  Block k;
  fill(k, std::nan(""));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) k.values[12 * (6 + i) + j] = 10.0 * i + j;
  const double x[6] = {1, -1, 2, 0.5, 0, 3};
  double out[6];
  ZandsGeometricStiffnessBlockMultiply(&k, 6, 0, x, out);
  for (int i = 0; i < 6; ++i) {
    double e = 0.0;
    for (int j = 0; j < 6; ++j) e += (10.0 * i + j) * x[j];
    EXPECT_EQ(out[i], e);
  }
}

}  // namespace
