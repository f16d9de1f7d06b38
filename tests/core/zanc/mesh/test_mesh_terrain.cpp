// A triangle mesh against height fields and triangle lists: contacts on the grid's cells with
// their triangle ids, holes, overlap-only requests, list triangles without edge values, and the
// box-triangle separation test of the descent.
#include <cmath>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "KyHeapCount.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancTriangleMeshTerrain.h"
#include "../support/mesh_test_util.h"
#include "../support/primitive_pair_util.h"

using namespace ZancTest;
using V3 = KyMath::Vector3T<double>;

namespace {

class MeshTerrain : public KyTest::LogTest {
 protected:
  void SetUp() override {
    ZancTerm();
    KyCollisionDetection_INCREF();
  }
  void TearDown() override {
    for (ZancGeometry* g : shapes_) gZancGeometryTypeTable->destroy[g->typeId](g);
    for (CxRGHeightField_* g : grids_) CxRGHeightFieldDestroy(g);
    meshes_.clear();
    KyCollisionDetection_DECREF();
  }
  // The closed cube of half size h as a mesh.
  ZancTriangleMesh* cubeMesh(double h) {
    std::vector<V3> v;
    std::vector<std::array<int, 3>> t;
    cube(h, v, t);
    meshes_.push_back(std::make_unique<TestMesh>(std::move(v), t, 0u));
    return meshes_.back()->mesh;
  }
  // A flat n x n vertex grid at z = 0 with unit cells from the origin; holes by cell.
  ZancGeometry* field(int n, std::vector<uint8_t> holes = {}, bool withQuery = true) {
    heights_.emplace_back(static_cast<size_t>(n * n), 0.0);
    holes_.push_back(std::move(holes));
    CxRGHeightField_* g = CxRGHeightFieldCreate(heights_.back().data(),
                                                holes_.back().empty() ? nullptr : holes_.back().data(), n, n, 1.0,
                                                1.0, 0.0, 0.0, false);
    grids_.push_back(g);
    ZancHeightFieldQueryInterface::Query query;
    if (withQuery) query = [g](const V3&, const V3&) { return g; };
    ZancHeightFieldQueryInterface* q = ZancHeightFieldQueryInterfaceCreate(std::move(query));
    shapes_.push_back(&q->header);
    return &q->header;
  }

  std::vector<std::unique_ptr<TestMesh>> meshes_;
  std::vector<ZancGeometry*> shapes_;
  std::vector<CxRGHeightField_*> grids_;
  std::vector<std::vector<double>> heights_;
  std::vector<std::vector<uint8_t>> holes_;
};

TEST_F(MeshTerrain, CubeSunkIntoAFieldTouchesBothTrianglesOfItsCell) {
  PrimitivePair p;
  p.models[0].geometry = &cubeMesh(0.25)->header;
  p.models[1].geometry = field(5);
  // Wholly over cell (2, 1), across its diagonal, sunk 0.01.
  p.t[0] = Transform::translation(2.3, 1.6, 0.24);
  ASSERT_EQ(p.run(ZancTriangleMeshHeightField), 1);
  ASSERT_GT(p.result.contactCount, 0);
  EXPECT_LE(p.result.contactCount, 12);
  bool second = false;
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.contacts[i];
    // From the field towards the mesh, at the surface, in the world.
    EXPECT_NEAR(c.normal[2], 1.0, 1e-12);
    EXPECT_NEAR(c.position[2], 0.0, 1e-12);
    EXPECT_NEAR(c.separation, -0.01, 1e-9);
    EXPECT_EQ(c.surfaceIndex, -1);
    EXPECT_GE(c.index1, 0);
    const int32_t cell = 2 * (1 * 4 + 2);
    ASSERT_TRUE(c.index2 == cell || c.index2 == cell + 1) << c.index2;
    // Away from the diagonal the id says which triangle the point lies on.
    const double f = (c.position[0] - 2.0) + (c.position[1] - 1.0) - 1.0;
    if (std::fabs(f) > 1e-9) {
      EXPECT_EQ(c.index2, f > 0 ? cell + 1 : cell) << c.position[0] << " " << c.position[1];
    }
    second = second || c.index2 == cell + 1;
  }
  EXPECT_TRUE(second);
  EXPECT_NEAR(p.result.contactsNormal[2], 1.0, 1e-12);

