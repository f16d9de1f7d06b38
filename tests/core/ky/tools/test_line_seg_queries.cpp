// Line-segment queries against one geometry, a universe and arrays of neighbouring segments:
// nearest hits, the caller's filter, filter boxes, the coherence shortcut, and the small
// segment-triangle and ray-box tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "../fixtures/transform_util.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyLineSegIntersectResult;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

// A freshly built result carries this distance, so the tests use it as the mark of a ray that hit
// nothing.
constexpr double kLargest = std::numeric_limits<double>::max();

using KyTest::translation;

// The transform is set before the universe receives the geometry. The raw pointer that comes back
// serves the tests as an identity to compare with the geometry named in a result.
KyCollisionGeometry* addSphere(Ky::KyUniverse& universe, double radius, double x, double y, double z) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(radius);
  auto* g = new KyCollisionGeometry(sphere.get());
  g->setTransformAbsolute(translation(x, y, z));
  universe.addCollisionGeometry(g);
  return g;
}

// `d` is the full edge length on all three axes: with `d` = 2 at the origin, a segment along x
// leaves the box at x = 1.
KyCollisionGeometry* addBox(Ky::KyUniverse& universe, double d, double x, double y, double z) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(d, d, d);
  auto* g = new KyCollisionGeometry(box.get());
  g->setTransformAbsolute(translation(x, y, z));
  universe.addCollisionGeometry(g);
  return g;
}

// Counts the geometries asked about and answers a fixed value for one of them.
class CountingFilter : public Ky::KyLineSegIntersectSub {
 public:
  // The answer for the target decides the query: 1 skips that geometry and the search goes on, 2
  // ends the query without a hit. Other geometries get 0, which lets them be tested.
  CountingFilter(const KyCollisionGeometry* target, int answer) : m_target(target), m_answer(answer) {}
  int collisionFilter(KyCollisionGeometry* geometry) override {
    ++calls;
    return geometry == m_target ? m_answer : 0;
  }
  // Public so that a test can prove a stop really ended the search, by counting how many
  // geometries were asked about.
  int calls = 0;

 private:
  // Compared by address and never dereferenced, so the filter takes no part in the geometry's
  // lifetime.
  const KyCollisionGeometry* m_target;
  int m_answer;
};

class LineSegQueries : public KyTest::LogTest {};

// The two spheres are added in both orders. A nearest-hit query must give the same answer either
// way, while an any-hit query may end at the first sphere it finds, so its answer follows the
// order of adding.
TEST_F(LineSegQueries, NearestSphereWhateverTheUniverseOrderAnyHitTakesTheFirst) {
  for (bool nearFirst : {true, false}) {
    Ky::KyUniverse universe;
    KyCollisionGeometry* nearSphere = nullptr;
    KyCollisionGeometry* farSphere = nullptr;
    if (nearFirst) {
      nearSphere = addSphere(universe, 1.0, -3, 0, 0);
      farSphere = addSphere(universe, 1.0, 5, 0, 0);
    } else {
      farSphere = addSphere(universe, 1.0, 5, 0, 0);
      nearSphere = addSphere(universe, 1.0, -3, 0, 0);
    }
    KyLineSegIntersectResult r;
    ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &r, nullptr)) << nearFirst;
    EXPECT_EQ(r.geometry, nearSphere);
    // The sphere at x = -3 with radius 1 is entered at x = -4, which is 6 from the start at x =
    // -10. The normal points back towards the start, and a sphere has no triangles, so its feature
    // index is -1.
    EXPECT_NEAR(r.position[0], -4.0, 1e-9);
    EXPECT_NEAR(r.distance, 6.0, 1e-9);
    EXPECT_NEAR(r.normal[0], -1.0, 1e-9);
    EXPECT_EQ(r.featureIndex, -1);

    KyLineSegIntersectResult any;
    ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), true, &any, nullptr));
    // With the far sphere added first, the any-hit query returns it although the other one is
    // nearer. Callers of this mode learn that something was hit, not what was hit first along the
    // segment.
    EXPECT_EQ(any.geometry, nearFirst ? nearSphere : farSphere);
  }
}

