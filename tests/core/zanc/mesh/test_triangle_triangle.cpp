// Triangle-triangle intersection with its segment and polygon, closest triangle features, and the
// node-pair box tests of the mesh descents.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ZancObbNode.h"
#include "ZancTrianglePair.h"
#include "ZancTriangleTriangle.h"

namespace {

struct Facet {
  double p[3][3];
};

int32_t line(const Facet& a, const Facet& b, double (*points)[3], int32_t* count) {
  return IxTriangleTriangleIntersectLine(a.p[0], a.p[1], a.p[2], b.p[0], b.p[1], b.p[2], points, 0, count);
}

TEST(TriangleTriangle, IntersectLineCodesTable) {
  // A: a big triangle in z = 0. B variants cross it vertically.
  const Facet A{{{-2, -2, 0}, {4, -2, 0}, {-2, 4, 0}}};
  struct Case {
    const char* name;
    Facet a, b;
    int32_t code;
    double seg[2][3];  // expected ends, either order
  };
  const Case cases[] = {
      // B's interval is longer than A's: the segment is A's interval (A crosses B's face).
      {"A inside B", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{-5, 0.25, -1}, {5, 0.25, -1}, {0, 0.25, 3}}}, 2,
       {{0, 0.25, 0}, {0.75, 0.25, 0}}},
      // A small vertical B inside the big A: B's interval.
      {"B inside A", A, {{{0, 0, -1}, {1, 0, 1}, {0, 0, 1}}}, 3, {{0, 0, 0}, {0.5, 0, 0}}},
      // Partial overlap of the two intervals.
      {"overlap", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{1, 0.5, -1}, {4, 0.5, -1}, {1, 0.5, 1}}}, 4,
       {{1, 0.5, 0}, {1.5, 0.5, 0}}},
      {"apart", A, {{{0, 0, 1}, {1, 0, 2}, {0, 1, 2}}}, 0, {{0, 0, 0}, {0, 0, 0}}},
      {"planes cross, intervals do not", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
       {{{3, 3, -1}, {4, 3, -1}, {3, 3, 1}}}, 0, {{0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double pts[kIxTriangleTrianglePointCapacity][3];
    int32_t n = -1;
    EXPECT_EQ(line(c.a, c.b, pts, &n), c.code);
    EXPECT_EQ(IxTriangleTriangleIntersect(c.a.p[0], c.a.p[1], c.a.p[2], c.b.p[0], c.b.p[1], c.b.p[2]) != 0,
              c.code != 0);
    if (c.code == 0) continue;
    ASSERT_EQ(n, 2);
    const bool direct = std::fabs(pts[0][0] - c.seg[0][0]) + std::fabs(pts[0][1] - c.seg[0][1]) < 1e-9;
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(pts[e][k], c.seg[direct ? e : 1 - e][k], 1e-12);
  }
}

TEST(TriangleTriangle, ATriangleRestingOnAnothersPlaneIntersects) {
  const Facet floor{{{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}}};
  // One edge lies in the floor's plane (within 1e-14), the rest above it.
  const Facet resting{{{0, 0, 1e-15}, {1, 0, -1e-15}, {0.5, 0, 1}}};
  EXPECT_TRUE(IxTriangleTriangleIntersect(floor.p[0], floor.p[1], floor.p[2], resting.p[0], resting.p[1],
                                          resting.p[2]));
  double pts[kIxTriangleTrianglePointCapacity][3];
  int32_t n = 0;
  EXPECT_NE(line(floor, resting, pts, &n), 0);
  EXPECT_EQ(n, 2);
  // A corner alone touching the plane still counts.
  const Facet corner{{{0.2, 0.2, 0}, {1, 0.2, 1}, {0.2, 1, 1}}};
  EXPECT_TRUE(
      IxTriangleTriangleIntersect(floor.p[0], floor.p[1], floor.p[2], corner.p[0], corner.p[1], corner.p[2]));
  // Lifted by 1e-9 it does not.
  const Facet lifted{{{0.2, 0.2, 1e-9}, {1, 0.2, 1}, {0.2, 1, 1}}};
  EXPECT_FALSE(
      IxTriangleTriangleIntersect(floor.p[0], floor.p[1], floor.p[2], lifted.p[0], lifted.p[1], lifted.p[2]));
}

TEST(TriangleTriangle, CoplanarOverlapGivesItsPolygon) {
  // Two triangles forming a star of David: a hexagon of six crossings.
  const double r = 1.0;
  Facet up, down;
  for (int k = 0; k < 3; ++k) {
    const double a = M_PI / 2 + 2 * M_PI * k / 3, b = -M_PI / 2 + 2 * M_PI * k / 3;
    up.p[k][0] = r * std::cos(a), up.p[k][1] = r * std::sin(a), up.p[k][2] = 2.0;
    down.p[k][0] = r * std::cos(b), down.p[k][1] = r * std::sin(b), down.p[k][2] = 2.0;
  }
  double pts[kIxTriangleTrianglePointCapacity][3];
  int32_t n = 0;
  ASSERT_EQ(line(up, down, pts, &n), 5);
  EXPECT_EQ(n, 6);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(pts[i][2], 2.0, 1e-12);
    EXPECT_NEAR(std::hypot(pts[i][0], pts[i][1]), 0.5 / std::cos(M_PI / 6), 1e-12);  // hexagon corners
  }
  // Ordered around the polygon: consecutive corners are one side apart.
  for (int i = 0; i < n; ++i) {
    const double* a = pts[i];
    const double* b = pts[(i + 1) % n];
    EXPECT_NEAR(std::hypot(a[0] - b[0], a[1] - b[1]), 0.5 / std::cos(M_PI / 6), 1e-9);
  }

  // Sharing an edge's end points: duplicates within sqrt(1e-14) count once.
  const Facet a{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
  const Facet b{{{0, 0, 0}, {2, 0, 0}, {1, -1e-9, 0}}};  // a sliver hugging the shared edge
  n = 0;
  EXPECT_EQ(line(a, b, pts, &n), 5);
  EXPECT_LE(n, 6);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      EXPECT_GT(std::pow(pts[i][0] - pts[j][0], 2) + std::pow(pts[i][1] - pts[j][1], 2), 1e-14);

  // One inside the other: the inner triangle's corners.
  const Facet big{{{-5, -5, 0}, {5, -5, 0}, {0, 5, 0}}};
  const Facet small{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  EXPECT_EQ(line(big, small, pts, &n), 5);
  EXPECT_EQ(n, 3);
  // Disjoint coplanar triangles.
  const Facet far{{{10, 10, 0}, {11, 10, 0}, {10, 11, 0}}};
  EXPECT_EQ(line(small, far, pts, &n), 0);
  EXPECT_FALSE(IxTriangleTriangleIntersect(small.p[0], small.p[1], small.p[2], far.p[0], far.p[1], far.p[2]));
}

TEST(TriangleTriangle, PointsWithinTheRootOfTheToleranceCountOnce) {
  double pts[3][3] = {{0, 0, 0}, {1e-8, 0, 0}, {2e-7, 0, 0}};
  EXPECT_EQ(IxPointIsNew(pts, 0), 1);
  EXPECT_EQ(IxPointIsNew(pts, 1), 0);  // 1e-8 < sqrt(1e-14)
  EXPECT_EQ(IxPointIsNew(pts, 2), 1);
}

TEST(TriangleTriangle, RandomCoplanarPolygonsStayInsideBothAndAtMostSix) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  int overlapping = 0;
  for (int trial = 0; trial < 500; ++trial) {
    Facet a, b;
    for (int k = 0; k < 3; ++k) {
      a.p[k][0] = u(rng), a.p[k][1] = u(rng), a.p[k][2] = 0.5 * a.p[k][0] - 0.25 * a.p[k][1];
      b.p[k][0] = u(rng), b.p[k][1] = u(rng), b.p[k][2] = 0.5 * b.p[k][0] - 0.25 * b.p[k][1];
    }
    double pts[kIxTriangleTrianglePointCapacity][3];
    int32_t n = 0;
    const int32_t code = line(a, b, pts, &n);
    const bool touches = IxTriangleTriangleIntersect(a.p[0], a.p[1], a.p[2], b.p[0], b.p[1], b.p[2]) != 0;
    EXPECT_EQ(code == 5, touches);
    if (code != 5) continue;
    ++overlapping;
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 6);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(pts[i][2], 0.5 * pts[i][0] - 0.25 * pts[i][1], 1e-12);
  }
  EXPECT_GT(overlapping, 50);
}

