// Degenerate inputs of hull construction, GJK, polytope expansion and the convex contacts: short,
// flat, repeated and thin point sets, touching, coincident and nested shapes, sizes far from one.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convex/ZancGjk.h"
#include "../support/distance_test_util.h"

using namespace ZancTest;

namespace {

// Every face clockwise from outside, its corners mutual neighbours, every vertex behind every face.
void expectSoundHull(const cnvHull* h) {
  ASSERT_NE(h, nullptr);
  ASSERT_GE(h->vertexCount, 4);
  ASSERT_GE(h->polygonCount, 4);
  for (int p = 0; p < h->polygonCount; ++p) {
    const cnvPolygon& f = h->polygons[p];
    ASSERT_GE(f.cornerCount, 3);
    const double* c0 = f.corners[0].position;
    const double* c1 = f.corners[1].position;
    const double* c2 = f.corners[2].position;
    const double a[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
    const double b[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
    const double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    EXPECT_LE(x[0] * f.normal[0] + x[1] * f.normal[1] + x[2] * f.normal[2], 1e-12);
    for (int k = 0; k < f.cornerCount; ++k) {
      const cnvVertex* v = f.corners[k].vertex;
      const cnvVertex* w = f.corners[(k + 1) % f.cornerCount].vertex;
      bool joined = false;
      for (int n = 0; n < v->neighbourCount; ++n) joined = joined || v->neighbours[n] == w;
      EXPECT_TRUE(joined) << "face " << p << " corner " << k;
    }
    for (int i = 0; i < h->vertexCount; ++i) {
      const double* q = h->vertices[i].position;
      const double s = (q[0] - c0[0]) * f.normal[0] + (q[1] - c0[1]) * f.normal[1] + (q[2] - c0[2]) * f.normal[2];
      EXPECT_LE(s, 1e-9) << "vertex " << i << " in front of face " << p;
    }
  }
}

class ConvexAudit : public DistanceFixture {
 protected:
  void TearDown() override {
    for (cnvHull* h : hulls_) cnvDestroyHull(h);
    DistanceFixture::TearDown();
  }
  cnvHull* own(cnvHull* h) {
    if (h) hulls_.push_back(h);
    return h;
  }
  struct Answer {
    double distance;
    double pA[3], pB[3];
    uint8_t budget;
  };
  static Answer gjk(const cnvHull* a, const Transform& ta, double fa, const cnvHull* b, const Transform& tb,
                    double fb) {
    const ZancGjkShape sa{const_cast<cnvHull*>(a), ta, fa}, sb{const_cast<cnvHull*>(b), tb, fb};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &sa, &sb);
    Answer r{};
    r.distance = ZancGjkDistance(&sa, &sb, &block.simplex, nullptr, r.pA, r.pB, &r.budget);
    return r;
  }
  static double signedDistance(const cnvHull* a, const Transform& ta, const cnvHull* b, const Transform& tb,
                               double fatness, double direction[3], uint8_t* retry) {
    const ZancGjkShape sa{const_cast<cnvHull*>(a), ta, fatness}, sb{const_cast<cnvHull*>(b), tb, fatness};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &sa, &sb);
    *retry = 0;
    return ZancGjkSignedDistance(&sa, &sb, &block.simplex, nullptr, direction, retry);
  }

 private:
  std::vector<cnvHull*> hulls_;
};

TEST_F(ConvexAudit, ShortFlatAndRepeatedPointSets) {
  const double tetra[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Fewer than four points, a line, a plane, one point repeated: no hull, and no crash.
  const double line[5][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  const double plane[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 3, 0}, {-1, 5, 0}};
  double same[6][3];
  for (auto& p : same) p[0] = p[1] = p[2] = 0.25;
  EXPECT_EQ(cnvComputeHull(0, nullptr), nullptr);
  EXPECT_EQ(cnvComputeHull(3, &tetra[0][0]), nullptr);
  EXPECT_EQ(cnvComputeHull(5, &line[0][0]), nullptr);
  EXPECT_EQ(cnvComputeHull(6, &plane[0][0]), nullptr);
  EXPECT_EQ(cnvComputeHull(6, &same[0][0]), nullptr);
  // A point not finite among a cube's corners: no hull of it.
  for (double wrong : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    double cube[9][3];
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 3; ++k) cube[i][k] = (i >> k) & 1 ? 1.0 : -1.0;
    cube[8][0] = wrong;
    cube[8][1] = cube[8][2] = 0.0;
    EXPECT_EQ(cnvComputeHull(9, &cube[0][0]), nullptr) << wrong;
  }

  // Each corner of a tetrahedron three times, with points inside: the tetrahedron.
  std::vector<double> repeated;
  for (int copy = 0; copy < 3; ++copy)
    for (const auto& p : tetra) repeated.insert(repeated.end(), p, p + 3);
  for (double x : {0.1, 0.2}) repeated.insert(repeated.end(), {x, x, x});
  cnvHull* h = own(cnvComputeHull(static_cast<int32_t>(repeated.size() / 3), repeated.data()));
  expectSoundHull(h);
  EXPECT_EQ(h->vertexCount, 4);
  EXPECT_EQ(h->polygonCount, 4);
}

TEST_F(ConvexAudit, ThinAndFarHullsKeepTheirTopology) {
  // Slabs down to a thousandth of their width, and a box far from its frame's origin.
  for (double t : {1e-1, 1e-3, 1e-5}) {
    SCOPED_TRACE(t);
    cnvHull* h = own(boxHull(1.0, 2.0, t));
    expectSoundHull(h);
    EXPECT_EQ(h->vertexCount, 8);
    EXPECT_EQ(h->polygonCount, 6);
  }
  for (double s : {1e-3, 1e3}) {
    SCOPED_TRACE(s);
    cnvHull* h = own(boxHull(s, s, s));
    expectSoundHull(h);
    EXPECT_EQ(h->polygonCount, 6);
  }
  // A 5 x 5 x 5 grid's points: most lie on the cube's faces and edges, in planes and on lines
  // with the corners. The cube's six faces of four corners.
  std::vector<double> grid;
  for (int i = 0; i < 125; ++i) grid.insert(grid.end(), {i % 5 * 0.5 - 1.0, i / 5 % 5 * 0.5 - 1.0, i / 25 * 0.5 - 1.0});
  cnvHull* g = own(cnvComputeHull(125, grid.data()));
  expectSoundHull(g);
  EXPECT_EQ(g->vertexCount, 8);
  EXPECT_EQ(g->polygonCount, 6);
  for (int p = 0; p < g->polygonCount; ++p) EXPECT_EQ(g->polygons[p].cornerCount, 4);
}

TEST_F(ConvexAudit, GjkOnTouchingNestedFarAndScaledPairs) {
  struct Case {
    const char* name;
    double halfA, halfB;  // cubes
    Transform tb;
    double fatness;
    double distance;
  };
  const Case cases[] = {
      {"faces touching", 1, 1, Transform::translation(2, 0, 0), 0, 0},
      {"edges touching", 1, 1, Transform::translation(2, 2, 0), 0, 0},
      {"corners touching", 1, 1, Transform::translation(2, 2, 2), 0, 0},
      {"touching within margins", 1, 1, Transform::translation(2.2, 0, 0), 0.1, 0},
      {"nested", 2, 0.1, Transform::translation(0.3, 0.2, 0.1), 0.05, -0.1},
      {"coincident", 1, 1, Transform(), 0, 0},
      {"far apart", 1, 1, Transform::translation(1e6, 0, 0), 0, 1e6 - 2},
      {"small", 1e-3, 1e-3, Transform::translation(3e-3, 0, 0), 0, 1e-3},
      {"large", 1e3, 1e3, Transform::translation(2.5e3, 0, 0), 0, 500},
      {"turned corner on face", 1, 1, Transform::rotation(0, 0, 1, M_PI / 4, 1 + std::sqrt(2.0) + 0.5, 0, 0), 0,
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cnvHull* a = own(cubeHull(c.halfA));
    cnvHull* b = own(cubeHull(c.halfB));
    const Answer r = gjk(a, Transform(), c.fatness, b, c.tb, c.fatness);
    const double scale = std::fmax(1.0, std::fabs(c.distance));
    EXPECT_NEAR(r.distance, c.distance, 1e-9 * scale);
    EXPECT_EQ(r.budget, 0);
    if (c.distance > 0) {
      const double gap = std::sqrt((r.pB[0] - r.pA[0]) * (r.pB[0] - r.pA[0]) + (r.pB[1] - r.pA[1]) * (r.pB[1] - r.pA[1]) +
                                   (r.pB[2] - r.pA[2]) * (r.pB[2] - r.pA[2]));
      EXPECT_NEAR(gap, c.distance, 1e-9 * scale);
    }
  }
}

TEST_F(ConvexAudit, PenetrationOfNestedTouchingAndThinPairs) {
  struct Case {
    const char* name;
    double hA[3], hB[3];
    Transform tb;
    double fatness;
    double signedDistance;
    double direction[3];  // from B towards A; zero: not checked
  };
  const Case cases[] = {
      {"coincident cubes", {1, 1, 1}, {1, 1, 1}, Transform(), 0, -2, {0, 0, 0}},
      {"coincident rounded cubes", {1, 1, 1}, {1, 1, 1}, Transform(), 0.05, -2, {0, 0, 0}},
      {"coincident slabs", {1, 2, 0.01}, {1, 2, 0.01}, Transform(), 0, -0.02, {0, 0, 0}},
      {"small cube at the centre", {1, 1, 1}, {0.1, 0.1, 0.1}, Transform(), 0, -1.1, {0, 0, 0}},
      {"small cube off centre", {1, 1, 1}, {0.1, 0.1, 0.1}, Transform::translation(0.5, 0, 0), 0, -0.6, {-1, 0, 0}},
      {"deep along y", {1, 1, 1}, {1, 1, 1}, Transform::translation(0.1, 1.9, 0.2), 0, -0.1, {0, -1, 0}},
      {"faces touching", {1, 1, 1}, {1, 1, 1}, Transform::translation(0, 0, 2), 0.05, 0, {0, 0, -1}},
      {"faces touching offset", {1, 1, 1}, {1, 1, 1}, Transform::translation(0.5, 0.25, 2), 0.05, 0, {0, 0, -1}},
      {"edges touching", {1, 1, 1}, {1, 1, 1}, Transform::translation(2, 2, 0.5), 0.05, 0, {0, 0, 0}},
      {"thin slab through a cube", {1, 1, 1}, {3, 3, 1e-3}, Transform::translation(0, 0, 0.5), 0, -0.501, {0, 0, -1}},
      {"thin slab on a cube", {1, 1, 1}, {3, 3, 1e-3}, Transform::translation(0, 0, 1.0005), 0, -0.0005, {0, 0, -1}},
      {"large boxes", {1e3, 1e3, 1e3}, {1e3, 1e3, 1e3}, Transform::translation(1.9e3, 0, 300), 0, -100, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cnvHull* a = own(boxHull(c.hA[0], c.hA[1], c.hA[2]));
    cnvHull* b = own(boxHull(c.hB[0], c.hB[1], c.hB[2]));
    double direction[3] = {7, 7, 7};
    uint8_t retry = 0;
    const double s = signedDistance(a, Transform(), b, c.tb, c.fatness, direction, &retry);
    const double scale = std::fmax(1.0, std::fabs(c.signedDistance));
    EXPECT_NEAR(s, c.signedDistance, 1e-7 * scale);
    EXPECT_NEAR(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2], 1.0, 1e-9);
    if (c.direction[0] != 0 || c.direction[1] != 0 || c.direction[2] != 0) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(direction[k], c.direction[k], 1e-6) << k;
    }
  }
}

}  // namespace

