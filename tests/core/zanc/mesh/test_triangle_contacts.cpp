// The sphere, plane and capsule triangle cores, spheres and capsules on triangle lists and height
// fields, and the grid faults mended.
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ZancCapsulePairs.h"
#include "ZancContactBuffer.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPairRegistrars.h"
#include "ZancSphereCapsuleHeightField.h"
#include "ZancSpherePairs.h"
#include "ZancTriangleCores.h"
#include "ZancTriangleList.h"
#include "cnv/cnvHull.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

// Triangles of these tests carry id 7.
struct Tri : ZancTest::Tri {
  Tri(std::initializer_list<double> xyz, double a = -2.0, double b = 0.0) : ZancTest::Tri(xyz, a, b, 7) {}
};

class TriangleCores : public ZancTest::Fixture {};

TEST_F(TriangleCores, SphereFaceEdgeAndNeighbour) {
  double dist, n[3], p[3];
  uint16_t features;
  // The centre over the face, 0.4 above the plane z = -0.4 relative to it.
  Tri face({-1, -1, -0.4, 1, -1, -0.4, -1, 1, -0.4});
  ASSERT_TRUE(ZancSphereTriangleContact(&dist, n, p, &features, 0.0, 0.5, &face.t));
  EXPECT_EQ(features, 0x0203);
  EXPECT_NEAR(dist, -0.1, 1e-15);
  EXPECT_EQ(n[2], 1.0);
  EXPECT_NEAR(p[2], -0.5, 1e-15);

  // Beside edge 0 (y = -1) with no neighbour information: the closest-point normal.
  Tri beside({-1, 0.2, -0.3, 1, 0.2, -0.3, -1, 2, -0.3});
  ASSERT_TRUE(ZancSphereTriangleContact(&dist, n, p, &features, 0.0, 0.5, &beside.t));
  EXPECT_EQ(features, 0x0103);
  EXPECT_NEAR(n[1], -0.2 / std::hypot(0.2, 0.3), 1e-12);
  EXPECT_NEAR(dist, std::hypot(0.2, 0.3) - 0.5, 1e-12);
  // A coplanar neighbour (a = 1, b = 0): clamped to the face normal.
  Tri flat({-1, 0.2, -0.3, 1, 0.2, -0.3, -1, 2, -0.3}, 1.0, 0.0);
  ASSERT_TRUE(ZancSphereTriangleContact(&dist, n, p, &features, 0.0, 0.5, &flat.t));
  EXPECT_NEAR(n[2], 1.0, 1e-12);
  EXPECT_NEAR(n[1], 0.0, 1e-12);
  // A concave neighbour (cosine 0.9, negative sine) owns the normals outside this face's cone: a
  // centre beside the edge gets no contact from this face.
  Tri folded({-1, 0.2, -0.1, 1, 0.2, -0.1, -1, 2, -0.1}, 0.9, -std::sqrt(1 - 0.81));
  EXPECT_FALSE(ZancSphereTriangleContact(&dist, n, p, &features, 0.0, 0.5, &folded.t));
  // Far: false but the distance is written.
  Tri far({-1, -1, -2, 1, -1, -2, -1, 1, -2});
  EXPECT_FALSE(ZancSphereTriangleContact(&dist, n, p, &features, 0.01, 0.5, &far.t));
  EXPECT_NEAR(dist, 1.5, 1e-15);
}