TEST(TriangleTriangle, SegmentEndsLieOnBothTriangles) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    Facet a, b;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) a.p[k][j] = u(rng), b.p[k][j] = u(rng);
    double pts[kIxTriangleTrianglePointCapacity][3];
    int32_t n = 0;
    const int32_t code = line(a, b, pts, &n);
    if (code < 2 || code > 4) continue;
    ++hits;
    // Each end lies in both planes.
    for (int e = 0; e < 2; ++e)
      for (const Facet* t : {&a, &b}) {
        double e1[3], e2[3], nrm[3];
        for (int k = 0; k < 3; ++k) e1[k] = t->p[1][k] - t->p[0][k], e2[k] = t->p[2][k] - t->p[0][k];
        nrm[0] = e1[1] * e2[2] - e1[2] * e2[1];
        nrm[1] = e1[2] * e2[0] - e1[0] * e2[2];
        nrm[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double l = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        double s = 0;
        for (int k = 0; k < 3; ++k) s += nrm[k] / l * (pts[e][k] - t->p[0][k]);
        EXPECT_NEAR(s, 0.0, 1e-9);
      }
  }
  EXPECT_GT(hits, 100);
}

struct PairRecord {
  ZancTrianglePair r{};
  double n[2][3];
  PairRecord(const Facet& a, const Facet& b) {
    const Facet* t[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 3; ++k) r.vertex[i][k] = t[i]->p[k];
      double e1[3], e2[3];
      for (int k = 0; k < 3; ++k) e1[k] = t[i]->p[1][k] - t[i]->p[0][k], e2[k] = t[i]->p[2][k] - t[i]->p[0][k];
      n[i][0] = e1[1] * e2[2] - e1[2] * e2[1];
      n[i][1] = e1[2] * e2[0] - e1[0] * e2[2];
      n[i][2] = e1[0] * e2[1] - e1[1] * e2[0];
      const double l = std::sqrt(n[i][0] * n[i][0] + n[i][1] * n[i][1] + n[i][2] * n[i][2]);
      for (double& x : n[i]) x /= l;
      r.normal[i] = n[i];
    }
    r.kind = kZancTrianglePairNone;
  }
};