namespace {

// The Convex x Convex routine as the narrow phase runs it, with its pair block.
class ConvexAuditContacts : public ConvexAudit {
 public:
  using ConvexAudit::box;
  using ConvexAudit::capsule;
  using ConvexAudit::convex;
  using ConvexAudit::cylinder;
  using ConvexAudit::sphere;

 protected:
  void SetUp() override {
    ConvexAudit::SetUp();
    ZanPoolInit(&pool_, 4, 64 * static_cast<int32_t>(sizeof(ZancContact)), 4, 1.0f, 0);
  }
  void TearDown() override {
    ZanPoolRelease(&pool_);
    ConvexAudit::TearDown();
  }
  int32_t touch(ZancModel* a, ZancModel* b) {
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(a->geometry->typeId, b->geometry->typeId);
    // The pairs here are all in the table's own order.
    EXPECT_EQ(e->swapped, 0);
    ZancModelPair pair{};
    pair.model[0] = a;
    pair.model[1] = b;
    ZancRequest request = *gZancDefaultRequest;
    request.contactMaxCount = 16;
    pair.request = &request;
    std::memset(&result, 0, sizeof(result));
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
    result.contactPool = &pool_;
    ZancInteractionRoutines routines = e->routines;
    routines.createPairData(&pair, &routines);
    const int32_t touching = routines.intersect(&pair, &result, a->transform, b->transform);
    routines.destroyPairData(&pair);
    result.pair = nullptr;
    return touching;
  }
  ZancContact contacts[64]{};
  ZancIntersectResult result{};

