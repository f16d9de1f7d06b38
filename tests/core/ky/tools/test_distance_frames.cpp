// Distances in the frames of their arguments: a turned mesh signs a point in its own frame, and
// every pair kind gives closest points on its own geometry, swapped with its arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/tools/KyDistance.h"
#include "KyTestSupport.h"
#include "../fixtures/box_geometries.h"

namespace distance_frames {

using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

V3 column(const KyTransform& t, int k) { return V3(t.data()[4 * k], t.data()[4 * k + 1], t.data()[4 * k + 2]); }

Ky::KyTriangleMeshBVTree* slab() { return KyTest::boxTriangleMesh(2.0, 0.5, 0.5); }

TEST(PointSurfaceDistance, ATurnedMeshSignsInItsOwnFrame) {
  for (double angle : {0.5, 1.5707963267948966, 2.5}) {
    Ky::KyCollisionGeometry g(slab());
    KyTransform t = KyTransform::createRotation(Ky::KyEulerAngles(0.0, 0.0, angle, 0));
    t.setTranslation(V3(3.0, -1.0, 0.5));
    g.setTransformRelative(t);
    const V3 x = column(t, 0), y = column(t, 1);
    const V3 o = t.getTranslation();
    V3 cp;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o + x * 2.5 + y * 0.1, &cp), 0.5, 1e-6) << angle;
    const V3 gap = cp - (o + x * 2.0 + y * 0.1);
    EXPECT_NEAR(std::sqrt(gap.dot(gap)), 0.0, 1e-6) << angle;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o + x * 1.7 + y * 0.1), -0.3, 1e-6) << angle;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o - x * 2.6), 0.6, 1e-6) << angle;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o + y * 0.3), -0.2, 1e-6) << angle;
  }
}

// Every pair kind, turned and apart, in both argument orders: the closest points lie on their own
// geometry, their gap is the distance, and exchanging the arguments exchanges the paired fields.
TEST(DistancePairs, EveryPairKindIsOrientedToItsArguments) {
  const double cube[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                             {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  auto make = [&](int kind) -> Ky::KyGeometry* {
    switch (kind) {
      case 0: return new Ky::KySphere(0.7);
      case 1: return new Ky::KyBox(1.0, 2.0, 0.6);
      case 2: return new Ky::KyCapsule(0.3, 1.5);
      case 3: return new Ky::KyCylinder(0.4, 1.2);
      case 4: return new Ky::KyConvexMesh(cube, 8, 0.0);
      default: return slab();
    }
  };
  const char* names[] = {"sphere", "box", "capsule", "cylinder", "convex", "mesh"};
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      // Pairs the collision library gives no distance routine (and mesh against mesh, whose own
      // search has its tests).
      auto pair = [&](int p, int q) { return (a == p && b == q) || (a == q && b == p); };
      if (pair(5, 5) || pair(1, 3) || pair(3, 3) || pair(2, 5) || pair(4, 5)) continue;
      Ky::KyCollisionGeometry g1(make(a)), g2(make(b));
      KyTransform t1 = KyTransform::createRotation(Ky::KyEulerAngles(0.3, -0.2, 0.4, 0));
      t1.setTranslation(V3(-0.5, 0.2, 0.1));
      KyTransform t2 = KyTransform::createRotation(Ky::KyEulerAngles(-0.6, 0.5, 0.1, 0));
      t2.setTranslation(V3(5.0, 1.0, -0.7));
      g1.setTransformRelative(t1);
      g2.setTransformRelative(t2);
      Ky::KyDistanceResult r, x;
      const double d = Ky::distance(&g1, &g2, &r);
      const double e = Ky::distance(&g2, &g1, &x);
      const std::string what = std::string(names[a]) + "-" + names[b];
      ASSERT_LT(d, 1e300) << what;
      EXPECT_NEAR(d, e, 1e-6) << what;
      EXPECT_EQ(r.collisionGeometry1, &g1) << what;
      EXPECT_EQ(r.collisionGeometry2, &g2) << what;
      EXPECT_EQ(x.collisionGeometry1, &g2) << what;
      const V3 p1(r.closestPoint1[0], r.closestPoint1[1], r.closestPoint1[2]);
      const V3 p2(r.closestPoint2[0], r.closestPoint2[1], r.closestPoint2[2]);
      const V3 gap = p2 - p1;
      EXPECT_NEAR(std::sqrt(gap.dot(gap)), d, 1e-6) << what;
      // Each point is on its own geometry's surface, not the other's.
      EXPECT_NEAR(Ky::distancePointSurface(&g1, p1), 0.0, 1e-5) << what;
      EXPECT_NEAR(Ky::distancePointSurface(&g2, p2), 0.0, 1e-5) << what;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(x.closestPoint1[k], r.closestPoint2[k], 1e-6) << what;
        EXPECT_NEAR(x.closestPoint2[k], r.closestPoint1[k], 1e-6) << what;
      }
      EXPECT_EQ(x.feature1, r.feature2) << what;
      EXPECT_EQ(x.feature2, r.feature1) << what;
    }
}

}  // namespace distance_frames
