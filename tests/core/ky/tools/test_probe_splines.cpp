// Curves through and along their points against closed forms: Catmull-Rom through its points and
// along a line, the cubic B-spline's reproduction of a parabola, the Bezier curve's polynomial.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <Ky/Ky.h>
#include <KyMath/KyMath.h>

namespace probe_splines {

using V3 = KyMath::Vector3T<double>;
using KyMath::CurvePoints;

// Points at equal chords along a helix: samples (n - 1) k + 1 land on every point, and the rest
// between neighbours stay near the helix (the end segments, with their end point doubled, within
// 2 %).
TEST(ProbeSplines, CatmullRomPassesThroughItsPoints) {
  for (int n : {3, 5, 12})
    for (unsigned k : {2u, 3u, 10u}) {
      CurvePoints points;
      for (int i = 0; i < n; ++i) points.push_back(V3(std::cos(0.5 * i), std::sin(0.5 * i), 0.2 * i));
      CurvePoints out;
      const unsigned count = static_cast<unsigned>(n - 1) * k + 1;
      ASSERT_TRUE(KyMath::CreateCatmullRomSpline(points, count, out));
      ASSERT_EQ(out.size(), count);
      for (int i = 0; i < n; ++i) {
        const V3 d = out[static_cast<size_t>(i) * k] - points[static_cast<size_t>(i)];
        EXPECT_LT(d.norm(), 1e-12) << n << " " << k << " point " << i;
      }
      for (const V3& p : out) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 0.02) << n << " " << k << " at z " << p.z;
    }
}

// On a line, unevenly spaced: every sample on the line, the B-spline's and the Bezier curve's in
// order along it (Catmull-Rom's uniform tangents overshoot a short segment between long ones and
// come back).
TEST(ProbeSplines, CurvesOfCollinearPointsStayOnTheLine) {
  const V3 a(1, -2, 0.5), d = V3(2, 1, -2) * (1.0 / 3.0);
  CurvePoints points;
  for (double s : {0.0, 0.3, 1.0, 1.2, 3.0, 3.1, 5.0}) points.push_back(a + d * s);
  for (unsigned count : {7u, 8u, 13u, 40u, 101u}) {
    for (int kind = 0; kind < 3; ++kind) {
      CurvePoints out;
      const bool built = kind == 0   ? KyMath::CreateCatmullRomSpline(points, count, out)
                         : kind == 1 ? KyMath::CreateBSpline(points, count, out)
                                     : KyMath::CreateBezier(points, count, out);
      ASSERT_TRUE(built) << kind;
      ASSERT_EQ(out.size(), count);
      double last = -1e-12;
      for (const V3& p : out) {
        const double s = (p - a).dot(d);
        EXPECT_LT((p - a - d * s).norm(), 1e-12) << kind << " " << count;
        if (kind != 0) {
          EXPECT_GE(s, last - 1e-12) << kind << " " << count;
        }
        last = s;
      }
      EXPECT_LT((out.back() - points.back()).norm(), 1e-12);
    }
  }
}

// The uniform cubic B-spline of (i, i^2) is (x, x^2 + 1/3) away from its clamped ends, whatever
// the number of samples; the Bezier curve of (0, 0), (1, 2), (2, 0) is (2t, 4t(1 - t)).
TEST(ProbeSplines, BSplineAndBezierFollowTheirPolynomials) {
  const int n = 9;
  CurvePoints parabola;
  for (int i = 0; i < n; ++i) parabola.push_back(V3(i, i * i, 0));
  for (unsigned count : {10u, 17u, 33u, 50u, 97u}) {
    CurvePoints out;
    ASSERT_TRUE(KyMath::CreateBSpline(parabola, count, out));
    ASSERT_EQ(out.size(), count);
    int interior = 0;
    for (const V3& p : out) {
      if (p.x < 1.0 || p.x > n - 2.0) continue;
      EXPECT_NEAR(p.y, p.x * p.x + 1.0 / 3.0, 1e-11) << count << " at x " << p.x;
      ++interior;
    }
    EXPECT_GT(interior, 0);
  }
  const CurvePoints arch = {V3(0, 0, 0), V3(1, 2, 0), V3(2, 0, 0)};
  CurvePoints out;
  ASSERT_TRUE(KyMath::CreateBezier(arch, 21, out));
  for (unsigned j = 0; j < 21; ++j) {
    const double t = j / 20.0;
    EXPECT_NEAR(out[j].x, 2 * t, 1e-12);
    EXPECT_NEAR(out[j].y, 4 * t * (1 - t), 1e-12);
  }
}

}  // namespace probe_splines