 private:
  ZanPool pool_{};
};

// Rounded cubes whose cores touch or coincide overlap by their margins at least: they get contacts
// whose depth is the overlap of the rounded shapes.
TEST_F(ConvexAuditContacts, CoresTouchingOrCoincidentGiveContacts) {
  const double fatness = 0.05;
  struct Case {
    const char* name;
    Transform upper;
    double depth;  // of the rounded cubes
    double normal[3];  // from the lower cube towards the upper; zero: not checked
  };
  const Case cases[] = {
      {"stacked", Transform::translation(0, 0, 2), 2 * fatness, {0, 0, 1}},
      {"stacked, offset", Transform::translation(0.5, 0.25, 2), 2 * fatness, {0, 0, 1}},
      {"coincident", Transform(), 2 + 2 * fatness, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZancModel* lower = model(convex(cubeHull(1.0), fatness), Transform());
    ZancModel* upper = model(convex(cubeHull(1.0), fatness), c.upper);
    ASSERT_EQ(touch(upper, lower), 1);
    ASSERT_GT(result.contactCount, 0);
    for (int i = 0; i < result.contactCount; ++i) {
      // Face clipping lifts its contacts by a tenth of a millimetre.
      EXPECT_NEAR(contacts[i].separation, -c.depth, 2e-4) << i;
      if (c.normal[0] != 0 || c.normal[1] != 0 || c.normal[2] != 0) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(contacts[i].normal[k], c.normal[k], 1e-6) << i;
      }
    }
  }
}

}  // namespace

