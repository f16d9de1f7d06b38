// Curves for cables and paths: B-splines over control polygons, rational Bezier segments, the
// length function of a rational quadratic segment, and catenaries.
#include <cmath>
#include <vector>

#include "Ky/util/BSpline.h"
#include "Ky/drives/KyCatenary.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyArray;
using Vec = KyMath::Vector3T<double>;

void expectNear(const Vec& a, const Vec& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

const Vec kControls[5] = {Vec(0, 0, 0), Vec(1, 2, 0), Vec(3, 3, 1), Vec(4, 0, 2), Vec(6, 1, 0)};

KyArray<Vec> controls(size_t m) {
  KyArray<Vec> out;
  out.insert(out.end(), kControls, kControls + m);
  return out;
}

using Curves = KyTest::LogTest;

TEST_F(Curves, BSplineSamplesSpreadOverTheSegments) {
  const Vec& P0 = kControls[0];
  const Vec& P1 = kControls[1];
  struct Case {
    size_t m;
    uint32_t n;
    size_t probe;  // an output index with a known value
    Vec expected;
  };
  const Case cases[] = {
      // Three segments of three samples, the fixed three-point table: segment -1 starts at
      // P0/6 + 5 P1/6.
      {3, 10, 3, (P0 + P1 * 5.0) / 6.0},
      // P0, then five segments of two samples at t = 1/3 and 2/3: the first over (P0, P0, P0, P1).
      {4, 12, 1, P0 + (P1 - P0) / 162.0},
      // P0, six segments of one sample at t = 1/2.
      {5, 8, 1, P0 + (P1 - P0) / 48.0},
      // No even rule: 11 samples over 3 segments, the first and last taking one more.
      {3, 12, 4, (P0 + P1 * 5.0) / 6.0},
      {2, 5, 1, P0 + (P1 - P0) * 0.25},
      {4, 4, 2, kControls[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n);
    KyArray<Vec> out(3, Vec(9, 9, 9));  // replaced, not appended to
    Ky::CreateBSpline(controls(c.m), c.n, out);
    ASSERT_EQ(out.size(), c.n);
    expectNear(out[0], P0, 1e-15);
    expectNear(out[c.n - 1], kControls[c.m - 1], 0.0);
    expectNear(out[c.probe], c.expected, 1e-14);
  }
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
}

TEST_F(Curves, BSplineRefusalsLeaveTheOutputUnchanged) {
  KyArray<Vec> out(2, Vec(9, 9, 9));
  Ky::CreateBSpline(controls(1), 10, out);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "Ky::CreateBSpline: The number of control points [1] must be greater or equal to 2.\n"));
  Ky::CreateBSpline(controls(4), 3, out);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "Ky::CreateBSpline: The number of requested points in the spline [3] must "
                                             "be greater or equal to the number of control points [4].\n"));
  ASSERT_EQ(out.size(), 2u);
  expectNear(out[1], Vec(9, 9, 9), 0.0);
}

TEST_F(Curves, RationalBezierPoints) {
  const Ky::Bezier::Points P = {Vec(0, 0, 0), Vec(1, 2, 0), Vec(4, 0, 2)};
  expectNear(Ky::Bezier::RationalBezier(0.5, P, {1, 1, 1}, 1e-9), (P[0] + P[1] * 2.0 + P[2]) / 4.0, 1e-15);
  // A heavier middle weight pulls the midpoint toward P1.
  expectNear(Ky::Bezier::RationalBezier(0.5, P, {1, 3, 1}, 1e-9), (P[0] + P[1] * 6.0 + P[2]) / 8.0, 1e-15);
  expectNear(Ky::Bezier::RationalBezier(0.25, P, {1, 1, 1}, 1e-9), P[0] * (9.0 / 16) + P[1] * (6.0 / 16) + P[2] / 16.0,
             1e-15);
  expectNear(Ky::Bezier::RationalBezier(1e-10, P, {1, 1, 1}, 1e-9), P[0], 0.0);
  expectNear(Ky::Bezier::RationalBezier(1.0 - 1e-10, P, {1, 1, 1}, 1e-9), P[2], 0.0);
}

