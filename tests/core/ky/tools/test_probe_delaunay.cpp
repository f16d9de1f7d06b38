// The 2-D Delaunay triangulation as a host queries it: the triangle located for a point holds it
// and has no input point inside its circumcircle; collinear, duplicate and too few points; and the
// barycentric weights of points in triangles of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

#include "KyTestSupport.h"

namespace probe_delaunay {

using V2 = KyMath::Vector2T<double>;

using KyTest::Lcg;

double cross(const V2& a, const V2& b) { return a.x * b.y - a.y * b.x; }

// The triangle the query lands in, checked against its closed forms: it holds the point (the
// weights are those of the point) and no input point lies strictly inside its circumcircle.
void expectDelaunayTriangle(const std::vector<V2>& points, const int t[3], const V2& q, double tolerance,
                            const std::string& where) {
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(t[k] >= 0 && t[k] < static_cast<int>(points.size())) << where;
  const V2 a = points[t[0]], b = points[t[1]], c = points[t[2]];
  const double area = cross(b - a, c - a);
  ASSERT_NE(area, 0.0) << where;
  // Inside, edges included.
  const double w1 = cross(q - a, c - a) / area, w2 = cross(b - a, q - a) / area, w0 = 1.0 - w1 - w2;
  EXPECT_GE(w0, -tolerance) << where;
  EXPECT_GE(w1, -tolerance) << where;
  EXPECT_GE(w2, -tolerance) << where;
  // The circumcircle through a, b, c.
  const double d = 2.0 * area;
  const double ab = (b - a).dot(b - a), ac = (c - a).dot(c - a);
  const V2 centre = a + V2(((c - a).y * ab - (b - a).y * ac) / d, ((b - a).x * ac - (c - a).x * ab) / d);
  const double r2 = (a - centre).dot(a - centre);
  for (size_t i = 0; i < points.size(); ++i) {
    const V2 p = points[i] - centre;
    EXPECT_GE(p.dot(p), r2 * (1.0 - 1e-9)) << where << ": point " << i << " inside the circumcircle";
  }
}

// Random clouds, a square lattice (every cell's corners on one circle) and a cloud with every
// point twice: each query inside the hull lands in a Delaunay triangle holding it.
TEST(ProbeDelaunay, LocatedTrianglesHoldThePointAndHaveEmptyCircumcircles) {
  Lcg g{2024};
  std::vector<std::pair<std::string, std::vector<V2>>> sets;
  for (int n : {4, 10, 60}) {
    std::vector<V2> cloud;
    for (int i = 0; i < n; ++i) cloud.push_back(V2(g.next() * 10.0, g.next() * 10.0));
    // The corners, so that every query below lies in the hull.
    for (const V2& c : {V2(0, 0), V2(10, 0), V2(10, 10), V2(0, 10)}) cloud.push_back(c);
    sets.push_back({"cloud " + std::to_string(n), cloud});
  }
  std::vector<V2> lattice;
  for (int j = 0; j <= 5; ++j)
    for (int i = 0; i <= 5; ++i) lattice.push_back(V2(2.0 * i, 2.0 * j));
  sets.push_back({"lattice", lattice});
  std::vector<V2> twice = sets[1].second;
  for (size_t i = 0, n = twice.size(); i < n; ++i) twice.push_back(twice[i]);
  sets.push_back({"every point twice", twice});

  for (const auto& set : sets) {
    Ky::KyDelaunayTriangulation2d triangulation;
    ASSERT_TRUE(triangulation.build(set.second.size(), set.second.data())) << set.first;
    for (int j = 0; j < 12; ++j)
      for (int i = 0; i < 12; ++i) {
        const V2 q(0.05 + 0.83 * i + 0.01 * j, 0.07 + 0.81 * j);
        int t[3] = {-1, -1, -1};
        triangulation.locatePointInTriangulation(q, t);
        expectDelaunayTriangle(set.second, t, q, 1e-9,
                               set.first + " query " + std::to_string(i) + "," + std::to_string(j));
      }
  }
}

// Too few or all coincident points have no triangulation, an empty set included: build says so
// and leaves none (a query on it is the caller's fault); a later good build works.
TEST(ProbeDelaunay, DegenerateSetsAreRefused) {
  Ky::KyDelaunayTriangulation2d triangulation;
  const std::vector<V2> same = {V2(1, 2), V2(1, 2), V2(1, 2), V2(1, 2)};
  const std::vector<V2> two = {V2(0, 0), V2(1, 0)};
  struct Case {
    const char* name;
    const std::vector<V2>* points;
  } cases[] = {{"coincident", &same}, {"two", &two}};
  for (const Case& c : cases) {
    EXPECT_FALSE(triangulation.build(c.points->size(), c.points->data())) << c.name;
    EXPECT_FALSE(triangulation.isBuilt()) << c.name;
  }
  const std::vector<V2> none;
  EXPECT_FALSE(triangulation.build(0, none.data()));
  EXPECT_FALSE(triangulation.isBuilt());
  const std::vector<V2> square = {V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1)};
  ASSERT_TRUE(triangulation.build(square.size(), square.data()));
  int t[3] = {-1, -1, -1};
  triangulation.locatePointInTriangulation(V2(0.3, 0.6), t);
  expectDelaunayTriangle(square, t, V2(0.3, 0.6), 1e-12, "square");
  // A point beyond the hull gets the hull triangle on its side: a square with its centre, queried
  // to the right, far above and below.
  const std::vector<V2> centred = {V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1), V2(0.5, 0.5)};
  ASSERT_TRUE(triangulation.build(centred.size(), centred.data()));
  for (const V2& q : {V2(3, 0.5), V2(1.5, 0.1), V2(1.2, 0.9)}) {
    int r[3] = {-1, -1, -1};
    triangulation.locatePointInTriangulation(q, r);
    std::vector<int> got(r, r + 3);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 4})) << q.x << " " << q.y;
  }
}