namespace {

// Every primitive kind placed at a convex's centre, or on its top face with exact contact, gets
// finite contacts whose normals are unit vectors.
TEST_F(ConvexAuditContacts, ShapesAtTheCentreOrRestingGetFiniteContacts) {
  struct Case {
    const char* name;
    std::function<ZancGeometry*(ConvexAuditContacts&)> shape;
    double restHeight;  // centre height resting on the cube's top face
  };
  const Case cases[] = {
      {"sphere", [](ConvexAuditContacts& f) { return f.sphere(0.5); }, 1.5},
      {"capsule", [](ConvexAuditContacts& f) { return f.capsule(0.5, 1); }, 2.0},
      {"cylinder", [](ConvexAuditContacts& f) { return f.cylinder(0.5, 1); }, 1.5},
      {"box", [](ConvexAuditContacts& f) { return f.box(1, 1, 1); }, 1.5},
      {"rounded cube", [](ConvexAuditContacts& f) { return f.convex(cubeHull(0.5), 0.05); }, 1.55},
  };
  for (const Case& c : cases) {
    for (double z : {0.0, c.restHeight - 0.01, c.restHeight}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(z));
      ZancModel* other = model(c.shape(*this), Transform::translation(0, 0, z));
      ZancModel* cube = model(convex(cubeHull(1.0), 0.01), Transform());
      const int32_t touching = touch(other, cube);
      EXPECT_EQ(touching, 1);
      if (touching != 1) continue;
      EXPECT_GT(result.contactCount, 0);
      for (int i = 0; i < result.contactCount; ++i) {
        const ZancContact& k = contacts[i];
        EXPECT_TRUE(std::isfinite(k.separation) && k.separation <= 0.0) << i << " " << k.separation;
        EXPECT_NEAR(k.normal[0] * k.normal[0] + k.normal[1] * k.normal[1] + k.normal[2] * k.normal[2], 1.0, 1e-9);
        if (z > 0.0) {
          EXPECT_GT(k.normal[2], 0.99) << i;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Hulls of every build (tetrahedra, slabs, needles, round and random clouds) in random turns,
// moved until their cores overlap by a few millimetres, rounded or not: every pair that touches
// has contacts, and one of them reaches into the other shape.
TEST_F(ConvexAuditContacts, ShallowOverlapsOfAnyHullsGiveContacts) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto hullOf = [&](int kind) {
    std::vector<double> p;
    const double thin[2] = {kind == 1 ? 0.7 : 1e-3, 1e-3};  // slab, needle
    if (kind == 1 || kind == 3) {
      for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? 1.0 : -1.0, i & 2 ? thin[0] : -thin[0], i & 4 ? thin[1] : -thin[1]});
    } else {
      const int n = kind == 0 ? 4 : kind == 2 ? 60 : 12;
      for (int i = 0; i < n; ++i) {
        double v[3] = {u(rng), u(rng), u(rng)};
        const double l = kind == 2 ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) : 1.0;
        p.insert(p.end(), {v[0] / l, v[1] / l, v[2] / l});
      }
    }
    return cnvComputeHull(static_cast<int32_t>(p.size() / 3), p.data());
  };
  int pairs = 0;
  for (int it = 0; it < 500; ++it) {
    const int kindA = it % 5, kindB = (it / 5) % 5;
    cnvHull* hullA = hullOf(kindA);
    cnvHull* hullB = hullOf(kindB);
    ASSERT_TRUE(hullA && hullB);
    double axis[3] = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    Transform ta = Transform::rotation(axis[0] / l, axis[1] / l, axis[2] / l, 3 * u(rng), u(rng), u(rng), u(rng));
    // The cores' signed distance along the direction from B towards A, then A moved to overlap.
    const ZancGjkShape coreA{hullA, ta, 0.0}, coreB{hullB, nullptr, 0.0};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &coreA, &coreB);
    double pA[3], pB[3], direction[3];
    double sd = ZancGjkDistance(&coreA, &coreB, &block.simplex, nullptr, pA, pB, nullptr);
    if (sd > 1e-9) {
      for (int k = 0; k < 3; ++k) direction[k] = (pA[k] - pB[k]) / sd;
    } else {
      ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &coreA, &coreB);
      uint8_t retry = 0;
      sd = ZancGjkSignedDistance(&coreA, &coreB, &block.simplex, nullptr, direction, &retry);
    }
    const double depth = 0.002 + 0.015 * (1.0 + u(rng));
    for (int k = 0; k < 3; ++k) ta.m[12 + k] += (-depth - sd) * direction[k];
    const double fatA = (it & 1) ? 0.02 : 0.0, fatB = (it & 2) ? 0.02 : 0.0;
    ZancModel* a = model(convex(hullA, fatA), ta);
    ZancModel* b = model(convex(hullB, fatB), Transform());
    if (touch(a, b) != 1) continue;
    ++pairs;
    double deepest = HUGE_VAL;
    for (int i = 0; i < result.contactCount; ++i) {
      const ZancContact& c = contacts[i];
      ASSERT_TRUE(std::isfinite(c.separation) && std::isfinite(c.position[0]) && std::isfinite(c.position[1]) &&
                  std::isfinite(c.position[2]));
      ASSERT_NEAR(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2], 1.0, 1e-9);
      deepest = std::fmin(deepest, c.separation);
    }
    EXPECT_GT(result.contactCount, 0) << "pair " << it << " (kinds " << kindA << ", " << kindB << ")";
    EXPECT_LT(deepest, 0.0) << "pair " << it << " (kinds " << kindA << ", " << kindB << ")";
  }
  EXPECT_GT(pairs, 450);
}

}  // namespace

