// Closest points, bounds and culling checked against brute force over grids of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "KyMath/KyMath.h"

namespace {

using namespace KyMath;
typedef Vector3T<double> V3;

// Distance between two segments by a fine scan of one and the exact point distance to the other.
double bruteSegmentDistance(const Segment3& a, const Segment3& b) {
  // Starts above any distance these cases can produce, so the first sample replaces it.
  double best = 1e300;
  const int n = 4000;
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    best = std::min(best, b.distanceTo(a.pointAt(t)));
  }
  // Sampling can miss the nearest point, so the result is at or slightly above the true distance.
  return best;
}

TEST(GeometryIdentities, SegmentDistancesAgreeWithBruteForceAtEveryScale) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-1, 1);
  // Each size uses the same kinds of segment pair, so a fixed absolute threshold for parallel or
  // zero-length input would show up at the small scales.
  for (double scale : {1e-3, 1e-2, 1.0, 1e3}) {
    for (int i = 0; i < 150; ++i) {
      const V3 p(u(rng), u(rng), u(rng)), d(u(rng), u(rng), u(rng)), q(u(rng), u(rng), u(rng));
      V3 e(u(rng), u(rng), u(rng));
      if (i % 3 == 0) e = d * 0.7;                  // parallel
      if (i % 3 == 1) e = V3(d.y, -d.x, 0) * 0.5;  // perpendicular
      const Segment3 a(p * scale, (p + d) * scale), b(q * scale, (q + e) * scale);
      const double brute = bruteSegmentDistance(a, b);
      V3 onA;
      const double dist = a.distanceTo(b, &onA);
      // The scan's step sets the tolerance.
      const double tol = 1e-3 * scale * (d.norm() + e.norm());
      // The nearest sample is at most 1/8000 of the first segment's length from the true closest
      // point, and the distance changes by no more than that, well inside tol.
      EXPECT_NEAR(dist, brute, tol) << scale << " " << i;
      // The reported point must belong to the reported distance: it lies dist away from b and, by
      // the next check, on a itself.
      EXPECT_NEAR(b.distanceTo(onA), dist, tol) << scale << " " << i;
      EXPECT_NEAR(a.distanceTo(onA), 0, 1e-12 * scale);
    }
  }
}

TEST(GeometryIdentities, LineDistanceIsScaleFree) {
  // Two perpendicular skew lines one unit apart, at shrinking sizes of their defining points.
  for (double len : {1.0, 1e-2, 1e-4}) {
    const Line3 a(V3(0, 0, 0), V3(len, 0, 0));
    // This line runs along y at x = 5, z = 1, so the nearest point on a is (5, 0, 0). At len =
    // 1e-4 that is 50000 times the defining length away from a's first point, which magnifies
    // rounding.
    const Line3 b(V3(5, -3, 1), V3(5, -3 + len, 1));
    V3 closest;
    EXPECT_NEAR(a.distanceTo(b, &closest), 1, 1e-9) << len;
    EXPECT_LT((closest - V3(5, 0, 0)).norm(), 1e-6) << len;
  }
}

template <typename T>
void checkLineAlongEveryFace() {
  typedef Vector3T<T> VT;
  const BoundingBoxT<T> box(VT(-1, -2, -3), VT(1, 2, 3));
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      for (T dirSign : {T(1), T(-1)}) {
        // A line lying in the face, running along the next axis.
        VT origin(0, 0, 0);
        // The other two coordinates stay 0, the middle of the box, so the position along this one
        // axis decides the result.
        origin[axis] = side ? box.max[axis] : box.min[axis];
        VT dir(0, 0, 0);
        dir[(axis + 1) % 3] = dirSign;
        // Lying exactly in a face counts as a miss, for the min and max sides and both directions
        // alike.
        EXPECT_FALSE(box.intersect(origin, dir)) << axis << side;
        // Moved just inside, it passes through.
        origin[axis] *= T(0.99);
        // On the x axis the max face at 1 moves to 0.99, strictly inside, so the same line now
        // counts.
        EXPECT_TRUE(box.intersect(origin, dir)) << axis << side;
      }
    }
  }
}

TEST(GeometryIdentities, LineAlongAnyFaceOfABoxDoesNotCount) {
  checkLineAlongEveryFace<float>();
  checkLineAlongEveryFace<double>();
}

