// Public distance queries: geometry and part pairs oriented to their arguments, and the signed
// point-to-surface distance.
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <utility>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/tools/KyDistance.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "KyTestSupport.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "../fixtures/transform_util.h"
#include "../fixtures/box_geometries.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyDistanceResult;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

using KyTest::translation;

// A free-standing geometry at a point (no part, no universe).
std::unique_ptr<KyCollisionGeometry> placed(Ky::KyGeometry* shape, double x, double y = 0.0, double z = 0.0) {
  auto g = std::make_unique<KyCollisionGeometry>(shape);
  // With no part above it, the relative transform is also the geometry's pose in the world.
  g->setTransformRelative(translation(x, y, z));
  return g;
}

void expectPoint(const double* p, double x, double y, double z) {
  EXPECT_NEAR(p[0], x, 1e-12);
  EXPECT_NEAR(p[1], y, 1e-12);
  EXPECT_NEAR(p[2], z, 1e-12);
}

TEST(GeometryDistance, TwoSpheresGiveTheirGapAndSurfacePointsInArgumentOrder) {
  auto a = placed(new Ky::KySphere(1.0), 0.0);
  auto b = placed(new Ky::KySphere(0.5), 3.0);
  KyDistanceResult r;
  // The centres are 3 apart, so the gap is 3 - 1 - 0.5 = 1.5, between x = 1 on the larger sphere
  // and x = 2.5 on the smaller.
  EXPECT_DOUBLE_EQ(Ky::distance(a.get(), b.get(), &r), 1.5);
  EXPECT_EQ(r.collisionGeometry1, a.get());
  EXPECT_EQ(r.collisionGeometry2, b.get());
  EXPECT_DOUBLE_EQ(r.distance, 1.5);
  // A measured pair also writes the upper bound. The tests of unmeasured pairs below preset it to
  // 7 to see that it stays.
  EXPECT_DOUBLE_EQ(r.distanceUpperBound, 1.5);
  expectPoint(r.closestPoint1, 1.0, 0.0, 0.0);
  expectPoint(r.closestPoint2, 2.5, 0.0, 0.0);

  KyDistanceResult s;
  // Exchanging the arguments keeps the distance and exchanges geometries, points and features
  // together.
  EXPECT_DOUBLE_EQ(Ky::distance(b.get(), a.get(), &s), 1.5);
  EXPECT_EQ(s.collisionGeometry1, b.get());
  EXPECT_EQ(s.collisionGeometry2, a.get());
  expectPoint(s.closestPoint1, 2.5, 0.0, 0.0);
  expectPoint(s.closestPoint2, 1.0, 0.0, 0.0);
  EXPECT_EQ(s.feature1, r.feature2);
  EXPECT_EQ(s.feature2, r.feature1);

  // A default request gives the same answer as the exact query for this pair.
  Ky::KyDistanceRequest request;
  KyDistanceResult t;
  EXPECT_DOUBLE_EQ(Ky::approximateDistance(a.get(), b.get(), &request, &t), 1.5);
  expectPoint(t.closestPoint1, 1.0, 0.0, 0.0);
}

TEST(GeometryDistance, APairStoredSwappedStillReportsTheFirstArgumentFirst) {
  // The table holds (box, sphere); (sphere, box) is the mirrored element.
  auto sphere = placed(new Ky::KySphere(0.5), 0.0, 3.0);
  auto box = placed(new Ky::KyBox(2.0, 2.0, 2.0), 0.0);
  // The test is only worth running if this order is the mirrored one, so the table is asked first.
  ASSERT_NE(ZancInteractionTableGetElementPtr(kZancSphereTypeId, kZancBoxTypeId)->swapped, 0u);
  KyDistanceResult r;
  // The box's face is at y = 1 and the sphere's lowest point at 3 - 0.5 = 2.5, which leaves 1.5.
  EXPECT_NEAR(Ky::distance(sphere.get(), box.get(), &r), 1.5, 1e-12);
  EXPECT_EQ(r.collisionGeometry1, sphere.get());
  EXPECT_EQ(r.collisionGeometry2, box.get());
  expectPoint(r.closestPoint1, 0.0, 2.5, 0.0);
  expectPoint(r.closestPoint2, 0.0, 1.0, 0.0);

  KyDistanceResult s;
  EXPECT_NEAR(Ky::distance(box.get(), sphere.get(), &s), 1.5, 1e-12);
  EXPECT_EQ(s.collisionGeometry1, box.get());
  expectPoint(s.closestPoint1, 0.0, 1.0, 0.0);
  expectPoint(s.closestPoint2, 0.0, 2.5, 0.0);
}