TEST_F(TriangleCores, PlaneTriangle) {
  double lowest, n[3], points[6][3];
  int32_t flags[6];
  uint16_t cf;
  Tri below({0, 0, -1, 1, 0, -1, 0, 1, -2});
  double* pc = points[0];
  int32_t* fc = flags;
  // Wholly below (a triangle lying flat in the plane): its corners, else a flat mesh falls through.
  ASSERT_TRUE(ZancPlaneTriangleContact(&lowest, n, &pc, &cf, 0.0, &below.t, &fc));
  ASSERT_EQ(fc - flags, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(flags[k], 1);
  EXPECT_EQ(points[2][2], -2.0);
  EXPECT_EQ(lowest, -2.0);
  EXPECT_EQ(n[2], -1.0);
  EXPECT_EQ(cf, 0x0202);
  // Crossing: the corner below, then the two crossings on the plane.
  Tri crossing({0, 0, -1, 1, 0, 1, 0, 1, 1});
  pc = points[0];
  fc = flags;
  ASSERT_TRUE(ZancPlaneTriangleContact(&lowest, n, &pc, &cf, 0.0, &crossing.t, &fc));
  ASSERT_EQ(fc - flags, 3);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], -1);
  EXPECT_EQ(points[1][2], 0.0);
  EXPECT_NEAR(points[1][0], 0.5, 1e-15);
  EXPECT_EQ(cf, 0x0202);
  Tri above({0, 0, 1, 1, 0, 1, 0, 1, 1});
  pc = points[0];
  fc = flags;
  EXPECT_FALSE(ZancPlaneTriangleContact(&lowest, n, &pc, &cf, 0.5, &above.t, &fc));
}

// A triangle list over a fixed set of world triangles: both generators return them all.
struct GroundList {
  std::vector<double> corners;
  double normal[3] = {0, 0, 1};
  std::vector<ZancUserTriangle> entries;
  std::vector<ZancUserTriangle> buffer;
  ZancTriangleList* list = nullptr;
  ZancTriangleList view{};

  static int32_t all(void*, const double*, double, ZancTriangleList* l) {
    const GroundList* self = static_cast<const GroundList*>(l->userData);
    const int32_t n = static_cast<int32_t>(self->entries.size());
    for (int32_t i = 0; i < n && i < l->triangleCapacity; ++i) l->triangles[i] = self->entries[i];
    return l->triangleCount = n < l->triangleCapacity ? n : l->triangleCapacity;
  }
  static int32_t allBox(void* c, const double*, const double*, ZancTriangleList* l) { return all(c, nullptr, 0, l); }

  // The square [-s, s]^2 at height z as two triangles.
  explicit GroundList(double s, double z = 0.0) {
    corners = {-s, -s, z, s, -s, z, s, s, z, -s, s, z};
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
      ZancUserTriangle u{};
      for (int k = 0; k < 3; ++k) u.vertex[k] = &corners[3 * tris[t][k]];
      u.normal = normal;
      u.triangleIndex = 40 + t;
      entries.push_back(u);
    }
    ZancTriangleListRegister();  // each fresh library needs the type again
    list = ZancTriangleListCreate(s, s, 1, all);
    list->aabbGenerator = allBox;
    list->userData = this;
    buffer.resize(16);
    view.triangles = buffer.data();
    view.triangleCapacity = 16;
  }
  ~GroundList() { gZancGeometryTypeTable->destroy[list->header.typeId](&list->header); }
  GroundList(const GroundList&) = delete;
  GroundList& operator=(const GroundList&) = delete;
};

TEST_F(TriangleCores, SphereAndCapsuleOnATriangleList) {
  GroundList ground(2.0);
  PrimitivePair p;
  p.useSphere(0, 0.5);
  p.models[1].geometry = &ground.list->header;
  p.result.scratchTriangleList = &ground.view;
  p.t[0] = Transform::translation(0.8, -0.5, 0.45);
  ASSERT_EQ(p.run(ZancSphereTriangleList), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-12);
  EXPECT_EQ(p.contacts[0].normal[2], 1.0);
  EXPECT_EQ(p.contacts[0].index1, -1);
  EXPECT_GE(p.contacts[0].index2, 40);
  p.t[0].m[14] = 0.6;
  EXPECT_EQ(p.run(ZancSphereTriangleList), 0);

  // A capsule lying on the list: exactly the two end contacts.
  PrimitivePair c;
  c.useCapsule(0, 0.25, 1.0);
  c.models[1].geometry = &ground.list->header;
  c.result.scratchTriangleList = &ground.view;
  c.t[0] = Transform::rotation(0, 1, 0, M_PI / 2, 0.1, 0.3, 0.2);
  ASSERT_EQ(c.run(ZancCapsuleTriangleList), 1);
  ASSERT_EQ(c.result.contactCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c.contacts[i].separation, -0.05, 1e-12);
    EXPECT_NEAR(c.contacts[i].normal[2], 1.0, 1e-12);
    EXPECT_EQ(std::fabs(c.contacts[i].index1), 1);
  }
  EXPECT_NE(c.contacts[0].index1, c.contacts[1].index1);
  EXPECT_NEAR(c.result.contactsNormal[2], 1.0, 1e-12);
}