TEST(GeometryIdentities, MergedSpheresAndBoxesHoldWhatWentIn) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int i = 0; i < 200; ++i) {
    BoundingSphere s;
    BoundingBoxT<double> box;
    BoundingBoxT<float> boxf;
    std::vector<BoundingSphere> parts;
    for (int k = 0; k < 5; ++k) {
      // Odd rounds use radii up to 10, where one sphere may swallow another; even rounds use at
      // most 1e-8, close to merging bare points.
      const double r = i % 2 ? std::fabs(u(rng)) : 1e-9 * std::fabs(u(rng));
      BoundingSphere part(V3(u(rng), u(rng), u(rng)), r);
      // Three parts are already stored when k is 3, so this takes the first one's centre.
      if (k == 3) part.center = parts.empty() ? part.center : parts[0].center;  // concentric
      parts.push_back(part);
      s.expandBy(part);
      box.expandBy(part);
      boxf.expandBy(part);
    }
    for (const BoundingSphere& p : parts) {
      // A sphere holds another when the distance between centres plus the inner radius does not
      // exceed the outer radius. The slack has a relative and an absolute part to cover rounding
      // at both radius sizes.
      EXPECT_LE((p.center - s.center).norm() + p.radius, s.radius * (1 + 1e-12) + 1e-12) << i;
      for (int a = 0; a < 3; ++a) {
        EXPECT_LE(box.min[a], p.center[a] - p.radius);
        EXPECT_GE(box.max[a], p.center[a] + p.radius);
        // The float box gets no tolerance, so its bounds have to round outward. Floats near 10 are
        // about 1e-6 apart, far more than the tiny radii, and rounding to nearest could leave part
        // of a sphere outside.
        EXPECT_LE(static_cast<double>(boxf.min[a]), p.center[a] - p.radius) << i;
        EXPECT_GE(static_cast<double>(boxf.max[a]), p.center[a] + p.radius) << i;
      }
    }
  }
}

TEST(GeometryIdentities, FrustumAgreesWithClipSpace) {
  using namespace KyMath::Transformation;
  typedef Vector3T<float> V3f;
  const Matrix44T<float> view = createRotationT<float>(0.3f, -0.4f, 1.2f);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-60, 60);
  for (int proj = 0; proj < 2; ++proj) {
    const Matrix44T<float> p = proj ? createPerspectiveT<float>(1.0f, 1.5f, 1.0f, 50.0f)
                                    : createOrthographicT<float>(-4, 6, -3, 2, 1, 50);
    Frustum f;
    f.setToWorldSpaceFrustum(view, p);
    // The view is applied first and the projection second; the frustum must describe the same
    // combined mapping.
    const Matrix44T<float> clip = matrixProduct(p, view);
    // The lower depth limit differs by projection: 0 for the perspective matrix and -1 for the
    // orthographic one, with 1 as the upper limit in both.
    const float farDepth = proj ? 0.0f : -1.0f;
    int inside = 0;
    for (int i = 0; i < 20000; ++i) {
      const V3f x(u(rng), u(rng), u(rng));
      const V3f c = transformPositionT<float>(clip, x);
      // Clip-space w must be positive for the point to be in front of a perspective camera.
      const float w = clip(3, 0) * x.x + clip(3, 1) * x.y + clip(3, 2) * x.z + clip(3, 3);
      // Points within this margin of a boundary are neither in nor out and go unchecked, since
      // float rounding could put them on either side.
      const float m = 1e-3f;
      const bool in = w > 0 && c.x > -1 + m && c.x < 1 - m && c.y > -1 + m && c.y < 1 - m && c.z < 1 - m &&
                      c.z > farDepth + m;
      const bool out = w <= 0 || c.x < -1 - m || c.x > 1 + m || c.y < -1 - m || c.y > 1 + m || c.z > 1 + m ||
                       c.z < farDepth - m;
      if (in) {
        ++inside;
        EXPECT_TRUE(f.contains(x)) << proj << " " << i;
        // A box with equal corners is a point, so the box test has to accept it too.
        EXPECT_TRUE(f.intersects(BoundingBoxT<float>(x, x)));
      }
      if (out) {
        EXPECT_FALSE(f.contains(x)) << proj << " " << i;
      }
    }
    // Guards against a loop that checks nothing. The orthographic volume is 10 x 5 x 49 in a
    // sampling cube of side 120, so about 28 of the 20000 points are expected inside.
    EXPECT_GT(inside, 10);
  }
}

