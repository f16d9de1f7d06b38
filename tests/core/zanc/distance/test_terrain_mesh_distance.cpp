// Sphere, box and cylinder against height fields and triangle meshes: the grid scan with holes and
// early answers, the best-first mesh search against brute force, and hostile poses.
#include <cmath>
#include <random>

#include "KyHeapCount.h"
#include "ZancTriangleDistance.h"
#include "../support/distance_test_util.h"
#include "../support/mesh_test_util.h"

using namespace ZancTest;

namespace {

class Terrain : public DistanceFixture {
 protected:
  void TearDown() override {
    DistanceFixture::TearDown();
    for (CxRGHeightField_* g : grids_) CxRGHeightFieldDestroy(g);
  }
  // An n x n vertex grid with unit cells from the origin, flat at z = 0 or rising `slope` along
  // x; holes by cell.
  ZancModel* field(int n, const std::vector<uint8_t>* holes = nullptr, double slope = 0.0) {
    heights_.push_back(std::vector<double>(static_cast<size_t>(n * n), 0.0));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) heights_.back()[static_cast<size_t>(j * n + i)] = slope * i;
    holes_.push_back(holes ? *holes : std::vector<uint8_t>());
    CxRGHeightField_* g = CxRGHeightFieldCreate(heights_.back().data(), holes ? holes_.back().data() : nullptr, n, n,
                                                1.0, 1.0, 0.0, 0.0, false);
    grids_.push_back(g);
    ZancHeightFieldQueryInterface* q = ZancHeightFieldQueryInterfaceCreate(
        [g](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return g; });
    return model(keep(&q->header), 0, 0, 0);
  }

 private:
  std::vector<std::vector<double>> heights_;
  std::vector<std::vector<uint8_t>> holes_;
  std::vector<CxRGHeightField_*> grids_;
};

TEST_F(Terrain, SphereAboveAFlatField) {
  ZancModel* f = field(5);
  ZancDistanceResult r = query(model(sphere(0.5), 2.3, 1.6, 2.0), f);
  EXPECT_NEAR(r.lower, 1.5, 1e-12);
  EXPECT_EQ(r.upper, r.lower);
  EXPECT_EQ(r.featureA, 2);  // column
  EXPECT_EQ(r.featureB, 1);  // row
  EXPECT_NEAR(r.pointA[2], 1.5, 1e-12);
  EXPECT_NEAR(r.pointB[2], 0.0, 1e-12);

  // Far above with a max distance of 1: answered by the bound.
  r = query(model(sphere(0.5), 2.3, 1.6, 4.0), f, {0.0, 1.0, 0.0});
  EXPECT_NEAR(r.lower, 3.5, 1e-12);
  EXPECT_EQ(r.upper, r.lower);

  // A box corner-down into the field: 0; a cylinder above: its gap.
  r = query(model(box(1, 1, 1), Transform::rotation(1, 0, 0, 0.6, 2, 2, 0.4)), f);
  EXPECT_NEAR(r.lower, 0.0, 1e-9);
  r = query(model(cylinder(0.5, 1), 2, 2, 1.25), f);
  EXPECT_NEAR(r.lower, 0.75, 1e-6);
}

TEST_F(Terrain, HolesAreSkippedAndAnAllHoleFieldGivesNothing) {
  std::vector<uint8_t> holes(16, 0);
  holes[1 * 4 + 2] = 1;  // the cell under the sphere
  ZancDistanceResult r = query(model(sphere(0.5), 2.5, 1.5, 2.0), field(5, &holes));
  // The nearest triangles now border the hole: farther than straight down.
  EXPECT_GT(r.lower, 1.5);
  EXPECT_FALSE(r.featureA == 2 && r.featureB == 1);

  std::vector<uint8_t> all(16, 1);
  r = query(model(sphere(0.5), 2.5, 1.5, 2.0), field(5, &all));
  EXPECT_EQ(r.lower, DBL_MAX);
  EXPECT_EQ(r.upper, DBL_MAX);
  EXPECT_EQ(r.featureA, -1);
}

