// Line segments against meshes and triangle lists checked against every triangle tried one by one:
// the first hit is the nearest, all hits are all of them, in any pose; segments from inside, in a
// face's plane and across degenerate triangles; a list walked in pieces still gives the nearest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mesh/ZancTriangleQueries.h"
#include "../support/mesh_contact_util.h"

namespace meshLineSegAudit {

using namespace ZancTest;

class MeshLineSegAudit : public MeshFixture {};

ZancLineSegHit freshHit() {
  ZancLineSegHit h{};
  h.featureIndex = -1;
  return h;
}

void toWorld(const Transform& t, const KyMath::Vector3T<double>& v, double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = t.m[k] * v.x + t.m[4 + k] * v.y + t.m[8 + k] * v.z + t.m[12 + k];
}

// Each triangle of the mesh in world coordinates against the segment on its own.
std::vector<double> everyHit(const MeshModel& m, const double s[3], const double e[3]) {
  std::vector<double> out;
  const double d[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
  const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const TestMesh& mesh = *m.mesh;
  for (size_t t = 0; 3 * t + 2 < mesh.corners.size(); ++t) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) toWorld(m.t, *mesh.corners[3 * t + k].vertex, p[k]);
    const double* ln = &mesh.normals[3 * t];
    double n[3];
    for (int k = 0; k < 3; ++k) n[k] = m.t.m[k] * ln[0] + m.t.m[4 + k] * ln[1] + m.t.m[8 + k] * ln[2];
    double best = 2.0, point[3], distance;
    if (IxLineSegTriangleIntersect(p[0], p[1], p[2], n, s, 0, d, L, &best, point, &distance)) out.push_back(distance);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Random meshes (crossing, non-convex, thin and wide trees) in several poses: the tree's pruning
// never loses the nearest hit nor any hit.
TEST_F(MeshLineSegAudit, FirstAndAllHitsEqualEveryTriangleTriedAlone) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  const Transform poses[] = {Transform(), Transform::rotation(2.0 / 7, 6.0 / 7, 3.0 / 7, 1.1, 4, -2, 0.5),
                             Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, -3)};
  int hits = 0;
  for (int n : {1, 2, 7, 60, 300}) {
    MeshModel m(TestMesh::randomVertices(n + 3, rng), TestMesh::randomTriangles(n, n + 3, rng));
    for (const Transform& pose : poses) {
      m.place(pose);
      m.model->transform = m.t.m;
      for (int i = 0; i < 40; ++i) {
        double sl[3] = {u(rng), u(rng), u(rng)}, el[3] = {u(rng), u(rng), u(rng)};
        if (i % 4 == 0) el[2] = sl[2];  // level segments graze the flat random meshes
        double s[3], e[3];
        toWorld(m.t, {sl[0], sl[1], sl[2]}, s);
        toWorld(m.t, {el[0], el[1], el[2]}, e);
        const std::vector<double> expected = everyHit(m, s, e);
        ZancLineSegHit hit = freshHit();
        const int32_t found = ZancTriangleMeshLineSegIntersect(m.model, s, e, &hit, nullptr);
        ASSERT_EQ(found != 0, !expected.empty()) << "n " << n << " segment " << i;
        ZancLineSegHitList list{};
        Ky::KyArray<ZancLineSegHit> all;
        list.hits = &all;
        EXPECT_EQ(ZancTriangleMeshLineSegIntersectList(m.model, s, e, &list, nullptr) != 0, !expected.empty());
        ASSERT_EQ(all.size(), expected.size()) << "n " << n << " segment " << i;
        if (expected.empty()) continue;
        ++hits;
        EXPECT_NEAR(hit.distance, expected.front(), 1e-12);
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(all[k].distance, expected[k], 1e-12);
        // The reported point lies at that distance along the segment, on the reported triangle.
        const double L = std::sqrt((e[0] - s[0]) * (e[0] - s[0]) + (e[1] - s[1]) * (e[1] - s[1]) +
                                   (e[2] - s[2]) * (e[2] - s[2]));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(hit.point[k], s[k] + (e[k] - s[k]) * hit.distance / L, 1e-9);
        ASSERT_GE(hit.featureIndex, 0);
        double p0[3];
        toWorld(m.t, *m.mesh->corners[3 * static_cast<size_t>(hit.featureIndex)].vertex, p0);
        const double w[3] = {hit.point[0] - p0[0], hit.point[1] - p0[1], hit.point[2] - p0[2]};
        EXPECT_NEAR(w[0] * hit.normal[0] + w[1] * hit.normal[1] + w[2] * hit.normal[2], 0.0, 1e-9);
      }
    }
  }
  EXPECT_GT(hits, 100);
}

