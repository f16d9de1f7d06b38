// Triangle mesh against triangle mesh: the descent, the larger and the small-mesh paths, the
// touch-only forms and the contact merging.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "../support/mesh_contact_util.h"

namespace {

using namespace ZancTest;

// A closed double pyramid over a regular n-gon of radius r, apexes at +-h: 2n triangles.
void bipyramid(int n, double r, double h, Vertices& v, Triangles& t) {
  v.clear();
  t.clear();
  for (int i = 0; i < n; ++i) v.emplace_back(r * std::cos(2 * M_PI * i / n), r * std::sin(2 * M_PI * i / n), 0.0);
  v.emplace_back(0, 0, h);
  v.emplace_back(0, 0, -h);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    t.push_back({i, j, n});
    t.push_back({j, i, n + 1});
  }
}

// nx x ny quads of side s in z = 0 from (x0, y0).
void strip(int nx, int ny, double s, double x0, double y0, Vertices& v, Triangles& t) {
  v.clear();
  t.clear();
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) v.emplace_back(x0 + s * i, y0 + s * j, 0.0);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
      t.push_back({a, b, c});
      t.push_back({a, c, d});
    }
}

// A closed box mesh of half size a, 12 triangles facing out.
void cube(double a, Vertices& v, Triangles& t) {
  v.clear();
  t.clear();
  for (int i = 0; i < 8; ++i) v.emplace_back(i & 1 ? a : -a, i & 2 ? a : -a, i & 4 ? a : -a);
  const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  for (int i = 0; i < 36; i += 3) t.push_back({idx[i], idx[i + 1], idx[i + 2]});
}

struct MeshPair {
  MeshModel* a;
  MeshModel* b;
  ZancModelPair pair{};
  ZancRequest request{};
  ZanPool pool{};
  ZancContact contacts[64]{};
  ZancIntersectResult result{};
  MeshPair(MeshModel* ma, MeshModel* mb) : a(ma), b(mb) {
    pair.model[0] = a->model;
    pair.model[1] = b->model;
    request = *gZancDefaultRequest;
    request.contactMaxCount = 4;
    pair.request = &request;
    ZanPoolInit(&pool, 2, 256 * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
    reset(64);
  }
  ~MeshPair() { ZanPoolRelease(&pool); }
  void reset(int32_t capacity) {
    ZancIntersectResultReset(&result);
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = capacity;
    result.contactPool = &pool;
  }
  int32_t driver(int32_t capacity = 64) {
    reset(capacity);
    return ZancTriangleMeshTriangleMeshContacts(&result, a->model, b->model);
  }
  int32_t routine(int32_t capacity = 64) {
    reset(capacity);
    return ZancTriangleMeshTriangleMesh(&pair, &result, a->t.m, b->t.m);
  }
};

class MeshMesh : public MeshFixture {};

TEST_F(MeshMesh, TenAndFiftyTrianglesTakeTheSmallPath) {
  Vertices v;
  Triangles t;
  bipyramid(5, 0.6, 0.5, v, t);
  ASSERT_EQ(t.size(), 10u);
  MeshModel gem(v, t);
  gem.place(Transform::translation(0.05, 0.02, 0.45));
  strip(5, 5, 0.4, -1, -1, v, t);
  ASSERT_EQ(t.size(), 50u);
  MeshModel floor(v, t);
  MeshPair p(&gem, &floor);
  ASSERT_EQ(p.driver(), 1);
  ASSERT_GE(p.result.contactCount, 3);
  EXPECT_LE(p.result.contactCount, 4);
  // One common normal, from the floor towards the gem, and one depth from the two segments.
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.result.contacts[i].normal[2], 1.0, 1e-9);
    EXPECT_EQ(p.result.contacts[i].separation, p.result.contacts[0].separation);
    EXPECT_LE(p.result.contacts[i].separation, 0.0);
    EXPECT_EQ(p.result.contacts[i].surfaceIndex, -1);
  }
  EXPECT_NEAR(p.result.contactsNormal[2], 1.0, 1e-9);
}

