// Lines, segments and planes: closest points, distances, the line-sphere cut, plane building.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <type_traits>

#include "KyMath/KyMath.h"

namespace {

using KyMath::Line3;
using KyMath::Matrix44T;
using KyMath::PlaneT;
using KyMath::Segment3;
namespace Tr = KyMath::Transformation;
typedef KyMath::Vector3T<double> V3;

void expectNear(const V3& v, const V3& e, double tol = 1e-12) {
  EXPECT_NEAR(v.x, e.x, tol) << "x";
  EXPECT_NEAR(v.y, e.y, tol) << "y";
  EXPECT_NEAR(v.z, e.z, tol) << "z";
}

// Distance and closest point (on the first of the pair) between two lines or two segments.
struct PairCase {
  const char* name;
  bool segments;
  V3 a1, a2, b1, b2;
  double distance;
  V3 closest;
};

TEST(Line3, DistancesBetweenLinesAndSegments) {
  const PairCase cases[] = {
      {"skew lines", false, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 2, 1}, 1, {0, 0, 0}},
      {"parallel lines, from the other's first point", false, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 1, 0}, 1,
       {0, 0, 0}},
      {"collinear segment beyond the end", true, {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {5, 0, 0}, 2, {1, 0, 0}},
      {"collinear segment beyond the end, reversed", true, {0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {3, 0, 0}, 2, {1, 0, 0}},
      {"collinear segment before the start", true, {0, 0, 0}, {1, 0, 0}, {-3, 0, 0}, {-2, 0, 0}, 2, {0, 0, 0}},
      {"collinear segment before the start, reversed", true, {0, 0, 0}, {1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}, 2, {0, 0, 0}},
      {"crossing segment above the middle", true, {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 2, 0}, 1, {0.5, 0, 0}},
      // Clamping the two parameters on their own gave 1.0308 at (1.75, 0, 0).
      {"nearest pair at the other's end", true, {0, 0, 0}, {10, 0, 0}, {2, 1, 0}, {3, 5, 0}, 1, {2, 0, 0}},
      // Measured from the other's first point, which lies beyond this segment, it was sqrt(2).
      {"parallel overlap starting inside", true, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0.5, 1, 0}, 1, {0.5, 0, 0}},
      {"parallel overlap covering this one", true, {0, 0, 0}, {1, 0, 0}, {-1, 2, 0}, {4, 2, 0}, 2, {0, 0, 0}},
      {"skew segments meeting at ends", true, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 1, 3}, std::sqrt(2.0), {1, 0, 0}},
      {"point-like other beside the segment", true, {0, 0, 0}, {1, 0, 0}, {3, 4, 0}, {3, 4, 0}, std::sqrt(20.0),
       {1, 0, 0}},
      {"point-like this, measured to the other segment", true, {0, 0, 0}, {0, 0, 0}, {5, 1, 0}, {6, 1, 0},
       std::sqrt(26.0), {0, 0, 0}},
      // Measured from the other's first point it was sqrt(26).
      {"point-like this line, measured to the other line", false, {0, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, 1,
       {0, 1, 0}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    V3 closest(99, 99, 99);
    double d;
    if (c.segments) {
      const Segment3 a(c.a1, c.a2);
      d = a.distanceTo(Segment3(c.b1, c.b2), &closest);
      expectNear(a.closestPointTo(Segment3(c.b1, c.b2)), c.closest);
    } else {
      const Line3 a(c.a1, c.a2);
      d = a.distanceTo(Line3(c.b1, c.b2), &closest);
      expectNear(a.closestPointTo(Line3(c.b1, c.b2)), c.closest);
    }
    EXPECT_NEAR(d, c.distance, 1e-12);
    expectNear(closest, c.closest);
  }
}

// The mended segment distance is never above a brute-force search, and the closest point lies on
// this segment at the distance returned.
TEST(Line3, SegmentDistanceMatchesBruteForce) {
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 4 - 2;
  };
  for (int trial = 0; trial < 200; ++trial) {
    const Segment3 a(V3(next(), next(), next()), V3(next(), next(), next()));
    // Every fourth pair parallel to a, offset and shifted.
    V3 b1(next(), next(), next());
    V3 b2 = trial % 4 == 0 ? b1 + (a.getPoint2() - a.getPoint1()) * next() : V3(next(), next(), next());
    const Segment3 b(b1, b2);
    double best = std::numeric_limits<double>::max();
    const int steps = 400;
    for (int i = 0; i <= steps; ++i) {
      const V3 p = a.pointAt(static_cast<double>(i) / steps);
      best = std::min(best, b.distanceTo(p));
    }
    V3 closest;
    const double d = a.distanceTo(b, &closest);
    ASSERT_LE(d, best + 1e-9) << "trial " << trial;
    ASSERT_GE(d, best - 0.02) << "trial " << trial;  // the search is 1/400 of the segment coarse
    EXPECT_LT(a.distanceTo(closest), 1e-9) << "trial " << trial;
    EXPECT_NEAR(b.distanceTo(closest), d, 1e-9) << "trial " << trial;
  }
}

