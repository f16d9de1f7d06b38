// Scattered-sample interpolation over a Delaunay triangulation, and the barycentric weights it
// rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/tools/KyDelaunayTriangulation2d.h"
#include "Ky/util/KyInterpolatedFunction2d.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyTestSupport.h"

namespace {

using Vec2 = KyMath::Vector2T<double>;
using Ky::KyInterpolatedFunction2d;

// value = x + y at the corners of the unit square.
void addUnitSquare(KyInterpolatedFunction2d& f) {
  f.add(0.0, 0.0, 0.0);
  f.add(1.0, 0.0, 1.0);
  f.add(0.0, 1.0, 1.0);
  f.add(1.0, 1.0, 2.0);
}

class InterpolatedFunction : public KyTest::LogTest {};

TEST_F(InterpolatedFunction, PlaneSamplesInterpolateExactlyWhicheverDiagonal) {
  KyInterpolatedFunction2d f(0.0, 1.0, 0.0, 1.0);
  addUnitSquare(f);
  ASSERT_TRUE(f.build());
  EXPECT_NEAR(f.get(0.25, 0.5), 0.75, 1e-12);
  // Both sides of either diagonal: the function is a plane, so any triangle gives x + y.
  for (const Vec2& q : {Vec2(0.9, 0.1), Vec2(0.1, 0.9), Vec2(0.8, 0.7), Vec2(0.2, 0.3), Vec2(0.5, 0.5)})
    EXPECT_NEAR(f.get(q.x, q.y), q.x + q.y, 1e-12) << q.x << " " << q.y;
}

TEST_F(InterpolatedFunction, QueriesOutsideTheDomainAreClamped) {
  KyInterpolatedFunction2d f(0.0, 1.0, 0.0, 1.0);
  addUnitSquare(f);
  ASSERT_TRUE(f.build());
  EXPECT_NEAR(f.get(5.0, 0.5), 1.5, 1e-12);
  EXPECT_NEAR(f.get(-3.0, 0.25), 0.25, 1e-12);
  EXPECT_NEAR(f.get(0.5, 9.0), 1.5, 1e-12);
}

TEST_F(InterpolatedFunction, InsideTheDomainBeyondTheSamplesExtrapolates) {
  KyInterpolatedFunction2d f;  // the whole double range
  addUnitSquare(f);
  ASSERT_TRUE(f.build());
  EXPECT_NEAR(f.get(2.0, 0.5), 2.5, 1e-9);
}

// Samples on lattices, whose hull sides hold three samples or more in a row: at every sample, on
// the hull's sides and beyond them the function is the piecewise-linear one of its samples. On a
// side, between its two neighbouring samples only; beyond a side, carried on along the outward
// normal from the hull triangle on that side (data linear in x and y come back exactly); beyond a
// domain that ends at the samples, the value at the clamped point. Lattices of several shapes and
// scales, a curved surface as data.
TEST_F(InterpolatedFunction, LatticeSidesAndBeyondFollowTheNeighbouringSamples) {
  struct Lattice {
    int nx, ny;
    double h;
  };
  for (const Lattice& l : {Lattice{5, 5, 1.0}, Lattice{7, 3, 1e-3}, Lattice{3, 6, 250.0}, Lattice{2, 4, 1.0}}) {
    SCOPED_TRACE(testing::Message() << l.nx << " x " << l.ny << " samples " << l.h << " apart");
    const double x0 = -1.5 * l.h, y0 = 2.0 * l.h;
    const double w = (l.nx - 1) * l.h, d = (l.ny - 1) * l.h;
    // A curved surface and a plane, in units of the lattice.
    const auto curved = [&](double x, double y) {
      const double u = (x - x0) / l.h, v = (y - y0) / l.h;
      return u * u + 3.0 * v * v + u * v;
    };
    const auto plane = [&](double x, double y) { return 2.0 * (x - x0) / l.h - (y - y0) / l.h + 1.0; };
    KyInterpolatedFunction2d clamped(x0, x0 + w, y0, y0 + d);
    KyInterpolatedFunction2d wide;
    KyInterpolatedFunction2d flat;
    for (int i = 0; i < l.nx; ++i)
      for (int j = 0; j < l.ny; ++j) {
        const double x = x0 + i * l.h, y = y0 + j * l.h;
        clamped.add(x, y, curved(x, y));
        wide.add(x, y, curved(x, y));
        flat.add(x, y, plane(x, y));
      }
    ASSERT_TRUE(clamped.build());
    ASSERT_TRUE(wide.build());
    ASSERT_TRUE(flat.build());
    const double tol = 1e-9 * 10.0 * (l.nx * l.nx + l.ny * l.ny);
    // Each side: its corner, its direction, its sample count and its outward normal.
    struct Side {
      double x, y, dx, dy;
      int n;
      double nx, ny;
    };
    const Side sides[] = {{x0, y0, 1, 0, l.nx, 0, -1},
                          {x0, y0 + d, 1, 0, l.nx, 0, 1},
                          {x0, y0, 0, 1, l.ny, -1, 0},
                          {x0 + w, y0, 0, 1, l.ny, 1, 0}};
    for (const Side& side : sides) {
      for (int k = 0; k + 1 < side.n; ++k) {
        const double ax = side.x + side.dx * k * l.h, ay = side.y + side.dy * k * l.h;
        const double bx = ax + side.dx * l.h, by = ay + side.dy * l.h;
        for (const double t : {0.0, 0.25, 0.5, 0.75}) {
          SCOPED_TRACE(testing::Message() << "side point " << k + t << " of " << side.n - 1 << ", normal "
                                          << side.nx << " " << side.ny);
          const double px = ax + (bx - ax) * t, py = ay + (by - ay) * t;
          const double onSide = (1.0 - t) * curved(ax, ay) + t * curved(bx, by);
          EXPECT_NEAR(clamped.get(px, py), onSide, tol * (1.0 + std::fabs(onSide)));
          EXPECT_NEAR(wide.get(px, py), onSide, tol * (1.0 + std::fabs(onSide)));
          // Beyond the side: clamped back onto it, or carried on linearly along the normal.
          const double s = 0.7 * l.h;
          const double qx = px + side.nx * s, qy = py + side.ny * s;
          EXPECT_NEAR(clamped.get(qx, qy), onSide, tol * (1.0 + std::fabs(onSide)));
          EXPECT_NEAR(flat.get(qx, qy), plane(qx, qy), tol * (1.0 + std::fabs(plane(qx, qy))));
          if (t > 0.0) {
            const double v1 = wide.get(qx, qy), v2 = wide.get(px + 2.0 * side.nx * s, py + 2.0 * side.ny * s);
            EXPECT_NEAR(v2 - v1, v1 - onSide, tol * (1.0 + std::fabs(v1)));
          }
        }
      }
    }
    for (int i = 0; i < l.nx; ++i)
      for (int j = 0; j < l.ny; ++j) {
        const double x = x0 + i * l.h, y = y0 + j * l.h;
        EXPECT_NEAR(wide.get(x, y), curved(x, y), tol * (1.0 + curved(x, y)));
      }
  }
}

// Samples far from (0, 0) against their spread: a plane comes back exactly, in and beyond their
// hull, as it does near the origin. Lifted as they stood, such samples lost the digits that tell
// them apart and the table failed to build.
TEST_F(InterpolatedFunction, SamplesFarFromTheOriginInterpolateAsNearIt) {
  Ky::KyRandomNumberGenerator random;
  random.seed(11);
  for (const double spread : {1e-3, 1.0, 1e3}) {
    for (const double aspect : {1e-3, 1.0, 1e3}) {
      for (const double offset : {0.0, 1e3, 1e6, -1e9}) {
        const double sx = spread, sy = spread * aspect, ox = offset * spread, oy = -0.5 * offset * spread;
        SCOPED_TRACE("spread " + std::to_string(sx) + " x " + std::to_string(sy) + " about (" + std::to_string(ox) +
                     ", " + std::to_string(oy) + ")");
        // A plane of slope 1 across the spread, whatever the units.
        auto plane = [&](double x, double y) { return 3.0 + 2.0 * (x - ox) / sx - 5.0 * (y - oy) / sy; };
        KyInterpolatedFunction2d f(ox - 2.0 * sx, ox + 2.0 * sx, oy - 2.0 * sy, oy + 2.0 * sy);
        for (int i = 0; i < 30; ++i) {
          const double x = ox + random.generateSym(sx), y = oy + random.generateSym(sy);
          f.add(x, y, plane(x, y));
        }
        ASSERT_TRUE(f.build());
        for (int i = 0; i < 300; ++i) {
          const double x = ox + random.generateSym(1.9 * sx), y = oy + random.generateSym(1.9 * sy);
          ASSERT_NEAR(f.get(x, y), plane(x, y), 1e-6) << "at " << (x - ox) / sx << ", " << (y - oy) / sy;
        }
      }
    }
  }
}

TEST_F(InterpolatedFunction, AddAfterBuildAndOutOfRangeAreDropped) {
  // Reversed bounds describe the same domain.
  KyInterpolatedFunction2d f(1.0, 0.0, 1.0, 0.0);
  addUnitSquare(f);
  f.add(1.5, 0.5, 100.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyInterpolatedFunction2d::add: coordinates out of range.\n"));
  EXPECT_EQ(f.getSampleCount(), 4u);
  ASSERT_TRUE(f.build());
  f.add(0.5, 0.5, 100.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyInterpolatedFunction2d::add: table already built. Added data will not be considered.\n"));
  EXPECT_EQ(f.getSampleCount(), 4u);
  EXPECT_NEAR(f.get(0.5, 0.5), 1.0, 1e-12);
}

TEST_F(InterpolatedFunction, BuildTwiceLogsAndKeepsTheTable) {
  KyInterpolatedFunction2d f(0.0, 1.0, 0.0, 1.0);
  addUnitSquare(f);
  ASSERT_TRUE(f.build());
  const qhT* state = f.getTriangulation()->getQhullState();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(f.build());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyInterpolatedFunction2d::build: table already built.\n"));
  EXPECT_EQ(f.getTriangulation()->getQhullState(), state);
  EXPECT_NEAR(f.get(0.25, 0.5), 0.75, 1e-12);
}

TEST_F(InterpolatedFunction, CopyAndAssignmentAnswerTheSame) {
  KyInterpolatedFunction2d f(0.0, 2.0, 0.0, 2.0);
  // A curved surface, so a different triangulation would show.
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j) f.add(0.5 * i + 0.01 * j, 0.5 * j, std::sin(1.3 * i) * std::cos(0.7 * j));
  ASSERT_TRUE(f.build());
  const int live = Ky::KyDelaunayTriangulation2d::getLiveStateCount();
  KyInterpolatedFunction2d copy(f);
  KyInterpolatedFunction2d assigned;
  assigned.add(0.0, 0.0, 7.0);
  assigned = f;
  assigned = assigned;  // self-assignment keeps the table
  EXPECT_EQ(Ky::KyDelaunayTriangulation2d::getLiveStateCount(), live + 2);
  ASSERT_TRUE(copy.isBuilt());
  ASSERT_TRUE(assigned.isBuilt());
  EXPECT_NE(copy.getTriangulation(), f.getTriangulation());
  for (double x = 0.05; x < 2.0; x += 0.31)
    for (double y = 0.07; y < 2.0; y += 0.29) {
      EXPECT_DOUBLE_EQ(copy.get(x, y), f.get(x, y));
      EXPECT_DOUBLE_EQ(assigned.get(x, y), f.get(x, y));
    }
}

TEST_F(InterpolatedFunction, CopyOfAnUnbuiltFunctionStaysUnbuilt) {
  KyInterpolatedFunction2d f(0.0, 1.0, 0.0, 1.0);
  addUnitSquare(f);
  KyInterpolatedFunction2d copy(f);
  EXPECT_FALSE(copy.isBuilt());
  EXPECT_EQ(copy.getSampleCount(), 4u);
  EXPECT_TRUE(copy.build());
}

TEST_F(InterpolatedFunction, TooFewSamplesFailAndGetAnswersZero) {
  KyInterpolatedFunction2d f(0.0, 1.0, 0.0, 1.0);
  f.add(0.0, 0.0, 3.0);
  f.add(1.0, 0.0, 4.0);
  EXPECT_FALSE(f.build());
  EXPECT_FALSE(f.isBuilt());
  EXPECT_EQ(f.getTriangulation()->getQhullState(), nullptr);
  EXPECT_EQ(f.get(0.5, 0.0), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyInterpolatedFunction2d::get: table not built.\n"));
}

TEST_F(InterpolatedFunction, GetBeforeBuildAnswersZero) {
  KyInterpolatedFunction2d f(0.0, 1.0, 0.0, 1.0);
  addUnitSquare(f);
  EXPECT_EQ(f.get(0.5, 0.5), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyInterpolatedFunction2d::get: table not built.\n"));
}

TEST_F(InterpolatedFunction, CollinearSamplesStillInterpolateAlongTheirLine) {
  // Joggling lets qhull triangulate them; the flat triangles take the degenerate weights.
  KyInterpolatedFunction2d f;
  for (int i = 0; i < 5; ++i) f.add(i, 2.0 * i, i);
  ASSERT_TRUE(f.build());
  EXPECT_NEAR(f.get(1.0, 2.0), 1.0, 1e-6);
  EXPECT_NEAR(f.get(2.5, 5.0), 2.5, 1e-6);
}

TEST_F(InterpolatedFunction, ThreeSamplesAreTooFewForQhull) {
  KyInterpolatedFunction2d f;
  f.add(0.0, 0.0, 0.0);
  f.add(1.0, 0.0, 1.0);
  f.add(0.0, 1.0, 1.0);
  EXPECT_FALSE(f.build());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyInterpolatedFunction2d::build: an error occurred while trying to build the triangulation.\n"));
  EXPECT_EQ(f.get(0.2, 0.2), 0.0);
}

class DelaunayTriangulation : public KyTest::LogTest {};

TEST_F(DelaunayTriangulation, LocatesInsideTheUnitSquare) {
  const Vec2 corners[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)};
  Ky::KyDelaunayTriangulation2d t;
  EXPECT_STREQ(t.getTriangulationFlags(), "qhull Pp Qbb QJ d");
  ASSERT_TRUE(t.build(4, corners));
  int idx[3] = {-1, -1, -1};
  t.locatePointInTriangulation(Vec2(0.2, 0.3), idx);
  for (int k : idx) {
    EXPECT_GE(k, 0);
    EXPECT_LE(k, 3);
  }
  EXPECT_NE(idx[0], idx[1]);
  EXPECT_NE(idx[1], idx[2]);
  EXPECT_NE(idx[0], idx[2]);
}

TEST_F(DelaunayTriangulation, TwoLiveTriangulationsAnswerTheirOwnQueries) {
  const Vec2 a[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(-1, -1)};
  const Vec2 b[4] = {Vec2(10, 10), Vec2(20, 10), Vec2(10, 20), Vec2(30, 30)};
  Ky::KyDelaunayTriangulation2d ta, tb;
  ASSERT_TRUE(ta.build(4, a));
  ASSERT_TRUE(tb.build(4, b));
  int ia[3] = {-1, -1, -1}, ib[3] = {-1, -1, -1};
  ta.locatePointInTriangulation(Vec2(0.2, 0.2), ia);
  tb.locatePointInTriangulation(Vec2(12, 12), ib);
  EXPECT_EQ(ia[0] + ia[1] + ia[2], 0 + 1 + 2);  // the triangle of points 0, 1, 2
  EXPECT_EQ(ib[0] + ib[1] + ib[2], 0 + 1 + 2);
  // Rebuilding replaces the state without leaking the old one (ASan).
  ASSERT_TRUE(ta.build(4, a));
}

TEST_F(DelaunayTriangulation, RescalingOptionsAreWarnedAboutButUsedTenTimesAtMost) {
  Ky::KyDelaunayTriangulation2d t;
  size_t warnings = 0;
  for (int i = 0; i < 12; ++i) {
    log.clear();
    t.setTriangulationFlags("qhull d QbB");
    warnings += log.count(Ky::KY_LOG_WARN);
  }
  // At most ten warnings plus the closing empty one in the process; earlier tests may have used some.
  EXPECT_LE(warnings, 11u);
  log.clear();
  t.setTriangulationFlags("qhull d QbB");
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 0u);
  EXPECT_STREQ(t.getTriangulationFlags(), "qhull d QbB");
  t.setTriangulationFlags("qhull d Qbb");
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 0u);
}

TEST_F(DelaunayTriangulation, ACommandNotStartingWithQhullFailsTheBuild) {
  const Vec2 corners[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)};
  Ky::KyDelaunayTriangulation2d t;
  t.setTriangulationFlags("d Qbb");
  EXPECT_FALSE(t.build(4, corners));
  EXPECT_EQ(t.getQhullState(), nullptr);
  t.setTriangulationFlags("qhull d Qbb QJ");
  EXPECT_TRUE(t.build(4, corners));
}