// Over a slope the nearest point lies uphill of the shape, beyond the cells under it: every
// cell that may hold a nearer point is measured, gentle slopes and steep, for spheres and boxes.
TEST_F(Terrain, ShapesOverASlopeFindTheNearestPointUphill) {
  for (double slope : {0.1, 0.3, 0.6, 1.0, 2.0}) {
    ZancModel* f = field(41, nullptr, slope);
    const double norm = std::sqrt(1.0 + slope * slope);
    for (double gap : {0.2, 1.5, 4.0}) {
      for (double radius : {0.3, 1.0}) {
        const double x = 20.3, y = 20.6;
        // The plane z = slope x, its distance measured along its normal (-slope, 0, 1) / norm.
        const double z = slope * x + (gap + radius) * norm;
        const ZancDistanceResult s = query(model(sphere(radius), x, y, z), f);
        EXPECT_NEAR(s.lower, gap, 1e-9) << s.lower << " sphere, slope " << slope << " gap " << gap << " radius " << radius;
        EXPECT_NEAR(s.pointB[2], slope * s.pointB[0], 1e-9);
        // An upright box: its nearest corner is an uphill bottom one.
        const double bz = slope * (x + radius) + gap * norm + radius;
        const ZancDistanceResult b = query(model(box(2 * radius, 2 * radius, 2 * radius), x, y, bz), f);
        EXPECT_NEAR(b.lower, gap, 1e-9) << b.lower << " box, slope " << slope << " gap " << gap << " half " << radius;
      }
    }
  }
}

TEST_F(Terrain, HostilePosesReadNothingOutOfRange) {
  ZancModel* f = field(5);
  for (double x : {1e300, -1e300, std::nan(""), 1e18}) {
    const ZancDistanceResult r = query(model(sphere(0.5), x, x, 1.0), f);
    EXPECT_EQ(r.featureA, -1);
    EXPECT_EQ(r.lower, DBL_MAX);
  }
  // A query function that was never set: nothing called, nothing found.
  ZancHeightFieldQueryInterface* q = ZancHeightFieldQueryInterfaceCreate(ZancHeightFieldQueryInterface::Query());
  const ZancDistanceResult r = query(model(sphere(0.5), 1, 1, 1), model(keep(&q->header), 0, 0, 0));
  EXPECT_EQ(r.lower, DBL_MAX);
  EXPECT_EQ(r.upper, DBL_MAX);
}

// Meshes and their models go before the library's own clean-up, models first.
class Mesh : public DistanceFixture {
 protected:
  void TearDown() override {
    for (ZancModel* m : meshModels_) ZancModelDestroy(m);
    meshes_.clear();
    DistanceFixture::TearDown();
  }
  template <typename... Args>
  TestMesh& mesh(Args&&... args) {
    meshes_.push_back(std::make_unique<TestMesh>(std::forward<Args>(args)...));
    return *meshes_.back();
  }
  ZancModel* meshModel(TestMesh& m, const Transform& t = Transform()) {
    transforms_.push_back(std::make_unique<Transform>(t));
    ZancModel* model = ZancModelCreate(&m.mesh->header);
    model->transform = *transforms_.back();
    meshModels_.push_back(model);
    return model;
  }

 private:
  std::vector<std::unique_ptr<TestMesh>> meshes_;
  std::vector<ZancModel*> meshModels_;
  std::vector<std::unique_ptr<Transform>> transforms_;
};

TEST_F(Mesh, OneTriangleAndCuttingSpheres) {
  TestMesh& m = mesh(std::vector<KyMath::Vector3T<double>>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
                     std::vector<std::array<int, 3>>{{0, 1, 2}}, 0u);
  ZancModel* mm = meshModel(m);
  ZancDistanceResult r = query(mm, model(sphere(0.5), 0.5, 0.5, 2.0));
  EXPECT_EQ(r.featureA, 0);
  EXPECT_EQ(r.featureB, -1);
  EXPECT_NEAR(r.lower, 1.5, 1e-12);
  EXPECT_NEAR(r.pointA[2], 0.0, 1e-12);  // on the triangle
  EXPECT_NEAR(r.pointB[2], 1.5, 1e-12);  // on the sphere
  r = query(mm, model(sphere(0.5), 0.5, 0.5, 0.2));
  EXPECT_NEAR(r.lower, -0.3, 1e-12);
  // A triangle corner inside a box.
  r = query(mm, model(box(1, 1, 1), Transform::rotation(0, 0, 1, 0.3, 0.1, 0.1, 0.1)));
  EXPECT_EQ(r.lower, 0.0);
}

