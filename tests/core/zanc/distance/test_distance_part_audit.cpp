// Distances at the placements that strain them: convex pairs touching, far apart, thin and turned
// (either model first), points on a shape's centre or axis, triangles without area.
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "ZancTriangleDistance.h"
#include "../support/distance_test_util.h"
#include "../support/mesh_test_util.h"

using namespace ZancTest;

namespace {

class DistanceAudit : public DistanceFixture {
 public:
  using DistanceFixture::box;
  using DistanceFixture::capsule;
  using DistanceFixture::convex;
  using DistanceFixture::cylinder;
  using DistanceFixture::model;
  using DistanceFixture::sphere;
};

TEST_F(DistanceAudit, ConvexPairsTouchingFarThinAndTurned) {
  struct Case {
    const char* name;
    std::function<ZancModel*(DistanceAudit&)> other;  // given first
    Transform convexAt;
    double halfZ;  // of the convex box, half extents 1 x 1 x halfZ
    double distance;
  };
  const Case cases[] = {
      {"sphere on a face", [](DistanceAudit& f) { return f.model(f.sphere(0.5), 0.3, -0.2, 1.5); }, Transform(), 1, 0},
      {"sphere far away", [](DistanceAudit& f) { return f.model(f.sphere(0.5), 1e6, 0, 0); }, Transform(), 1,
       1e6 - 1.5},
      {"sphere over a thin slab", [](DistanceAudit& f) { return f.model(f.sphere(0.5), 0.9, 0.9, 0.75); }, Transform(),
       1e-3, 0.75 - 1e-3 - 0.5},
      {"sphere on a turned edge", [](DistanceAudit& f) { return f.model(f.sphere(0.25), 0, std::sqrt(2.0) + 0.25, 0); },
       Transform::rotation(0, 0, 1, M_PI / 4), 1, 0},
      {"capsule lying on a face",
       [](DistanceAudit& f) { return f.model(f.capsule(0.5, 3), Transform::rotation(0, 1, 0, M_PI / 2, 0, 0, 1.5)); },
       Transform(), 1, 0},
      {"cylinder standing on a face", [](DistanceAudit& f) { return f.model(f.cylinder(0.5, 2), 0.5, 0.5, 2); },
       Transform(), 1, 0},
      {"cylinder far and turned",
       [](DistanceAudit& f) { return f.model(f.cylinder(0.5, 2), Transform::rotation(1, 0, 0, M_PI / 2, 0, 500, 0)); },
       Transform(), 1, 500 - 1 - 1},
      {"box on an edge", [](DistanceAudit& f) { return f.model(f.box(2, 2, 2), 2, 2, 0.3); }, Transform(), 1, 0},
      {"box over a thin slab", [](DistanceAudit& f) { return f.model(f.box(2, 2, 2), 1.5, 0.2, 2.5); }, Transform(),
       1e-3, 1.5 - 1e-3},
      {"convex on a corner", [](DistanceAudit& f) { return f.model(f.convex(cubeHull(1), 0), 2, 2, 2); }, Transform(), 1,
       0},
      {"convex far away", [](DistanceAudit& f) { return f.model(f.convex(cubeHull(1), 0), -3e5, 4e5, 0); }, Transform(),
       1, std::hypot(3e5 - 2, 4e5 - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZancModel* other = c.other(*this);
    ZancModel* hull = model(convex(boxHull(1, 1, c.halfZ), 0.0), c.convexAt);
    for (bool convexFirst : {false, true}) {
      SCOPED_TRACE(convexFirst ? "convex first" : "convex second");
      const ZancDistanceResult r = convexFirst ? query(hull, other) : query(other, hull);
      const double scale = std::fmax(1.0, std::fabs(c.distance));
      EXPECT_NEAR(r.lower, c.distance, 1e-9 * scale);
      EXPECT_EQ(r.lower, r.upper);
      const double gap[3] = {r.pointB[0] - r.pointA[0], r.pointB[1] - r.pointA[1], r.pointB[2] - r.pointA[2]};
      EXPECT_NEAR(std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]), c.distance, 1e-9 * scale);
    }
  }
}

}  // namespace

