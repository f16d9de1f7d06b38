// Culling boxes against a polytope with its result mask, moving polytopes, and view frusta.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KyMath/KyMath.h"

namespace {

using KyMath::BoundingBoxT;
using KyMath::Frustum;
using KyMath::Matrix44T;
using KyMath::PlaneT;
using KyMath::Polytope;
namespace Tr = KyMath::Transformation;
typedef KyMath::Vector3T<double> V3;
typedef KyMath::Vector3T<float> V3f;
typedef BoundingBoxT<double> Box;

Box cube(double lo, double hi) { return Box(V3(lo, lo, lo), V3(hi, hi, hi)); }

void expectPlane(const PlaneT<double>& p, double a, double b, double c, double d, double tol = 1e-12) {
  EXPECT_NEAR(p.a, a, tol);
  EXPECT_NEAR(p.b, b, tol);
  EXPECT_NEAR(p.c, c, tol);
  EXPECT_NEAR(p.d, d, tol);
}

TEST(Polytope, CullsBoxesAndLeavesTheCrossingPlanes) {
  Polytope p;
  p.setToBoundingBox(cube(0, 1));
  ASSERT_EQ(p.getPlanes().size(), 6u);
  expectPlane(p.getPlanes()[1], -1, 0, 0, 1);
  EXPECT_EQ(p.getResultMask(), 63u);
  struct Case {
    const char* name;
    Box box;
    bool inside;
    uint32_t mask;
  } cases[] = {
      {"wholly inside", cube(0.2, 0.8), true, 0},
      {"crossing x <= 1 only", Box(V3(0.5, 0.2, 0.2), V3(1.5, 0.8, 0.8)), true, 2},
      {"crossing the three upper planes", cube(0.5, 1.5), true, 42},
      {"holding the whole polytope", cube(-1, 2), true, 63},
      {"wholly outside", cube(2, 3), false, 0},
      {"touching the face x = 1 from outside", Box(V3(1, 0.2, 0.2), V3(2, 0.8, 0.8)), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.contains(c.box), c.inside);
    if (c.inside) {
      EXPECT_EQ(p.getResultMask(), c.mask);
    }
  }
}

// The culling walk written plainly: planes in list order, the lower corner first.
bool referenceContains(const std::vector<PlaneT<double>>& planes, const Box& b, uint32_t* mask) {
  uint32_t m = 0;
  for (size_t i = 0; i < planes.size(); ++i) m = (m << 1) | 1u;
  *mask = m;
  for (size_t i = 0; i < planes.size() && i < 32; ++i) {
    const PlaneT<double>& p = planes[i];
    if (p.distance(b.corner(p.lowerCorner)) > 0) {
      *mask &= ~(1u << i);
    } else if (p.distance(b.corner(p.upperCorner)) < 0) {
      return false;
    }
  }
  return true;
}

TEST(Polytope, MatchesThePlaneByPlaneWalk) {
  unsigned seed = 99;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2 - 1;
  };
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<PlaneT<double>> planes;
    const int n = 1 + trial % 36;
    for (int i = 0; i < n; ++i) {
      // Some normals along an axis, with zero components.
      PlaneT<double> p(i % 3 == 0 ? 0 : next(), next(), i % 5 == 0 ? 0 : next(), next() + 0.5);
      p.makeUnitLength();
      planes.push_back(PlaneT<double>(p));
    }
    Polytope poly(planes);
    for (int k = 0; k < 20; ++k) {
      const V3 c(next(), next(), next());
      const V3 e(std::fabs(next()) * 0.5, std::fabs(next()) * 0.5, std::fabs(next()) * 0.5);
      const Box b(c - e, c + e);
      uint32_t mask;
      const bool want = referenceContains(planes, b, &mask);
      ASSERT_EQ(poly.contains(b), want) << "trial " << trial << " box " << k;
      ASSERT_EQ(poly.getResultMask(), mask) << "trial " << trial << " box " << k;
    }
  }
}