// Weights reproduce the point from the corners and sum to one, for well-shaped triangles from a
// tenth of a millimetre to kilometres across, wherever they lie.
TEST(ProbeDelaunay, BarycentricWeightsHoldAtEveryScale) {
  const V2 shape[3] = {V2(0, 0), V2(1, 0.1), V2(0.3, 0.9)};
  const double weights[][3] = {{1, 0, 0}, {0, 1, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.2, 0.5, 0.3}, {-0.5, 0.7, 0.8}};
  int wrong = 0, total = 0;
  for (double scale : {1e-5, 1e-4, 3e-4, 1e-3, 1e-2, 1.0, 100.0, 1e4})
    for (const V2& at : {V2(0, 0), V2(3.5, -2.25), V2(1000.0, 500.0)}) {
      V2 p[3];
      for (int k = 0; k < 3; ++k) p[k] = at + shape[k] * scale;
      for (const auto& w : weights) {
        const V2 q = p[0] * w[0] + p[1] * w[1] + p[2] * w[2];
        double w0 = 7, w1 = 7, w2 = 7;
        Ky::computeBarycentricCoords(p[0], p[1], p[2], q, &w0, &w1, &w2);
        ++total;
        // Points far from the origin lose digits to their coordinates, not to the triangle.
        const double tolerance = 1e-12 * (1.0 + std::sqrt(at.dot(at)) / scale);
        if (std::fabs(w0 - w[0]) > tolerance || std::fabs(w1 - w[1]) > tolerance || std::fabs(w2 - w[2]) > tolerance)
          ++wrong;
        EXPECT_NEAR(w0 + w1 + w2, 1.0, 1e-12);
      }
    }
  EXPECT_EQ(wrong, 0) << "of " << total;
  // Collinear corners give the projection on an edge, one weight zero.
  double w0, w1, w2;
  Ky::computeBarycentricCoords(V2(0, 0), V2(2, 0), V2(4, 0), V2(0.5, 0), &w0, &w1, &w2);
  EXPECT_NEAR(w0 + w1 + w2, 1.0, 1e-15);
  EXPECT_TRUE(w1 == 0.0 || w2 == 0.0);
}

