// A triangle mesh's box tree answers segment queries as a scan of every triangle would: on a
// part placed and turned, and after its vertices move in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <Ky/Ky.h>

namespace mesh_host_tree_queries {

using V3 = KyMath::Vector3T<double>;

struct World {
  Ky::KyUniverse* universe = nullptr;
  World() {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    Ky::KyFrame::instance()->setTimeStep(1.0 / 60);
    universe = new Ky::KyUniverse();
    Ky::KyFrame::instance()->addUniverse(universe);
  }
  ~World() { Ky::KyFrame::release(); }
};

// The triangles a segment crosses, by a scan of them all in the world (m: the part's transform).
std::set<int> scan(Ky::KyTriangleMeshBVTree* mesh, const double m[4][4], const V3& s, const V3& e) {
  std::set<int> hits;
  auto world = [&](const double* p) {
    // Row-vector convention as the part reports it: the translation in the last row.
    return V3(p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0],
              p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1],
              p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2]);
  };
  for (int t = 0; t < mesh->getTriangleCount(); ++t) {
    double *a, *b, *c;
    mesh->getTriangleVertexPtrs(t, &a, &b, &c);
    const V3 A = world(a), B = world(b), C = world(c);
    V3 n = (B - A).cross(C - A);
    n = n * (1.0 / n.norm());
    double point[3], distance;
    if (Ky::KyLineSegTriangleIntersect(&A.x, &B.x, &C.x, &n.x, &s.x, &e.x, point, distance)) hits.insert(t);
  }
  return hits;
}

std::set<int> query(Ky::KyCollisionGeometry* g, const V3& s, const V3& e) {
  Ky::KyArray<Ky::KyLineSegIntersectResult> results;
  Ky::KyLineSegIntersectWithCollisionGeometry(g, &s.x, &e.x, results, nullptr);
  std::set<int> hits;
  for (const auto& r : results) hits.insert(r.featureIndex);
  return hits;
}

TEST(MeshHostTreeQueries, SegmentsFindWhatAScanFindsWhenPlacedAndDeformed) {
  World w;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  // 400 small triangles scattered in a 4 m box: the tree has several levels.
  std::vector<double> points;
  for (int t = 0; t < 400; ++t) {
    const V3 c(2 * u(rng), 2 * u(rng), 2 * u(rng));
    for (int k = 0; k < 3; ++k) {
      points.push_back(c.x + 0.3 * u(rng));
      points.push_back(c.y + 0.3 * u(rng));
      points.push_back(c.z + 0.3 * u(rng));
    }
  }
  auto* mesh = new Ky::KyTriangleMeshBVTree(400, Ky::KyTriangleMeshBVTree::kOptionDeformable);
  mesh->setVertexArray(points.data(), static_cast<int>(points.size() / 3));
  double* base = nullptr;
  int count = 0;
  mesh->getVertexArray(&base, &count);
  for (int t = 0; t < 400; ++t) mesh->addTriangle(base + 9 * t, base + 9 * t + 3, base + 9 * t + 6);
  ASSERT_TRUE(mesh->build());
  ASSERT_EQ(mesh->getTriangleCount(), 400);

  auto* part = new Ky::KyPart(1.0);
  part->setControl(Ky::KyPart::kStatic);
  auto* g = new Ky::KyCollisionGeometry(mesh);
  part->addCollisionGeometry(g);
  w.universe->addPart(part);

  auto check = [&](const char* stage) {
    double m[4][4];
    part->getTransform(m);
    const V3 at = part->getPosition();
    int total = 0;
    std::mt19937 r(5);
    for (int i = 0; i < 300; ++i) {
      const V3 s = at + V3(3 * u(r), 3 * u(r), 3 * u(r)), e = at + V3(3 * u(r), 3 * u(r), 3 * u(r));
      const std::set<int> expect = scan(mesh, m, s, e), got = query(g, s, e);
      total += static_cast<int>(expect.size());
      EXPECT_EQ(got, expect) << stage << " segment " << i;
    }
    EXPECT_GT(total, 60) << stage;  // the segments cross the cloud
  };

  check("at the origin");
  part->setPosition(5, -3, 2);
  part->setOrientationEulerAngles(0.4, -0.9, 2.2, Ky::KyEulerAngles::kEulerOrderDefault);
  check("placed and turned");
  // Every vertex moves in place: half the triangles shift 0.7 m in x, the rest shrink.
  for (int t = 0; t < 400; ++t)
    for (int k = 0; k < 3; ++k) {
      double* p = base + 9 * t + 3 * k;
      if (t % 2) {
        p[0] += 0.7;
      } else {
        for (int j = 0; j < 3; ++j) p[j] *= 0.6;
      }
    }
  mesh->deform();
  check("deformed");
}

}  // namespace mesh_host_tree_queries
