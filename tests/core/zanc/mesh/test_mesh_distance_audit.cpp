// Distance between triangle meshes against a brute-force minimum over all triangle pairs, for
// random non-convex meshes in turned poses, and meshes holding degenerate triangles (a repeated
// corner, three corners on a line): those have a distance too, never a false zero, and their leaf
// boxes hold them.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "ZancTriangleMeshMeshDistance.h"
#include "ZancTrianglePair.h"
#include "../support/mesh_contact_util.h"
#include "../support/triangle_distance_oracle.h"

namespace meshDistanceAudit {

using namespace ZancTest;

using namespace ZancTest::oracle;

P apply(const Transform& t, const KyMath::Vector3T<double>& v) {
  return {t.m[0] * v.x + t.m[4] * v.y + t.m[8] * v.z + t.m[12], t.m[1] * v.x + t.m[5] * v.y + t.m[9] * v.z + t.m[13],
          t.m[2] * v.x + t.m[6] * v.y + t.m[10] * v.z + t.m[14]};
}

std::vector<std::array<P, 3>> worldTriangles(const MeshModel& m) {
  std::vector<std::array<P, 3>> out;
  const auto& c = m.mesh->corners;
  for (size_t i = 0; i + 2 < c.size(); i += 3)
    out.push_back({apply(m.t, *c[i].vertex), apply(m.t, *c[i + 1].vertex), apply(m.t, *c[i + 2].vertex)});
  return out;
}

class MeshDistanceAudit : public MeshFixture {
 protected:
  // The mesh pair's distance routine on (a, b) with the default request.
  static ZancDistanceResult distance(MeshModel& a, MeshModel& b) {
    a.model->transform = a.t.m;
    b.model->transform = b.t.m;
    ZancModelPair pair{};
    pair.model[0] = a.model;
    pair.model[1] = b.model;
    ZancDistanceResult r{};
    r.lower = r.upper = -1.0;
    ZancTriangleMeshTriangleMeshDistanceDefault(&pair, &r);
    return r;
  }
  static void expectBruteForce(MeshModel& a, MeshModel& b, const char* what) {
    SCOPED_TRACE(what);
    const auto wa = worldTriangles(a), wb = worldTriangles(b);
    double best = 1e300;
    for (const auto& x : wa)
      for (const auto& y : wb) best = std::fmin(best, triangleTriangle(x, y));
    const ZancDistanceResult r = distance(a, b);
    EXPECT_NEAR(r.lower, best, 1e-7);
    EXPECT_NEAR(r.upper, best, 1e-7);
    ASSERT_GE(r.featureA, 0);
    ASSERT_GE(r.featureB, 0);
    const P pa{r.pointA[0], r.pointA[1], r.pointA[2]}, pb{r.pointB[0], r.pointB[1], r.pointB[2]};
    EXPECT_NEAR(len(pa - pb), best, 1e-7);
    EXPECT_NEAR(pointTriangle(pa, wa[static_cast<size_t>(r.featureA)]), 0.0, 1e-7);
    EXPECT_NEAR(pointTriangle(pb, wb[static_cast<size_t>(r.featureB)]), 0.0, 1e-7);
  }
};

// Random crossing triangle soups, each within its own box, at gaps and turns over a small grid.
TEST_F(MeshDistanceAudit, RandomSoupsInTurnedPosesMatchTheBruteForceMinimum) {
  std::mt19937 rng(23);
  for (int n : {1, 5, 40}) {
    MeshModel a(TestMesh::randomVertices(n + 3, rng), TestMesh::randomTriangles(n, n + 3, rng));
    MeshModel b(TestMesh::randomVertices(n + 4, rng), TestMesh::randomTriangles(n, n + 4, rng));
    for (double gap : {3.0, 4.0, 6.0})
      for (double angle : {0.0, 0.6, 2.0}) {
        a.place(Transform::rotation(0.0, 0.6, 0.8, angle, 0.1, -0.3, 0.2));
        b.place(Transform::rotation(0.8, 0.0, 0.6, 1.3 * angle + 0.2, gap, 0.4, -0.1));
        expectBruteForce(a, b, "soups");
      }
  }
}

// A mesh holding degenerate triangles beside good ones, against a floor: the distance is the true
// one, whether the nearest triangle of the mesh is a good one or a degenerate one.
TEST_F(MeshDistanceAudit, DegenerateTrianglesHaveTheirTrueDistance) {
  Vertices fv;
  Triangles ft;
  floorGrid(2, 4.0, fv, ft);
  MeshModel floor(fv, ft);
  // Over the floor: a good triangle at height 2, a line of three corners at height 1.2 (or 3),
  // and a triangle of one repeated corner.
  for (double lineHeight : {1.2, 3.0}) {
    Vertices v = {{0, 0, 2},          {0.5, 0, 2},         {0, 0.5, 2},
                  {0.3, 0.2, lineHeight}, {0.6, 0.3, lineHeight}, {0.9, 0.4, lineHeight},
                  {-0.4, -0.4, 2.5}};
    MeshModel body(v, {{0, 1, 2}, {3, 4, 5}, {6, 6, 6}, {0, 2, 1}});
    for (double angle : {0.0, 0.3}) {
      body.place(Transform::rotation(0, 0, 1, angle, 0.2, -0.1, 0.0));
      expectBruteForce(body, floor, "body over floor");
      expectBruteForce(floor, body, "floor under body");
    }
  }
}

// The triangle pair driver alone: a plane that a degenerate triangle does not have never carries a
// distance; a line of corners over a face is as far as its nearest corner.
TEST(TrianglePairAudit, ADegenerateTriangleHasNoPlane) {
  const double a0[3] = {0, 0, 0}, a1[3] = {2, 0, 0}, a2[3] = {0, 2, 0}, na[3] = {0, 0, 1};
  const double zero[3] = {0, 0, 0};
  const double lines[][3][3] = {{{0.3, 0.3, 1}, {0.5, 0.4, 1}, {0.7, 0.5, 1}},      // on a line, level
                                {{0.3, 0.3, 1}, {0.3, 0.3, 1}, {0.6, 0.2, 1.5}},    // a repeated corner
                                {{0.4, 0.4, 0.7}, {0.4, 0.4, 0.7}, {0.4, 0.4, 0.7}}};  // a point
  const double expected[] = {1.0, 1.0, 0.7};
  for (int c = 0; c < 3; ++c)
    for (int order = 0; order < 2; ++order) {
      ZancTrianglePair pair{};
      pair.kind = kZancTrianglePairNone;
      const double* face[3] = {a0, a1, a2};
      const double* line[3] = {lines[c][0], lines[c][1], lines[c][2]};
      for (int k = 0; k < 3; ++k) {
        pair.vertex[order][k] = face[k];
        pair.vertex[1 - order][k] = line[k];
      }
      pair.normal[order] = na;
      pair.normal[1 - order] = zero;
      ASSERT_TRUE(ZancTriangleTriangleDistance(&pair)) << c << " " << order;
      EXPECT_NEAR(pair.distance, expected[c], 1e-12) << c << " " << order;
      EXPECT_NEAR(pair.point[1 - order][2] - pair.point[order][2], expected[c], 1e-12) << c << " " << order;
    }
}

// Every node's box holds the triangles under it, degenerate ones among them, and a leaf's axes
// span space so that its box stands where its triangle is.
TEST_F(MeshDistanceAudit, NodeBoxesHoldTheirTriangles) {
  Vertices v = {{1, 2, 3}, {1.5, 2.2, 3.1}, {2, 2.4, 3.2}, {-1, 0.5, 2}, {-1, 0.5, 2}, {0.3, -0.7, 1.1}, {4, 4, 4}};
  const Triangles t = {{0, 1, 2}, {3, 4, 5}, {6, 6, 6}, {0, 1, 5}, {0, 5, 3}};
  for (const Triangles& tris : {t, Triangles{t[2], t[0], t[1], t[3], t[4]}, Triangles{t[1], t[2]}}) {
    MeshModel m(v, tris);
    const ZancObbNode* nodes = &m.mesh->mesh->tree->nodes[0];
    const ZancObbNode* end = nodes + 2 * tris.size() - 1;
    std::function<void(const ZancObbNode*, const ZancObbNode*)> check = [&](const ZancObbNode* box,
                                                                           const ZancObbNode* under) {
      if (under->child[0] || under->child[1]) {
        for (const ZancObbNode* c : under->child)
          if (c) check(box, c);
        return;
      }
      for (int k = 0; k < 3; ++k) {
        const auto* p = m.mesh->corners[3 * under->leafTriangle + static_cast<uint32_t>(k)].vertex;
        const double d[3] = {p->x - box->box.centre[0], p->y - box->box.centre[1], p->z - box->box.centre[2]};
        double back[3] = {box->box.centre[0], box->box.centre[1], box->box.centre[2]};
        for (int a = 0; a < 3; ++a) {
          const double* axis = box->box.axes[a];
          const double q = axis[0] * d[0] + axis[1] * d[1] + axis[2] * d[2];
          EXPECT_LE(std::fabs(q), box->box.halfExtents[a] + 1e-9) << "node " << box - nodes;
          for (int j = 0; j < 3; ++j) back[j] += q * axis[j];
        }
        EXPECT_NEAR(back[0] + back[1] + back[2], p->x + p->y + p->z, 1e-9) << "node " << box - nodes;
        EXPECT_NEAR(back[2], p->z, 1e-9) << "node " << box - nodes;
      }
    };
    for (const ZancObbNode* n = nodes; n < end; ++n) check(n, n);
  }
}

}  // namespace meshDistanceAudit