namespace {

// A point where every surface point in a ring or sphere is equally near (a centre, an axis) still
// gets a closest point on the surface, at its distance.
TEST_F(DistanceAudit, PointsOnAnAxisOrCentreGetAClosestPointOnTheSurface) {
  struct Case {
    const char* name;
    ZancGeometry* shape;
    double local[3];
    double distance;
  };
  const Case cases[] = {
      {"sphere centre", sphere(0.5), {0, 0, 0}, -0.5},
      {"capsule axis", capsule(0.5, 2), {0, 0, 0.3}, -0.5},
      {"capsule end", capsule(0.5, 2), {0, 0, -1}, -0.5},
      {"cylinder axis", cylinder(0.5, 4), {0, 0, 0.2}, -0.5},
  };
  for (const Case& c : cases) {
    for (const Transform& at : {Transform::translation(1, -2, 3), Transform::rotation(0.6, 0, 0.8, 0.9, 1, -2, 3)}) {
      SCOPED_TRACE(c.name);
      ZancModel* m = model(c.shape, at);
      double p[3], q[3], d = 0.0;
      ZanMatrix4TMTransformPointOrCopy(at, c.local, p);
      ASSERT_EQ(ZancPointSurfaceDistance(m, p, &d, q), 1);
      EXPECT_NEAR(d, c.distance, 1e-12);
      const double e[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
      EXPECT_NEAR(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]), std::fabs(d), 1e-12);
      double onSurface = 1.0, again[3];
      ASSERT_EQ(ZancPointSurfaceDistance(m, q, &onSurface, again), 1);
      EXPECT_NEAR(onSurface, 0.0, 1e-12);
    }
  }
}

}  // namespace

namespace {

// A triangle without area (its corners on one line or at one point) is as near as its edges: a
// box, cylinder or sphere beside it, on its own or in a mesh, reports that distance.
TEST_F(DistanceAudit, TrianglesWithoutAreaAreAsNearAsTheirEdges) {
  using V = KyMath::Vector3T<double>;
  struct Case {
    const char* name;
    std::array<V, 3> corners;
    double sphere, box, cylinder;  // radius / half extent / radius and half height 0.5, at the origin
  };
  const double pointBox = std::sqrt(4.5 * 4.5 + 0.5), pointCylinder = std::hypot(std::sqrt(26.0) - 0.5, 0.5);
  const Case cases[] = {
      {"on a line", {V(5, 0, 0), V(6, 0, 0), V(7, 0, 0)}, 4.5, 4.5, 4.5},
      {"two corners at one place", {V(5, 0, 0), V(6, 0, 0), V(5, 0, 0)}, 4.5, 4.5, 4.5},
      {"at one point", {V(5, 1, 1), V(5, 1, 1), V(5, 1, 1)}, std::sqrt(27.0) - 0.5, pointBox, pointCylinder},
  };
  ZancGeometry* shapes[3] = {sphere(0.5), box(1, 1, 1), cylinder(0.5, 1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double expected[3] = {c.sphere, c.box, c.cylinder};
    std::vector<V> vertices(c.corners.begin(), c.corners.end());
    ZancTest::TestMesh mesh(vertices, {{0, 1, 2}}, 0u);
    Transform meshAt;
    ZancModel* meshModel = ZancModelCreate(&mesh.mesh->header);
    meshModel->transform = meshAt;
    for (int s = 0; s < 3; ++s) {
      // The per-triangle routine with the normal computed, and the mesh query with the mesh's.
      const double* corners[3] = {&c.corners[0].x, &c.corners[1].x, &c.corners[2].x};
      const Transform identity;
      ZancDistanceResult r{};
      r.lower = DBL_MAX;
      r.upper = -DBL_MAX;
      ASSERT_EQ(ZancTriangleDistanceFor(shapes[s]->typeId)(shapes[s], corners, nullptr, identity, &r), 1);
      EXPECT_NEAR(r.lower, expected[s], 1e-9) << "type " << shapes[s]->typeId;
      r = query(meshModel, model(shapes[s], 0, 0, 0));
      EXPECT_NEAR(r.lower, expected[s], 1e-9) << "type " << shapes[s]->typeId << " in a mesh";
    }
    ZancModelDestroy(meshModel);
  }
}

}  // namespace
