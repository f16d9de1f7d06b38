// Triangle meshes against boxes, capsules, cylinders, planes and spheres.
#include <gtest/gtest.h>

#include <vector>

#include "KyHeapCount.h"
#include "../support/mesh_primitive_util.h"

namespace {

using namespace ZancTest;

// A flat floor whose edges all carry neighbour information (flat: cosine 1, sine 0).
MeshModel* floorMesh(int n, double size) {
  Vertices v;
  Triangles t;
  floorGrid(n, size, v, t);
  MeshModel* m = new MeshModel(v, t);
  for (auto& c : m->mesh->corners) {
    c.cosine = 1.0f;
    c.sine = 0.0f;
  }
  return m;
}

class MeshPrimitives : public MeshFixture {};

void expectNormalsDown(const ZancIntersectResult& r, double depth, double tol, bool secondIndexZero = true) {
  for (int32_t i = 0; i < r.contactCount; ++i) {
    const ZancContact& c = r.contacts[i];
    EXPECT_NEAR(c.normal[0], 0.0, 1e-9);
    EXPECT_NEAR(c.normal[1], 0.0, 1e-9);
    EXPECT_NEAR(c.normal[2], -1.0, 1e-9);  // from the primitive (above) towards the mesh
    EXPECT_NEAR(c.separation, depth, tol);
    if (secondIndexZero) {
      EXPECT_EQ(c.index2, 0);
    }
  }
}

TEST_F(MeshPrimitives, PrimitivesRestingOnAMeshFloorGiveDownwardNormalsAndTheirDepth) {
  MeshPrimitive m(floorMesh(20, 10.0));
  // A unit box sunk 0.01: four corners.
  m.p.useBox(1, 0.5, 0.5, 0.5);
  m.p.t[1] = Transform::translation(0.13, 0.27, 0.49);
  ASSERT_EQ(m.run(ZancTriangleMeshBox), 1);
  EXPECT_EQ(m.p.result.contactCount, 4);
  expectNormalsDown(m.p.result, -0.01, 1e-9);
  EXPECT_NEAR(m.p.result.contactsNormal[2], -1.0, 1e-9);
  for (int32_t i = 0; i < m.p.result.contactCount; ++i) EXPECT_NE(m.p.result.contacts[i].surfaceIndex, 0);

  // A sphere of radius 0.5 sunk 0.02.
  m.p.useSphere(1, 0.5);
  m.p.t[1] = Transform::translation(0.3, -0.2, 0.48);
  ASSERT_EQ(m.run(ZancTriangleMeshSphere), 1);
  ASSERT_GE(m.p.result.contactCount, 1);
  expectNormalsDown(m.p.result, -0.02, 1e-9);

  // A capsule lying along x (its z axis turned onto x).
  m.p.useCapsule(1, 0.25, 0.5);
  m.p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0.1, 0.1, 0.24);
  ASSERT_EQ(m.run(ZancTriangleMeshCapsule), 1);
  ASSERT_GE(m.p.result.contactCount, 1);
  expectNormalsDown(m.p.result, -0.01, 1e-9, false);  // the capsule core's own surface indices

  // A cylinder standing on its cap.
  m.p.useCylinder(1, 0.4, 0.5);
  m.p.t[1] = Transform::translation(-0.2, 0.35, 0.495);
  ASSERT_EQ(m.run(ZancTriangleMeshCylinder), 1);
  ASSERT_GE(m.p.result.contactCount, 3);
  expectNormalsDown(m.p.result, -0.005, 1e-6);  // the core's rim is sampled

  // Lifted clear of the floor: nothing.
  m.p.t[1] = Transform::translation(-0.2, 0.35, 0.6);
  EXPECT_EQ(m.run(ZancTriangleMeshCylinder), 0);
  EXPECT_EQ(m.p.result.contactCount, 0);
}

TEST_F(MeshPrimitives, AMeshCubeOnAPlaneGetsUpwardContactsNormalisedReference) {
  Vertices v;
  Triangles t;
  cube(0.5, v, t);
  MeshPrimitive m(new MeshModel(v, t));
  m.mesh->place(Transform::translation(1, 2, 0.49));
  m.p.usePlane(1);
  ASSERT_EQ(m.run(ZancTriangleMeshPlane), 1);
  ASSERT_EQ(m.p.result.contactCount, 4);
  for (int32_t i = 0; i < m.p.result.contactCount; ++i) {
    EXPECT_NEAR(m.p.result.contacts[i].normal[2], 1.0, 1e-12);  // from the plane (below) into the mesh
    EXPECT_NEAR(m.p.result.contacts[i].separation, -0.01, 1e-12);
    EXPECT_EQ(m.p.result.contacts[i].index2, 0);
  }
  EXPECT_NEAR(m.p.result.contactsNormal[2], 1.0, 1e-12);  // normalised after the sum
  // Lifted within the pair's threshold (2 mm) it keeps its contacts, carrying the gap, as a box on
  // a plane does; the walk prunes a cube lifted past it.
  m.mesh->place(Transform::translation(1, 2, 0.501));
  ASSERT_EQ(m.run(ZancTriangleMeshPlane), 1);
  ASSERT_EQ(m.p.result.contactCount, 4);
  for (int32_t i = 0; i < m.p.result.contactCount; ++i)
    EXPECT_NEAR(m.p.result.contacts[i].separation, 0.001, 1e-12);
  m.mesh->place(Transform::translation(1, 2, 0.502 + 1e-9));
  EXPECT_EQ(m.run(ZancTriangleMeshPlane), 0);
}

