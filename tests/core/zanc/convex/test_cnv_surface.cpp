// Hull surface queries: directed edges, segment-face and surface walks, segments against the
// curved primitives.
#include <cmath>
#include <random>
#include <vector>

#include "convex/ConvexConvexSurface.h"
#include "../support/zanc_test_util.h"

namespace {

std::vector<double> randomPoints(std::mt19937& rng, int n) {
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> p;
  for (int i = 0; i < n; ++i) {
    double v[3] = {g(rng), g(rng), g(rng)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v) p.push_back(c / len * (1.0 + 0.3 * std::abs(g(rng))));
  }
  return p;
}

const cnvPolygon* faceWithNormal(const cnvHull* h, double x, double y, double z) {
  for (int p = 0; p < h->polygonCount; ++p) {
    const double* n = h->polygons[p].normal;
    if (std::fabs(n[0] - x) < 1e-9 && std::fabs(n[1] - y) < 1e-9 && std::fabs(n[2] - z) < 1e-9)
      return &h->polygons[p];
  }
  return nullptr;
}

class CnvSurface : public KyTest::LogTest {};

TEST_F(CnvSurface, DirectedEdgeIdsOfRandomHullsRoundTrip) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<double> pts = randomPoints(rng, 8 + 6 * trial);
    cnvHull* h = cnvComputeHull(static_cast<int32_t>(pts.size() / 3), pts.data());
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < h->vertexCount; ++i) {
      const cnvVertex& v = h->vertices[i];
      for (int k = 0; k < v.neighbourCount; ++k) {
        const cnvVertex* w = v.neighbours[k];
        const int32_t id = cnvDirectedEdgeIndex(h, &v, w);
        EXPECT_EQ(cnvDirectedEdgeStart(id), i);
        EXPECT_EQ(cnvDirectedEdgeSlot(id), k);
        // The reverse of (W, V) is (V, W).
        const int32_t back = cnvDirectedEdgeIndex(h, w, &v);
        EXPECT_EQ(cnvDirectedEdgeOppositeIndex(h->vertices, back), id);
        EXPECT_EQ(cnvDirectedEdgeOppositeIndex(h->vertices, id), back);
      }
    }
    cnvDestroyHull(h);
  }
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

TEST_F(CnvSurface, NonEdgeLogsAndGivesZero) {
  cnvHull* cube = cnvCreateUnitCubeHull();
  ASSERT_NE(cube, nullptr);
  // Vertices 0 (-1, 1, 1) and 1 (1, -1, -1) are opposite corners.
  EXPECT_EQ(cnvDirectedEdgeIndex(cube, &cube->vertices[0], &cube->vertices[1]), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "cnvDirectedEdgeIndex: the two vertices should make an edge\n"));
  cnvDestroyHull(cube);
}

TEST_F(CnvSurface, HullWithAVertexOfMoreThan200NeighboursIsRefused) {
  std::vector<double> pts = {0, 0, 1};
  for (int k = 0; k < 250; ++k) {
    const double a = 2 * M_PI * k / 250;
    pts.insert(pts.end(), {std::cos(a), std::sin(a), 0.0});
  }
  EXPECT_EQ(cnvComputeHull(251, pts.data()), nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "cnvComputeHull: a hull vertex has more than 200 neighbours.\n"));
  // A vertex with fewer neighbours is fine.
  cnvHull* h = cnvComputeHull(101, pts.data());
  ASSERT_NE(h, nullptr);
  cnvDestroyHull(h);
}

TEST(CnvQuadraticRoot, PicksTheRootByItsSigns) {
  struct Case {
    double k2, k1, k0;
    bool ok;
    double t;
  };
  const Case cases[] = {
      {1, 1, -6, true, 2},    // roots -3, 2: the positive one
      {1, -5, 6, true, 2},    // roots 2, 3: the smaller
      {1, 5, 6, true, -3},    // roots -3, -2: the more negative
      {1, 0, 1, false, 0},    // no real root
      {1, -2, 1, true, 1},    // double root
      {-1, 5, -6, true, 2},   // leading coefficient negative, roots 2, 3
  };
  for (const Case& c : cases) {
    double t = 0.0;
    EXPECT_EQ(cnvQuadraticRoot(c.k2, c.k1, c.k0, &t), c.ok) << c.k2 << " " << c.k1 << " " << c.k0;
    if (c.ok) {
      EXPECT_NEAR(t, c.t, 1e-12);
    }
  }
}