TEST_F(LineSegQueries, FilterStopsSkipsOrLetsThrough) {
  Ky::KyUniverse universe;
  KyCollisionGeometry* first = addSphere(universe, 1.0, -3, 0, 0);
  KyCollisionGeometry* second = addSphere(universe, 1.0, 5, 0, 0);
  KyLineSegIntersectResult r;

  // The count of 1 shows that the second sphere was never asked about. Both spheres lie on the
  // segment, so a filter that merely skipped the first would have reported the second.
  CountingFilter stop(first, 2);
  EXPECT_FALSE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &r, &stop));
  EXPECT_EQ(stop.calls, 1);
  EXPECT_EQ(r.geometry, nullptr);

  CountingFilter skip(first, 1);
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &r, &skip));
  EXPECT_EQ(r.geometry, second);
  // The second sphere is entered at x = 5 - 1 = 4, and 4 - (-10) = 14.
  EXPECT_NEAR(r.distance, 14.0, 1e-9);
}

TEST_F(LineSegQueries, AMissLeavesTheResultUntouched) {
  Ky::KyUniverse universe;
  addSphere(universe, 1.0, 0, 5, 0);
  KyLineSegIntersectResult fresh;
  EXPECT_FALSE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &fresh, nullptr));
  EXPECT_EQ(fresh.distance, kLargest);
  EXPECT_EQ(fresh.geometry, nullptr);

  // Filled with values no query would produce here, so that any write made on a miss shows up. A
  // caller who reuses a result must therefore look at the return value, since old contents survive
  // a miss.
  KyLineSegIntersectResult used;
  used.position[1] = 7.0;
  used.distance = 3.0;
  used.featureIndex = 12;
  EXPECT_FALSE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &used, nullptr));
  EXPECT_EQ(used.position[1], 7.0);
  EXPECT_EQ(used.distance, 3.0);
  EXPECT_EQ(used.featureIndex, 12);
  EXPECT_FALSE(Ky::KyLineSegIntersect(nullptr, V3(-10, 0, 0), V3(10, 0, 0), false, &used, nullptr));
  // Without a result the answer alone.
  EXPECT_TRUE(Ky::KyLineSegIntersect(&universe, V3(0, -10, 0), V3(0, 10, 0), false, nullptr, nullptr));
}

// The segment crosses the cube at x = -1 and x = 1. The filter box covers the first crossing and
// not the second, so the query has to drop the entry hit and carry on to the exit, rather than
// take the first hit and report a miss.
TEST_F(LineSegQueries, AHitInsideAFilterBoxGivesWayToTheNextHit) {
  Ky::KyUniverse universe;
  KyCollisionGeometry* box = addBox(universe, 2.0, 0, 0, 0);
  // Around the face the segment enters through, in the geometry's frame.
  box->addFilterBox(Ky::KyOBB(0.5, 0.5, 0.5, translation(-1, 0, 0)));
  box->updateFilterBoxes();
  const double start[3] = {-10, 0, 0}, end[3] = {10, 0, 0};

  Ky::KyArray<KyLineSegIntersectResult> all;
  ASSERT_TRUE(Ky::KyLineSegIntersectWithCollisionGeometry(box, start, end, all, nullptr));
  ASSERT_EQ(all.size(), 1u);  // the exit face only
  EXPECT_NEAR(all[0].position[0], 1.0, 1e-6);

  // The single-result overload must agree with the list: the exit face at x = 1 lies 11 from the
  // start at x = -10.
  KyLineSegIntersectResult r;
  ASSERT_TRUE(Ky::KyLineSegIntersectWithCollisionGeometry(box, start, end, false, &r, nullptr));
  EXPECT_EQ(r.geometry, box);
  EXPECT_NEAR(r.position[0], 1.0, 1e-6);
  EXPECT_NEAR(r.distance, 11.0, 1e-6);

  // A box over the whole shape leaves no hit at all.
  box->addFilterBox(Ky::KyOBB(3, 3, 3, KyTransform::createIdentity()));
  box->updateFilterBoxes();
  KyLineSegIntersectResult none;
  EXPECT_FALSE(Ky::KyLineSegIntersectWithCollisionGeometry(box, start, end, false, &none, nullptr));
  EXPECT_EQ(none.geometry, nullptr);
  EXPECT_FALSE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &none, nullptr));
}