// A 5 x 5 vertex grid of unit cells at height 0 with cell (1, 1) a hole, behind the query interface.
struct Terrain {
  std::vector<double> heights = std::vector<double>(25, 0.0);
  std::vector<uint8_t> holes = std::vector<uint8_t>(16, 0);
  CxRGHeightField_* grid = nullptr;
  ZancHeightFieldQueryInterface* hf = nullptr;
  explicit Terrain(bool withHole = true) {
    if (withHole) holes[1 + 4 * 1] = 1;
    grid = CxRGHeightFieldCreate(heights.data(), holes.data(), 5, 5, 1.0, 1.0, 0.0, 0.0, false);
    CxRGHeightField_* g = grid;
    hf = ZancHeightFieldQueryInterfaceCreate(
        [g](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return g; });
  }
  void refresh() { CxRGHeightFieldUpdateBounds(grid); }
  ~Terrain() {
    ZancHeightFieldQueryInterfaceDestroy(&hf->header);
    CxRGHeightFieldDestroy(grid);
  }
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;
};

class HeightFields : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    savedSphere_ = gZancSphereHeightFieldQueryInterfaceContactBufferSize;
    savedCapsule_ = gZancCapsuleHeightFieldQueryInterfaceContactBufferSize;
  }
  void TearDown() override {
    gZancSphereHeightFieldQueryInterfaceContactBufferSize = savedSphere_;
    gZancCapsuleHeightFieldQueryInterfaceContactBufferSize = savedCapsule_;
    ZancTest::Fixture::TearDown();
  }
  int savedSphere_ = 0, savedCapsule_ = 0;
};

TEST_F(HeightFields, SphereScanSingleAndFallback) {
  Terrain land;
  PrimitivePair p;
  p.useSphere(0, 0.5);
  p.models[1].geometry = &land.hf->header;
  p.t[0] = Transform::translation(2.5, 2.6, 0.45);
  ASSERT_EQ(p.run(ZancSphereHeightField), 1);
  ASSERT_GE(p.result.contactCount, 1);
  // Face contacts at the full depth; edge contacts of the neighbouring triangles shallower.
  double deepest = 0.0;
  for (int i = 0; i < p.result.contactCount; ++i) {
    deepest = std::fmin(deepest, p.contacts[i].separation);
    EXPECT_GE(p.contacts[i].separation, -0.05 - 1e-12);
    EXPECT_EQ(p.contacts[i].normal[2], 1.0);
    EXPECT_EQ(p.contacts[i].index1, -1);
  }
  EXPECT_NEAR(deepest, -0.05, 1e-12);
  EXPECT_EQ(p.result.contacts, p.contacts);  // the result's own array is back

  // One contact asked for: the single-contact query, on the field's surface.
  p.request.contactMaxCount = 1;
  ASSERT_EQ(p.run(ZancSphereHeightField), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  EXPECT_EQ(p.contacts[0].surfaceIndex, 1);
  EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-9);
  EXPECT_NEAR(p.contacts[0].position[2], 0.0, 1e-9);
  EXPECT_NEAR(p.contacts[0].normal[2], 1.0, 1e-9);
  EXPECT_EQ(p.contacts[0].dimension0 | (p.contacts[0].dimension1 << 8), 0x0203);

  // Over the hole with one contact asked for: the exhaustive search finds the neighbours' edges.
  p.t[0] = Transform::translation(1.5, 1.5, 0.1);
  const int32_t overHole = p.run(ZancSphereHeightField);
  if (overHole) {
    EXPECT_TRUE(std::isfinite(p.contacts[0].separation));
  }

  // Sunk below the surface: the face under the centre still holds it, at the full depth.
  p.request.contactMaxCount = 8;
  p.t[0] = Transform::translation(2.5, 2.6, -1.0);
  ASSERT_EQ(p.run(ZancSphereHeightField), 1);
  ASSERT_GE(p.result.contactCount, 1);
  EXPECT_NEAR(p.contacts[0].separation, -1.5, 1e-12);
  EXPECT_EQ(p.contacts[0].normal[2], 1.0);
  // Above: nothing.
  p.t[0] = Transform::translation(2.5, 2.6, 0.6);
  EXPECT_EQ(p.run(ZancSphereHeightField), 0);
}