TEST(CnvSegmentFace, CodesForInsideBeyondParallelAndOneSide) {
  cnvHull* cube = cnvCreateUnitCubeHull();
  const cnvPolygon* top = faceWithNormal(cube, 0, 0, 1);
  ASSERT_NE(top, nullptr);
  double x[3] = {9, 9, 9};
  int32_t side = 7;
  const double p[3] = {0.2, 0.3, 0.5}, q[3] = {0.2, 0.3, 1.5};
  EXPECT_EQ(cnvSegmentFaceIntersect(top, p, q, 0.0, x, &side), -1);
  EXPECT_EQ(side, 0);
  EXPECT_NEAR(x[2], 1.0, 1e-15);
  // Parallel to the plane: -2 and x untouched.
  const double a[3] = {0, 0, 0.5}, b[3] = {0.5, 0, 0.5};
  x[0] = x[1] = x[2] = 9;
  EXPECT_EQ(cnvSegmentFaceIntersect(top, a, b, 0.0, x, &side), -2);
  EXPECT_EQ(x[0], 9.0);
  // Wholly below with the line's crossing inside: -2; beyond an edge: that edge's index.
  const double lo[3] = {0, 0, 0.5};
  EXPECT_EQ(cnvSegmentFaceIntersect(top, lo, a, 0.0, x, &side), -2);
  const double c[3] = {0, 0, 0.2}, e[3] = {0, 0, 0.9};
  EXPECT_EQ(cnvSegmentFaceIntersect(top, c, e, 0.0, x, &side), -2);
  EXPECT_EQ(side, -1);
  const double out0[3] = {3, 0, 0.5}, out1[3] = {3, 0, 1.5};
  const int32_t code = cnvSegmentFaceIntersect(top, out0, out1, 0.0, x, &side);
  ASSERT_GE(code, 0);
  // Edge j with the point beyond it runs along x = +1.
  const double* c0 = top->corners[code].position;
  const double* c1 = top->corners[(code + 1) % top->cornerCount].position;
  EXPECT_EQ(c0[0], 1.0);
  EXPECT_EQ(c1[0], 1.0);
  // A start exactly on the plane counts as crossing.
  const double on[3] = {0, 0, 1}, up[3] = {0, 0, 2};
  EXPECT_EQ(cnvSegmentFaceIntersect(top, on, up, 0.0, x, &side), -1);
  // On an edge line counts as inside.
  const double edgePoint[3] = {1, 0, 1};
  EXPECT_TRUE(cnvFaceContainsPoint(top, edgePoint));
  cnvDestroyHull(cube);
}

TEST(CnvSurfaceWalk, SegmentsLeaveAndEdgesEnterAcrossFaces) {
  cnvHull* cube = cnvCreateUnitCubeHull();
  const cnvPolygon* top = faceWithNormal(cube, 0, 0, 1);
  const cnvPolygon* side = faceWithNormal(cube, 1, 0, 0);
  // From inside, leaving through the side although the walk starts on the top face.
  const double p[3] = {0.5, 0, 0.8}, q[3] = {2.5, 0, 0.8}, u[3] = {1, 0, 0};
  const cnvPolygon* f = top;
  double x[3];
  EXPECT_TRUE(cnvSegmentSurfaceWalk(p, q, u, &f, x));
  EXPECT_EQ(f, side);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  // Too short to reach the surface.
  const double shortQ[3] = {0.7, 0, 0.8};
  f = side;
  EXPECT_FALSE(cnvSegmentSurfaceWalk(p, shortQ, u, &f, x));
  // Entering: an edge from outside above the top to inside, starting on the side face.
  const double a[3] = {0.2, 0.1, 3}, b[3] = {0.2, 0.1, 0};
  f = side;
  EXPECT_TRUE(cnvEdgeSurfaceWalk(a, b, &f, x));
  EXPECT_EQ(f, top);
  EXPECT_NEAR(x[2], 1.0, 1e-12);
  // A degenerate edge never pierces, and its handle stays.
  const double b2[3] = {0.2 + 5e-8, 0.1, 3 - 5e-8};
  f = top;
  EXPECT_FALSE(cnvEdgeSurfaceWalk(a, b2, &f, x));
  EXPECT_EQ(f, top);
  // No face to start from.
  f = nullptr;
  EXPECT_FALSE(cnvEdgeSurfaceWalk(a, b, &f, x));
  EXPECT_FALSE(cnvSegmentSurfaceWalk(p, q, u, &f, x));
  cnvDestroyHull(cube);
}