// From inside a closed cube a segment meets one wall; one lying in a face's plane meets nothing
// there (parallel), only the wall it runs into; a segment wholly inside meets nothing.
TEST_F(MeshLineSegAudit, SegmentsInsideAndInAFacesPlane) {
  Vertices v;
  Triangles t;
  cube(0.5, v, t);
  MeshModel box(v, t);
  box.place(Transform::rotation(0, 0, 1, 0.4, 1, 2, 3));
  box.model->transform = box.t.m;
  struct Case {
    double s[3], e[3];
    int hits;
    double first;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 2}, 1, 0.5},          // from the centre out through the top
      {{0.1, -0.2, 0.1}, {0.2, 0.1, -0.3}, 0, 0},  // wholly inside
      {{-2, 0.1, 0.5}, {2, 0.1, 0.5}, 2, 1.5},  // in the top face's plane: the side walls only
      {{-0.5, -2, 0.2}, {-0.5, 2, 0.2}, 2, 1.5},  // in a side face's plane
      {{0.5, 0.5, 2}, {0.5, 0.5, -2}, 2, 1.5},  // along an edge of two side faces, through corners
      {{-2, -2, -2}, {2, 2, 2}, 2, std::sqrt(3.0) * 1.5},  // through two corners
  };
  for (const Case& c : cases) {
    double s[3], e[3];
    toWorld(box.t, {c.s[0], c.s[1], c.s[2]}, s);
    toWorld(box.t, {c.e[0], c.e[1], c.e[2]}, e);
    ZancLineSegHit hit = freshHit();
    const int32_t found = ZancTriangleMeshLineSegIntersect(box.model, s, e, &hit, nullptr);
    EXPECT_EQ(found != 0, c.hits > 0) << c.s[0] << " " << c.s[1] << " " << c.s[2];
    if (found) {
      EXPECT_NEAR(hit.distance, c.first, 1e-12);
    }
    // All hits: each wall met once, whichever of its two triangles (or both, on their diagonal).
    ZancLineSegHitList list{};
    Ky::KyArray<ZancLineSegHit> all;
    list.hits = &all;
    ZancTriangleMeshLineSegIntersectList(box.model, s, e, &list, nullptr);
    std::vector<double> distinct;
    for (const ZancLineSegHit& h : all)
      if (distinct.empty() || h.distance - distinct.back() > 1e-9) distinct.push_back(h.distance);
    EXPECT_EQ(static_cast<int>(distinct.size()), c.hits) << c.s[0] << " " << c.s[1] << " " << c.s[2];
  }
}

// Degenerate triangles (a repeated corner, three corners on a line) give no hit and no
// not-a-number, and do not hide the good triangle behind them.
TEST_F(MeshLineSegAudit, DegenerateTrianglesAreNeverHit) {
  Vertices v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0.5}, {0.8, 0.2, 0.5}, {0.5, 0.2, 0.5},
                {0.3, 0.3, 0.7}, {0.3, 0.3, 0.7}, {0.6, 0.1, 0.7}};
  MeshModel m(v, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {6, 6, 6}});
  for (const double x : {0.25, 0.3, 0.5}) {
    const double s[3] = {x, 0.2, 2}, e[3] = {x, 0.2, -1};
    ZancLineSegHit hit = freshHit();
    ASSERT_TRUE(ZancTriangleMeshLineSegIntersect(m.model, s, e, &hit, nullptr)) << x;
    EXPECT_EQ(hit.featureIndex, 0);
    EXPECT_NEAR(hit.distance, 2.0, 1e-12);
    EXPECT_TRUE(std::isfinite(hit.point[0]) && std::isfinite(hit.normal[2]));
    ZancLineSegHitList list{};
    Ky::KyArray<ZancLineSegHit> all;
    list.hits = &all;
    ASSERT_EQ(ZancTriangleMeshLineSegIntersectList(m.model, s, e, &list, nullptr), 1);
    EXPECT_EQ(all.size(), 1u);
  }
}