namespace {

// Spheres, capsules, cylinders and boxes in random turns moved into random hulls, rounded or not,
// until they overlap by a few millimetres along the way they came: every pair touches, with
// contacts no deeper than that.
TEST_F(ConvexAuditContacts, ShallowOverlapsOfPrimitivesAndHullsGiveContacts) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int pairs = 0;
  for (int it = 0; it < 600; ++it) {
    std::vector<double> p;
    for (int i = 0; i < 36; ++i) p.push_back(u(rng));
    const int kind = it % 4;
    ZancGeometry* shape = kind == 0   ? sphere(0.3)
                          : kind == 1 ? capsule(0.2, 0.8)
                          : kind == 2 ? cylinder(0.3, 0.6)
                                      : box(0.6, 0.4, 0.5);
    ZancModel* b = model(convex(cnvComputeHull(12, p.data()), (it / 4) % 2 ? 0.02 : 0.0), Transform());
    double axis[3] = {u(rng), u(rng), u(rng)}, way[3] = {u(rng), u(rng), u(rng)};
    const double la = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double lw = std::sqrt(way[0] * way[0] + way[1] * way[1] + way[2] * way[2]);
    ZancModel* a = model(shape, Transform::rotation(axis[0] / la, axis[1] / la, axis[2] / la, 3 * u(rng)));
    auto placeAt = [&](double s) {
      for (int k = 0; k < 3; ++k) a->transform[12 + k] = s * way[k] / lw;
    };
    // Overlapping at the hull's origin, apart 4 away: the last touching place along the way. GJK
    // may end on a face through the origin of overlapping shapes: a distance of some 1e-17.
    auto apart = [&] { return query(a, b).lower > 1e-12; };
    placeAt(0.0);
    if (apart()) continue;
    double lo = 0.0, hi = 4.0;
    for (int s = 0; s < 40; ++s) {
      placeAt(0.5 * (lo + hi));
      (apart() ? hi : lo) = 0.5 * (lo + hi);
    }
    const double depth = 0.002 + 0.015 * (1.0 + u(rng));
    placeAt(hi - depth);
    ASSERT_EQ(touch(a, b), 1) << "pair " << it << " (kind " << kind << ")";
    ++pairs;
    double deepest = HUGE_VAL;
    for (int i = 0; i < result.contactCount; ++i) {
      const ZancContact& c = contacts[i];
      ASSERT_TRUE(std::isfinite(c.separation) && std::isfinite(c.position[0]) && std::isfinite(c.position[1]) &&
                  std::isfinite(c.position[2]));
      ASSERT_NEAR(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2], 1.0, 1e-9);
      deepest = std::fmin(deepest, c.separation);
    }
    EXPECT_GT(result.contactCount, 0) << "pair " << it << " (kind " << kind << ")";
    EXPECT_LT(deepest, 0.0) << "pair " << it << " (kind " << kind << ")";
    EXPECT_GT(deepest, -depth - 1e-3) << "pair " << it << " (kind " << kind << ")";
  }
  EXPECT_GT(pairs, 300);
}

}  // namespace