// The sphere pair normally has routines, so they are taken out of the shared interaction table for
// the length of two queries and then put back.
TEST(GeometryDistance, APairWithoutRoutinesWritesOnlyTheDistance) {
  auto a = placed(new Ky::KySphere(1.0), 0.0);
  auto b = placed(new Ky::KySphere(1.0), 5.0);
  ZancInteractionElement* e = ZancInteractionTableGetElementPtr(kZancSphereTypeId, kZancSphereTypeId);
  // The queries are meant to use the routines of this very element, with no resolver set on it.
  ASSERT_EQ(e->resolver, nullptr);
  // The whole element is copied, so one assignment restores it. No assertion may stand between
  // clearing and restoring: a fatal one would return early and leave later tests without a sphere
  // routine.
  const ZancInteractionElement saved = *e;
  e->routines.distance = nullptr;
  e->routines.distanceWithRequest = nullptr;
  KyDistanceResult r;
  // Values a fresh result would not hold, so that a write to either field shows.
  r.distanceUpperBound = 7.0;
  r.feature1 = 3;
  const double d = Ky::distance(a.get(), b.get(), &r);
  KyDistanceResult q;
  q.distanceUpperBound = 7.0;
  Ky::KyDistanceRequest request;
  const double approx = Ky::approximateDistance(a.get(), b.get(), &request, &q);
  *e = saved;
  // Checked only now that the table is whole again. The distance is the one field written; the
  // geometries stay null and the preset values survive.
  EXPECT_EQ(d, DBL_MAX);
  EXPECT_EQ(r.distance, DBL_MAX);
  EXPECT_EQ(r.collisionGeometry1, nullptr);
  EXPECT_EQ(r.distanceUpperBound, 7.0);
  EXPECT_EQ(r.feature1, 3);
  EXPECT_EQ(approx, DBL_MAX);
  EXPECT_EQ(q.distanceUpperBound, 7.0);
}

// Built without shape or model, as composites are.
class Bare : public KyCollisionGeometry {
 public:
  Bare() = default;
};

// The missing shape is tried on either side and in both query forms. All three calls share one
// result, so the checks at the end hold for all of them.
TEST(GeometryDistance, AGeometryWithoutShapeGivesTheLargestDistanceAndNothingElse) {
  Bare bare;
  auto a = placed(new Ky::KySphere(1.0), 0.0);
  KyDistanceResult r;
  r.distanceUpperBound = 7.0;
  EXPECT_EQ(Ky::distance(&bare, a.get(), &r), DBL_MAX);
  EXPECT_EQ(Ky::distance(a.get(), &bare, &r), DBL_MAX);
  Ky::KyDistanceRequest request;
  EXPECT_EQ(Ky::approximateDistance(&bare, a.get(), &request, &r), DBL_MAX);
  EXPECT_EQ(r.distance, DBL_MAX);
  EXPECT_EQ(r.distanceUpperBound, 7.0);
  EXPECT_EQ(r.collisionGeometry1, nullptr);
}