TEST_F(Curves, SegmentLengthFunction) {
  const Ky::Bezier::Points P = {Vec(0, 0, 0), Vec(1, 1, 0), Vec(2, 0, 0)};
  // No refinement: the control polygon's length minus (target - 1).
  const Ky::Bezier::F_k f0(0, 2.5, P, {1, 1, 1}, 1);
  EXPECT_NEAR(f0(1.0), 2 * std::sqrt(2.0) - 1.5, 1e-15);
  // One refinement of the unit-weight parabola: P0, (0.5, 0.5), (1, 0.5), (1.5, 0.5), P2.
  const Ky::Bezier::F_k f1(1, 2.5, P, {1, 5, 1}, 1);
  EXPECT_NEAR(f1(1.0), 2 * std::sqrt(0.5) + 1.0 - (2.5 - 0.25), 1e-15);
  // A straight segment keeps its length at every level and weight.
  const Ky::Bezier::F_k line(3, 2.0, {Vec(0, 0, 0), Vec(1, 0, 0), Vec(2, 0, 0)}, {1, 1, 1}, 1);
  EXPECT_NEAR(line(4.0), std::pow(0.25, 3), 1e-15);
  // The weight grows the refined length toward the corner polygon.
  EXPECT_LT(f1(0.5), f1(2.0));
}

TEST_F(Curves, AlmostEqualIsAbsoluteNearZeroAndRelativeElsewhere) {
  EXPECT_TRUE(Ky::areAlmostEqual(Vec(1e-9, 5, 0), Vec(0, 5.0000001, 0), 1e-6));
  EXPECT_FALSE(Ky::areAlmostEqual(Vec(1e-9, 5, 0), Vec(0, 5.0001, 0), 1e-6));
  EXPECT_FALSE(Ky::areAlmostEqual(Vec(0, 0, 2e-6), Vec(0, 0, 0), 1e-6));
}

// ---- catenaries ----

// Every count from the control points' to 90, for 2 to 12 control points: exactly count points,
// the first and last the end control points, no two samples on one spot.
TEST_F(Curves, BSplineGivesEveryCountFromEndToEnd) {
  const Vec corners[12] = {Vec(0, 0, 0), Vec(1, 2, 0),  Vec(3, 3, 1), Vec(4, 0, 2),  Vec(6, 1, 0),   Vec(7, -2, 1),
                           Vec(5, -4, 2), Vec(3, -3, 0), Vec(2, -5, 1), Vec(0, -4, 3), Vec(-1, -2, 2), Vec(-2, 0, 1)};
  for (uint32_t m = 2; m <= 12; ++m) {
    KyArray<Vec> c;
    c.insert(c.end(), corners, corners + m);
    for (uint32_t n = m; n <= 90; ++n) {
      SCOPED_TRACE(testing::Message() << "m " << m << " n " << n);
      KyArray<Vec> out;
      Ky::CreateBSpline(c, n, out);
      ASSERT_EQ(out.size(), n);
      expectNear(out[0], c[0], 0.0);
      expectNear(out[n - 1], c[m - 1], 0.0);
      for (uint32_t i = 1; i < n; ++i) ASSERT_GT((out[i] - out[i - 1]).norm(), 1e-9) << i;
    }
  }
}

constexpr size_t kCap = 100;
constexpr double kTol = 1e-14;

TEST(Catenary, LevelEndsHangSymmetricallyWithTheSolvedSag) {
  const Vec p0(0, 0, 0), p1(2, 0, 0), g(0, 0, -1);
  KyArray<Vec> out(1, Vec(7, 7, 7));  // appended after
  double a = 1.0;
  Vec vertex;
  ASSERT_TRUE(Ky::CreateCatenary(p0, p1, g, 3.0, 11, out, &a, &vertex, kCap, kTol));
  EXPECT_NEAR(a, 0.6164729394720808, 1e-9);
  EXPECT_NEAR(2 * a * std::sinh(1 / a), 3.0, 1e-12);
  expectNear(vertex, Vec(1, 0, -1.0052665233), 1e-6);
  ASSERT_EQ(out.size(), 12u);
  expectNear(out[0], Vec(7, 7, 7), 0.0);
  expectNear(out[1], p0, 1e-12);
  expectNear(out[11], p1, 0.0);
  expectNear(out[6], vertex, 1e-9);  // the middle sample is the lowest
  double arc = 0.0;
  for (size_t i = 1; i <= 11; ++i) {
    const Vec& p = out[i];
    const Vec& mirror = out[12 - i];
    EXPECT_NEAR(p.x + mirror.x, 2.0, 1e-9);
    EXPECT_NEAR(p.z, mirror.z, 1e-9);
    EXPECT_GE(p.z, vertex.z - 1e-12);
    if (i > 1) arc += (p - out[i - 1]).norm();
  }
  EXPECT_NEAR(arc, 3.0, 0.01);  // chords of ten equal arcs, a little short of the cable

  KyArray<Vec> reversed;
  ASSERT_TRUE(Ky::CreateCatenary(p1, p0, g, 3.0, 11, reversed, nullptr, nullptr, kCap, kTol));
  for (size_t i = 0; i < 11; ++i) expectNear(reversed[i], out[11 - i], 1e-9);
}