namespace {

// GJK between hulls of every build and size, apart by up to their own size: the witness points lie
// on the two hulls, as far apart as the answer, and the plane between them separates the hulls
// (which proves the answer the least distance).
TEST_F(ConvexAudit, GjkWitnessesOfRandomHullsProveTheirDistance) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto hullOf = [&](int kind, double size) {
    std::vector<double> p;
    if (kind == 1 || kind == 3) {
      const double thin[2] = {kind == 1 ? 0.7 : 1e-3, 1e-3};
      for (int i = 0; i < 8; ++i)
        p.insert(p.end(), {i & 1 ? size : -size, i & 2 ? thin[0] * size : -thin[0] * size,
                           i & 4 ? thin[1] * size : -thin[1] * size});
    } else {
      const int n = kind == 0 ? 4 : kind == 2 ? 60 : 12;
      for (int i = 0; i < n; ++i) {
        double v[3] = {u(rng), u(rng), u(rng)};
        const double l = kind == 2 ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) : 1.0;
        p.insert(p.end(), {size * v[0] / l, size * v[1] / l, size * v[2] / l});
      }
    }
    return own(cnvComputeHull(static_cast<int32_t>(p.size() / 3), p.data()));
  };
  // Largest and least of n . x over the hull's vertices, world frame.
  auto extent = [](const cnvHull* h, const Transform& t, const double n[3], double* lo, double* hi) {
    *lo = HUGE_VAL;
    *hi = -HUGE_VAL;
    for (int v = 0; v < h->vertexCount; ++v) {
      double w[3];
      ZanMatrix4TMTransformPointOrCopy(t, h->vertices[v].position, w);
      const double s = w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
      *lo = std::fmin(*lo, s);
      *hi = std::fmax(*hi, s);
    }
  };
  // Largest signed distance of a world point from the hull's face planes: 0 on the surface.
  auto outside = [](const cnvHull* h, const Transform& t, const double p[3]) {
    double q[3], r[3] = {p[0] - t.m[12], p[1] - t.m[13], p[2] - t.m[14]};
    ZanMatrix4TMInverseRotateOrCopy(t, r, q);
    double most = -HUGE_VAL;
    for (int f = 0; f < h->polygonCount; ++f) {
      const double* c = h->polygons[f].corners[0].position;
      const double* n = h->polygons[f].normal;
      most = std::fmax(most, (q[0] - c[0]) * n[0] + (q[1] - c[1]) * n[1] + (q[2] - c[2]) * n[2]);
    }
    return most;
  };
  int proved = 0;
  for (int it = 0; it < 400; ++it) {
    const double size = std::pow(10.0, 3.0 * u(rng));  // a millimetre to a kilometre
    const int kindA = it % 5, kindB = (it / 5) % 5;
    const cnvHull* a = hullOf(kindA, size);
    const cnvHull* b = hullOf(kindB, size);
    ASSERT_TRUE(a && b);
    double axis[3] = {u(rng), u(rng), u(rng)}, way[3] = {u(rng), u(rng), u(rng)};
    const double la = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double lw = std::sqrt(way[0] * way[0] + way[1] * way[1] + way[2] * way[2]);
    const double reach = size * (2.5 + 1.5 * u(rng)) / lw;
    const Transform ta = Transform::rotation(axis[0] / la, axis[1] / la, axis[2] / la, 3 * u(rng), reach * way[0],
                                             reach * way[1], reach * way[2]);
    const Transform tb = Transform::rotation(axis[1] / la, axis[2] / la, axis[0] / la, 3 * u(rng));
    const Answer r = gjk(a, ta, 0.0, b, tb, 0.0);
    SCOPED_TRACE("pair " + std::to_string(it) + " kinds " + std::to_string(kindA) + ", " + std::to_string(kindB) +
                 " size " + std::to_string(size));
    EXPECT_EQ(r.budget, 0);
    const double tol = 1e-9 * size;
    if (r.distance <= tol) continue;  // overlapping: nothing to prove
    const double gap[3] = {r.pB[0] - r.pA[0], r.pB[1] - r.pA[1], r.pB[2] - r.pA[2]};
    const double g = std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
    EXPECT_NEAR(g, r.distance, tol);
    EXPECT_NEAR(outside(a, ta, r.pA), 0.0, tol);
    EXPECT_NEAR(outside(b, tb, r.pB), 0.0, tol);
    const double n[3] = {gap[0] / g, gap[1] / g, gap[2] / g};
    double loA, hiA, loB, hiB;
    extent(a, ta, n, &loA, &hiA);
    extent(b, tb, n, &loB, &hiB);
    EXPECT_NEAR(loB - hiA, r.distance, tol);
    ++proved;
  }
  EXPECT_GT(proved, 200);
}

}  // namespace
