// Points sampled along line, Bezier, Catmull-Rom and B-spline curves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KyMath/KyMath.h"

namespace {

using KyMath::CurvePoints;
typedef KyMath::Vector3T<double> V3;

CurvePoints onX(std::initializer_list<double> xs) {
  CurvePoints p;
  for (double x : xs) p.push_back(V3(x, 0, 0));
  return p;
}

void expectPoints(const CurvePoints& got, const CurvePoints& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
    EXPECT_NEAR(got[i].z, want[i].z, tol) << "point " << i;
  }
}

TEST(Curves, LinearInterpolation) {
  CurvePoints out;
  ASSERT_TRUE(KyMath::CreateLinearInterpolation(V3(0, 0, 0), V3(1, 0, 0), 3, out));
  expectPoints(out, onX({0, 0.5, 1}));
  const CurvePoints kept = onX({7, 8});
  out = kept;
  EXPECT_FALSE(KyMath::CreateLinearInterpolation(V3(0, 0, 0), V3(1, 0, 0), 1, out));
  expectPoints(out, kept, 0);
  // The end points may be elements of out itself.
  out = onX({0, 0.1 / 3});
  ASSERT_TRUE(KyMath::CreateLinearInterpolation(out[0], out[1], 100, out));
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(out.back().x, 0.1 / 3);  // exact
}

TEST(Curves, KnownSamples) {
  CurvePoints out;
  const CurvePoints arch = {V3(0, 0, 0), V3(1, 2, 0), V3(2, 0, 0)};
  ASSERT_TRUE(KyMath::CreateBezier(arch, 5, out));
  expectPoints(out, {V3(0, 0, 0), V3(0.5, 0.75, 0), V3(1, 1, 0), V3(1.5, 0.75, 0), V3(2, 0, 0)});

  ASSERT_TRUE(KyMath::CreateCatmullRomSpline(onX({0, 1, 2}), 5, out));
  expectPoints(out, onX({0, 0.4375, 1, 1.5625, 2}));

  const CurvePoints three = onX({0, 3, 6});
  ASSERT_TRUE(KyMath::CreateBSpline(three, 5, out));  // four segments of one sample
  expectPoints(out, onX({0, 0.5, 3, 5.5, 6}));
  ASSERT_TRUE(KyMath::CreateBSpline(three, 7, out));  // the three-segment table of three points
  expectPoints(out, onX({0, 0.0625, 2.5, 3, 5.5, 5.9375, 6}));
  // Uneven: one extra sample each for the segments taken from both ends inward.
  ASSERT_TRUE(KyMath::CreateBSpline(onX({0, 1, 2, 3}), 8, out));
  expectPoints(out, onX({0, 1.0 / 48, 1.0 / 6, 25.0 / 48, 1, 2, 119.0 / 48, 3}));
  // Three segments of three samples plus the last point.
  ASSERT_TRUE(KyMath::CreateBSpline(onX({0, 1, 2, 3}), 10, out));
  EXPECT_EQ(out.size(), 10u);
  EXPECT_NEAR(out[3].x, 1.0 / 6, 1e-12);  // the second segment starts at t = 0
  // Rules 7 to 9 start with the first point and skip t = 0 in every segment.
  ASSERT_TRUE(KyMath::CreateBSpline(onX({0, 3, 6}), 6, out));
  expectPoints(out, onX({0, 0.0625, 1.5625, 4.4375, 5.9375, 6}));
}

TEST(Curves, CommonRules) {
  typedef bool (*Curve)(const CurvePoints&, unsigned, CurvePoints&);
  struct Case {
    const char* name;
    Curve curve;
    size_t minimum;
  } cases[] = {
      {"bezier", KyMath::CreateBezier, 2},
      {"catmull-rom", KyMath::CreateCatmullRomSpline, 3},
      {"b-spline", KyMath::CreateBSpline, 2},
  };
  const CurvePoints kept = onX({-1, -2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurvePoints out = kept;
    // Too few points, or too small a count: false, out untouched.
    CurvePoints few(c.minimum - 1, V3(1, 1, 1));
    EXPECT_FALSE(c.curve(few, 10, out));
    expectPoints(out, kept, 0);
    const CurvePoints p = {V3(0, 0, 0), V3(1, 2, 0), V3(2, 0, 1), V3(4, 1, 1)};
    EXPECT_FALSE(c.curve(p, 3, out));
    expectPoints(out, kept, 0);
    // count equal to the number of points: a copy.
    ASSERT_TRUE(c.curve(p, 4, out));
    expectPoints(out, p, 0);
    // Every count gives exactly count points, first and last exact, for every point count.
    for (size_t n = c.minimum; n <= 7; ++n) {
      CurvePoints pts;
      for (size_t i = 0; i < n; ++i) pts.push_back(V3(std::cos(1.3 * i) * (i + 1), std::sin(0.7 * i), 0.5 * i));
      for (unsigned count = static_cast<unsigned>(n); count <= 60; ++count) {
        ASSERT_TRUE(c.curve(pts, count, out)) << n << " points, count " << count;
        ASSERT_EQ(out.size(), count) << n << " points";
        ASSERT_TRUE(out.front() == pts.front()) << n << " points, count " << count;
        ASSERT_TRUE(out.back() == pts.back()) << n << " points, count " << count;
        for (const V3& q : out) ASSERT_TRUE(q.isFinite());
      }
    }
    // out may be the point list itself.
    CurvePoints self = p;
    CurvePoints apart;
    ASSERT_TRUE(c.curve(p, 9, apart));
    ASSERT_TRUE(c.curve(self, 9, self));
    expectPoints(self, apart, 0);
  }
}

TEST(Curves, CoincidentPointsAndDispatch) {
  // All points equal: no NaN, every sample is that point.
  CurvePoints out;
  const CurvePoints same(4, V3(1, 2, 3));
  ASSERT_TRUE(KyMath::CreateCatmullRomSpline(same, 9, out));
  expectPoints(out, CurvePoints(9, V3(1, 2, 3)), 0);
  // One zero-length chord: samples stay finite and on the polyline's span.
  ASSERT_TRUE(KyMath::CreateCatmullRomSpline(onX({0, 1, 1, 2}), 11, out));
  for (const V3& q : out) {
    EXPECT_TRUE(q.isFinite());
    EXPECT_GE(q.x, -0.2);
    EXPECT_LE(q.x, 2.2);
  }

  const CurvePoints p = {V3(0, 0, 0), V3(1, 2, 0), V3(2, 0, 1), V3(4, 1, 1)};
  CurvePoints want;
  struct Case {
    int kind;
    bool (*curve)(const CurvePoints&, unsigned, CurvePoints&);
  } cases[] = {{0, KyMath::CreateBSpline},
               {1, KyMath::CreateBezier},
               {2, KyMath::CreateCatmullRomSpline},
               {7, KyMath::CreateCatmullRomSpline},
               {-1, KyMath::CreateCatmullRomSpline}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.curve(p, 13, want));
    ASSERT_TRUE(KyMath::CreateCurve(static_cast<KyMath::eCurveType>(c.kind), p, 13, out));
    expectPoints(out, want, 0);
  }
}

}  // namespace