  // Lifted clear of the surface: nothing.
  p.t[0].m[14] = 0.26;
  EXPECT_EQ(p.run(ZancTriangleMeshHeightField), 0);
  EXPECT_EQ(p.result.contactCount, 0);
}

TEST_F(MeshTerrain, TiltedFieldAndTurnedMeshMeetInTheFieldsFrame) {
  PrimitivePair p;
  p.models[0].geometry = &cubeMesh(0.25)->header;
  p.models[1].geometry = field(5);
  p.t[1] = Transform::rotation(1, 0, 0, 0.2, 0.5, -0.3, 0.7);
  // The cube, turned about the field's normal, sunk 0.01 at field point (2.3, 1.6).
  const Transform local = Transform::rotation(0, 0, 1, 0.4, 2.3, 1.6, 0.24);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += p.t[1].m[4 * k + r] * local.m[4 * c + k];
      p.t[0].m[4 * c + r] = v;
    }
  ASSERT_EQ(p.run(ZancTriangleMeshHeightField), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.contacts[i].normal[k], p.t[1].m[8 + k], 1e-12);
    EXPECT_NEAR(p.contacts[i].separation, -0.01, 1e-9);
  }
  // The rows the library starts with.
  const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(gZancTriangleMeshTypeId,
                                                                      gZancHeightFieldQueryInterfaceTypeId);
  EXPECT_EQ(e->routines.intersect, ZancTriangleMeshHeightField);
  e = ZancInteractionTableGetElementPtr(gZancTriangleMeshTypeId, gZancTriangleListTypeId);
  EXPECT_EQ(e->routines.intersect, ZancTriangleMeshTriangleList);
}

TEST_F(MeshTerrain, FieldHolesOverlapOnlyAndMissingPatches) {
  PrimitivePair p;
  p.models[0].geometry = &cubeMesh(0.25)->header;
  std::vector<uint8_t> holes(16, 0);
  holes[1 * 4 + 2] = 1;
  p.models[1].geometry = field(5, holes);
  p.t[0] = Transform::translation(2.3, 1.6, 0.24);
  EXPECT_EQ(p.run(ZancTriangleMeshHeightField), 0);
  EXPECT_EQ(p.result.contactCount, 0);

  // Contact maximum 0: touching, with no contacts.
  p.models[1].geometry = field(5);
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancTriangleMeshHeightField), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.request.contactMaxCount = 48;

  // Beside the patch: nothing.
  p.t[0] = Transform::translation(7.0, 1.6, 0.24);
  EXPECT_EQ(p.run(ZancTriangleMeshHeightField), 0);

  // A query interface without its query gives no patch and no contact.
  p.t[0] = Transform::translation(2.3, 1.6, 0.24);
  p.models[1].geometry = field(5, {}, false);
  EXPECT_EQ(p.run(ZancTriangleMeshHeightField), 0);
  EXPECT_EQ(p.result.contactCount, 0);
}

// A list over fixed world triangles; each generator returns them all.
struct FixedList {
  std::vector<double> corners;
  std::vector<double> normals;
  std::vector<ZancUserTriangle> entries;
  std::vector<ZancUserTriangle> buffer = std::vector<ZancUserTriangle>(16);
  ZancTriangleList* list = nullptr;
  ZancTriangleList view{};