// One contact asked for reports a gap up to the threshold (0.002 here); beyond it nothing.
TEST_F(HeightFields, SingleContactWithinTheThresholdAboveTheField) {
  Terrain land(false);
  PrimitivePair p;
  p.useSphere(0, 0.5);
  p.models[1].geometry = &land.hf->header;
  p.request.contactMaxCount = 1;
  for (const double gap : {0.001, 0.0019}) {
    p.t[0] = Transform::translation(2.5, 2.6, 0.5 + gap);
    ASSERT_EQ(p.run(ZancSphereHeightField), 1) << gap;
    ASSERT_EQ(p.result.contactCount, 1);
    EXPECT_NEAR(p.contacts[0].separation, gap, 1e-9);
    EXPECT_NEAR(p.contacts[0].normal[2], 1.0, 1e-9);
  }
  p.t[0] = Transform::translation(2.5, 2.6, 0.503);
  EXPECT_EQ(p.run(ZancSphereHeightField), 0);
  EXPECT_EQ(p.result.contactCount, 0);
}

TEST_F(HeightFields, NothingFromTheHole) {
  Terrain land;
  PrimitivePair p;
  p.useSphere(0, 0.3);
  p.models[1].geometry = &land.hf->header;
  p.t[0] = Transform::translation(1.5, 1.5, 0.2);
  EXPECT_EQ(p.run(ZancSphereHeightField), 0);
  // A missing tile (a vertex at the lowest double) is a hole too: no inf or NaN.
  Terrain tile(false);
  tile.heights[2 + 5 * 2] = -DBL_MAX;
  tile.refresh();
  PrimitivePair q;
  q.useSphere(0, 0.3);
  q.models[1].geometry = &tile.hf->header;
  for (const double z : {0.2, -0.5}) {
    q.t[0] = Transform::translation(2.0, 2.0, z);
    q.run(ZancSphereHeightField);
    for (int i = 0; i < q.result.contactCount; ++i) {
      EXPECT_TRUE(std::isfinite(q.contacts[i].separation));
      EXPECT_TRUE(std::isfinite(q.contacts[i].position[2]));
    }
  }
  // Huge and NaN centres read nothing past the heights.
  q.useSphere(0, 1e12);
  q.t[0] = Transform::translation(2.0, 2.0, 0.0);
  q.run(ZancSphereHeightField);
  q.request.contactMaxCount = 1;
  q.t[0] = Transform::translation(std::numeric_limits<double>::quiet_NaN(), 2.0, 0.0);
  EXPECT_EQ(q.run(ZancSphereHeightField), 0);
}

TEST_F(HeightFields, SphereBufferGrows) {
  Terrain land(false);
  PrimitivePair p;
  p.useSphere(0, 1.5);
  p.models[1].geometry = &land.hf->header;
  p.t[0] = Transform::translation(2.0, 2.0, 1.4);
  gZancSphereHeightFieldQueryInterfaceContactBufferSize = 1;
  ASSERT_EQ(p.run(ZancSphereHeightField), 1);
  EXPECT_EQ(gZancSphereHeightFieldQueryInterfaceContactBufferSize, 2);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "Contact buffer full in SphereHeightField. Buffer size was increased to 2\n"));
  ASSERT_EQ(p.run(ZancSphereHeightField), 1);
  EXPECT_EQ(gZancSphereHeightFieldQueryInterfaceContactBufferSize, 4);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "Contact buffer full in SphereHeightField. Buffer size was increased to 4\n"));
}