TEST(Line3, PointDistanceFactorAndValidity) {
  const Line3 line(V3(0, 0, 0), V3(1, 0, 0));
  V3 closest;
  EXPECT_DOUBLE_EQ(line.distanceTo(V3(5, 2, 0), &closest), 2);
  expectNear(closest, V3(5, 0, 0));
  EXPECT_DOUBLE_EQ(line.closestPointFactor(V3(5, 2, 0)), 5);
  expectNear(line.closestPointTo(V3(-3, 1, 1)), V3(-3, 0, 0));

  const Segment3 seg(V3(0, 0, 0), V3(1, 0, 0));
  EXPECT_DOUBLE_EQ(seg.distanceTo(V3(5, 2, 0), &closest), std::sqrt(20.0));
  expectNear(closest, V3(1, 0, 0));
  // The factor of a point stays unclamped on a segment too; the other segment's is clamped.
  EXPECT_DOUBLE_EQ(seg.closestPointFactor(V3(5, 2, 0)), 5);
  EXPECT_DOUBLE_EQ(seg.closestPointFactor(Segment3(V3(5, -1, 1), V3(5, 1, 1))), 1);
  EXPECT_DOUBLE_EQ(seg.closestPointFactor(Segment3(V3(-5, -1, 1), V3(-5, 1, 1))), 0);

  EXPECT_TRUE(line.isValid());
  const Line3 degenerate(V3(1, 2, 3), V3(1, 2, 3));
  EXPECT_FALSE(degenerate.isValid());
  EXPECT_EQ(degenerate.closestPointFactor(V3(7, 8, 9)), 0);
  EXPECT_DOUBLE_EQ(degenerate.distanceTo(V3(1, 2, 7)), 4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(Line3(V3(nan, 0, 0), V3(nan, 0, 0)).isValid());

  EXPECT_TRUE(line.isParallel(Line3(V3(0, 1, 0), V3(3, 1, 0))));
  EXPECT_FALSE(line.isParallel(Line3(V3(0, 1, 1), V3(0, 2, 1))));
  EXPECT_TRUE(Segment3(V3(0, 0, 0), V3(1, 0, 0)).isParallel(Segment3(V3(0, 1, 0), V3(-1, 1, 0))));

  Line3 edited;
  expectNear(edited.getPoint1(), V3(0, 0, 0));
  edited.setPoint1(V3(1, 1, 1));
  edited.setPoint2(V3(2, 1, 1));
  EXPECT_DOUBLE_EQ(edited.distanceTo(V3(5, 1, 3)), 2);
}

TEST(Line3, SphereCut) {
  const Line3 line(V3(0, 0, 0), V3(1, 0, 0));
  const double r3 = std::sqrt(3.0);
  struct Case {
    double radius;
    int count;
    double result;
  } cases[] = {{2, 2, -1}, {1, 1, 0}, {0.5, 0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    int count = -1;
    V3 points[2] = {V3(9, 9, 9), V3(9, 9, 9)};
    EXPECT_DOUBLE_EQ(line.distanceTo(V3(2, 1, 0), c.radius, &count, points), c.result);
    EXPECT_EQ(count, c.count);
    if (c.count == 2) {
      expectNear(points[0], V3(2 + r3, 0, 0));
      expectNear(points[1], V3(2 - r3, 0, 0));
    } else {
      expectNear(points[0], V3(2, 0, 0));
      expectNear(points[1], V3(9, 9, 9));
    }
    // Null outputs are not written.
    EXPECT_DOUBLE_EQ(line.distanceTo(V3(2, 1, 0), c.radius, nullptr, nullptr), c.result);
  }
  // A NaN centre, radius or line point cuts nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Line3 line;
    V3 center;
    double radius;
  } nanCases[] = {{line, V3(nan, 0, 0), 2}, {line, V3(2, 1, 0), nan}, {Line3(V3(0, nan, 0), V3(1, 0, 0)), V3(2, 1, 0), 2}};
  for (const auto& c : nanCases) {
    int count = -1;
    V3 points[2];
    EXPECT_TRUE(std::isnan(c.line.distanceTo(c.center, c.radius, &count, points)));
    EXPECT_EQ(count, 0);
  }
}

// The cut is told from a tangent relative to the sphere's size: the same scene at any scale
// gives the same count (a line grazing the inside within a ten-millionth of the radius touches once), and
// every point found lies on both the line and the sphere.
TEST(Line3, SphereCutAtEveryScale) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double scales[] = {1e-9, 1e-7, 1e-4, 1, 1e3, 1e6, 1e9};
  struct Offset {
    double ofRadius;
    int count;
  } offsets[] = {{0, 2}, {0.5, 2}, {0.999, 2}, {1 - 1e-9, 1}, {1.5, 0}};
  for (double s : scales) {
    for (int n = 0; n < 20; ++n) {
      V3 d(unit(rng), unit(rng), unit(rng));
      d.normalize();
      V3 normal = d.getOrthogonal();
      normal.normalize();
      const V3 center = V3(unit(rng), unit(rng), unit(rng)) * s;
      const double radius = s * (0.5 + 0.5 * std::fabs(unit(rng)));
      for (const Offset& o : offsets) {
        SCOPED_TRACE(testing::Message() << "scale " << s << " offset " << o.ofRadius << " case " << n);
        const V3 foot = center + normal * (o.ofRadius * radius);
        const Line3 line(foot - d * (0.7 * s), foot + d * (1.3 * s));
        int count = -1;
        V3 points[2];
        const double result = line.distanceTo(center, radius, &count, points);
        EXPECT_EQ(count, o.count);
        EXPECT_NEAR(result, (o.ofRadius - 1) * radius, 1e-9 * radius);
        for (int i = 0; i < count; ++i) {
          EXPECT_NEAR((points[i] - center).norm(), radius, 1e-8 * radius) << "point " << i;
          EXPECT_NEAR(line.distanceTo(points[i]), 0, 1e-9 * radius) << "point " << i;
        }
        if (count == 2) {
          // Ordered along the line's direction.
          EXPECT_GT((points[0] - points[1]).dot(d), 0);
        }
      }
    }
  }
}

