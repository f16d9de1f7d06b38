#pragma once
// Meshes placed as models for the mesh pair and segment tests: a floor of quads, a cube, an
// icosphere, and a fixture with the mesh rows registered.
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "Zanc.h"
#include "ZancPairRegistrars.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMeshLineSeg.h"
#include "ZancTriangleMeshPrimitives.h"
#include "ZancTriangleMeshTriangleMesh.h"
#include "mesh_test_util.h"
#include "zanc_test_util.h"

namespace ZancTest {

using Vertices = std::vector<KyMath::Vector3T<double>>;
using Triangles = std::vector<std::array<int, 3>>;

// n x n quads of side `size` / n centred at the origin in z = 0, normals +z.
inline void floorGrid(int n, double size, Vertices& v, Triangles& t) {
  v.clear();
  t.clear();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) v.emplace_back(-0.5 * size + size * i / n, -0.5 * size + size * j / n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      t.push_back({a, b, c});
      t.push_back({a, c, d});
    }
}

// An icosahedron subdivided `levels` times onto the sphere of radius r (20 * 4^levels triangles),
// scaled by (sx, sy, sz) afterwards.
inline void icosphere(int levels, double r, Vertices& v, Triangles& t, double sx = 1, double sy = 1, double sz = 1) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> p = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                                          {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
  t = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
       {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
       {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  auto unit = [](std::array<double, 3> a) {
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return std::array<double, 3>{a[0] / l, a[1] / l, a[2] / l};
  };
  for (auto& q : p) q = unit(q);
  for (int level = 0; level < levels; ++level) {
    std::map<std::pair<int, int>, int> mid;
    auto middle = [&](int a, int b) {
      auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      p.push_back(unit({p[a][0] + p[b][0], p[a][1] + p[b][1], p[a][2] + p[b][2]}));
      return mid[key] = static_cast<int>(p.size()) - 1;
    };
    Triangles next;
    for (auto& tri : t) {
      const int a = middle(tri[0], tri[1]), b = middle(tri[1], tri[2]), c = middle(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    t = next;
  }
  v.clear();
  for (auto& q : p) v.emplace_back(r * sx * q[0], r * sy * q[1], r * sz * q[2]);
}

// A mesh with its model and world transform.
struct MeshModel {
  std::unique_ptr<TestMesh> mesh;
  Transform t;
  ZancModel* model = nullptr;
  MeshModel(Vertices v, const Triangles& tris, uint32_t options = 0) {
    mesh = std::make_unique<TestMesh>(std::move(v), tris, options);
    model = ZancModelCreate(&mesh->mesh->header);
    model->transform = t.m;
  }
  ~MeshModel() {
    model->geometry = nullptr;  // the test mesh frees its record itself
    ZancModelDestroy(model);
  }
  MeshModel(const MeshModel&) = delete;
  MeshModel& operator=(const MeshModel&) = delete;
  void place(const Transform& to) { t = to; }
};

// A fresh library with the primitive, mesh and list types and their rows.
class MeshFixture : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    ZancTriangleListRegister();
    ZancTriangleMeshRegister();
    ZancPrimitiveRegisterPairs();
    ZancCapsuleRegisterPairs();
    ZancTriangleMeshRegisterPairs();
    ZancInteractionSetIntersectSlot(gZancTriangleMeshTypeId, gZancCapsuleTypeId, ZancTriangleMeshCapsule);
    ZancInteractionSetIntersectSlot(gZancTriangleMeshTypeId, gZancTriangleMeshTypeId, ZancTriangleMeshTriangleMesh);
  }
};

}  // namespace ZancTest