TEST(PartDistance, TheNearestPairWinsAndATieKeepsThePairMetFirst) {
  auto p1 = std::make_unique<Ky::KyPart>(1.0);
  auto p2 = std::make_unique<Ky::KyPart>(1.0);
  auto empty = std::make_unique<Ky::KyPart>(1.0);
  auto* a = new KyCollisionGeometry(new Ky::KySphere(1.0));
  p1->addCollisionGeometry(a);
  auto* far = new KyCollisionGeometry(new Ky::KySphere(0.5), nullptr, translation(0.0, 10.0, 0.0));
  auto* first = new KyCollisionGeometry(new Ky::KySphere(0.5), nullptr, translation(3.0, 0.0, 0.0));
  auto* second = new KyCollisionGeometry(new Ky::KySphere(0.5), nullptr, translation(-3.0, 0.0, 0.0));
  // The order of adding decides the tie. The gaps to the unit sphere are 10 - 1.5 = 8.5 for far
  // and 3 - 1.5 = 1.5 for both others, and first is met before second.
  p2->addCollisionGeometry(far);
  p2->addCollisionGeometry(first);
  p2->addCollisionGeometry(second);

  KyDistanceResult r;
  EXPECT_DOUBLE_EQ(Ky::distance(*p1, *p2, &r), 1.5);
  EXPECT_EQ(r.collisionGeometry1, a);
  EXPECT_EQ(r.collisionGeometry2, first);
  // The point at x = +2.5 confirms the choice, as second would have given -2.5.
  expectPoint(r.closestPoint2, 2.5, 0.0, 0.0);

  KyDistanceResult s;
  s.distanceUpperBound = 7.0;
  // With no geometry in one part there is no pair to measure, so the literal, which is DBL_MAX,
  // comes back and the upper bound keeps its preset 7.
  EXPECT_EQ(Ky::distance(*p1, *empty, &s), 1.7976931348623157e308);
  EXPECT_EQ(s.distance, DBL_MAX);
  EXPECT_EQ(s.distanceUpperBound, 7.0);
  Ky::KyDistanceRequest request;
  EXPECT_EQ(Ky::approximateDistance(*empty, *p2, &request, &s), DBL_MAX);
  // With the parts exchanged, the winning geometry of p2 is reported as the first one, and the tie
  // still goes to first.
  EXPECT_DOUBLE_EQ(Ky::approximateDistance(*p2, *p1, &request, &s), 1.5);
  EXPECT_EQ(s.collisionGeometry1, first);
}

// The closed cube [-1, 1]^3 with outward windings.
Ky::KyTriangleMeshBVTree* closedCube() { return KyTest::boxTriangleMesh(1.0, 1.0, 1.0); }

TEST(PointSurfaceDistance, AClosedMeshIsNegativeInsidePositiveOutsideAndInFrontOnItsPlane) {
  auto cube = placed(closedCube(), 0.0);
  // On the face the probe overlaps the mesh by its radius, which the routine reports as -1e-7: the
  // answer is 0, not negated.
  struct Case {
    double x, expected;
  } cases[] = {{0.75, -0.25}, {1.25, 0.25}, {1.0, 0.0}};
  for (const Case& c : cases) {
    // A start value off the cube, so the checks below can only pass if the closest point was
    // written.
    V3 closest(9.0, 9.0, 9.0);
    const double d = Ky::distancePointSurface(cube.get(), V3(c.x, 0.1, 0.2), &closest);
    EXPECT_NEAR(d, c.expected, 1e-9) << c.x;
    // The face x = 1 is the nearest for all three points, so only x is projected while y and z
    // carry over. From x = 0.75 it is 0.25 away, against 0.8 for the next nearest, z = 1.
    EXPECT_NEAR(closest[0], 1.0, 1e-6) << c.x;
    EXPECT_NEAR(closest[1], 0.1, 1e-6) << c.x;
    EXPECT_NEAR(closest[2], 0.2, 1e-6) << c.x;
  }
  // The mesh placed elsewhere: the point is brought into its frame before the side test.
  auto moved = placed(closedCube(), 10.0, 0.0, 0.0);
  // The moved cube spans x from 9 to 11, so 10.5 is 0.5 inside and 8 is 1 outside. Read without
  // the move, 10.5 would count as outside.
  EXPECT_NEAR(Ky::distancePointSurface(moved.get(), V3(10.5, 0.0, 0.2)), -0.5, 1e-9);
  EXPECT_NEAR(Ky::distancePointSurface(moved.get(), V3(8.0, 0.0, 0.2)), 1.0, 1e-9);
}