// A mesh hit sets a triangle index and a sphere hit has none. If the index were left over when a
// sphere wins, a caller would look up a triangle in a shape that has no triangles.
TEST_F(LineSegQueries, AFeatureIndexDoesNotLeakFromAMeshToASphere) {
  Ky::KyUniverse universe;
  KySmartPtr<Ky::KyTriangleMeshBVTree> mesh = new Ky::KyTriangleMeshBVTree();
  const double a[3] = {-5, -5, 0}, b[3] = {5, -5, 0}, c[3] = {0, 5, 0};
  mesh->addTriangleByVertexCopy(a, b, c);
  ASSERT_TRUE(mesh->build());
  auto* wall = new KyCollisionGeometry(mesh.get());
  wall->setTransformAbsolute(translation(0, 0, 5));
  universe.addCollisionGeometry(wall);
  KyCollisionGeometry* sphere = addSphere(universe, 1.0, 0, 0, 2);

  // The wall is tested first and hit, then the nearer sphere replaces it.
  KyLineSegIntersectResult r;
  // Coming from above, the wall at z = 5 is 5 away and the top of the sphere at z = 3 is 7 away,
  // so the wall wins with its single triangle, index 0.
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(0, 0, 10), V3(0, 0, -10), false, &r, nullptr));
  EXPECT_EQ(r.geometry, wall);
  EXPECT_EQ(r.featureIndex, 0);
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(0, 0, 10), V3(0, 0, -10), false, &r, nullptr));
  EXPECT_EQ(r.geometry, wall);
  r = KyLineSegIntersectResult();
  // From below the order turns round: the sphere's underside at z = 1 is 11 away and the wall 15.
  // The wall was added to the universe first, yet the result must name the sphere with index -1.
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(0, 0, -10), V3(0, 0, 10), false, &r, nullptr));
  EXPECT_EQ(r.geometry, sphere);
  EXPECT_EQ(r.featureIndex, -1);
  // Seeded with the wall's answer, the sphere's hit still carries no triangle.
  r.geometry = wall;
  r.featureIndex = 0;
  r.distance = kLargest;
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(0, 0, -10), V3(0, 0, 10), false, &r, nullptr));
  EXPECT_EQ(r.geometry, sphere);
  EXPECT_EQ(r.featureIndex, -1);
}

// Both children share one sphere shape, so the child's own address is what tells them apart in a
// result. The far child is added first, so the order of adding cannot yield the right answer by
// luck.
TEST_F(LineSegQueries, ACompositeReportsTheChildHit) {
  Ky::KyUniverse universe;
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  KySmartPtr<Ky::KySphere> shape = new Ky::KySphere(1.0);
  auto* nearChild = new KyCollisionGeometry(shape.get());
  auto* farChild = new KyCollisionGeometry(shape.get());
  nearChild->setTransformRelative(translation(-3, 0, 0));
  farChild->setTransformRelative(translation(3, 0, 0));
  ASSERT_TRUE(composite->addCollisionGeometry(farChild));
  ASSERT_TRUE(composite->addCollisionGeometry(nearChild));
  universe.addCollisionGeometry(composite);
  // The children were placed by relative transforms, so their absolute ones are brought up to date
  // before the queries, which work in world coordinates.
  composite->updateAbsoluteTransform();

  KyLineSegIntersectResult r;
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &r, nullptr));
  EXPECT_EQ(r.geometry, nearChild);
  EXPECT_NEAR(r.distance, 6.0, 1e-9);

  // The filter is asked about each child as well.
  CountingFilter skipNear(nearChild, 1);
  // `r` still holds distance 6 from the query before. The far child is entered at x = 2, 12 from
  // the start, and must still be reported, so an old distance in the result must not limit a new
  // search.
  ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(-10, 0, 0), V3(10, 0, 0), false, &r, &skipNear));
  EXPECT_EQ(r.geometry, farChild);
  EXPECT_NEAR(r.distance, 12.0, 1e-9);

  Ky::KyArray<KyLineSegIntersectResult> all;
  const double start[3] = {-10, 0, 0}, end[3] = {10, 0, 0};
  ASSERT_TRUE(Ky::KyLineSegIntersectWithCollisionGeometry(composite, start, end, all, nullptr));
  // The list may hold more than one hit per child, so the test fixes a lower bound and the two
  // ends: the near child comes first and the far child last, against their order of adding.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].geometry, nearChild);
  EXPECT_EQ(all[all.size() - 1].geometry, farChild);

  // Rays in a row: each tries the child hit before, and the answers match single queries.
  const double s[3][3] = {{-10, 0, 0}, {-10, 0.1, 0}, {-10, 0.2, 0}}, e[3][3] = {{10, 0, 0}, {10, 0.1, 0}, {10, 0.2, 0}};
  KyLineSegIntersectResult rows[3];
  ASSERT_TRUE(Ky::KyLineSegArrayIntersect(&universe, s, e, 3, false, rows, nullptr));
  for (const KyLineSegIntersectResult& row : rows) EXPECT_EQ(row.geometry, nearChild);
  // At y = 0.2 the unit sphere's half chord is sqrt(1 - 0.04), about 0.98, so the ray enters at
  // about x = -3.98. A position copied from the row before would fail here.
  EXPECT_NEAR(rows[2].position[0], -3.0 - std::sqrt(1.0 - 0.04), 1e-9);
}