TEST(Catenary, UnevenEndsSpanTheCableFromEitherEnd) {
  const Vec low(0, 0, 0), high(2, 1, 1.5), g(0, 0, -2);  // gravity need not be unit
  const double L = 4.0;
  const size_t n = 401;
  for (bool fromLow : {true, false}) {
    SCOPED_TRACE(fromLow);
    const Vec& p0 = fromLow ? low : high;
    const Vec& p1 = fromLow ? high : low;
    KyArray<Vec> out;
    Vec vertex;
    ASSERT_TRUE(Ky::CreateCatenary(p0, p1, g, L, n, out, nullptr, &vertex, kCap, kTol));
    ASSERT_EQ(out.size(), n);
    expectNear(out[0], p0, 1e-12);
    // Every step, the last one into p1 too, is one arc L / (n - 1): the curve meets p1.
    const double step = L / static_cast<double>(n - 1);
    for (size_t i = 1; i < n; ++i) EXPECT_NEAR((out[i] - out[i - 1]).norm(), step, 1e-5) << i;
    for (const Vec& p : out) EXPECT_GE(p.z, vertex.z - 1e-12);
    // In the vertical plane through the ends.
    for (const Vec& p : out) EXPECT_NEAR(p.x - 2 * p.y, 0.0, 1e-12);
  }
}

TEST(Catenary, ImpossibleCablesFailAndTouchNothing) {
  KyArray<Vec> out(1, Vec(7, 7, 7));
  double a = 0.5;
  Vec vertex(3, 3, 3);
  const Vec g(0, 0, -1);
  // Ends (1, 1) apart: a cable of 1 cannot span them.
  EXPECT_FALSE(Ky::CreateCatenary(Vec(0, 0, 1), Vec(1, 0, 0), g, 1.0, 10, out, &a, &vertex, kCap, kTol));
  EXPECT_FALSE(Ky::CreateCatenary(Vec(0, 0, 1), Vec(0, 0, 0), g, 3.0, 10, out, &a, &vertex, kCap, kTol));
  EXPECT_FALSE(Ky::CreateCatenary(Vec(0, 0, 0), Vec(2, 0, 0), g, 3.0, 1, out, &a, &vertex, kCap, kTol));
  EXPECT_FALSE(Ky::CreateCatenary(Vec(0, 0, 0), Vec(2, 0, 0), g, 3.0, 10, out, &a, &vertex, 0, kTol));
  EXPECT_FALSE(Ky::CreateCatenary(Vec(0, 0, 0), Vec(2, 0, 0), Vec(), 3.0, 10, out, &a, &vertex, kCap, kTol));
  EXPECT_FALSE(Ky::CreateHalfCatenary(Vec(0, 0, 1), Vec(0, 0, 0), g, 3.0, 10, out, &a, &vertex, kCap, kTol));
  ASSERT_EQ(out.size(), 1u);
  expectNear(out[0], Vec(7, 7, 7), 0.0);
  EXPECT_EQ(a, 0.5);
  expectNear(vertex, Vec(3, 3, 3), 0.0);
}