TEST_F(MeshPrimitives, ContactMaximumZeroMakesTheBoxAnOverlapTestAndTheOthersTouchOnly) {
  MeshPrimitive m(floorMesh(4, 4.0));
  m.p.request.contactMaxCount = 0;
  m.p.useBox(1, 0.5, 0.5, 0.5);
  m.p.t[1] = Transform::translation(0.1, 0.1, 0.45);
  EXPECT_EQ(m.run(ZancTriangleMeshBox), 1);
  EXPECT_EQ(m.p.result.contactCount, 0);
  m.p.t[1] = Transform::translation(0.1, 0.1, 0.7);
  EXPECT_EQ(m.run(ZancTriangleMeshBox), 0);
  EXPECT_EQ(m.p.result.contactCount, 0);

  m.p.useSphere(1, 0.5);
  m.p.t[1] = Transform::translation(0.1, 0.1, 0.45);
  EXPECT_EQ(m.run(ZancTriangleMeshSphere), 1);
  EXPECT_EQ(m.p.result.contactCount, 0);
  m.p.useCapsule(1, 0.5, 0.5);
  EXPECT_EQ(m.run(ZancTriangleMeshCapsule), 1);
  EXPECT_EQ(m.p.result.contactCount, 0);
  m.p.useCylinder(1, 0.5, 0.5);
  m.p.t[1] = Transform::translation(0.1, 0.1, 0.45);
  EXPECT_EQ(m.run(ZancTriangleMeshCylinder), 1);
  EXPECT_EQ(m.p.result.contactCount, 0);
  // Apart: 0 for them too.
  m.p.t[1] = Transform::translation(0.1, 0.1, 2.0);
  EXPECT_EQ(m.run(ZancTriangleMeshCylinder), 0);
}

TEST_F(MeshPrimitives, ASphereExactlyAtRadiusPlusHalfExtentFromANodeIsNotPruned) {
  // Two triangles: the root is an inner node whose flat box lies in z = 0.
  Vertices v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  MeshPrimitive m(new MeshModel(v, {{0, 1, 2}, {0, 2, 3}}));
  const ZancObbNode* root = &m.mesh->mesh->mesh->tree->nodes[0];
  ASSERT_TRUE(root->child[0]);
  const double* c = root->box.centre;
  // Along the box axis that is the plane's normal, at exactly r + h from the centre.
  int k = 0;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(root->box.axes[i][2]) > std::fabs(root->box.axes[k][2])) k = i;
  const double r = 0.25, reach = r + root->box.halfExtents[k];
  const double s = root->box.axes[k][2] > 0 ? 1.0 : -1.0;
  m.p.useSphere(1, r);
  m.p.t[1] = Transform::translation(c[0] + s * reach * root->box.axes[k][0], c[1] + s * reach * root->box.axes[k][1],
                                    c[2] + s * reach * root->box.axes[k][2]);
  EXPECT_EQ(m.run(ZancTriangleMeshSphere), 1);
  EXPECT_EQ(m.p.result.contactCount, 1);
  // A hair further: pruned at the root.
  m.p.t[1].m[14] += 1e-9;
  EXPECT_EQ(m.run(ZancTriangleMeshSphere), 0);
}

TEST_F(MeshPrimitives, AOneTriangleMeshIsHandledByItsLeafAlone) {
  Vertices v = {{-1, -1, 0}, {2, -1, 0}, {-1, 2, 0}};
  MeshPrimitive m(new MeshModel(v, {{0, 1, 2}}));
  m.p.useSphere(1, 0.5);
  m.p.t[1] = Transform::translation(0, 0, 0.4);
  ASSERT_EQ(m.run(ZancTriangleMeshSphere), 1);
  ASSERT_EQ(m.p.result.contactCount, 1);
  EXPECT_NEAR(m.p.result.contacts[0].separation, -0.1, 1e-12);
  EXPECT_NEAR(m.p.result.contacts[0].normal[2], -1.0, 1e-12);
  EXPECT_EQ(m.p.result.contacts[0].index1, 0);
  EXPECT_EQ(m.p.result.contacts[0].index2, 0);
}

std::vector<int32_t> spied;
void spy(int32_t count) { spied.push_back(count); }