TEST_F(HeightFields, CapsuleEnds) {
  Terrain land;
  PrimitivePair p;
  p.useCapsule(0, 0.25, 0.5);
  p.models[1].geometry = &land.hf->header;
  // Upright, its lower end 0.05 into the ground: the end contact.
  p.t[0] = Transform::translation(2.5, 2.6, 0.7);
  ASSERT_EQ(p.run(ZancCapsuleHeightField), 1);
  ASSERT_GE(p.result.contactCount, 1);
  bool end = false;
  for (int i = 0; i < p.result.contactCount; ++i) {
    if (p.contacts[i].dimension0 == 1 && p.contacts[i].dimension1 == 2) {
      end = true;
      EXPECT_EQ(p.contacts[i].index1, -1);
      EXPECT_NEAR(p.contacts[i].separation, -0.05, 1e-12);
    }
  }
  EXPECT_TRUE(end);
  // Upside down: the other end, surface index +1.
  p.t[0] = Transform::rotation(1, 0, 0, M_PI, 2.5, 2.6, 0.7);
  ASSERT_EQ(p.run(ZancCapsuleHeightField), 1);
  EXPECT_EQ(p.contacts[0].index1, 1);
  // Lying: two ends on the ground.
  p.t[0] = Transform::rotation(0, 1, 0, M_PI / 2, 2.5, 2.6, 0.2);
  ASSERT_EQ(p.run(ZancCapsuleHeightField), 1);
  EXPECT_GE(p.result.contactCount, 2);
  p.t[0].m[14] = 0.3;
  EXPECT_EQ(p.run(ZancCapsuleHeightField), 0);
}

}  // namespace

namespace {

TEST_F(TriangleCores, PointAndTriangleHulls) {
  KyTest::MemoryApiCounter counter;
  cnvHull* point = cnvCreatePointHull();
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->vertexCount, 1);
  EXPECT_EQ(point->polygonCount, 0);
  EXPECT_EQ(point->vertices[0].position[0], 0.0);
  cnvDestroyHull(point);
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, n[3] = {0, 0, 1};
  cnvHull* tri = cnvCreateTriangleHull(a, b, c, n);
  ASSERT_NE(tri, nullptr);
  ASSERT_EQ(tri->vertexCount, 3);
  ASSERT_EQ(tri->polygonCount, 1);
  EXPECT_EQ(tri->polygons[0].cornerCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tri->vertices[i].neighbourCount, 2);
    EXPECT_EQ(tri->vertices[i].polygons[0], &tri->polygons[0]);
    EXPECT_EQ(tri->polygons[0].corners[i].vertex, &tri->vertices[i]);
    EXPECT_EQ(tri->polygons[0].corners[i].normal[2], 1.0);
    for (int k = 0; k < 2; ++k) EXPECT_NE(tri->vertices[i].neighbours[k], &tri->vertices[i]);
  }
  EXPECT_EQ(tri->vertices[1].position[0], 1.0);
  cnvDestroyTriangleHull(tri);
  // Every block came from the memory table and went back to it.
  EXPECT_GT(counter.creates(), 0u);
  EXPECT_EQ(counter.creates(), counter.destroys());
}

}  // namespace