TEST(Catenary, HalfCatenaryIsTheFirstHalfOfItsMirroredCable) {
  const Vec p0(0, 0, 1), p1(1, 0, 0), g(0, 0, -1);
  const double L = 2.0;
  const size_t n = 10;
  KyArray<Vec> half;
  double a = 0.3;
  Vec vertex;
  ASSERT_TRUE(Ky::CreateHalfCatenary(p0, p1, g, L, n, half, &a, &vertex, kCap, kTol));
  ASSERT_EQ(half.size(), n);
  // The whole cable, 2 L long, hangs from p0 to the mirror end (2, 0, 1), spaced alike.
  KyArray<Vec> whole;
  double wholeA = 0.3;
  ASSERT_TRUE(Ky::CreateCatenary(p0, Vec(2, 0, 1), g, 2 * L, 2 * n + 1, whole, &wholeA, nullptr, kCap, kTol));
  EXPECT_NEAR(a, wholeA, 1e-12);
  for (size_t i = 0; i < n; ++i) expectNear(half[i], whole[i], 1e-9);
  EXPECT_NEAR(vertex.x, 1.0, 1e-12);
  expectNear(whole[n], vertex, 1e-9);

  // Gravity up, the points mirrored: the mirrored curve.
  KyArray<Vec> up;
  double start = 0.3;
  ASSERT_TRUE(Ky::CreateHalfCatenary(Vec(0, 0, -1), p1, Vec(0, 0, 1), L, n, up, &start, nullptr, kCap, kTol));
  for (size_t i = 0; i < n; ++i) expectNear(up[i], Vec(half[i].x, half[i].y, -half[i].z), 1e-9);

  // Gravity along no axis: the whole scene turned 45 degrees about x gives the turned curve.
  const double c = std::sqrt(0.5), s = std::sqrt(0.5);
  auto turn = [&](const Vec& v) { return Vec(v.x, v.y * c - v.z * s, v.y * s + v.z * c); };
  KyArray<Vec> turned;
  start = 0.3;
  ASSERT_TRUE(Ky::CreateHalfCatenary(turn(p0), turn(p1), turn(g), L, n, turned, &start, nullptr, kCap, kTol));
  for (size_t i = 0; i < n; ++i) expectNear(turned[i], turn(half[i]), 1e-9);
}

// Slack and taut cables alike, level or not, from any start value (1 when none is given): the
// parameter found gives the cable its length, the samples span p0 to p1 at equal arcs, and a
// level cable sags by a (cosh(s / 2a) - 1).
TEST(Catenary, AnySlackCableIsFoundFromAnyStart) {
  const Vec g(0, 0, -9.81);
  const size_t n = 101;
  int cases = 0;
  for (double span : {0.5, 1.0, 2.0, 5.0})
    for (double ratio : {1.01, 1.2, 1.5, 3.0, 10.0, 50.0})
      for (double rise : {0.0, 0.3, -0.8})
        for (double start : {0.0, 1.0, -1.0, 0.01, 100.0}) {
          SCOPED_TRACE(testing::Message() << "span " << span << " ratio " << ratio << " rise " << rise << " start " << start);
          const Vec p0(1, 2, 3), p1 = p0 + Vec(0.6 * span, 0.8 * span, rise * span);
          const double L = ratio * (p1 - p0).norm();
          KyArray<Vec> out;
          Vec vertex;
          double a = start;
          ASSERT_TRUE(Ky::CreateCatenary(p0, p1, g, L, n, out, start == 0.0 ? nullptr : &a, &vertex, kCap, 1e-10));
          ++cases;
          ASSERT_EQ(out.size(), n);
          expectNear(out[0], p0, 1e-9 * L);
          expectNear(out[n - 1], p1, 0.0);
          const double step = L / static_cast<double>(n - 1);
          double chords = 0.0;
          for (size_t i = 1; i < n; ++i) {
            const double d = (out[i] - out[i - 1]).norm();
            EXPECT_LE(d, step * (1.0 + 1e-9)) << i;
            chords += d;
          }
          EXPECT_NEAR((out[n - 1] - out[n - 2]).norm(), step, 1e-3 * step);  // the last arc ends on p1
          EXPECT_GT(chords, 0.95 * L);
          if (start == 0.0) continue;
          EXPECT_GT(a, 0.0);
          const double v = std::fabs(rise) * span;
          EXPECT_NEAR(2.0 * a * std::sinh(span / (2.0 * a)), std::sqrt(L * L - v * v), 1e-8 * L);
          if (rise == 0.0) {
            EXPECT_NEAR(p0.z - vertex.z, a * (std::cosh(span / (2.0 * a)) - 1.0), 1e-8 * L);
          }
        }
  EXPECT_EQ(cases, 4 * 6 * 3 * 5);
}

}  // namespace