TEST_F(MeshPrimitives, CrowdedWalksSimplifyOnTheWay) {
  MeshPrimitive m(floorMesh(40, 2.0));  // quads of 0.05 under a unit box
  ZancTriangleMeshSetWalkSimplifySpy(spy);
  spied.clear();
  m.p.useBox(1, 0.5, 0.5, 0.5);
  m.p.t[1] = Transform::translation(0.013, 0.021, 0.49);
  ASSERT_EQ(m.run(ZancTriangleMeshBox), 1);
  EXPECT_FALSE(spied.empty());
  for (int32_t n : spied) EXPECT_GT(n, 16);
  EXPECT_LE(m.p.result.contactCount, 4);
  expectNormalsDown(m.p.result, -0.01, 1e-9);

  // Tilted through the plane, half the floor below it: every quad there gives its corners.
  spied.clear();
  m.mesh->place(Transform::rotation(1, 0, 0, 0.1));
  m.p.usePlane(1);
  m.p.t[1] = Transform();
  ASSERT_EQ(m.run(ZancTriangleMeshPlane), 1);
  EXPECT_FALSE(spied.empty());
  for (int32_t n : spied) EXPECT_GT(n, 16);
  EXPECT_LE(m.p.result.contactCount, 4);
  ZancTriangleMeshSetWalkSimplifySpy(nullptr);
}

TEST_F(MeshPrimitives, TheTableServesTheMeshWhicheverOrder) {
  std::unique_ptr<MeshModel> floor(floorMesh(8, 8.0));
  ZancBox* box = ZancBoxCreate(1.0, 1.0, 1.0);
  ZancModel* b = ZancModelCreate(&box->header);
  Transform tb = Transform::translation(0.2, 0.3, 0.48);
  b->transform = tb.m;
  for (int order = 0; order < 2; ++order) {
    ZancModelPair pair{};
    pair.model[0] = order == 0 ? floor->model : b;
    pair.model[1] = order == 0 ? b : floor->model;
    ZancModelPairSetup(&pair);
    ASSERT_NE(pair.intersect, nullptr);
    ZancContact contacts[16];
    ZancIntersectResult result{};
    result.contacts = contacts;
    result.contactMaxCount = 16;
    ZancModelPairIntersect(&pair, &result, pair.model[0]->transform, pair.model[1]->transform);
    ASSERT_GT(result.contactCount, 0);
    // Model 0 of the pair as set up is the mesh: normals from the box down into it.
    EXPECT_EQ(pair.model[0], floor->model);
    EXPECT_NEAR(contacts[0].normal[2], -1.0, 1e-9);
  }
  ZancModelDestroy(b);
  ZancBoxDestroy(&box->header);
}

// Counts the memory table's allocations while installed.
struct CountingMemory {
  ZanMemoryAPIType saved = ZanMemoryAPI;
  static int& count() {
    static int c = 0;
    return c;
  }
  CountingMemory() {
    count() = 0;
    ZanMemoryAPI.create = [](uint64_t n) {
      ++count();
      return CountingMemory::original().create(n);
    };
    ZanMemoryAPI.createZeroed = [](uint64_t n) {
      ++count();
      return CountingMemory::original().createZeroed(n);
    };
    ZanMemoryAPI.createAligned = [](uint64_t n, uint64_t a) {
      ++count();
      return CountingMemory::original().createAligned(n, a);
    };
    ZanMemoryAPI.resize = [](void* p, uint64_t n) {
      ++count();
      return CountingMemory::original().resize(p, n);
    };
    original() = saved;
  }
  ~CountingMemory() { ZanMemoryAPI = saved; }
  static ZanMemoryAPIType& original() {
    static ZanMemoryAPIType o;
    return o;
  }
};

TEST_F(MeshPrimitives, WarmRoutinesAllocateNothing) {
  MeshPrimitive m(floorMesh(40, 2.0));
  Vertices cv;
  Triangles ct;
  cube(0.5, cv, ct);
  MeshModel cubeMesh(cv, ct);
  cubeMesh.place(Transform::translation(0.01, 0.02, 0.49));
  auto runAll = [&]() {
    m.p.useBox(1, 0.5, 0.5, 0.5);
    m.p.t[1] = Transform::translation(0.013, 0.021, 0.49);
    m.run(ZancTriangleMeshBox);
    m.p.useSphere(1, 0.5);
    m.run(ZancTriangleMeshSphere);
    m.p.useCapsule(1, 0.25, 0.5);
    m.run(ZancTriangleMeshCapsule);
    m.p.useCylinder(1, 0.5, 0.5);
    m.run(ZancTriangleMeshCylinder);
    m.p.usePlane(1);
    m.p.t[1] = Transform::translation(0, 0, 0.001);
    m.run(ZancTriangleMeshPlane);
    ZancModelPair pair{};
    pair.model[0] = cubeMesh.model;
    pair.model[1] = m.mesh->model;
    pair.request = &m.p.request;
    ZancIntersectResult result{};
    result.pair = &pair;
    result.contacts = m.contacts;
    result.contactMaxCount = 64;
    result.contactPool = &m.pool;
    ZancTriangleMeshTriangleMesh(&pair, &result, nullptr, nullptr);
  };
  runAll();
  runAll();
  CountingMemory counting;
  const size_t heap = KyTest::threadHeapAllocationCount();
  for (int i = 0; i < 5; ++i) {
    const size_t before = KyTest::threadHeapAllocationCount();
    runAll();
    EXPECT_EQ(KyTest::threadHeapAllocationCount(), before) << "run " << i;
  }
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), heap);
  EXPECT_EQ(CountingMemory::count(), 0);
}

}  // namespace