TEST(PointSurfaceDistance, AHeightFieldIsNegativeBelowItsSurface) {
  auto field = placed(new Ky::KyHeightField(4, 4, 1.0, 1.0, 0.0), 0.0);  // [-2, 2]^2 at height 0
  V3 closest(9.0, 9.0, 9.0);
  // Above the surface the distance is the plain height, and the closest point is straight below at
  // height 0.
  EXPECT_NEAR(Ky::distancePointSurface(field.get(), V3(0.3, -0.7, 0.5), &closest), 0.5, 1e-9);
  EXPECT_NEAR(closest[0], 0.3, 1e-9);
  EXPECT_NEAR(closest[2], 0.0, 1e-9);
  // The same spot below the surface gives the depth with a minus sign.
  EXPECT_NEAR(Ky::distancePointSurface(field.get(), V3(0.3, -0.7, -0.25)), -0.25, 1e-9);
}

// Beside the field no triangle is reported: the distance stays unsigned and the closest point
// untouched (the routine's untouched features must not read as triangle 0).
TEST(PointSurfaceDistance, NoTriangleReportedLeavesTheDistanceUnsigned) {
  auto field = placed(new Ky::KyHeightField(4, 4, 1.0, 1.0, 0.0), 0.0);
  V3 closest(9.0, 9.0, 9.0);
  // The point is 28 beyond the field's edge at x = 2 and also below its height. If a triangle were
  // assumed, the side test could turn the answer into minus the largest double.
  EXPECT_EQ(Ky::distancePointSurface(field.get(), V3(30.0, 0.0, -1.0), &closest), DBL_MAX);
  EXPECT_EQ(closest, V3(9.0, 9.0, 9.0));
}

// The point is measured as a tiny sphere of radius 1e-7, built here by hand to compare the pair
// query with the point query.
TEST(PointSurfaceDistance, TheConvexCubeCountsTheProbeRadius) {
  const double v[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  auto cube = placed(new Ky::KyConvexMesh(v, 8, 0.0), 0.0);
  // The probe radius is added to what the pair routine reports; on the face that is minus the radius.
  auto probe = placed(new Ky::KySphere(1e-7), 1.0, 0.2, 0.3);
  KyDistanceResult r;
  const double pair = Ky::distance(probe.get(), cube.get(), &r);
  EXPECT_NEAR(pair, -1e-7, 1e-12);
  // On the face this is -1e-7 + 1e-7 = 0. The comparison uses the measured pair value instead of
  // 0, so the routine's own rounding cancels and the tolerance can be much tighter than the one
  // above.
  EXPECT_NEAR(Ky::distancePointSurface(cube.get(), V3(1.0, 0.2, 0.3)), pair + 1e-7, 1e-15);
  V3 closest;
  // Away from the face the radius drops out as well: 3 - 1 = 2.
  EXPECT_NEAR(Ky::distancePointSurface(cube.get(), V3(3.0, 0.2, 0.3), &closest), 2.0, 1e-9);
  EXPECT_NEAR(closest[0], 1.0, 1e-9);
  EXPECT_NEAR(closest[1], 0.2, 1e-9);
}

TEST(PointSurfaceDistance, PrimitivesUseTheCollisionLibrary) {
  auto sphere = placed(new Ky::KySphere(1.0), 0.0);
  EXPECT_NEAR(Ky::distancePointSurface(sphere.get(), V3(3.0, 0.0, 0.0)), 2.0, 1e-12);
  auto plane = placed(new Ky::KyPlane(), 0.0);
  // A plane yields the largest double even for a point 3 above it, so callers must treat that
  // value as no answer.
  EXPECT_EQ(Ky::distancePointSurface(plane.get(), V3(0.0, 0.0, 3.0)), 1.7976931348623157e308);
}

// A suite of its own, because googletest does not allow TEST and TEST_F to share one suite name,
// and the log needs the fixture.
class PointSurfaceDistanceLog : public KyTest::LogTest {};

TEST_F(PointSurfaceDistanceLog, AGeometryWithoutShapeIsNamedAndGivesZero) {
  Bare bare;
  bare.setName("g");
  // Unlike the pair queries, which answer DBL_MAX for a geometry without shape, this one answers
  // 0, the same value as a point on the surface. The logged message tells the two apart.
  EXPECT_EQ(Ky::distancePointSurface(&bare, V3(1.0, 2.0, 3.0)), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "Ky::distancePointSurface: cg with name 'g' does not have a geometry.\n"));
}

}  // namespace