// A box mesh sunk d into a floor of two triangles takes the small path: its depth is d whatever
// its size. A box thinner than the depth probes' start of 0.1 was probed from above its top face,
// read no depth at all, and a small mesh box sank into a mesh floor under the iterative solver.
TEST_F(MeshMesh, TheSmallPathMeasuresTheDepthOfThinMeshes) {
  for (const double a : {0.01, 0.03, 0.049, 0.5, 2.0})
    for (const double d : {0.0005, 0.002, 0.008}) {
      SCOPED_TRACE("half size " + std::to_string(a) + ", sunk " + std::to_string(d));
      Vertices v;
      Triangles t;
      cube(a, v, t);
      MeshModel box(v, t);
      box.place(Transform::translation(0.013, -0.021, a - d));
      strip(1, 1, 8.0, -4, -4, v, t);
      MeshModel floor(v, t);
      MeshPair p(&box, &floor);
      ASSERT_EQ(p.driver(), 1);
      ASSERT_GE(p.result.contactCount, 3);
      for (int32_t i = 0; i < p.result.contactCount; ++i) {
        EXPECT_NEAR(p.result.contacts[i].normal[2], 1.0, 1e-9);
        EXPECT_NEAR(p.result.contacts[i].separation, -d, 1e-9);
      }
    }
}

TEST_F(MeshMesh, TwentyAndTwentyTakeTheLargerPathHeldAtTwelve) {
  Vertices v;
  Triangles t;
  bipyramid(10, 0.9, 0.5, v, t);
  ASSERT_EQ(t.size(), 20u);
  MeshModel gem(v, t);
  gem.place(Transform::translation(0.03, 0.01, 0.3));
  strip(5, 2, 1.0, -2.5, -1, v, t);
  ASSERT_EQ(t.size(), 20u);
  MeshModel floor(v, t);
  MeshPair p(&gem, &floor);
  ASSERT_EQ(p.driver(), 1);
  EXPECT_GT(p.result.contactCount, 4);  // more than the small path keeps
  EXPECT_LE(p.result.contactCount, 12);
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_NEAR(std::sqrt(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2]), 1.0,
                1e-12);
    EXPECT_GT(c.normal[2], 0.0);  // from the floor (B) towards the gem (A)
    EXPECT_LE(c.separation, 0.0);
    EXPECT_EQ(c.surfaceIndex, -1);
    EXPECT_GE(c.index1, 0);
    EXPECT_LT(c.index1, 20);
    EXPECT_GE(c.index2, 0);
    EXPECT_LT(c.index2, 20);
  }
  // The pair routine simplifies to the request's maximum.
  ASSERT_EQ(p.routine(), 1);
  EXPECT_LE(p.result.contactCount, 4);
  EXPECT_GT(p.result.contactCount, 0);
}

TEST_F(MeshMesh, RandomOverlapsNeverKeepMoreThanTheLimit) {
  Vertices v;
  Triangles t;
  icosphere(2, 0.6, v, t);  // 320 triangles
  MeshModel ball(v, t);
  icosphere(1, 0.5, v, t);  // 80 triangles
  MeshModel pebble(v, t);
  bipyramid(5, 0.5, 0.4, v, t);  // 10 triangles: with the pebble, the small path
  MeshModel gem(v, t);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.6, 0.6), angle(0, M_PI);
  int touched = 0, smallTouched = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const Transform pose = Transform::rotation(0.6, 0.0, 0.8, angle(rng), u(rng), u(rng), u(rng));
    pebble.place(pose);
    MeshPair p(&ball, &pebble);
    p.driver();
    EXPECT_LE(p.result.contactCount, 12);
    touched += p.result.contactCount > 0;
    gem.place(pose);
    MeshPair q(&gem, &pebble);
    pebble.place(Transform());
    q.driver();
    EXPECT_LE(q.result.contactCount, 4);
    smallTouched += q.result.contactCount > 0;
  }
  EXPECT_GT(touched, 20);
  EXPECT_GT(smallTouched, 10);
}

