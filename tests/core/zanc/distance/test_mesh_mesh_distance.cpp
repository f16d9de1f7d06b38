// Distance between two triangle meshes: the best-first search over node pairs against a brute-force
// minimum over all triangle pairs, the one-triangle case, and the request's limits.
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "ZancTriangleMeshMeshDistance.h"
#include "../support/distance_test_util.h"
#include "../support/mesh_test_util.h"
#include "../support/triangle_distance_oracle.h"

using namespace ZancTest;
using V3 = KyMath::Vector3T<double>;

namespace {

using namespace ZancTest::oracle;

P apply(const Transform& t, const V3& v) {
  return {t.m[0] * v.x + t.m[4] * v.y + t.m[8] * v.z + t.m[12], t.m[1] * v.x + t.m[5] * v.y + t.m[9] * v.z + t.m[13],
          t.m[2] * v.x + t.m[6] * v.y + t.m[10] * v.z + t.m[14]};
}

std::vector<std::array<P, 3>> worldTriangles(const TestMesh& m, const Transform& t) {
  std::vector<std::array<P, 3>> out;
  for (size_t i = 0; i + 2 < m.corners.size(); i += 3)
    out.push_back({apply(t, *m.corners[i].vertex), apply(t, *m.corners[i + 1].vertex),
                   apply(t, *m.corners[i + 2].vertex)});
  return out;
}

// An icosahedron subdivided `levels` times onto the unit sphere (20 * 4^levels triangles), then
// scaled per axis.
void icosphere(int levels, double sx, double sy, double sz, std::vector<V3>& v, std::vector<std::array<int, 3>>& t) {
  const double g = (1 + std::sqrt(5.0)) / 2;
  std::vector<P> p = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                      {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  t = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6},
       {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10},
       {8, 6, 7}, {9, 8, 1}};
  for (P& q : p) q = (1.0 / len(q)) * q;
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto middle = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      P m = 0.5 * (p[static_cast<size_t>(a)] + p[static_cast<size_t>(b)]);
      p.push_back((1.0 / len(m)) * m);
      return mid[key] = static_cast<int>(p.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& f : t) {
      const int a = middle(f[0], f[1]), b = middle(f[1], f[2]), c = middle(f[2], f[0]);
      next.push_back({f[0], a, c});
      next.push_back({f[1], b, a});
      next.push_back({f[2], c, b});
      next.push_back({a, b, c});
    }
    t = std::move(next);
  }
  v.clear();
  for (const P& q : p) v.emplace_back(sx * q.x, sy * q.y, sz * q.z);
}

class MeshMeshDistance : public DistanceFixture {
 protected:
  void TearDown() override {
    for (ZancModel* m : meshModels_) ZancModelDestroy(m);
    meshModels_.clear();
    meshes_.clear();
    DistanceFixture::TearDown();
  }
  TestMesh& mesh(std::vector<V3> v, const std::vector<std::array<int, 3>>& t) {
    meshes_.push_back(std::make_unique<TestMesh>(std::move(v), t, 0u));
    return *meshes_.back();
  }
  TestMesh& sphereMesh(double r, double sx = 1, double sy = 1, double sz = 1) {
    std::vector<V3> v;
    std::vector<std::array<int, 3>> t;
    icosphere(2, r * sx, r * sy, r * sz, v, t);
    return mesh(std::move(v), t);
  }
  ZancModel* meshModel(TestMesh& m, const Transform& t) {
    transforms_.push_back(std::make_unique<Transform>(t));
    ZancModel* model = ZancModelCreate(&m.mesh->header);
    model->transform = *transforms_.back();
    meshModels_.push_back(model);
    return model;
  }
  // The search against the minimum over all triangle pairs, with the closest points checked to lie
  // that far apart on their triangles.
  void expectBruteForce(TestMesh& a, const Transform& ta, TestMesh& b, const Transform& tb) {
    const auto wa = worldTriangles(a, ta), wb = worldTriangles(b, tb);
    double best = 1e300;
    for (const auto& x : wa)
      for (const auto& y : wb) best = std::fmin(best, triangleTriangle(x, y));
    const ZancDistanceResult r = query(meshModel(a, ta), meshModel(b, tb));
    EXPECT_NEAR(r.lower, best, 1e-9);
    EXPECT_NEAR(r.upper, best, 1e-9);
    ASSERT_GE(r.featureA, 0);
    ASSERT_GE(r.featureB, 0);
    const P pa{r.pointA[0], r.pointA[1], r.pointA[2]}, pb{r.pointB[0], r.pointB[1], r.pointB[2]};
    EXPECT_NEAR(len(pa - pb), best, 1e-9);
    EXPECT_NEAR(pointTriangle(pa, wa[static_cast<size_t>(r.featureA)]), 0.0, 1e-9);
    EXPECT_NEAR(pointTriangle(pb, wb[static_cast<size_t>(r.featureB)]), 0.0, 1e-9);
  }

  std::vector<std::unique_ptr<TestMesh>> meshes_;
  std::vector<ZancModel*> meshModels_;
  std::vector<std::unique_ptr<Transform>> transforms_;
};