  static int32_t all(void*, const double*, double, ZancTriangleList* l) {
    const auto* self = static_cast<const FixedList*>(l->userData);
    const int32_t n = static_cast<int32_t>(self->entries.size());
    for (int32_t i = 0; i < n && i < l->triangleCapacity; ++i) l->triangles[i] = self->entries[i];
    return l->triangleCount = n < l->triangleCapacity ? n : l->triangleCapacity;
  }
  static int32_t allBox(void* c, const double*, const double*, ZancTriangleList* l) { return all(c, nullptr, 0, l); }

  explicit FixedList(std::vector<double> c) : corners(std::move(c)) {
    const size_t n = corners.size() / 9;
    normals.resize(3 * n);
    for (size_t t = 0; t < n; ++t) {
      const double* a = &corners[9 * t];
      const double u[3] = {a[3] - a[0], a[4] - a[1], a[5] - a[2]}, v[3] = {a[6] - a[0], a[7] - a[1], a[8] - a[2]};
      double* m = &normals[3 * t];
      m[0] = u[1] * v[2] - u[2] * v[1];
      m[1] = u[2] * v[0] - u[0] * v[2];
      m[2] = u[0] * v[1] - u[1] * v[0];
      const double l = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      for (int k = 0; k < 3; ++k) m[k] /= l;
      ZancUserTriangle e{};
      for (int k = 0; k < 3; ++k) e.vertex[k] = a + 3 * k;
      e.normal = m;
      e.triangleIndex = static_cast<uint32_t>(40 + t);
      entries.push_back(e);
    }
    list = ZancTriangleListCreate(10, 10, 10, all);
    list->aabbGenerator = allBox;
    list->userData = this;
    view.triangles = buffer.data();
    view.triangleCapacity = 16;
  }
  ~FixedList() { gZancGeometryTypeTable->destroy[list->header.typeId](&list->header); }
  FixedList(const FixedList&) = delete;
  FixedList& operator=(const FixedList&) = delete;
};

TEST_F(MeshTerrain, CubeOnATriangleList) {
  FixedList ground({-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, -2, 0, 2, 2, 0, -2, 2, 0});
  PrimitivePair p;
  p.models[0].geometry = &cubeMesh(0.5)->header;
  p.models[1].geometry = &ground.list->header;
  p.result.scratchTriangleList = &ground.view;
  p.t[0] = Transform::rotation(0, 0, 1, 0.3, 0.2, 0.1, 0.49);
  ASSERT_EQ(p.run(ZancTriangleMeshTriangleList), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.contacts[i].normal[2], 1.0, 1e-12);
    EXPECT_NEAR(p.contacts[i].separation, -0.01, 1e-9);
    EXPECT_TRUE(p.contacts[i].index2 == 40 || p.contacts[i].index2 == 41);
  }
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancTriangleMeshTriangleList), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.request.contactMaxCount = 48;
  p.t[0].m[14] = 0.6;
  EXPECT_EQ(p.run(ZancTriangleMeshTriangleList), 0);
}

TEST_F(MeshTerrain, ListTrianglesWithoutEdgeValuesNeverRejectByTheirOwnEdges) {
  // Triangle 0, far away, carries edge values that reject every normal; triangle 1, a small upright
  // blade piercing the cube's top face, has none and must not inherit them.
  FixedList blade({10, 10, 0, 11, 10, 0, 10, 11, 0, -0.1, 0.05, 0.3, 0.1, 0.05, 0.3, 0.0, 0.05, 0.7});
  const float cosine = 0.5f, sine = -1.4f;
  for (int k = 0; k < 3; ++k) {
    blade.entries[0].edgeValue[k] = &cosine;
    blade.entries[0].edgeValue2[k] = &sine;
  }
  PrimitivePair p;
  p.models[0].geometry = &cubeMesh(0.5)->header;
  p.models[1].geometry = &blade.list->header;
  p.result.scratchTriangleList = &blade.view;
  ASSERT_EQ(p.run(ZancTriangleMeshTriangleList), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    EXPECT_EQ(p.contacts[i].index2, 41);
    // The blade crosses the face inside it: the normal is the face's, turned towards the cube.
    EXPECT_NEAR(p.contacts[i].normal[2], -1.0, 1e-12);
  }
}