TEST(GeometryIdentities, PolytopeOfABoxClassifiesBoxes) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-3, 3);
  const BoundingBoxT<double> region(V3(-1, -1.5, -2), V3(1, 1.5, 2));
  Polytope poly;
  poly.setToBoundingBox(region);
  // Carried by a rigid motion, it still classifies the carried boxes' points the same way.
  Ky::KyTransform m = Ky::KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.2, -0.7, 0));
  m.setTranslation(V3(4, -1, 2));
  // A second polytope is moved so that poly stays on region for the axis-aligned comparisons.
  Polytope moved(poly.getPlanes());
  moved.transform(m);
  for (int i = 0; i < 500; ++i) {
    V3 a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
    // Expanding an empty box by two random points sorts their coordinates into min and max.
    BoundingBoxT<double> box;
    box.expandBy(a);
    box.expandBy(b);
    const bool overlap = box.min.x <= region.max.x && box.max.x >= region.min.x && box.min.y <= region.max.y &&
                         box.max.y >= region.min.y && box.min.z <= region.max.z && box.max.z >= region.min.z;
    // Despite its name, contains on a box answers whether the two overlap; touching counts, as the
    // <= and >= above do.
    EXPECT_EQ(poly.contains(box), overlap) << i;
    const bool inside = region.contains(box.min) && region.contains(box.max);
    if (inside) {
      // The mask belongs to the contains call just made, so it is read before poly is asked again.
      // A box wholly inside leaves no bits set.
      EXPECT_EQ(poly.getResultMask(), 0u);
    }
    // A point box.
    const bool pointIn = region.contains(a);
    // Only points are compared after the motion, because a rotated box is no longer aligned with
    // the axes and its overlap could not be read from region.
    EXPECT_EQ(moved.contains(BoundingBoxT<double>(Transformation::transformPositionT<double>(m, a),
                                                  Transformation::transformPositionT<double>(m, a))),
              pointIn)
        << i;
  }
}

}  // namespace

namespace {

template <typename T>
void checkPlaneAtEveryScale() {
  typedef Vector3T<T> VT;
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1, 1);
  // Float needs the looser bound; every distance below is divided by scale, so one tolerance
  // serves all sizes.
  const double tol = std::is_same<T, float>::value ? 1e-4 : 1e-10;
  for (double scale : {1e-4, 1e-2, 1.0, 1e3}) {
    for (int i = 0; i < 50; ++i) {
      const VT a(T(u(rng) * scale), T(u(rng) * scale), T(u(rng) * scale));
      const VT b(T(u(rng) * scale), T(u(rng) * scale), T(u(rng) * scale));
      const VT c(T(u(rng) * scale), T(u(rng) * scale), T(u(rng) * scale));
      const PlaneT<T> p(a, b, c);
      // At scale 1e-4 the edge cross product is around 1e-8, so a fixed cut-off for collinear
      // points could wrongly reject these triangles. A unit normal shows that they were accepted.
      ASSERT_NEAR(p.getNormal().norm(), 1, tol) << scale << " " << i;
      for (const VT& x : {a, b, c}) EXPECT_NEAR(p.distance(x) / scale, 0, tol);
      const VT off = b + p.getNormal() * T(0.5 * scale);
      // The offset follows the normal, so the signed distance must be positive: 500 at scale 1e3,
      // which divides back to 0.5.
      EXPECT_NEAR(p.distance(off) / scale, 0.5, tol);
      // Collinear points at the same size give the zero plane.
      const PlaneT<T> flat(a, b, b + (b - a) * T(2));
      // The third point is rounded and may sit slightly off the line through a and b, yet the
      // normal must be exactly zero, so near-collinear input has to be recognised relative to its
      // size.
      EXPECT_EQ(flat.getNormal(), VT(0, 0, 0));
    }
  }
}

TEST(GeometryIdentities, PlaneThroughThreePointsAtEveryScale) {
  checkPlaneAtEveryScale<float>();
  checkPlaneAtEveryScale<double>();
}

}  // namespace