// Degenerate triangles, as the duplicate samples of scattered data give them (two corners the
// same point) or three corners on a line, at every size: the weights stay in [0, 1], sum to one
// and put the point on the segment where it lies.
TEST(ProbeDelaunay, DegenerateTrianglesGiveWeightsOnTheirSegment) {
  struct Case {
    const char* name;
    V2 p[3];
    double along;  // q = p0 + along (far - p0), far the corner farthest from p0
  } cases[] = {{"all three coincide", {V2(0, 0), V2(0, 0), V2(0, 0)}, 0.0},
               {"first two coincide", {V2(0, 0), V2(0, 0), V2(1, 0.5)}, 0.5},
               {"last two coincide", {V2(0, 0), V2(1, 0.5), V2(1, 0.5)}, 0.25},
               {"first and last coincide", {V2(0, 0), V2(-1, 2), V2(0, 0)}, 0.75},
               {"collinear", {V2(0, 0), V2(0.5, 1), V2(1, 2)}, 0.3}};
  for (const Case& c : cases)
    for (double scale : {1e-9, 1e-3, 1.0, 1e5})
      for (const V2& at : {V2(0, 0), V2(3.5, -2.25)}) {
        V2 p[3];
        for (int k = 0; k < 3; ++k) p[k] = at + c.p[k] * scale;
        const V2 far = (p[1] - p[0]).dot(p[1] - p[0]) > (p[2] - p[0]).dot(p[2] - p[0]) ? p[1] : p[2];
        const V2 q = p[0] + (far - p[0]) * c.along;
        double w[3] = {7, 7, 7};
        Ky::computeBarycentricCoords(p[0], p[1], p[2], q, &w[0], &w[1], &w[2]);
        const std::string where = std::string(c.name) + " at scale " + std::to_string(scale);
        for (double x : w) {
          EXPECT_GE(x, -1e-9) << where;
          EXPECT_LE(x, 1.0 + 1e-9) << where;
        }
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12) << where;
        const V2 back = p[0] * w[0] + p[1] * w[1] + p[2] * w[2];
        EXPECT_LT(std::sqrt((back - q).dot(back - q)), 1e-9 * (scale + std::sqrt(at.dot(at)))) << where;
      }
}

class ProbeDelaunayInput : public KyTest::LogTest {};

// A NaN or infinite coordinate among the points is refused (qhull would crash on it), and a
// query whose lift overflows or is NaN leaves the indices alone (qhull would raise its error);
// the triangulation still answers afterwards.
TEST_F(ProbeDelaunayInput, NonFinitePointsAreRefused) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const int live = Ky::KyDelaunayTriangulation2d::getLiveStateCount();
  for (const V2& bad : {V2(nan, 0.5), V2(0.5, inf), V2(-inf, nan)}) {
    Ky::KyDelaunayTriangulation2d triangulation;
    const std::vector<V2> points = {V2(0, 0), V2(1, 0), bad, V2(1, 1), V2(0, 1)};
    EXPECT_FALSE(triangulation.build(points.size(), points.data()));
    EXPECT_FALSE(triangulation.isBuilt());
    EXPECT_EQ(Ky::KyDelaunayTriangulation2d::getLiveStateCount(), live);
  }
  Ky::KyDelaunayTriangulation2d triangulation;
  const std::vector<V2> square = {V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1)};
  ASSERT_TRUE(triangulation.build(square.size(), square.data()));
  for (const V2& q : {V2(nan, 0.3), V2(0.3, inf), V2(1e300, -1e300)}) {
    int t[3] = {-1, -1, -1};
    triangulation.locatePointInTriangulation(q, t);
    EXPECT_EQ(t[0], -1);
    EXPECT_EQ(t[1], -1);
    EXPECT_EQ(t[2], -1);
  }
  int t[3] = {-1, -1, -1};
  triangulation.locatePointInTriangulation(V2(0.3, 0.6), t);
  expectDelaunayTriangle(square, t, V2(0.3, 0.6), 1e-12, "after the refused queries");
}

}  // namespace probe_delaunay