TEST_F(MeshTerrain, EdgeFilterAndSeparationTests) {
  // A flat triangle in the box frame of a unit box.
  const double q0[3] = {-0.5, -0.5, 1.2}, q1[3] = {0.5, -0.5, 1.2}, q2[3] = {0.0, 0.5, 1.2};
  ZancTriangle t{};
  t.vertex[0] = q0;
  t.vertex[1] = q1;
  t.vertex[2] = q2;
  ZancTriangleComputeEdges(&t);
  ZancTriangleComputeNormal(&t);
  const double h[3] = {1, 1, 1};
  EXPECT_TRUE(ZancObbTriangleSeparated(0.1, h, &t));
  EXPECT_FALSE(ZancObbTriangleSeparated(0.2 + 1e-12, h, &t));
  EXPECT_NEAR(ZancTriangleSignedArea(&t), 0.5, 1e-15);

  // Edge values: -2 never rejects; a neighbour with second value s rejects once the turn about the
  // edge reaches 0.4 + s.
  for (double& v : t.edgeData) v = -2.0;
  t.edgeData[3] = t.edgeData[4] = t.edgeData[5] = 0.0;
  const double tilted[3] = {0.0, -std::sqrt(0.75), 0.5};  // turned 60 degrees about edge 0 (+x)
  EXPECT_TRUE(ZancTriangleRecordEdgeFilter(&t, tilted));
  t.edgeData[0] = 1.0;
  EXPECT_FALSE(ZancTriangleRecordEdgeFilter(&t, tilted));
  t.edgeData[3] = 0.5;
  EXPECT_TRUE(ZancTriangleRecordEdgeFilter(&t, tilted));
}

// Counts the memory table's allocations while it lives.
class MemoryTableCounter {
 public:
  MemoryTableCounter() : saved_(ZanMemoryAPI) {
    count() = 0;
    saved() = saved_;
    ZanMemoryAPI.create = [](uint64_t n) { return ++count(), saved().create(n); };
    ZanMemoryAPI.createZeroed = [](uint64_t n) { return ++count(), saved().createZeroed(n); };
    ZanMemoryAPI.createAligned = [](uint64_t n, uint64_t a) { return ++count(), saved().createAligned(n, a); };
    ZanMemoryAPI.resize = [](void* p, uint64_t n) { return ++count(), saved().resize(p, n); };
  }
  ~MemoryTableCounter() { ZanMemoryAPI = saved_; }
  MemoryTableCounter(const MemoryTableCounter&) = delete;
  MemoryTableCounter& operator=(const MemoryTableCounter&) = delete;
  static int& count() {
    static int n = 0;
    return n;
  }

 private:
  static ZanMemoryAPIType& saved() {
    static ZanMemoryAPIType s;
    return s;
  }
  ZanMemoryAPIType saved_;
};

TEST_F(MeshTerrain, WarmRoutinesAllocateNothing) {
  FixedList ground({-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, -2, 0, 2, 2, 0, -2, 2, 0});
  PrimitivePair field;
  field.models[0].geometry = &cubeMesh(0.25)->header;
  field.models[1].geometry = this->field(5);
  field.t[0] = Transform::translation(2.3, 1.6, 0.24);
  PrimitivePair list;
  list.models[0].geometry = field.models[0].geometry;
  list.models[1].geometry = &ground.list->header;
  list.result.scratchTriangleList = &ground.view;
  list.t[0] = Transform::translation(0.2, 0.1, 0.24);
  ASSERT_EQ(field.run(ZancTriangleMeshHeightField), 1);
  ASSERT_EQ(list.run(ZancTriangleMeshTriangleList), 1);
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  MemoryTableCounter table;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(field.run(ZancTriangleMeshHeightField), 1);
    EXPECT_EQ(list.run(ZancTriangleMeshTriangleList), 1);
  }
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(MemoryTableCounter::count(), 0);
}

}  // namespace