TEST_F(MeshMesh, TouchOnlyFormsAnswerWithoutContacts) {
  Vertices v;
  Triangles t;
  cube(0.5, v, t);
  MeshModel a(v, t);
  MeshModel b(v, t);
  b.place(Transform::rotation(0, 0, 1, 0.3, 0.2, 0.1, 0.9));
  MeshPair p(&a, &b);
  // Capacity 0: the overlap descent alone.
  EXPECT_EQ(p.routine(0), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  EXPECT_EQ(p.result.touching, 1);
  // A request maximum of 0 with touching meshes: 1, no contacts.
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.routine(), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  // Apart: 0 either way.
  b.place(Transform::translation(0, 0, 1.2));
  EXPECT_EQ(p.routine(0), 0);
  EXPECT_EQ(p.routine(), 0);
  // A cube inside a larger one: boxes overlap, no triangle touches.
  MeshModel inner(v, t);
  Vertices big;
  Triangles bt;
  cube(2.0, big, bt);
  MeshModel outer(big, bt);
  MeshPair nested(&inner, &outer);
  EXPECT_EQ(nested.routine(0), 0);
  EXPECT_EQ(nested.routine(), 0);
  EXPECT_EQ(nested.result.contactCount, 0);
}

TEST_F(MeshMesh, CoplanarOverlapGivesDepthZero) {
  Vertices v;
  Triangles t;
  floorGrid(4, 2.0, v, t);  // 32 triangles each: the larger path
  MeshModel a(v, t);
  MeshModel b(v, t);
  b.place(Transform::rotation(0, 0, 1, 0.2, 0.37, 0.21, 0));
  MeshPair p(&a, &b);
  ASSERT_EQ(p.driver(), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int32_t i = 0; i < p.result.contactCount; ++i) {
    EXPECT_EQ(p.result.contacts[i].separation, 0.0);
    EXPECT_NEAR(std::fabs(p.result.contacts[i].normal[2]), 1.0, 1e-12);
    EXPECT_NEAR(p.result.contacts[i].position[2], 0.0, 1e-12);
  }
  EXPECT_LE(p.result.contactCount, 12);
  // Two single triangles (the small path): depth 0 too.
  Vertices tv = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  MeshModel ta(tv, {{0, 1, 2}});
  MeshModel tb(tv, {{0, 1, 2}});
  tb.place(Transform::translation(0.2, 0.2, 0));
  MeshPair q(&ta, &tb);
  ASSERT_EQ(q.driver(), 1);
  for (int32_t i = 0; i < q.result.contactCount; ++i) EXPECT_EQ(q.result.contacts[i].separation, 0.0);
}

TEST_F(MeshMesh, SmallPathContactsOnOneLineAreCleared) {
  // A vertical strip of 10 triangles crossing a 10-triangle floor along a straight line.
  Vertices v;
  Triangles t;
  strip(5, 1, 0.4, -1, -0.2, v, t);
  MeshModel floor(v, t);
  MeshModel wall(v, t);
  wall.place(Transform::rotation(1, 0, 0, M_PI / 2, 0.03, 0.0, 0.0));
  MeshPair p(&wall, &floor);
  EXPECT_EQ(p.driver(), 0);
  EXPECT_EQ(p.result.contactCount, 0);
}

TEST_F(MeshMesh, ContactsCloserThanTheMergeDistanceNeverAddToTheCount) {
  ZancContact c[16]{};
  ZancIntersectResult r{};
  r.contacts = c;
  r.contactMaxCount = 16;
  ZancMeshMergeContext context{12, 0.01 * 0.01, 0.8, 0};
  auto add = [&](double x, double y, double depth, double nz, int32_t limit) {
    ZancContact& k = c[r.contactCount];
    k = ZancContact{};
    k.position[0] = x;
    k.position[1] = y;
    k.normal[2] = nz;
    k.normal[0] = std::sqrt(1 - nz * nz);
    k.separation = depth;
    return ZancMeshContactAdd(&r, &context, limit);
  };
  EXPECT_EQ(add(0, 0, -0.1, 1, 4), 0);
  EXPECT_EQ(add(0.005, 0, -0.3, 1, 4), 0);  // merged: the deeper depth, the position kept
  EXPECT_EQ(r.contactCount, 1);
  EXPECT_EQ(c[0].separation, -0.3);
  EXPECT_EQ(c[0].position[0], 0.0);
  // A turned normal within the cosine window averages normal and depth.
  EXPECT_EQ(add(0.0, 0.005, -0.1, 0.7, 4), 0);
  EXPECT_EQ(r.contactCount, 1);
  EXPECT_NEAR(c[0].separation, -0.2, 1e-15);
  for (int i = 0; i < 3; ++i) add(1.0 + i, 0, -0.1, 1, 4);
  EXPECT_EQ(r.contactCount, 4);
  // At the limit the closest pair merges: (3, 0) and (3.05, 0).
  EXPECT_EQ(add(3.05, 0, -0.5, 1, 4), 1);
  EXPECT_EQ(r.contactCount, 4);
  EXPECT_NEAR(c[3].position[0], 3.025, 1e-12);
  EXPECT_EQ(c[3].separation, -0.5);
  // A far candidate: the first closest pair among the existing ones, (0, 1), merges into its later
  // member and the candidate takes the freed slot.
  EXPECT_EQ(add(10, 0, -0.1, 1, 4), 1);
  EXPECT_EQ(r.contactCount, 4);
  EXPECT_EQ(c[0].position[0], 10.0);
  EXPECT_NEAR(c[1].position[0], 0.5, 1e-12);
}

TEST_F(MeshMesh, TheEdgeFilterRefusesNormalsTurnedPastAnEdgeWithNeighbours) {
  Vertices v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  MeshModel one(v, {{0, 1, 2}});
  const double corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const double up[3] = {0, 0, 1};
  // Turned about edge 0 (along +x) towards -y: (up x n) . x = sin of the turn.
  const double tilted[3] = {0, -std::sin(0.5), std::cos(0.5)};
  const double slight[3] = {0, -std::sin(0.2), std::cos(0.2)};
  const ZancTriangleMesh* mesh = one.mesh->mesh;
  // Without neighbour information nothing is refused.
  EXPECT_TRUE(ZancTriangleEdgeNormalFilter(mesh, 0, corners, up, tilted));
  one.mesh->corners[0].cosine = 1.0f;  // a flat neighbour across edge 0
  one.mesh->corners[0].sine = 0.0f;
  EXPECT_FALSE(ZancTriangleEdgeNormalFilter(mesh, 0, corners, up, tilted));  // sin 0.5 = 0.48 >= 0.4
  EXPECT_TRUE(ZancTriangleEdgeNormalFilter(mesh, 0, corners, up, slight));   // sin 0.2 = 0.2
  const double other[3] = {0, std::sin(0.5), std::cos(0.5)};                 // the other way round
  EXPECT_TRUE(ZancTriangleEdgeNormalFilter(mesh, 0, corners, up, other));
  one.mesh->corners[0].sine = 0.2f;  // a neighbour folded away: more room
  EXPECT_TRUE(ZancTriangleEdgeNormalFilter(mesh, 0, corners, up, tilted));
}

// A 12-triangle cube sunk 5 mm into a floor of 0.5 m quads crosses the floor only with its side
// faces; with a flat neighbour on every edge the filters refuse each of those crossings. The
// touching pair still gets the small-mesh contacts: one normal along z and the depth of the sink.
TEST_F(MeshMesh, ACubeWhoseEveryCrossingIsFilteredStillRestsOnAFineFloor) {
  Vertices v;
  Triangles t;
  cube(0.5, v, t);
  MeshModel box(v, t);
  box.place(Transform::translation(0.1, 0.2, 0.495));
  strip(20, 20, 0.5, -5, -5, v, t);
  MeshModel floor(v, t);
  for (MeshModel* m : {&box, &floor})
    for (auto& c : m->mesh->corners) c.cosine = 1.0f, c.sine = 0.0f;
  for (const bool cubeFirst : {true, false}) {
    MeshPair p(cubeFirst ? &box : &floor, cubeFirst ? &floor : &box);
    ASSERT_EQ(p.driver(), 1) << cubeFirst;
    ASSERT_GE(p.result.contactCount, 3) << cubeFirst;
    EXPECT_LE(p.result.contactCount, 4) << cubeFirst;
    const double up = cubeFirst ? 1.0 : -1.0;  // from the second mesh towards the first
    for (int32_t i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& c = p.result.contacts[i];
      EXPECT_NEAR(c.normal[2], up, 1e-12) << cubeFirst;
      EXPECT_NEAR(c.separation, -0.005, 1e-6) << cubeFirst;
      EXPECT_NEAR(c.position[2], 0.0, 1e-12) << cubeFirst;
    }
  }
}

TEST_F(MeshMesh, TheTableServesMeshPairs) {
  Vertices v;
  Triangles t;
  cube(0.5, v, t);
  MeshModel a(v, t);
  MeshModel b(v, t);
  b.place(Transform::translation(0.3, 0.2, 0.95));
  ZancModelPair pair{};
  pair.model[0] = a.model;
  pair.model[1] = b.model;
  ZancModelPairSetup(&pair);
  ASSERT_EQ(pair.intersect, ZancTriangleMeshTriangleMesh);
  ZancContact contacts[16];
  ZancIntersectResult result{};
  result.contacts = contacts;
  result.contactMaxCount = 16;
  ZancModelPairIntersect(&pair, &result, a.t.m, b.t.m);
  EXPECT_EQ(result.touching, 1);
  EXPECT_GT(result.contactCount, 0);
}

}  // namespace