TEST(Polytope, PlaneCountsAndMaskStack) {
  // No planes: every box is inside.
  Polytope none;
  EXPECT_TRUE(none.contains(cube(100, 200)));
  EXPECT_EQ(none.getResultMask(), 0u);

  // 32 planes that hold everything, then a 33rd that holds nothing: it is never tested.
  std::vector<PlaneT<double>> planes(32, PlaneT<double>(0, 0, 1, 1000));
  Polytope many(planes);
  EXPECT_EQ(many.getResultMask(), 0xFFFFFFFFu);
  many.add(PlaneT<double>(0, 0, 1, -1000));
  EXPECT_EQ(many.getPlanes().size(), 33u);
  EXPECT_TRUE(many.contains(cube(0, 1)));
  EXPECT_EQ(many.getResultMask(), 0u);
  // As the 32nd plane it decides.
  planes.back() = PlaneT<double>(0, 0, 1, -1000);
  many.set(planes);
  EXPECT_FALSE(many.contains(cube(0, 1)));

  // Resetting the planes every frame keeps one mask entry.
  Polytope frame;
  for (int i = 0; i < 100; ++i) frame.setToBoundingBox(cube(0, i + 1));
  frame.set(frame.getPlanes());  // its own list
  EXPECT_EQ(frame.getPlanes().size(), 6u);
  EXPECT_EQ(frame.getMaskStack().size(), 1u);
  EXPECT_EQ(frame.getMaskStack().back(), 63u);

  // Copies carry planes and masks; the copy culls on its own.
  Polytope copy;
  copy = frame;
  EXPECT_EQ(copy.getMaskStack(), frame.getMaskStack());
  EXPECT_TRUE(copy.contains(cube(99, 101)));
  EXPECT_EQ(copy.getResultMask(), 42u);
  copy = copy;
  EXPECT_EQ(copy.getPlanes().size(), 6u);
}

TEST(Polytope, TransformMovesPlanesWithThePoints) {
  // The plane z >= 1 moved up by 5 is z >= 6.
  Polytope up(Polytope::PlaneList{PlaneT<double>(0, 0, 1, -1)});
  up.transform(Tr::createTranslationT<double>(0, 0, 5));
  expectPlane(up.getPlanes()[0], 0, 0, 1, -6);

  // The unit box polytope moved along x culls in its new place.
  Polytope box;
  box.setToBoundingBox(cube(0, 1));
  box.transform(Tr::createTranslationT<double>(5, 0, 0));
  EXPECT_TRUE(box.contains(Box(V3(5.2, 0.2, 0.2), V3(5.8, 0.8, 0.8))));
  EXPECT_EQ(box.getResultMask(), 0u);
  EXPECT_FALSE(box.contains(cube(0.2, 0.8)));

  // x >= 0 turned a quarter about z is y >= 0, with its corners recomputed.
  Polytope half(Polytope::PlaneList{PlaneT<double>(1, 0, 0, 0)});
  half.transform(Tr::createRotationT<double>(V3(0, 0, 1), M_PI / 2));
  expectPlane(half.getPlanes()[0], 0, 1, 0, 0);
  EXPECT_EQ(half.getPlanes()[0].upperCorner & 2u, 2u);
  EXPECT_TRUE(half.contains(Box(V3(-5, 0.1, 0), V3(-4, 1, 1))));
  EXPECT_FALSE(half.contains(Box(V3(4, -1, 0), V3(5, -0.1, 1))));

  // Given the inverse, the same result; and a general rigid motion agrees point by point.
  Matrix44T<double> m = Tr::createRotationT<double>(V3(1, -2, 0.5), 1.1);
  Tr::setTranslationT(m, V3(2, -3, 4));
  Polytope a;
  a.setToBoundingBox(cube(-1, 2));
  const Polytope original = a;
  Polytope b = a;
  a.transform(m);
  b.transformProvidingInverse(m.inverse_orthogonal());
  const V3 q(0.3, 1.7, -0.4);
  const V3 moved = Tr::transformPositionT(m, q);
  for (size_t i = 0; i < 6; ++i) {
    const PlaneT<double>& pa = a.getPlanes()[i];
    expectPlane(b.getPlanes()[i], pa.a, pa.b, pa.c, pa.d);
    // Unit normals before and after, so the moved point keeps its signed distance.
    EXPECT_NEAR(pa.distance(moved), original.getPlanes()[i].distance(q), 1e-12);
  }
}