struct BarycentricCase {
  Vec2 q;
  double w0, w1, w2;
};

TEST(BarycentricCoords, CornersCentroidAndOutside) {
  const Vec2 p0(1, 1), p1(4, 1), p2(1, 5);
  const BarycentricCase cases[] = {
      {p0, 1, 0, 0},
      {p1, 0, 1, 0},
      {p2, 0, 0, 1},
      {Vec2(2, 7.0 / 3.0), 1.0 / 3, 1.0 / 3, 1.0 / 3},
      {Vec2(7, 1), -1, 2, 0},
  };
  for (const BarycentricCase& c : cases) {
    double w[3];
    Ky::computeBarycentricCoords(p0, p1, p2, c.q, &w[0], &w[1], &w[2]);
    EXPECT_NEAR(w[0], c.w0, 1e-12);
    EXPECT_NEAR(w[1], c.w1, 1e-12);
    EXPECT_NEAR(w[2], c.w2, 1e-12);
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
  }
}

TEST(BarycentricCoords, CollinearCornersProjectOnAnEdge) {
  double w[3];
  // q near P1 along P0P1: t = 0.75 on P0P1 (|1 - t| = 0.25), s = 0.375 on P0P2.
  Ky::computeBarycentricCoords(Vec2(0, 0), Vec2(2, 0), Vec2(4, 0), Vec2(1.5, 0), &w[0], &w[1], &w[2]);
  EXPECT_NEAR(w[0], 0.25, 1e-9);
  EXPECT_NEAR(w[1], 0.75, 1e-9);
  EXPECT_EQ(w[2], 0.0);
  // q beyond P1 towards P2: s is nearer 1.
  Ky::computeBarycentricCoords(Vec2(0, 0), Vec2(2, 0), Vec2(4, 0), Vec2(3.5, 0), &w[0], &w[1], &w[2]);
  EXPECT_NEAR(w[0], 0.125, 1e-9);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_NEAR(w[2], 0.875, 1e-9);
}

TEST(BarycentricCoords, CoincidentCornersGiveFiniteWeights) {
  double w[3];
  Ky::computeBarycentricCoords(Vec2(1, 1), Vec2(1, 1), Vec2(1, 1), Vec2(2, 2), &w[0], &w[1], &w[2]);
  EXPECT_TRUE(std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]));
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
}

}  // namespace