// Position and feature index are compared when there is a hit, since a miss leaves them without
// meaning. Distances are compared on a miss too, so both sides must then hold the same value. `i`
// names the ray in the failure message.
void expectSameHits(const KyLineSegIntersectResult& a, const KyLineSegIntersectResult& b, int i) {
  EXPECT_EQ(a.geometry, b.geometry) << i;
  EXPECT_NEAR(a.distance, b.distance, 1e-9) << i;
  if (a.geometry) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.position[k], b.position[k], 1e-9) << i;
    EXPECT_EQ(a.featureIndex, b.featureIndex) << i;
  }
}

// Neighbouring rays are about 0.1 apart in y, so trying the previous ray's geometry first often
// pays off. The scene tests where that goes wrong: from y = 0.5 the small sphere stands before the
// big one, and a ray that starts from the big sphere's hit must still find the nearer one.
TEST_F(LineSegQueries, ArrayOfParallelRaysEqualsSingleQueries) {
  Ky::KyUniverse universe;
  addSphere(universe, 2.0, 0, 0, 0);
  addSphere(universe, 1.0, -4, 1.5, 0);  // in front of the big one for some rays
  addBox(universe, 1.0, 3, -2.5, 0.2);
  addSphere(universe, 0.5, 6, 4, 0);
  const int n = 100;
  std::vector<double> starts(3 * n), ends(3 * n);
  for (int i = 0; i < n; ++i) {
    const double y = -5.0 + 10.0 * i / (n - 1);
    const double z = 0.3 * std::sin(0.2 * i);
    starts[3 * i] = -10;
    starts[3 * i + 1] = y;
    starts[3 * i + 2] = z;
    ends[3 * i] = 10;
    ends[3 * i + 1] = y;
    ends[3 * i + 2] = z;
  }
  // The flat buffers hold x, y and z of each ray next to each other, which is the layout of rows
  // of three doubles that the array query takes.
  const auto* s = reinterpret_cast<const double(*)[3]>(starts.data());
  const auto* e = reinterpret_cast<const double(*)[3]>(ends.data());
  std::vector<KyLineSegIntersectResult> array(n);
  // The query returns true although some rays in the batch miss, so the caller must look at each
  // result to tell which rays hit.
  ASSERT_TRUE(Ky::KyLineSegArrayIntersect(&universe, s, e, n, false, array.data(), nullptr));
  int hits = 0;
  for (int i = 0; i < n; ++i) {
    KyLineSegIntersectResult single;
    const bool hit =
        Ky::KyLineSegIntersect(&universe, V3(s[i][0], s[i][1], s[i][2]), V3(e[i][0], e[i][1], e[i][2]), false,
                               &single, nullptr);
    hits += hit;
    if (!hit) single.distance = kLargest;
    expectSameHits(array[i], single, i);
  }
  // Guards against an empty comparison: the scene must give both hits and misses. The first ray,
  // at y = -5, passes below the box, whose lower face is at y = -3.
  EXPECT_GT(hits, 30);
  EXPECT_LT(hits, n);
}