TEST(Line3, StreamOutput) {
  std::ostringstream os;
  os << Line3(V3(0, 0, 0), V3(1, 2, 3));
  EXPECT_EQ(os.str(), "p1:0 0 0 p2:1 2 3");
}

template <typename T>
class PlaneTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PlaneTest, Precisions);

TYPED_TEST(PlaneTest, BuildingAndCorners) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  const PlaneT<T> p(V(0, 0, 0), V(1, 0, 0), V(1, 1, 0));
  EXPECT_EQ(p.a, 0);
  EXPECT_EQ(p.b, 0);
  EXPECT_EQ(p.c, 1);
  EXPECT_EQ(p.d, 0);
  EXPECT_EQ(p.upperCorner, 4u);
  EXPECT_EQ(p.lowerCorner, 3u);
  // Offset plane through (0, 0, 2): d is -n . p2.
  const PlaneT<T> raised(V(0, 0, 2), V(2, 0, 2), V(2, 2, 2));
  EXPECT_EQ(raised.d, -2);
  EXPECT_NEAR(raised.distance(V(5, -3, 7)), 5, 1e-6);

  const PlaneT<T> collinear(V(0, 0, 0), V(1, 1, 1), V(2, 2, 2));
  EXPECT_EQ(collinear.a, 0);
  EXPECT_EQ(collinear.b, 0);
  EXPECT_EQ(collinear.c, 0);
  EXPECT_EQ(collinear.d, 0);
  EXPECT_EQ(collinear.upperCorner, 0u);
  EXPECT_EQ(collinear.lowerCorner, 7u);

  PlaneT<T> s;
  s.set(0, -1, 0, 5);
  EXPECT_EQ(s.b, -1);
  EXPECT_EQ(s.d, 5);
  EXPECT_EQ(s.upperCorner, 0u);
  EXPECT_EQ(s.lowerCorner, 7u);
  s.set(2, 0, -3, 1);
  EXPECT_EQ(s.upperCorner, 1u);  // a zero component is below epsilon: its bit stays clear
  EXPECT_EQ(s.lowerCorner, 6u);
  s.set(std::numeric_limits<T>::quiet_NaN(), -1, -1, 0);
  EXPECT_EQ(s.upperCorner, 1u);

  PlaneT<T> u(0, 0, 2, 4);
  u.makeUnitLength();
  EXPECT_EQ(u.c, 1);
  EXPECT_EQ(u.d, 2);

  // Assignment copies the corners as they are; copy construction recomputes them.
  PlaneT<T> stale(1, 1, 1, 0);
  stale.a = -1;
  PlaneT<T> assigned;
  assigned = stale;
  EXPECT_EQ(assigned.upperCorner, 7u);
  const PlaneT<T> copied(stale);
  EXPECT_EQ(copied.upperCorner, 6u);
}