TEST(CnvPrimitiveSegments, CapsuleAndCylinderParts) {
  const double r = 0.5, h = 1.0;
  double t = -1;
  int32_t part = 9;
  // Inside the straight part, out through the side.
  const double p[3] = {0, 0, 0.3}, dSide[3] = {2, 0, 0};
  ASSERT_TRUE(cnvSegmentCapsuleIntersect(p, dSide, r, h, &t, &part));
  EXPECT_EQ(part, 0);
  EXPECT_NEAR(t, 0.25, 1e-12);
  // Out through the top cap, with the cap sphere's parameter.
  const double dUp[3] = {0.6, 0, 1.2};
  ASSERT_TRUE(cnvSegmentCapsuleIntersect(p, dUp, r, h, &t, &part));
  EXPECT_EQ(part, 1);
  const double hit[3] = {p[0] + t * dUp[0], p[1] + t * dUp[1], p[2] + t * dUp[2] - h};
  EXPECT_NEAR(std::sqrt(hit[0] * hit[0] + hit[1] * hit[1] + hit[2] * hit[2]), r, 1e-12);
  const double dDown[3] = {0.6, 0, -1.92};
  ASSERT_TRUE(cnvSegmentCapsuleIntersect(p, dDown, r, h, &t, &part));
  EXPECT_EQ(part, -1);
  // Purely axial: the capsule reports no hit, the cylinder finds the cap it heads for.
  const double dAxis[3] = {0, 0, 2};
  EXPECT_FALSE(cnvSegmentCapsuleIntersect(p, dAxis, r, h, &t, &part));
  ASSERT_TRUE(cnvSegmentCylinderIntersect(p, dAxis, r, h, &t, &part));
  EXPECT_EQ(part, 1);
  EXPECT_NEAR(t, 0.35, 1e-12);
  // Nearly axial and heading down: the bottom cap.
  const double dNear[3] = {1e-6, 0, -2};
  ASSERT_TRUE(cnvSegmentCylinderIntersect(p, dNear, r, h, &t, &part));
  EXPECT_EQ(part, -1);
  // From above the top cap heading down: the top cap, where it enters.
  const double above[3] = {0.1, 0, 1.5}, dIn[3] = {0, 0, -1};
  ASSERT_TRUE(cnvSegmentCylinderIntersect(above, dIn, r, h, &t, &part));
  EXPECT_EQ(part, 1);
  EXPECT_NEAR(t, 0.5, 1e-12);
  // Heading away from the slab.
  const double dAway[3] = {0, 0, 1};
  EXPECT_FALSE(cnvSegmentCylinderIntersect(above, dAway, r, h, &t, &part));
  // Out through the side, or through the cap when the cap comes first.
  const double dSlant[3] = {1, 0, 0.5};
  ASSERT_TRUE(cnvSegmentCylinderIntersect(p, dSlant, r, h, &t, &part));
  EXPECT_EQ(part, 0);
  EXPECT_NEAR(t, 0.5, 1e-12);
  const double dSteep[3] = {1, 0, 1.6};
  ASSERT_TRUE(cnvSegmentCylinderIntersect(p, dSteep, r, h, &t, &part));
  EXPECT_EQ(part, 1);
  EXPECT_NEAR(t, 0.4375, 1e-12);
  // Sphere: only parameters in [0, 1].
  const double sp[3] = {0, 0, 0}, sd[3] = {0, 0, 0.4};
  EXPECT_FALSE(cnvSegmentSphereIntersect(sp, sd, r, &t));
  const double sd2[3] = {0, 0, 1};
  ASSERT_TRUE(cnvSegmentSphereIntersect(sp, sd2, r, &t));
  EXPECT_NEAR(t, 0.5, 1e-12);
}

}  // namespace