// A point is inside the frustum when no plane gives it a negative distance.
struct FrustumCase {
  const char* name;
  V3f point;
  int failingPlane;  // -1: inside
};

void checkFrustum(const Frustum& f, const FrustumCase& c) {
  SCOPED_TRACE(c.name);
  for (int i = 0; i < Frustum::kPlaneCount; ++i) {
    const float d = f.getPlane(i).distance(c.point);
    if (i == c.failingPlane) {
      EXPECT_LT(d, 0) << "plane " << i;
    } else {
      EXPECT_GE(d, 0) << "plane " << i;
    }
  }
  EXPECT_EQ(f.contains(c.point), c.failingPlane < 0);
}

TEST(Frustum, PerspectiveAndOrthographicPlanes) {
  Frustum persp;
  persp.setToWorldSpaceFrustum(Matrix44T<float>(), Tr::createPerspectiveT<float>(float(M_PI / 2), 1, 1, 100));
  const FrustumCase perspCases[] = {
      {"inside", V3f(0, 0, -10), -1},
      {"before the near plane", V3f(0, 0, -0.5f), Frustum::kNear},
      {"beyond the far plane", V3f(0, 0, -200), Frustum::kFar},
      {"right of the view", V3f(20, 0, -10), Frustum::kRight},
      {"left of the view", V3f(-20, 0, -10), Frustum::kLeft},
      {"above the view", V3f(0, 20, -10), Frustum::kTop},
      {"below the view", V3f(0, -20, -10), Frustum::kBottom},
  };
  for (const FrustumCase& c : perspCases) checkFrustum(persp, c);
  // The side planes pass through the eye at 45 degrees.
  EXPECT_NEAR(persp.getPlane(Frustum::kRight).distance(V3f(10, 0, -10)), 0, 1e-5);
  EXPECT_NEAR(persp.getPlane(Frustum::kNear).distance(V3f(0, 0, -2)), 1, 1e-5);

  Frustum ortho;
  ortho.setToWorldSpaceFrustum(Matrix44T<float>(), Tr::createOrthographicT<float>(-1, 1, -1, 1, 1, 3));
  checkFrustum(ortho, {"inside", V3f(0, 0, -2), -1});
  checkFrustum(ortho, {"beyond the far plane", V3f(0, 0, -3.5f), Frustum::kFar});
  checkFrustum(ortho, {"before the near plane", V3f(0, 0, -0.5f), Frustum::kNear});
  checkFrustum(ortho, {"right", V3f(1.5f, 0, -2), Frustum::kRight});

  // A camera moved to z = 50 looking down -z: the view is the inverse of its pose.
  Frustum moved;
  Matrix44T<float> view = Tr::createTranslationT<float>(0, 0, 50);
  view.invert_orthogonal();
  moved.setToWorldSpaceFrustum(view, Tr::createPerspectiveT<float>(float(M_PI / 2), 1, 1, 100));
  checkFrustum(moved, {"moved inside", V3f(0, 0, 40), -1});
  checkFrustum(moved, {"moved, before the near plane", V3f(0, 0, 49.5f), Frustum::kNear});

  // Boxes: inside or crossing is kept, wholly outside one plane is culled.
  EXPECT_TRUE(persp.intersects(BoundingBoxT<float>(V3f(-1, -1, -11), V3f(1, 1, -9))));
  EXPECT_TRUE(persp.intersects(BoundingBoxT<float>(V3f(5, -1, -11), V3f(15, 1, -9))));
  EXPECT_FALSE(persp.intersects(BoundingBoxT<float>(V3f(15, -1, -11), V3f(25, 1, -9))));
  EXPECT_FALSE(persp.intersects(BoundingBoxT<float>(V3f(-1, -1, -300), V3f(1, 1, -150))));
}

}  // namespace