TEST_F(Mesh, BestFirstEqualsBruteForce) {
  std::mt19937 rng(5);
  TestMesh& m = mesh(TestMesh::randomVertices(300, rng), TestMesh::randomTriangles(400, 300, rng), 0u);
  ZancModel* mm = meshModel(m, Transform::rotation(0, 0.6, 0.8, 0.4, 0.3, -0.2, 0.1));
  ZancGeometry* shapes[3] = {sphere(0.2), box(0.3, 0.5, 0.2), cylinder(0.2, 0.4)};
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 60; ++i) {
    ZancGeometry* g = shapes[i % 3];
    const Transform t = Transform::rotation(0.6, 0, 0.8, 3 * u(rng), 2 * u(rng), 2 * u(rng), 1.5 * u(rng));
    ZancModel* sm = model(g, t);
    const ZancDistanceResult r = query(mm, sm);
    // Brute force over every triangle through the same per-triangle routine.
    double meshInShape[16];
    const double* a = sm->transform;
    const double* b = mm->transform;
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) meshInShape[4 * k + j] = a[4 * j] * b[4 * k] + a[4 * j + 1] * b[4 * k + 1] + a[4 * j + 2] * b[4 * k + 2];
      meshInShape[4 * k + 3] = 0;
    }
    const double d[3] = {b[12] - a[12], b[13] - a[13], b[14] - a[14]};
    for (int j = 0; j < 3; ++j) meshInShape[12 + j] = a[4 * j] * d[0] + a[4 * j + 1] * d[1] + a[4 * j + 2] * d[2];
    meshInShape[15] = 1;
    double best = DBL_MAX;
    for (int tri = 0; tri < m.mesh->triangleCount; ++tri) {
      const double* corners[3] = {&m.vertices[0][0], nullptr, nullptr};
      for (int k = 0; k < 3; ++k) corners[k] = &(*m.corners[3 * tri + k].vertex)[0];
      ZancDistanceResult local{};
      local.lower = DBL_MAX;
      ZancTriangleDistanceFor(g->typeId)(g, corners, &m.normals[3 * tri], meshInShape, &local);
      best = std::min(best, local.lower);
    }
    EXPECT_NEAR(r.lower, g->typeId == kZancSphereTypeId ? best : std::max(best, 0.0), 1e-9) << "pose " << i;
    EXPECT_GE(r.featureA, 0);
  }
}

TEST_F(Mesh, MeshQueriesAllocateNothingAfterTheFirst) {
  std::mt19937 rng(12);
  TestMesh& m = mesh(TestMesh::randomVertices(200, rng), TestMesh::randomTriangles(300, 200, rng), 0u);
  ZancModel* mm = meshModel(m);
  ZancModel* shapes[3] = {model(sphere(0.2), 0.1, 0.2, 0.9), model(box(0.4, 0.4, 0.4), -0.3, 0.2, 0.8),
                          model(cylinder(0.2, 0.4), 0.5, -0.5, 1.0)};
  for (ZancModel* s : shapes) query(mm, s);
  FailingMemory counting(1 << 30);
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  for (int round = 0; round < 3; ++round)
    for (ZancModel* s : shapes) EXPECT_GE(query(mm, s).featureA, 0);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(counting.allocations(), 0);
}

TEST_F(Mesh, ARelativeToleranceStopLeavesThePoints) {
  std::mt19937 rng(9);
  TestMesh& m = mesh(TestMesh::randomVertices(200, rng), TestMesh::randomTriangles(300, 200, rng), 0u);
  ZancDistanceResult r = query(meshModel(m), model(sphere(0.2), 5, 5, 5), {0.0, DBL_MAX, 10.0});
  EXPECT_EQ(r.featureA, -1);
  EXPECT_EQ(r.pointA[0], 0.0);
  EXPECT_EQ(r.pointB[0], 0.0);
  EXPECT_LE(r.lower, r.upper);
  EXPECT_GT(r.lower, 0.0);
}

}  // namespace

namespace {

// 12 values: rows the axes, then the origin.
void frame12(const Transform& t, double out[12]) {
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) out[3 * k + i] = t.m[4 * k + i];
  for (int i = 0; i < 3; ++i) out[9 + i] = t.m[12 + i];
}
void apply12(const double f[12], const double p[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = p[0] * f[j] + p[1] * f[3 + j] + p[2] * f[6 + j] + f[9 + j];
}

TEST(TreeFrames, RelativeAndCarriedFramesMapPointsAlike) {
  const Transform ta = Transform::rotation(0, 0.6, 0.8, 0.7, 1, -2, 3);
  const Transform tb = Transform::rotation(0.8, 0.6, 0, -1.1, -0.5, 0.25, 2);
  const Transform tn = Transform::rotation(0, 0, 1, 0.4, 0.3, 0.2, 0.1);
  double A[12], B[12], N[12], rel[12], carried[12];
  frame12(ta, A);
  frame12(tb, B);
  frame12(tn, N);
  ZancTransformRelative(rel, A, B);
  ZancMatrix3Transform(carried, N, rel);
  const double p[3] = {0.3, -0.7, 1.9};
  // Through the world: p in N's frame, N in A's frame, A to world, world into B's frame.
  double inA[3], world[3], inB[3] = {0, 0, 0}, direct[3];
  apply12(N, p, inA);
  apply12(A, inA, world);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) inB[j] += (world[i] - B[9 + i]) * B[3 * j + i];
  apply12(carried, p, direct);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(direct[j], inB[j], 1e-12);
}

}  // namespace