// A list whose segment query hands out the triangles whose boxes meet the piece asked about.
struct BoxQueryList {
  std::vector<std::array<double, 9>> corners;
  std::vector<std::array<double, 3>> normals;
  ZancTriangleList* list = nullptr;
  ZancTriangleList view{};
  ZancUserTriangle buffer[16]{};

  explicit BoxQueryList(std::vector<std::array<double, 9>> c) : corners(std::move(c)) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& t : corners) {
      const double a[3] = {t[3] - t[0], t[4] - t[1], t[5] - t[2]}, b[3] = {t[6] - t[0], t[7] - t[1], t[8] - t[2]};
      std::array<double, 3> n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double& x : n) x /= l;
      normals.push_back(n);
      for (int k = 0; k < 9; ++k) {
        lo[k % 3] = std::min(lo[k % 3], t[k]);
        hi[k % 3] = std::max(hi[k % 3], t[k]);
      }
    }
    list = ZancTriangleListCreate(hi[0] - lo[0], hi[1] - lo[1], 0.0, nullptr);
    for (int k = 0; k < 3; ++k) list->localMin[k] = lo[k], list->localMax[k] = hi[k];
    list->cellSize = 10.0;
    list->userData = this;
    list->lineSegGenerator = [](void*, const double* a, const double* b, ZancTriangleList* out) -> int32_t {
      auto* self = static_cast<BoxQueryList*>(out->userData);
      int32_t n = 0;
      for (size_t t = 0; t < self->corners.size() && n < out->triangleCapacity; ++t) {
        const auto& c = self->corners[t];
        bool meets = true;
        for (int k = 0; k < 3 && meets; ++k) {
          const double tlo = std::min({c[k], c[3 + k], c[6 + k]}), thi = std::max({c[k], c[3 + k], c[6 + k]});
          meets = tlo <= std::max(a[k], b[k]) + 1e-9 && thi >= std::min(a[k], b[k]) - 1e-9;
        }
        if (!meets) continue;
        ZancUserTriangle& e = out->triangles[n++];
        e = ZancUserTriangle{};
        for (int k = 0; k < 3; ++k) e.vertex[k] = &c[3 * k];
        e.normal = self->normals[t].data();
        e.triangleIndex = static_cast<uint32_t>(t);
      }
      out->triangleCount = n;
      return n;
    };
    view.triangles = buffer;
    view.triangleCapacity = 16;
  }
  ~BoxQueryList() { ZanMemoryAPI.destroy(list); }
};

// A slanted triangle reaching back over the first piece of a long segment is met far along it; a
// small wall met sooner lies only in the second piece. The nearer wall is the first hit.
TEST_F(MeshLineSegAudit, AListWalkedInPiecesGivesTheNearestHit) {
  BoxQueryList terrain({
      {2, -5, 5, 2, 5, 5, 28, 0, -5},            // 0: crossed at x = 15
      {12, -1, -1, 12, 1, -1, 12, 0, 1},         // 1: a wall at x = 12
      {0, -1, -1, 0, 1, -1, 100, 0, -1},         // 2: only widens the list's box along x
  });
  ZancModel* model = ZancModelCreate(&terrain.list->header);
  Transform pose = Transform::rotation(0, 0, 1, 0.7, 3, -1, 2);
  model->transform = pose.m;
  auto world = [&](double x, double out[3]) { toWorld(pose, {x, 0, 0}, out); };
  double s[3], e[3];
  world(0.0, s);
  world(100.0, e);
  ZancLineSegHit hit = freshHit();
  hit.scratch = &terrain.view;
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, s, e, &hit, nullptr));
  EXPECT_EQ(hit.featureIndex, 1);
  EXPECT_NEAR(hit.distance, 12.0, 1e-9);
  double wall[3];
  world(12.0, wall);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(hit.point[k], wall[k], 1e-9);
  // Backwards the slanted triangle is met first, at x = 15.
  ZancLineSegHit back = freshHit();
  back.scratch = &terrain.view;
  double s2[3], e2[3];
  world(30.0, s2);
  world(5.0, e2);
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, s2, e2, &back, nullptr));
  EXPECT_EQ(back.featureIndex, 0);
  EXPECT_NEAR(back.distance, 15.0, 1e-9);
  ZancModelDestroy(model);
}

}  // namespace meshLineSegAudit