// A normal whose squared length overflows or underflows still has a length: the plane comes
// out as at a moderate scale, through makeUnitLength and through a transform.
TYPED_TEST(PlaneTest, UnitLengthAtExtremeScales) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  const double tol = std::is_same<T, float>::value ? 1e-6 : 1e-14;
  const T scales[] = {4 * std::sqrt(L::max()), L::max() / 4, std::sqrt(L::min()) / 4, L::denorm_min() * 16};
  Matrix44T<T> quarterZ;  // (x, y, z) -> (-y, x, z)
  quarterZ(0, 0) = 0;
  quarterZ(1, 1) = 0;
  quarterZ(1, 0) = 1;
  quarterZ(0, 1) = -1;
  for (const T scale : scales) {
    SCOPED_TRACE(scale);
    PlaneT<T> p(2 * scale, -scale, 2 * scale, -scale);
    p.makeUnitLength();
    EXPECT_NEAR(p.a, 2.0 / 3, tol);
    EXPECT_NEAR(p.b, -1.0 / 3, tol);
    EXPECT_NEAR(p.c, 2.0 / 3, tol);
    EXPECT_NEAR(p.d, -1.0 / 3, tol);

    PlaneT<T> q(0, 3 * scale, 4 * scale, 0);
    q.transform(quarterZ);
    EXPECT_NEAR(q.a, -0.6, tol);
    EXPECT_NEAR(q.b, 0, tol);
    EXPECT_NEAR(q.c, 0.8, tol);
    EXPECT_EQ(q.d, 0);
  }
  // A zero normal has no direction: still NaN, not a made-up plane.
  PlaneT<T> zero(0, 0, 0, 1);
  zero.makeUnitLength();
  EXPECT_TRUE(std::isnan(zero.a));
}

TYPED_TEST(PlaneTest, TransformIsTheRawColumnProduct) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  const double tol = std::is_same<T, float>::value ? 1e-6 : 1e-14;
  // A translation multiplies d only, and d is 0 here.
  PlaneT<T> p(0, 0, 1, 0);
  p.transform(Tr::createTranslationT<T>(0, 0, 5));
  EXPECT_EQ(p.a, 0);
  EXPECT_EQ(p.b, 0);
  EXPECT_EQ(p.c, 1);
  EXPECT_EQ(p.d, 0);
  // A rotation turns the normal; the result is unit length with its corners recomputed.
  const Matrix44T<T> r = Tr::createRotationT<T>(V(0, 0, 1), T(M_PI / 4));
  PlaneT<T> q(3, 0, 0, 0);
  q.transformProvidingInverse(r);
  const V n = Tr::transformDirectionT(r, V(1, 0, 0));
  EXPECT_NEAR(q.a, n.x, tol);
  EXPECT_NEAR(q.b, n.y, tol);
  EXPECT_NEAR(q.c, n.z, tol);
  EXPECT_EQ(q.d, 0);
  EXPECT_EQ(q.upperCorner, 3u);
  EXPECT_EQ(q.lowerCorner, 4u);
  EXPECT_NEAR(q.a * q.a + q.b * q.b + q.c * q.c, 1, tol);
}

}  // namespace
