// The Convex geometry type over a hull: bounds, support, mass, containment, the hill climb, the
// segment hull and the transform helpers that take a null transform as the identity.
#include <cmath>
#include <vector>

#include "KyHeapCount.h"
#include "ZancConvex.h"
#include "../support/zanc_test_util.h"

using namespace ZancTest;

namespace {

// Bit k of i picks the sign of coordinate k: i = 5 (binary 101) gives (h, -h, h). A caller that
// keeps the hull for itself must destroy it, as the hill climb test does.
cnvHull* cube(double h) {
  double p[8][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) p[i][k] = (i >> k) & 1 ? h : -h;
  return cnvComputeHull(8, &p[0][0]);
}

class ConvexType : public Fixture {
 protected:
  // Registration comes before any test body because the tests reach the geometry through the type
  // table, indexed by its type id.
  void SetUp() override {
    Fixture::SetUp();
    ZancConvexRegisterType();
  }
  // The hull passes to the new convex and no pointer to it is kept here. The header is recorded so
  // that TearDown can destroy the geometry through the table.
  ZancGeometry* make(double h, double fatness) {
    ZancConvex* c = ZancConvexCreate(cube(h), fatness);
    made.push_back(&c->header);
    return &c->header;
  }
  // The geometries go before the base fixture is torn down, each through the destroy entry of its
  // own type.
  void TearDown() override {
    for (ZancGeometry* g : made) gZancGeometryTypeTable->destroy[g->typeId](g);
    Fixture::TearDown();
  }
  std::vector<ZancGeometry*> made;
};

TEST_F(ConvexType, BoundsOfARoundedCube) {
  ZancGeometry* g = make(1.0, 0.1);
  EXPECT_EQ(g->typeId, kZancConvexTypeId);
  EXPECT_EQ(gZancConvexTypeId, kZancConvexTypeId);
  double min[3], max[3], box[6];
  const Transform moved = Transform::translation(5, 0, 0);
  gZancGeometryTypeTable->getAABB[g->typeId](g, moved, min, max, box);
  // The near side is 5 - 1 - 0.1 = 3.9: the half width and the fatness both widen the box.
  EXPECT_NEAR(min[0], 3.9, 1e-12);
  EXPECT_NEAR(max[0], 6.1, 1e-12);
  EXPECT_NEAR(min[2], -1.1, 1e-12);
  // The box interleaves the bounds by axis, so x takes slots 0 and 1 and the z minimum is slot 4.
  EXPECT_EQ(box[0], min[0]);
  EXPECT_EQ(box[1], max[0]);
  EXPECT_EQ(box[4], min[2]);
  double xy[4];
  gZancGeometryTypeTable->getXYExtent[g->typeId](g, moved, xy);
  EXPECT_EQ(xy[3], max[1]);
  double centre[3], radius;
  gZancGeometryTypeTable->getBoundingSphere[g->typeId](g, centre, &radius);
  // The farthest core point is a corner at sqrt(3), and the fatness adds 0.1 to it.
  EXPECT_NEAR(radius, std::sqrt(3.0) + 0.1, 1e-12);
  EXPECT_NEAR(centre[0], 0.0, 1e-12);
}

TEST_F(ConvexType, TurnedCubeBoundsAndSupport) {
  ZancGeometry* g = make(1.0, 0.0);
  const Transform turned = Transform::rotation(0, 0, 1, M_PI / 4);
  double min[3], max[3], box[6];
  gZancGeometryTypeTable->getAABB[g->typeId](g, turned, min, max, box);
  // A 45 degree turn about z carries the corner (1, -1) to (sqrt(2), 0), which sets the x bound.
  EXPECT_NEAR(max[0], std::sqrt(2.0), 1e-12);
  const double up[3] = {0, 0, 1};
  double p[3];
  ZancGeometry* fat = make(1.0, 0.5);
  gZancGeometryTypeTable->getSupport[fat->typeId](fat, Transform(), up, p);
  EXPECT_EQ(p[2], 1.0);  // the fatness is not added
}

TEST_F(ConvexType, MassAndContainment) {
  ZancGeometry* g = make(1.0, 0.2);
  double frame[16], inertia[9], volume = 0;
  ASSERT_EQ(gZancGeometryTypeTable->getMassProperties[g->typeId](g, frame, inertia, &volume), 1);
  // The volume is that of the 2 x 2 x 2 core; the fatness of 0.2 adds nothing.
  EXPECT_NEAR(volume, 8.0, 1e-12);
  EXPECT_NEAR(frame[12], 0.0, 1e-12);
  EXPECT_EQ(frame[0], 1.0);
  EXPECT_NEAR(inertia[0], 2.0 / 3.0, 1e-9);  // (1 + 1) / 3 per unit mass
  const double onFace[3] = {1, 0.5, 0};
  const double inFatness[3] = {1.1, 0, 0};
  // A point exactly on the core's face counts as inside, while 1.1 is outside although it lies
  // within the fatness.
  EXPECT_TRUE(gZancGeometryTypeTable->getPointInVolume[g->typeId](g, Transform(), onFace));
  EXPECT_FALSE(gZancGeometryTypeTable->getPointInVolume[g->typeId](g, Transform(), inFatness));
}

// Along (1, 1, 1) a single corner scores 3, so a climb from any vertex must end there. The
// coordinates are 1 or -1, which makes exact comparison possible.
TEST_F(ConvexType, HillClimbFindsTheCornerFromEveryStart) {
  cnvHull* hull = cube(1.0);
  const double d[3] = {1, 1, 1};
  for (int i = 0; i < hull->vertexCount; ++i) {
    double value = 0;
    const cnvVertex* v = ZancHullSupportHillClimb(hull, &hull->vertices[i], d, &value);
    EXPECT_EQ(value, 3.0) << i;
    EXPECT_EQ(v->position[0] + v->position[1] + v->position[2], 3.0) << i;
  }
  // Equal values never move the climb.
  const double x[3] = {1, 0, 0};
  // Along x the four corners at x = 1 tie with a value of 1. Each one, used as the start, must be
  // returned itself.
  for (int i = 0; i < hull->vertexCount; ++i) {
    if (hull->vertices[i].position[0] != 1.0) continue;
    double value = 0;
    EXPECT_EQ(ZancHullSupportHillClimb(hull, &hull->vertices[i], x, &value), &hull->vertices[i]);
    EXPECT_EQ(value, 1.0);
  }
  // The climb allocates nothing.
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  // Both counters start after the hull is built and are read before it is destroyed, so they cover
  // the climb alone. The null start shows that the climb can choose its own first vertex.
  KyTest::MemoryApiCounter memory;
  double value = 0;
  ZancHullSupportHillClimb(hull, nullptr, d, &value);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  cnvDestroyHull(hull);
}

// The two vertices are each other's neighbour, which lets the climb work without polygons. The
// counter spans creation and destruction, so the two totals must balance.
TEST_F(ConvexType, SegmentHullFreesThroughTheHullDestroy) {
  KyTest::MemoryApiCounter memory;
  const double a[3] = {0, 0, -1}, b[3] = {0, 0, 1};
  cnvHull* hull = cnvCreateSegmentHull(a, b);
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->vertexCount, 2);
  EXPECT_EQ(hull->polygonCount, 0);
  EXPECT_EQ(hull->vertices[0].neighbours[0], &hull->vertices[1]);
  EXPECT_EQ(hull->vertices[1].neighbours[0], &hull->vertices[0]);
  const double up[3] = {0, 0.1, 1};
  double value = 0;
  // The end points score -1 and 1 along this direction, so the second vertex wins.
  EXPECT_EQ(ZancHullSupportHillClimb(hull, nullptr, up, &value), &hull->vertices[1]);
  cnvDestroyHull(hull);
  EXPECT_EQ(memory.allocations(), memory.destroys());
}

TEST(ZanMatrix4TMHelpers, NullTransformCopies) {
  const double v[3] = {1, 2, 3};
  double out[3];
  ZanMatrix4TMInverseRotateOrCopy(nullptr, v, out);
  EXPECT_EQ(out[2], 3.0);
  ZanMatrix4TMTransformPointOrCopy(nullptr, v, out);
  EXPECT_EQ(out[1], 2.0);
  const Transform t = Transform::rotation(0, 0, 1, M_PI / 2, 10, 0, 0);
  ZanMatrix4TMTransformPointOrCopy(t, v, out);
  // A quarter turn about z takes (1, 2, 3) to (-2, 1, 3), and the translation then adds 10 to x.
  EXPECT_NEAR(out[0], 8.0, 1e-12);
  EXPECT_NEAR(out[1], 1.0, 1e-12);
  ZanMatrix4TMInverseRotateOrCopy(t, v, out);
  // The inverse rotation turns (1, 2, 3) to (2, -1, 3) and leaves the translation out.
  EXPECT_NEAR(out[0], 2.0, 1e-12);
  EXPECT_NEAR(out[1], -1.0, 1e-12);
}

}  // namespace