TEST_F(LineSegQueries, ArrayOverATerrainGridEqualsSingleQueries) {
  // The previous ray's triangle is tried alone first.
  KySmartPtr<Ky::KyTriangleMeshUVGrid> grid = new Ky::KyTriangleMeshUVGrid();
  // A gentle height field with heights within 0.2 of zero, so rays from z = 5 to z = -5 cross it.
  auto p = [](int i, int j) { return V3(i, j, 0.2 * std::sin(0.7 * i) * std::cos(0.5 * j)); };
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) {
      // Each unit square is split along the diagonal from (i + 1, j) to (i, j + 1), and both
      // halves are wound so that their normals point up.
      grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j), p(i, j + 1), 0.0);
      grid->getMeshData()->addTriangle(p(i + 1, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  ASSERT_TRUE(grid->createTerrain());
  Ky::KyUniverse universe;
  auto* terrain = new KyCollisionGeometry(grid.get());
  universe.addCollisionGeometry(terrain);
  addSphere(universe, 1.0, 10, 10, 0.5);

  // Rays move by about 0.27 in x and 0.1 in y, less than a unit square, so several in a row can
  // meet the same triangle before the next one takes over. Comparing the feature index then shows
  // whether an old triangle was kept too long.
  const int n = 60;
  std::vector<double> starts(3 * n), ends(3 * n);
  for (int i = 0; i < n; ++i) {
    const double x = 2.011 + 16.0 * i / n;
    const double y = 3.013 + 0.1 * i;  // off the 0.4 cell lines
    starts[3 * i] = x;
    starts[3 * i + 1] = y;
    starts[3 * i + 2] = 5.0;
    ends[3 * i] = x + 0.05;
    ends[3 * i + 1] = y;
    ends[3 * i + 2] = -5.0;
  }
  const auto* s = reinterpret_cast<const double(*)[3]>(starts.data());
  const auto* e = reinterpret_cast<const double(*)[3]>(ends.data());
  std::vector<KyLineSegIntersectResult> array(n);
  ASSERT_TRUE(Ky::KyLineSegArrayIntersect(&universe, s, e, n, false, array.data(), nullptr));
  for (int i = 0; i < n; ++i) {
    KyLineSegIntersectResult single;
    ASSERT_TRUE(Ky::KyLineSegIntersect(&universe, V3(s[i][0], s[i][1], s[i][2]), V3(e[i][0], e[i][1], e[i][2]),
                                       false, &single, nullptr))
        << i;
    expectSameHits(array[i], single, i);
  }
}

// Two refusals are covered: a null result array, which is also logged as an error, and a count of
// zero, which gives false even with a valid array.
TEST_F(LineSegQueries, ArrayWithoutResultsIsRefusedAtOnce) {
  Ky::KyUniverse universe;
  addSphere(universe, 1.0, 0, 0, 0);
  const double s[1][3] = {{-10, 0, 0}}, e[1][3] = {{10, 0, 0}};
  EXPECT_FALSE(Ky::KyLineSegArrayIntersect(&universe, s, e, 1, false, nullptr, nullptr));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyLineSegArrayIntersect : outOverlap can't be NULL.\n"));
  KyLineSegIntersectResult r;
  EXPECT_FALSE(Ky::KyLineSegArrayIntersect(&universe, s, e, 0, false, &r, nullptr));
}

TEST(LineSegTriangle, HitsMissesAndZeroLength) {
  const double v0[3] = {0, 0, 0}, v1[3] = {1, 0, 0}, v2[3] = {0, 1, 0}, n[3] = {0, 0, 1};
  double point[3], distance = -1.0;
  const double s[3] = {0.25, 0.25, 1}, e[3] = {0.25, 0.25, -1};
  ASSERT_TRUE(Ky::KyLineSegTriangleIntersect(v0, v1, v2, n, s, e, point, distance));
  EXPECT_NEAR(point[2], 0.0, 1e-15);
  // The distance is a length from the start, not a fraction of the segment: the segment is 2 long
  // and meets the plane halfway, which gives 1 and not 0.5.
  EXPECT_NEAR(distance, 1.0, 1e-15);
  // Inside the unit square but beyond the slanted edge, since 0.9 + 0.9 is greater than 1. A test
  // against the triangle's bounding box alone would accept it.
  const double outside[3] = {0.9, 0.9, 1}, outsideEnd[3] = {0.9, 0.9, -1};
  EXPECT_FALSE(Ky::KyLineSegTriangleIntersect(v0, v1, v2, n, outside, outsideEnd, point, distance));
  // Start and end are the same point, lying on the triangle itself. With no direction there is no
  // crossing to compute, and the answer is no hit.
  const double onPlane[3] = {0.25, 0.25, 0};
  EXPECT_FALSE(Ky::KyLineSegTriangleIntersect(v0, v1, v2, n, onPlane, onPlane, point, distance));
}

struct AABBCase {
  double origin[3];
  double direction[3];
  // Counted in multiples of `direction`, which need not have unit length, so it equals a distance
  // only for unit directions.
  double maxParameter;
  bool hit;
};

TEST(LineSegAABB, WooRayBoxCases) {
  const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5};
  // From x = -2 the face at x = -0.5 is reached at parameter 1.5, so a limit of 0.5 misses and a
  // limit of exactly 1.5 still hits. An origin inside the box hits even with limit 0. In the last
  // case the x and y faces are both reached at 1.5, so the ray enters exactly along an edge.
  const AABBCase cases[] = {
      {{-2, 0, 0}, {1, 0, 0}, 0.5, false},
      {{-2, 0, 0}, {1, 0, 0}, 1.5, true},
      {{0.1, 0.2, 0.3}, {0, -1, 0}, 0.0, true},  // origin inside: any direction
      {{-2, 0, 0}, {-1, 0, 0}, 10.0, false},     // pointing away
      {{-2, 2, 0}, {1, 0, 0}, 10.0, false},      // passes above
      {{-2, -2, 0}, {1, 1, 0}, 10.0, true},      // enters through a corner region
  };
  for (const AABBCase& c : cases)
    EXPECT_EQ(Ky::KyLineSegIntersectAABB(lo, hi, c.origin, c.direction, c.maxParameter), c.hit)
        << c.origin[0] << " " << c.origin[1] << " " << c.maxParameter;
}

}  // namespace