TEST_F(MeshMeshDistance, SpheresThreeApartMatchTheBruteForceMinimum) {
  TestMesh& a = sphereMesh(1.0);
  TestMesh& b = sphereMesh(1.0);
  ASSERT_EQ(a.mesh->triangleCount, 320);
  expectBruteForce(a, Transform::translation(0, 0, 0), b, Transform::rotation(0.48, 0.6, 0.64, 0.7, 5.0, 0.2, -0.1));
}

TEST_F(MeshMeshDistance, ElongatedEllipsoidsCrossedSideBySide) {
  // Long thin boxes: radii projected on the centre line are far below their half-diagonals.
  TestMesh& a = sphereMesh(1.0, 10, 1, 1);
  TestMesh& b = sphereMesh(1.0, 10, 1, 1);
  expectBruteForce(a, Transform(), b, Transform::rotation(0, 0, 1, M_PI / 2, 0.0, 0.0, 2.5));
  expectBruteForce(a, Transform(), b, Transform::rotation(0, 0, 1, M_PI / 2, 3.0, 4.0, 2.2));
}

TEST_F(MeshMeshDistance, SphereNestedInALargerOne) {
  // Concentric: the node boxes share their centres (D = 0) and still bound the distance.
  TestMesh& outer = sphereMesh(3.0);
  TestMesh& inner = sphereMesh(1.0);
  expectBruteForce(outer, Transform(), inner, Transform());
  expectBruteForce(outer, Transform(), inner, Transform::rotation(1, 0, 0, 0.3, 0.4, -0.2, 0.5));
}

TEST_F(MeshMeshDistance, BoundsHoldForHollowNodesAndSharedCentres) {
  // Two small triangles ten apart either side of a third above their middle: the pair's centre line
  // crosses empty space, where radii projected on it would promise far too close an upper bound.
  TestMesh& ends = mesh({{-10, 0, 0}, {-9.8, 0, 0}, {-10, 0.2, 0}, {10, 0, 0}, {9.8, 0, 0}, {10, 0.2, 0}},
                        {{0, 1, 2}, {3, 5, 4}});
  TestMesh& middle = mesh({{-0.1, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}}, {{0, 1, 2}});
  expectBruteForce(ends, Transform(), middle, Transform::translation(0, 0, 1));

  // Concentric cubes: every node pair of the roots shares its centre.
  std::vector<V3> v;
  std::vector<std::array<int, 3>> t;
  cube(3.0, v, t);
  TestMesh& outer = mesh(v, t);
  cube(1.0, v, t);
  TestMesh& inner = mesh(v, t);
  expectBruteForce(outer, Transform(), inner, Transform());
}

TEST_F(MeshMeshDistance, OneTriangleMeshesGiveEqualBoundsAndClosestPoints) {
  TestMesh& a = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  TestMesh& b = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const ZancDistanceResult r =
      query(meshModel(a, Transform()), meshModel(b, Transform::rotation(1, 0, 0, M_PI / 2, 0.2, 0.2, 0.5)));
  EXPECT_NEAR(r.lower, 0.5, 1e-12);
  EXPECT_EQ(r.lower, r.upper);
  EXPECT_EQ(r.featureA, 0);
  EXPECT_EQ(r.featureB, 0);
  // B stands upright over A: its lowest edge, 0.5 above A's face.
  EXPECT_NEAR(r.pointA[2], 0.0, 1e-12);
  EXPECT_NEAR(r.pointB[2], 0.5, 1e-12);
  EXPECT_NEAR(r.pointB[1], 0.2, 1e-12);
}

TEST_F(MeshMeshDistance, RequestLimitsStopTheSearch) {
  TestMesh& a = sphereMesh(1.0);
  TestMesh& b = sphereMesh(1.0);
  ZancModel* ma = meshModel(a, Transform());
  ZancModel* mb = meshModel(b, Transform::translation(5, 0, 0));
  // An upper limit below every node pair's lower bound: the root pair's bounds, no exact pair.
  ZancDistanceResult r = query(ma, mb, {0.0, 0.5, 0.0});
  EXPECT_LT(r.lower, 3.0 + 1e-9);
  EXPECT_GT(r.upper, 3.0);
  EXPECT_GE(r.featureA, 0);

  // A relative tolerance of 0.1 answers within 10 percent.
  r = query(ma, mb, {0.0, DBL_MAX, 0.1});
  EXPECT_LE(r.lower, 3.0 + 1e-9);
  EXPECT_GE(r.lower, 3.0 / 1.1 - 1e-9);

  // Slot 5 equals slot 6 with the default request.
  ZancModelPair pair{};
  pair.model[0] = ma;
  pair.model[1] = mb;
  ZancDistanceResult d{};
  const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(gZancTriangleMeshTypeId, gZancTriangleMeshTypeId);
  ASSERT_NE(e->routines.distance, nullptr);
  e->routines.distance(&pair, &d);
  EXPECT_NEAR(d.lower, 3.0, 0.05);
  EXPECT_EQ(d.lower, d.upper);
  r = query(ma, mb);
  EXPECT_EQ(r.lower, d.lower);
}

TEST_F(MeshMeshDistance, TouchingMeshesStopAtZero) {
  TestMesh& a = sphereMesh(1.0);
  TestMesh& b = sphereMesh(1.0);
  const ZancDistanceResult r = query(meshModel(a, Transform()), meshModel(b, Transform::translation(1.5, 0, 0)));
  EXPECT_LE(r.lower, 1e-12);
}

}  // namespace