namespace {

// Reference: GJK on a box hull and a triangle hull, both in the box frame.
double boxTriangleByGjk(const cnvHull* boxHull, const double v[3][3], const double n[3]) {
  cnvHull* tri = cnvCreateTriangleHull(v[0], v[1], v[2], n);
  const ZancGjkShape a{boxHull, nullptr, 0.0}, b{tri, nullptr, 0.0};
  ZancConvexPairData block{};
  ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
  double pa[3], pb[3];
  const double d = ZancGjkDistance(&a, &b, &block.simplex, nullptr, pa, pb, nullptr);
  cnvDestroyHull(tri);
  return std::max(d, 0.0);
}

TEST_F(Terrain, BoxTriangleCoreEqualsGjkOverRandomTriangles) {
  ZancGeometry* g = box(0.8, 0.6, 1.2);
  const auto* b = reinterpret_cast<const ZancBox*>(g);
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-2.0, 2.0), s(0.05, 1.5);
  int apart = 0, touching = 0;
  for (int i = 0; i < 3000; ++i) {
    // Small, large, thin and obtuse triangles around the box.
    const double c[3] = {u(rng), u(rng), u(rng)}, scale = s(rng);
    double v[3][3];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) v[j][k] = c[k] + scale * u(rng);
    const double e0[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double e1[3] = {v[2][0] - v[1][0], v[2][1] - v[1][1], v[2][2] - v[1][2]};
    double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (l < 1e-6) continue;
    for (double& x : n) x /= l;
    const double reference = boxTriangleByGjk(b->hull, v, n);
    double d = -1.0, pb[3], pt[3];
    ASSERT_EQ(ZancBoxTriangleDistanceCore(b->halfExtents, v, n, DBL_MAX, &d, pb, pt), 1);
    if (reference < 1e-7) {
      EXPECT_LT(d, 1e-7) << "triangle " << i;
      ++touching;
      continue;
    }
    ++apart;
    ASSERT_NEAR(d, reference, 1e-7) << "triangle " << i;
    const double gap[3] = {pt[0] - pb[0], pt[1] - pb[1], pt[2] - pb[2]};
    EXPECT_NEAR(std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]), d, 1e-9) << "triangle " << i;
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(pb[k]), b->halfExtents[k] + 1e-9);
    // A running best it cannot beat: no answer, or an answer no smaller than the best.
    double d2 = 0.0;
    if (ZancBoxTriangleDistanceCore(b->halfExtents, v, n, 0.5 * d, &d2, pb, pt)) {
      EXPECT_GE(d2, 0.5 * d - 1e-9);
    }
  }
  EXPECT_GT(apart, 1000);
  EXPECT_GT(touching, 100);
}

}  // namespace

namespace {

TEST_F(Terrain, CylinderTriangleCoreEqualsGjkOverRandomTriangles) {
  ZancGeometry* g = cylinder(0.6, 1.6);  // radius 0.6, half height 0.8
  const double R = 0.6, h = 0.8;
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-2.0, 2.0), s(0.05, 1.5);
  int apart = 0, touching = 0;
  for (int i = 0; i < 3000; ++i) {
    const double c[3] = {u(rng), u(rng), u(rng)}, scale = s(rng);
    double v[3][3];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) v[j][k] = c[k] + scale * u(rng);
    const double e0[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double e1[3] = {v[2][0] - v[1][0], v[2][1] - v[1][1], v[2][2] - v[1][2]};
    double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (l < 1e-6) continue;
    for (double& x : n) x /= l;
    // Reference: GJK with the cylinder through its support buffer.
    cnvHull* tri = cnvCreateTriangleHull(v[0], v[1], v[2], n);
    const ZancGjkShape a{g, nullptr, 0.0}, b{tri, nullptr, 0.0};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, &block.cylinder, block.direction, &a, &b);
    double pa[3], pb[3];
    const double reference = std::max(0.0, ZancGjkDistance(&a, &b, &block.simplex, &block.cylinder, pa, pb, nullptr));
    cnvDestroyHull(tri);
    double d = -1.0, pc[3], pt[3];
    ASSERT_EQ(ZancCylinderTriangleDistanceCore(R, h, v, n, DBL_MAX, &d, pc, pt), 1);
    if (reference < 1e-7) {
      EXPECT_LT(d, 1e-3) << "triangle " << i;
      ++touching;
      continue;
    }
    ++apart;
    ASSERT_NEAR(d, reference, 1e-7) << "triangle " << i;
    const double gap[3] = {pt[0] - pc[0], pt[1] - pc[1], pt[2] - pc[2]};
    EXPECT_NEAR(std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]), d, 1e-9) << "triangle " << i;
  }
  EXPECT_GT(apart, 1000);
  EXPECT_GT(touching, 100);
}

}  // namespace