namespace {

TEST_F(TriangleCores, MeshLeavesCheckTheCapacity) {
  PrimitivePair p;
  Tri floor({-2, -2, 0, 2, -2, 0, -2, 2, 0});
  floor.t.id = 12;
  const double centre[3] = {-0.5, -0.5, 0.4};
  p.result.contactMaxCount = 1;
  ASSERT_TRUE(ZancTriangleMeshSphereLeafContact(&p.result, &floor.t, 0.5, centre, 0.0));
  ASSERT_EQ(p.result.contactCount, 1);
  EXPECT_NEAR(p.contacts[0].separation, -0.1, 1e-15);
  EXPECT_EQ(p.contacts[0].index1, 12);
  EXPECT_EQ(p.contacts[0].surfaceIndex, 1);
  EXPECT_EQ(p.contacts[0].normal[2], 1.0);
  // Full: false, nothing written past the capacity.
  EXPECT_FALSE(ZancTriangleMeshSphereLeafContact(&p.result, &floor.t, 0.5, centre, 0.0));
  EXPECT_EQ(p.result.contactCount, 1);

  // A triangle crossing the plane z = 0 and one lying tilted under it: the corners below with their
  // own depth, the crossings with the lowest; normal the plane's -z.
  Tri tilted({0, 0, -1, 1, 0, 1, 0, 1, 1});
  tilted.t.id = 5;
  p.result.contactCount = 0;
  p.result.contactMaxCount = 8;
  const Transform plane;
  ASSERT_TRUE(ZancTriangleMeshPlaneLeafContact(&p.result, &tilted.t, plane.m, 1e-14));
  ASSERT_EQ(p.result.contactCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.contacts[i].normal[2], -1.0);
    EXPECT_EQ(p.contacts[i].separation, -1.0);
    EXPECT_EQ(p.contacts[i].surfaceIndex, i == 0 ? 0 : -1);
    EXPECT_EQ(p.contacts[i].index1, 5);
    EXPECT_EQ(p.contacts[i].position[2], i == 0 ? -1.0 : 0.0);
  }
  Tri under({0, 0, -1, 1, 0, -0.5, 0, 1, -0.25});
  p.result.contactCount = 0;
  ASSERT_TRUE(ZancTriangleMeshPlaneLeafContact(&p.result, &under.t, plane.m, 1e-14));
  ASSERT_EQ(p.result.contactCount, 3);
  EXPECT_EQ(p.contacts[0].separation, -1.0);
  EXPECT_EQ(p.contacts[1].separation, -0.5);
  EXPECT_EQ(p.contacts[2].separation, -0.25);
}

// The terrain and triangle-list rows answer through the table.
TEST_F(HeightFields, RowsThroughTheTable) {
  ZancTriangleListRegister();
  ZancHeightFieldQueryInterfaceRegister();
  ZancPrimitiveRegisterPairs();
  ZancCapsuleRegisterPairs();
  ZancHeightFieldRegisterPairs();
  Terrain land;
  GroundList ground(2.0);
  struct Row {
    int kind;  // 0 sphere, 1 capsule, 2 box
    bool terrain;
  };
  for (const Row row : {Row{0, true}, Row{1, true}, Row{2, true}, Row{0, false}, Row{1, false}, Row{2, false}}) {
    SCOPED_TRACE(row.kind * 2 + row.terrain);
    PrimitivePair p;
    if (row.kind == 0) p.useSphere(0, 0.5);
    if (row.kind == 1) p.useCapsule(0, 0.25, 0.5);
    if (row.kind == 2) p.useBox(0, 0.5, 0.5, 0.5);
    const double z = row.kind == 1 ? 0.7 : 0.45;
    p.t[0] = Transform::translation(row.terrain ? 2.45 : 0.3, row.terrain ? 2.6 : -0.6, z);
    p.models[1].geometry = row.terrain ? &land.hf->header : &ground.list->header;
    p.result.scratchTriangleList = &ground.view;
    ZancModelPair pair{};
    pair.model[0] = &p.models[1];
    pair.model[1] = &p.models[0];
    pair.request = &p.request;
    ZancModelPairSetup(&pair);
    ASSERT_EQ(pair.model[0], &p.models[0]);
    p.result.pair = &pair;
    ASSERT_EQ(ZancModelPairIntersect(&pair, &p.result, p.t[0].m, p.t[1].m), 1);
    ASSERT_GT(p.result.contactCount, 0);
    EXPECT_NEAR(p.result.contacts[0].normal[2], 1.0, 1e-9);
  }
}

}  // namespace