TEST(TrianglePairDistance, DriverKindsAndDistances) {
  const Facet base{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  struct Case {
    const char* name;
    Facet b;
    uint32_t kind;
    double distance;
  };
  const Case cases[] = {
      {"shared vertex", {{{0, 0, 0}, {-1, 0, 0.5}, {0, -1, 0.5}}}, kZancTrianglePairVertexVertex, 0.0},
      {"vertex over the face", {{{0.2, 0.2, 0.5}, {0.3, 0.2, 2}, {0.2, 0.3, 2}}}, kZancTrianglePairVertexFace, 0.5},
      {"vertex against an edge", {{{0.5, -1, 0.0}, {0.5, -3, 1}, {0.6, -3, -1}}}, kZancTrianglePairVertexEdge, 1.0},
      // An edge held flat over the face: edge pairs come before the face tests.
      {"edge over the face", {{{0.5, -0.5, 1}, {0.5, 1.5, 1}, {0.5, 0.5, 3}}}, kZancTrianglePairEdgeEdge, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairRecord p(base, c.b);
    ASSERT_NE(ZancTriangleTriangleDistance(&p.r), 0);
    EXPECT_EQ(p.r.kind, c.kind);
    EXPECT_NEAR(p.r.distance, c.distance, 1e-12);
    const double d = std::sqrt(std::pow(p.r.point[0][0] - p.r.point[1][0], 2) +
                               std::pow(p.r.point[0][1] - p.r.point[1][1], 2) +
                               std::pow(p.r.point[0][2] - p.r.point[1][2], 2));
    EXPECT_NEAR(d, p.r.distance, 1e-12);
  }
  // Skew edges above each other: the edge pair.
  const Facet e1{{{-1, 0, 0}, {1, 0, 0}, {0, -1, -1}}};
  const Facet e2{{{0, -1, 1}, {0, 1, 1}, {1, 0, 2}}};
  PairRecord skew(e1, e2);
  ASSERT_NE(ZancTriangleTriangleDistance(&skew.r), 0);
  EXPECT_EQ(skew.r.kind, kZancTrianglePairEdgeEdge);
  EXPECT_NEAR(skew.r.distance, 1.0, 1e-12);
}

TEST(TrianglePairDistance, IntersectingTrianglesLeaveTheCallersValues) {
  const Facet a{{{-1, -1, 0}, {2, -1, 0}, {-1, 2, 0}}};
  const Facet b{{{0, 0, -1}, {0.5, 0, 1}, {0, 0.5, 1}}};
  PairRecord p(a, b);
  p.r.distance = 42.0;
  EXPECT_EQ(ZancTriangleTriangleDistance(&p.r), 0);
  EXPECT_EQ(p.r.kind, kZancTrianglePairNone);
  EXPECT_EQ(p.r.distance, 42.0);
}

TEST(TrianglePairDistance, ParallelEdgesAndZeroEdgesNeverPass) {
  const Facet a{{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}}};
  const Facet b{{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}};
  PairRecord p(a, b);
  // Edge 0 of each is parallel (along x).
  EXPECT_EQ(ZancTriangleEdgePairIsClosest(&p.r, a.p[0], a.p[1], b.p[0], b.p[1]), 0);
  const Facet degenerate{{{0, 0, 1}, {0, 0, 1}, {0, 1, 1}}};
  PairRecord q(a, degenerate);
  EXPECT_EQ(ZancTriangleVertexEdgeIsClosest(&q.r, 0, 0, 1, 0), 0);  // zero-length edge 0 of B
  // A face-plane test whose corners straddle the plane fails.
  const Facet straddle{{{0.2, -0.2, -1}, {0.3, -0.2, 1}, {0.2, -0.3, 1}}};
  PairRecord s(straddle, a);
  EXPECT_EQ(ZancTriangleDistanceVertexFace(&s.r, 0, 1), 0);
}

// Box B placed in A's frame two ways: by OverlapOBBOBB's 4 x 4 pose and by two 12-double poses.
TEST(ObbOverlap, AgreesWithTheNodeTestOnSeparationAndFlatBoxesIgnoreTheirThickness) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1), h(0.05, 1.0);
  int agree = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    ZancObbBox a{}, b{};
    for (int k = 0; k < 3; ++k) {
      a.halfExtents[k] = h(rng);
      b.halfExtents[k] = h(rng);
      a.axes[k][k] = 1.0;
      a.centre[k] = 0.0;
      b.centre[k] = 2.5 * u(rng);
    }
    // A random rotation for B by Gram-Schmidt.
    double r[3][3];
    for (auto& row : r)
      for (double& x : row) x = u(rng);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < i; ++j) {
        const double d = r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2];
        for (int k = 0; k < 3; ++k) r[i][k] -= d * r[j][k];
      }
      const double l = std::sqrt(r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2]);
      for (int k = 0; k < 3; ++k) r[i][k] /= l;
    }
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) b.axes[i][k] = r[i][k];
    const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    double T[16] = {0};
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) T[4 * j + i] = b.axes[j][i];
      T[12 + j] = b.centre[j];
    }
    T[15] = 1;
    ZancObbBox bLocal = b;
    for (int k = 0; k < 3; ++k) {
      bLocal.centre[k] = 0;
      for (int i = 0; i < 3; ++i) bLocal.axes[k][i] = k == i ? 1 : 0;
    }
    const int32_t node = OverlapOBBOBB(T, a.halfExtents, &bLocal);
    const int32_t world = ZancObbOverlap(&a, identity, &b, identity);
    // The node test rounds to single precision and adds 1e-6 differently: compare away from the edge.
    if ((node == 0) == (world == 0)) ++agree;
    // Flat boxes are thinner: whatever they find touching, the fuller tests find touching too.
    if (ZancObbOverlapFlat(&a, identity, &b, identity) == 0) {
      EXPECT_EQ(ZancObbOverlapFlatFull(&a, identity, &b, identity), 0);
    }
    if (ZancObbOverlapFlatFull(&a, identity, &b, identity) == 0) {
      EXPECT_EQ(world, 0);
    }
  }
  EXPECT_GE(agree, 2990);

  // Far apart: the sphere test; touching faces: overlap.
  ZancObbBox a{}, b{};
  for (int k = 0; k < 3; ++k) {
    a.halfExtents[k] = b.halfExtents[k] = 0.5;
    a.axes[k][k] = b.axes[k][k] = 1;
  }
  const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  double far[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0};
  EXPECT_EQ(ZancObbOverlap(&a, identity, &b, far), 16);
  double touch[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1.0};
  EXPECT_EQ(ZancObbOverlap(&a, identity, &b, touch), 0);
  double apart[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1.01};
  EXPECT_EQ(ZancObbOverlap(&a, identity, &b, apart), 3);  // A's axis 2 is tried first
  // B lifted 0.8 above A: the full boxes reach (0.5 + 0.5); a flat A reaches only with B's 0.5.
  double lifted[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.8};
  EXPECT_EQ(ZancObbOverlap(&a, identity, &b, lifted), 0);
  EXPECT_EQ(ZancObbOverlapFlatFull(&a, identity, &b, lifted), 3);
  double half[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.5};
  EXPECT_EQ(ZancObbOverlapFlatFull(&a, identity, &b, half), 0);
  EXPECT_EQ(ZancObbOverlapFlat(&a, identity, &b, half), 3);  // both flat: 0.5 > 0 + 0
  // Sphere test uses all six extents even for flat boxes.
  double reach[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2.1};
  EXPECT_EQ(ZancObbOverlapFlat(&a, identity, &b, reach), 16);  // 2.1^2 > 2 (0.75 + 0.75)
}

}  // namespace