namespace {

// Rays along the terrain bin's cell lines: the cell found for a coordinate and the cell's own range
// are computed differently, and must not disagree by rounding so that neither neighbour is searched.
TEST_F(LineSegQueries, RaysAlongTerrainCellLinesHit) {
  KySmartPtr<Ky::KyTriangleMeshUVGrid> grid = new Ky::KyTriangleMeshUVGrid();
  auto p = [](int i, int j) { return V3(i, j, 0.2 * std::sin(0.7 * i) * std::cos(0.5 * j)); };
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) {
      grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j), p(i, j + 1), 0.0);
      grid->getMeshData()->addTriangle(p(i + 1, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  ASSERT_TRUE(grid->createTerrain(0, 1, 50, 50, 0, 5, 20, 0.0));
  Ky::KyUniverse universe;
  universe.addCollisionGeometry(new KyCollisionGeometry(grid.get()));
  int misses = 0;
  // x runs from 0.4 to 19.6 and y from 0.4 to 17.2, all within the mesh, which spans 0 to 20, so
  // each ray has to hit. Each point is tried with a vertical ray and with one leaning by 1e-9,
  // whose x direction is tiny but not zero.
  for (int k = 1; k < 50; ++k)
    for (int m = 1; m < 50; m += 7)
      for (double lean : {0.0, 1e-9}) {
        // Multiplying first keeps the product exact and leaves one rounding, in the division. With
        // 0.4 * k the error of 0.4 would grow: 0.4 * 3 gives slightly more than 1.2, while 12 / 10
        // gives the double nearest to it.
        const double x = 4.0 * k / 10.0, y = 4.0 * m / 10.0;  // the nearest doubles to the decimals
        KyLineSegIntersectResult r;
        if (!Ky::KyLineSegIntersect(&universe, V3(x, y, 5.0), V3(x + lean, y, -5.0), false, &r, nullptr)) {
          ++misses;
          // This failure does not end the test, so one run lists all the rays that miss instead of
          // just the first.
          ADD_FAILURE() << "miss at " << x << ", " << y << " lean " << lean;
        }
      }
  EXPECT_EQ(misses, 0);
  KyLineSegIntersectResult r;
  // This point is on the lines k = 17 and m = 12. The loop steps m through 1, 8, 15 and so on, so
  // it does not reach this one.
  EXPECT_TRUE(Ky::KyLineSegIntersect(&universe, V3(6.8, 4.8, 5.0), V3(6.8 + 1e-9, 4.8, -5.0), false, &r, nullptr));
}

}  // namespace
