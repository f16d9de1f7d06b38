// Pair distance queries through slot 6: dispatch and model order, the primitive closed forms
// against GJK on hull forms, and the convex pairs with their margins and per-thread hulls.
#include <cmath>
#include <random>
#include <thread>

#include "KyContactOracle.h"
#include "KyHeapCount.h"
#include "../support/distance_test_util.h"

using namespace ZancTest;
namespace KyOracle = KyTest::Oracle;

namespace {

class Distance : public DistanceFixture {};

TEST_F(Distance, DispatchOrderAndEmptyPairs) {
  // No routine: the caller's values stay.
  ZancDistanceResult r = query(model(box(2, 2, 2), 0, 0, 0), model(cylinder(1, 2), 5, 0, 0));
  EXPECT_EQ(r.lower, DBL_MAX);
  EXPECT_EQ(r.pointA[0], 0.0);
  EXPECT_EQ(r.featureA, -1);

  // Sphere given first: the box routine sees the box as A, the points come back exchanged.
  bool swapped = false;
  r = query(model(sphere(1), 5, 0, 0), model(box(2, 2, 2), 0, 0, 0), {0, DBL_MAX, 0}, &swapped);
  EXPECT_TRUE(swapped);
  EXPECT_NEAR(r.lower, 3.0, 1e-12);
  EXPECT_EQ(r.upper, r.lower);
  EXPECT_NEAR(r.pointA[0], 4.0, 1e-12);  // on the sphere
  EXPECT_NEAR(r.pointB[0], 1.0, 1e-12);  // on the box

  // Primitives leave the features; convex routines write -1.
  ZancModelPair pair{};
  pair.model[0] = model(sphere(1), 0, 0, 0);
  pair.model[1] = model(sphere(1), 5, 0, 0);
  ZancDistanceResult p{};
  p.featureA = 7;
  p.featureB = 8;
  const ZancDistanceRequest request{0, DBL_MAX, 0};
  ZancPrimitiveDistance(&pair, &request, &p);
  EXPECT_EQ(p.featureA, 7);
  EXPECT_EQ(p.featureB, 8);
  pair.model[1] = model(convex(cubeHull(1), 0.0), 5, 0, 0);
  ZancConvexSphereDistance(&pair, &request, &p);
  EXPECT_EQ(p.featureA, -1);
  EXPECT_EQ(p.featureB, -1);
  EXPECT_NEAR(p.lower, 3.0, 1e-9);
}

TEST_F(Distance, ClosedForms) {
  ZancDistanceResult r = query(model(sphere(1), 0, 0, 0), model(sphere(1), 5, 0, 0));
  EXPECT_EQ(r.lower, 3.0);
  EXPECT_EQ(r.pointA[0], 1.0);
  EXPECT_EQ(r.pointB[0], 4.0);
  r = query(model(sphere(1), 1, 2, 3), model(sphere(1), 1, 2, 3));
  EXPECT_EQ(r.lower, 0.0);
  EXPECT_EQ(r.pointA[0], 1.0);
  EXPECT_EQ(r.pointB[2], 3.0);

  // A box below a plane (two-sided): its gap to the surface.
  r = query(model(box(2, 2, 2), 0, 0, -3), model(plane(), 0, 0, 0));
  EXPECT_NEAR(r.lower, 2.0, 1e-12);
  EXPECT_NEAR(r.pointA[2], -2.0, 1e-12);
  EXPECT_NEAR(r.pointB[2], 0.0, 1e-12);
  r = query(model(box(2, 2, 2), 0, 0, 0.5), model(plane(), 0, 0, 0));
  EXPECT_EQ(r.lower, 0.0);

  // Capsules of radius 0.5 with parallel axes 0.6 apart overlap by 0.4; crossing ones touch.
  r = query(model(capsule(0.5, 2), 0, 0, 0), model(capsule(0.5, 2), 0.6, 0, 0.3));
  EXPECT_NEAR(r.lower, -0.4, 1e-12);
  r = query(model(capsule(0.5, 2), 0, 0, 0), model(capsule(0.5, 2), Transform::rotation(1, 0, 0, M_PI / 2, 0.3)));
  EXPECT_EQ(r.lower, 0.0);

  // A sphere centre inside a cylinder: the radial depth, also with a cap nearer.
  r = query(model(cylinder(1, 2), 0, 0, 0), model(sphere(0.5), 0.2, 0, 0.9));
  EXPECT_NEAR(r.lower, 0.2 - 1.0 - 0.5, 1e-12);
  // A cylinder lying on the plane's negative side: the point on the facing side.
  r = query(model(cylinder(1, 4), Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, -3)), model(plane(), 0, 0, 0));
  EXPECT_NEAR(r.lower, 2.0, 1e-12);
  EXPECT_NEAR(r.pointA[2], -2.0, 1e-12);
}

TEST_F(Distance, BoxesApartOnlyAlongAnEdgePair) {
  // Two boxes turned 45 degrees about different axes, edge facing edge: no face axis separates.
  const double s = std::sqrt(2.0);
  const Transform ta = Transform::rotation(0, 0, 1, M_PI / 4);
  const Transform tb = Transform::rotation(0, 1, 0, M_PI / 4, 2 * s + 0.3, 0, 0);
  ZancDistanceResult r = query(model(box(2, 2, 2), ta), model(box(2, 2, 2), tb));
  KyOracle::Shape a{KyOracle::Kind::Box, {1, 1, 1}, {}}, b{KyOracle::Kind::Box, {1, 1, 1}, {}};
  std::memcpy(a.t, ta.m, sizeof(a.t));
  std::memcpy(b.t, tb.m, sizeof(b.t));
  EXPECT_NEAR(r.lower, 0.3, 1e-9);
  EXPECT_NEAR(KyOracle::signedDistance(a, KyOracle::v3(r.pointA)), 0.0, 1e-7);
  EXPECT_NEAR(KyOracle::signedDistance(b, KyOracle::v3(r.pointB)), 0.0, 1e-7);
  EXPECT_NEAR(KyOracle::norm(KyOracle::v3(r.pointB) - KyOracle::v3(r.pointA)), r.lower, 1e-9);
  // Overlapping boxes: 0 with the centres.
  r = query(model(box(2, 2, 2), ta), model(box(2, 2, 2), 1.0, 0.5, 0));
  EXPECT_EQ(r.lower, 0.0);
  EXPECT_EQ(r.pointB[0], 1.0);
}

// GJK on two box hulls, the reference for the box-box distance.
double hullDistance(ZancGeometry* a, const double* ta, ZancGeometry* b, const double* tb) {
  const ZancGjkShape ga{reinterpret_cast<ZancBox*>(a)->hull, ta, 0.0};
  const ZancGjkShape gb{reinterpret_cast<ZancBox*>(b)->hull, tb, 0.0};
  ZancGjkSimplex simplex{};
  double direction[3], qa[3], qb[3];
  ZancGjkInitSimplex(&simplex, nullptr, direction, &ga, &gb);
  uint8_t budget = 0;
  return ZancGjkDistance(&ga, &gb, &simplex, nullptr, qa, qb, &budget);
}

// Distance of two apart boxes: the least over corners against the other box and edge pairs.
double exactBoxDistance(const double hA[3], const double hB[3], const double* t) {
  auto corner = [](const double h[3], int i, const double* m, double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = m ? m[12 + k] : 0.0;
    for (int a = 0; a < 3; ++a) {
      const double s = (i >> a) & 1 ? h[a] : -h[a];
      for (int k = 0; k < 3; ++k) out[k] += s * (m ? m[4 * a + k] : (a == k ? 1.0 : 0.0));
    }
  };
  auto pointBox = [](const double h[3], const double* m, const double p[3]) {
    double s = 0.0;
    for (int a = 0; a < 3; ++a) {
      double x = 0.0;
      for (int k = 0; k < 3; ++k) x += (p[k] - (m ? m[12 + k] : 0.0)) * (m ? m[4 * a + k] : (a == k ? 1.0 : 0.0));
      const double o = std::fabs(x) - h[a];
      if (o > 0.0) s += o * o;
    }
    return std::sqrt(s);
  };
  auto segSeg = [](const double* p0, const double* p1, const double* q0, const double* q1) {
    auto f = [&](double s, double u) {
      double d = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double x = p0[k] + s * (p1[k] - p0[k]) - q0[k] - u * (q1[k] - q0[k]);
        d += x * x;
      }
      return d;
    };
    // Convex in (s, u): nested ternary searches.
    auto inner = [&](double s) {
      double lo = 0.0, hi = 1.0;
      for (int i = 0; i < 100; ++i) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        (f(s, a) < f(s, b) ? hi : lo) = f(s, a) < f(s, b) ? b : a;
      }
      return f(s, 0.5 * (lo + hi));
    };
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 100; ++i) {
      const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
      (inner(a) < inner(b) ? hi : lo) = inner(a) < inner(b) ? b : a;
    }
    return std::sqrt(inner(0.5 * (lo + hi)));
  };
  double best = DBL_MAX, ca[8][3], cb[8][3];
  for (int i = 0; i < 8; ++i) {
    corner(hA, i, nullptr, ca[i]);
    corner(hB, i, t, cb[i]);
    best = std::min({best, pointBox(hB, t, ca[i]), pointBox(hA, nullptr, cb[i])});
  }
  for (int i = 0; i < 8; ++i)
    for (int a = 0; a < 3; ++a) {
      const int j = i | (1 << a);
      if (j == i) continue;
      for (int k = 0; k < 8; ++k)
        for (int b = 0; b < 3; ++b) {
          const int l = k | (1 << b);
          if (l != k) best = std::min(best, segSeg(ca[i], ca[j], cb[k], cb[l]));
        }
    }
  return best;
}

TEST_F(Distance, BoxBoxApartAlongAnyAxisGivesTheHullDistance) {
  // Unit boxes whose only separating axes are edge-edge ones, 0.5 apart.
  const double h = std::sqrt(0.5);
  Transform tb = Transform::translation(2.3535534, 2.3535534, 0);
  const double axes[3][3] = {{0.5, 0.5, h}, {0.5, 0.5, -h}, {-h, h, 0}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) tb.m[4 * i + k] = axes[i][k];
  ZancModel* a = model(box(2, 2, 2), 0, 0, 0);
  ZancModel* b = model(box(2, 2, 2), tb);
  ZancDistanceResult r = query(a, b);
  EXPECT_NEAR(r.lower, 0.5, 1e-6);
  EXPECT_NEAR(std::hypot(r.pointB[0] - r.pointA[0], r.pointB[1] - r.pointA[1], r.pointB[2] - r.pointA[2]), r.lower,
              1e-9);
  ZancModelPair pair{};
  pair.model[0] = a;
  pair.model[1] = b;
  ZancDistanceResult direct{};
  ASSERT_EQ(ZancBoxBoxDistance(&pair, &direct), 1);
  EXPECT_NEAR(direct.lower, 0.5, 1e-6);

  // Random separated poses of two unlike boxes: the hulls' distance, also where the facing faces
  // do not hold the closest features.
  ZancGeometry* ga = box(1.2, 0.8, 2.0);
  ZancGeometry* gb = box(0.6, 1.4, 1.0);
  const double hA[3] = {0.6, 0.4, 1.0}, hB[3] = {0.3, 0.7, 0.5};
  const Transform id;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int apart = 0;
  for (int i = 0; apart < 2000; ++i) {
    double ax[3] = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    const Transform t = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, 3 * u(rng), 2 * u(rng), 2 * u(rng),
                                            2 * u(rng));
    const double ref = hullDistance(ga, id.m, gb, t.m);
    if (!(ref > 1e-9)) continue;
    ++apart;
    const ZancDistanceResult q = query(model(ga, id), model(gb, t));
    ASSERT_NEAR(q.lower, ref, 1e-6) << "pose " << i;
    if (i % 50 == 0) {
      ASSERT_NEAR(q.lower, exactBoxDistance(hA, hB, t.m), 1e-6) << "pose " << i;
    }
  }
}

TEST_F(Distance, BoxBoxCoreAnswersFromTheFacingFaces) {
  const double h[3] = {1, 1, 1};
  double rel[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0.5, 0, 1};
  double pA[3], pB[3];
  // Face against face: the nearest corner of one face over the other's plane.
  EXPECT_NEAR(ZancBoxBoxDistanceCore(h, h, rel, pA, pB), 1.0, 1e-12);
  EXPECT_NEAR(pA[0], 1.0, 1e-12);
  EXPECT_NEAR(pB[0], 2.0, 1e-12);
  EXPECT_NEAR(pB[1] - pA[1], 0.0, 1e-12);
  // Corner against corner.
  rel[13] = 3;
  rel[14] = 3;
  EXPECT_NEAR(ZancBoxBoxDistanceCore(h, h, rel, pA, pB), std::sqrt(3.0), 1e-12);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(pA[k], 1.0, 1e-12);
    EXPECT_NEAR(pB[k], 2.0, 1e-12);
  }
  // No face axis of A separates: 0, A's centre and B's position.
  rel[12] = rel[13] = rel[14] = 1.5;
  EXPECT_EQ(ZancBoxBoxDistanceCore(h, h, rel, pA, pB), 0.0);
  EXPECT_EQ(pA[0], 0.0);
  EXPECT_EQ(pB[0], 1.5);

  // Random poses: whenever the faces answer, the distance is the boxes' (GJK on the hulls).
  ZancGeometry* a = box(1.2, 0.8, 2.0);
  ZancGeometry* b = box(0.6, 1.4, 1.0);
  const double hA[3] = {0.6, 0.4, 1.0}, hB[3] = {0.3, 0.7, 0.5};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    double ax[3] = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    const Transform t = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, 3 * u(rng), 3 * u(rng), 3 * u(rng),
                                            3 * u(rng));
    const double d = ZancBoxBoxDistanceCore(hA, hB, t.m, pA, pB);
    if (d == 0.0) continue;
    ++answered;
    const Transform id = Transform::rotation(0, 0, 1, 0);
    const ZancGjkShape ga{reinterpret_cast<ZancBox*>(a)->hull, id.m, 0.0};
    const ZancGjkShape gb{reinterpret_cast<ZancBox*>(b)->hull, t.m, 0.0};
    ZancGjkSimplex simplex{};
    double direction[3], qa[3], qb[3];
    ZancGjkInitSimplex(&simplex, nullptr, direction, &ga, &gb);
    uint8_t budget = 0;
    ASSERT_NEAR(d, ZancGjkDistance(&ga, &gb, &simplex, nullptr, qa, qb, &budget), 1e-6) << "pose " << i;
    const double gap[3] = {pB[0] - pA[0], pB[1] - pA[1], pB[2] - pA[2]};
    EXPECT_NEAR(std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]), d, 1e-9);
  }
  EXPECT_GT(answered, 500);
}

// Distance of the segment e1 + t (e2 - e1) to the box [-h, h]: convex in t, so a ternary search.
double segmentBoxReference(const double h[3], const double e1[3], const double e2[3]) {
  auto f = [&](double t) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double x = e1[i] + t * (e2[i] - e1[i]);
      const double o = x > h[i] ? x - h[i] : (x < -h[i] ? -h[i] - x : 0.0);
      s += o * o;
    }
    return std::sqrt(s);
  };
  double lo = 0.0, hi = 1.0;
  for (int k = 0; k < 200; ++k) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    (f(m1) < f(m2) ? hi : lo) = f(m1) < f(m2) ? m2 : m1;
  }
  return f(0.5 * (lo + hi));
}

TEST_F(Distance, SegmentBoxCasesByDirectionSigns) {
  // Directions with zero components take the planar, single-axis and point cases.
  const double h[3] = {0.6, 0.4, 1.0};
  const double dirs[][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, -1, 0}, {0, 1, 1}, {-1, 0, 1},
                            {1, 2, -3}, {-2, -1, -1}, {0, 0, 0}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2.5, 2.5);
  int positive = 0;
  for (const auto& dir : dirs)
    for (int i = 0; i < 300; ++i) {
      const double l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      const double hc = l > 0.0 ? 0.8 : 0.0;
      // Frame of the capsule: z along dir, centre m.
      double z[3] = {0, 0, 1};
      if (l > 0.0)
        for (int k = 0; k < 3; ++k) z[k] = dir[k] / l;
      const double t0[3] = {std::fabs(z[0]) < 0.9 ? 1.0 : 0.0, std::fabs(z[0]) < 0.9 ? 0.0 : 1.0, 0.0};
      double x[3] = {t0[1] * z[2] - t0[2] * z[1], t0[2] * z[0] - t0[0] * z[2], t0[0] * z[1] - t0[1] * z[0]};
      const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      for (double& c : x) c /= xl;
      const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
      const double m[3] = {u(rng), u(rng), u(rng)};
      const double f[16] = {x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0, m[0], m[1], m[2], 1};
      const double r = 0.1;
      double pb[3], pc[3];
      const double d = ZancSegmentBoxDistance(h, r, hc, f, pb, pc);
      const double e1[3] = {m[0] - hc * z[0], m[1] - hc * z[1], m[2] - hc * z[2]};
      const double e2[3] = {m[0] + hc * z[0], m[1] + hc * z[1], m[2] + hc * z[2]};
      const double reference = segmentBoxReference(h, e1, e2) - r;
      if (reference <= 1e-9) {
        EXPECT_EQ(d, 0.0);
        continue;
      }
      ++positive;
      ASSERT_NEAR(d, reference, 1e-9) << "dir " << dir[0] << " " << dir[1] << " " << dir[2] << " pose " << i;
      const double g[3] = {pc[0] - pb[0], pc[1] - pb[1], pc[2] - pb[2]};
      EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), d, 1e-9);
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(pb[k]), h[k] + 1e-12);
    }
  EXPECT_GT(positive, 1500);
}

TEST_F(Distance, CylinderCapsuleCases) {
  // Cylinder radius 1, half height 1; capsule radius 0.25, half length 0.5.
  // Parallel to the axis beside the cylinder: the middle of the overlapping height range.
  ZancDistanceResult r = query(model(cylinder(1, 2), 0, 0, 0), model(capsule(0.25, 1), 2, 0, 1.2));
  EXPECT_NEAR(r.lower, 0.75, 1e-12);
  EXPECT_NEAR(r.pointA[0], 1.0, 1e-12);
  EXPECT_NEAR(r.pointA[2], 0.85, 1e-12);  // overlap of [0.7, 1.7] with [-1, 1]
  EXPECT_NEAR(r.pointB[0], 1.75, 1e-12);
  // Crossing the cap disc: 0 with the two frame positions.
  r = query(model(cylinder(1, 2), 0, 0, 0), model(capsule(0.25, 1), Transform::rotation(0, 1, 0, 0.4, 0.2, 0, 1.1)));
  EXPECT_EQ(r.lower, 0.0);
  EXPECT_EQ(r.pointB[0], 0.2);
  EXPECT_EQ(r.pointB[2], 1.1);
  // Lying across above the cap: the cap gap.
  r = query(model(cylinder(1, 2), 0, 0, 0), model(capsule(0.25, 1), Transform::rotation(0, 1, 0, M_PI / 2, 0.3, 0, 2)));
  EXPECT_NEAR(r.lower, 0.75, 1e-12);
  EXPECT_NEAR(r.pointA[2], 1.0, 1e-12);
  EXPECT_NEAR(r.pointB[2], 1.75, 1e-12);
  // Tilted past the rim: the rim minimiser.
  r = query(model(cylinder(1, 2), 0, 0, 0), model(capsule(0.25, 1), Transform::rotation(0, 1, 0, M_PI / 4, 2, 0, 2)));
  const double reference = std::hypot(2.0 - 1.0, 2.0 - 1.0) - 0.25;  // the rim point (1, 0, 1) to the centre
  EXPECT_LE(r.lower, reference + 1e-9);
  EXPECT_GT(r.lower, 0.0);
  EXPECT_NEAR(r.pointA[2], 1.0, 1e-12);
}

// Reference: GJK on the hull form of each shape (box hull, point or segment hull with the radius as
// margin, the cylinder through its support buffer).
struct HullForm {
  const void* hull;
  double fatness;
  bool cylinder;
};

TEST_F(Distance, ClosedFormsEqualGjkOnHullFormsOverRandomPoses) {
  cnvHull* point = cnvCreatePointHull();
  const double top[3] = {0, 0, 0.6}, bottom[3] = {0, 0, -0.6};
  cnvHull* segment = cnvCreateSegmentHull(top, bottom);
  ZancGeometry* shapes[4] = {box(1.2, 0.8, 2.0), sphere(0.7), capsule(0.4, 1.2), cylinder(0.5, 1.4)};
  const KyOracle::Kind kinds[4] = {KyOracle::Kind::Box, KyOracle::Kind::Sphere, KyOracle::Kind::Capsule,
                                   KyOracle::Kind::Cylinder};
  const double sizes[4][3] = {{0.6, 0.4, 1.0}, {0.7, 0, 0}, {0.4, 0.6, 0}, {0.5, 0.7, 0}};
  const HullForm forms[4] = {{reinterpret_cast<ZancBox*>(shapes[0])->hull, 0.0, false},
                             {point, 0.7, false},
                             {segment, 0.4, false},
                             {shapes[3], 0.0, true}};
  // (A, B) pairs with a routine; A the cylinder is the only GJK shape that is not a hull.
  const int pairs[][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 2}, {2, 1}, {3, 1}, {3, 2}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& pr : pairs) {
    int checked = 0;
    for (int i = 0; i < 2000; ++i) {
      Transform t[2];
      for (int k = 0; k < 2; ++k) {
        double ax[3] = {u(rng), u(rng), u(rng)};
        const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
        t[k] = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, 3 * u(rng), 2.5 * u(rng), 2.5 * u(rng),
                                   2.5 * u(rng));
      }
      KyOracle::Shape sa{kinds[pr[0]], {sizes[pr[0]][0], sizes[pr[0]][1], sizes[pr[0]][2]}, {}};
      KyOracle::Shape sb{kinds[pr[1]], {sizes[pr[1]][0], sizes[pr[1]][1], sizes[pr[1]][2]}, {}};
      std::memcpy(sa.t, t[0].m, sizeof(sa.t));
      std::memcpy(sb.t, t[1].m, sizeof(sb.t));
      const HullForm& fa = forms[pr[0]];
      const HullForm& fb = forms[pr[1]];
      // GJK wants the hull second; the cylinder goes first.
      const bool flip = fb.cylinder;
      const ZancGjkShape ga{flip ? fb.hull : fa.hull, t[flip ? 1 : 0].m, flip ? fb.fatness : fa.fatness};
      const ZancGjkShape gb{flip ? fa.hull : fb.hull, t[flip ? 0 : 1].m, flip ? fa.fatness : fb.fatness};
      ZancConvexPairData block{};
      ZancCylinderSupportBuffer* buffer = (flip || fa.cylinder) ? &block.cylinder : nullptr;
      ZancGjkInitSimplex(&block.simplex, buffer, block.direction, &ga, &gb);
      double pa[3], pb[3];
      uint8_t budget = 0;
      const double reference = ZancGjkDistance(&ga, &gb, &block.simplex, buffer, pa, pb, &budget);
      if (reference < 1e-3) continue;  // the pair distances answer 0 or a depth when they touch
      const ZancDistanceResult r = query(model(shapes[pr[0]], t[0]), model(shapes[pr[1]], t[1]));
      // Cylinder x Capsule minimises over the rim to a parameter tolerance of 1e-4: its distance
      // may lie slightly above the exact one, never below.
      const bool rim = pr[0] == 3 && pr[1] == 2;
      if (rim) {
        EXPECT_GE(r.lower, reference - 1e-9);
      }
      ASSERT_NEAR(r.lower, reference, rim ? 1e-5 : 1e-6) << "pair " << pr[0] << " " << pr[1] << " pose " << i << " budget "
                                            << int(budget) << " oracle "
                                            << KyOracle::signedDistance(sa, KyOracle::v3(r.pointB));
      EXPECT_EQ(r.upper, r.lower);
      EXPECT_NEAR(KyOracle::signedDistance(sa, KyOracle::v3(r.pointA)), 0.0, 1e-6);
      EXPECT_NEAR(KyOracle::signedDistance(sb, KyOracle::v3(r.pointB)), 0.0, 1e-6);
      ++checked;
    }
    EXPECT_GT(checked, 500) << "pair " << pr[0] << " " << pr[1];
  }
  cnvDestroyHull(point);
  cnvDestroyHull(segment);
}

TEST_F(Distance, ConvexPairsWithMargins) {
  // Hulls 0.15 apart with fatness 0.1 each: the rounded shapes overlap.
  ZancDistanceResult r = query(model(convex(cubeHull(1), 0.1), 0, 0, 0), model(convex(cubeHull(1), 0.1), 2.15, 0.2));
  EXPECT_NEAR(r.lower, -0.05, 1e-9);
  EXPECT_EQ(r.featureA, -1);

  // Sphere x Convex is the point hull with the radius as margin.
  const Transform ts = Transform::translation(2.7, 1.9, -0.4);
  const Transform tc = Transform::rotation(0, 0.6, 0.8, 0.7, 0.1, 0.2, 0.3);
  r = query(model(sphere(0.45), ts), model(convex(cubeHull(1), 0.05), tc));
  cnvHull* point = cnvCreatePointHull();
  cnvHull* cube = cubeHull(1);
  const ZancGjkShape a{point, ts.m, 0.45}, b{cube, tc.m, 0.05};
  ZancConvexPairData block{};
  ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
  double pa[3], pb[3];
  EXPECT_NEAR(r.lower, ZancGjkDistance(&a, &b, &block.simplex, nullptr, pa, pb, nullptr), 1e-12);
  cnvDestroyHull(point);
  cnvDestroyHull(cube);

  // A capsule of half length 0, a box and a cylinder against a convex cube.
  r = query(model(capsule(0.5, 0), 3, 0, 0), model(convex(cubeHull(1), 0.0), 0, 0, 0));
  EXPECT_NEAR(r.lower, 1.5, 1e-9);
  r = query(model(capsule(0.5, 2), Transform::rotation(0, 1, 0, M_PI / 2, 4, 0, 0)),
            model(convex(cubeHull(1), 0.0), 0, 0, 0));
  EXPECT_NEAR(r.lower, 1.5, 1e-9);
  r = query(model(box(2, 2, 2), 0, 0, 3.5), model(convex(cubeHull(1), 0.25), 0, 0, 0));
  EXPECT_NEAR(r.lower, 1.25, 1e-9);
  r = query(model(cylinder(0.5, 2), 0, 2.5, 0), model(convex(cubeHull(1), 0.0), 0, 0, 0));
  EXPECT_NEAR(r.lower, 1.0, 1e-6);
  EXPECT_NEAR(r.pointA[1], 2.0, 1e-6);
}

TEST_F(Distance, EachThreadMakesItsPointHullOnce) {
  ZancModel* s = model(sphere(0.5), 3, 0, 0);
  ZancModel* c = model(convex(cubeHull(1), 0.0), 0, 0, 0);
  std::thread([&] {
    const size_t before = ZancHullSetSize();
    EXPECT_NEAR(query(s, c).lower, 1.5, 1e-9);
    EXPECT_EQ(ZancHullSetSize(), before + 1);
    EXPECT_NEAR(query(s, c).lower, 1.5, 1e-9);
    EXPECT_EQ(ZancHullSetSize(), before + 1);
  }).join();
}

TEST_F(Distance, AThreadWithoutItsHullReportsNoDistance) {
  ZancModel* s = model(sphere(0.5), 3, 0, 0);
  ZancModel* c = model(convex(cubeHull(1), 0.0), 0, 0, 0);
  std::thread([&] {
    const size_t before = ZancHullSetSize();
    ZancDistanceResult r{};
    {
      FailingMemory refuse(0);
      r = query(s, c);
    }
    EXPECT_EQ(r.lower, DBL_MAX);
    EXPECT_EQ(r.upper, DBL_MAX);
    EXPECT_EQ(r.featureA, -1);
    EXPECT_EQ(ZancHullSetSize(), before);
    EXPECT_NEAR(query(s, c).lower, 1.5, 1e-9);  // made on the next query
  }).join();
}

TEST_F(Distance, QueriesAllocateNothingAfterTheFirst) {
  ZancModel* models[][2] = {
      {model(sphere(1), 0, 0, 0), model(box(2, 2, 2), 4, 1, 0)},
      {model(capsule(0.5, 2), 0, 0, 0), model(capsule(0.5, 2), Transform::rotation(1, 0, 0, 1.0, 3))},
      {model(box(2, 2, 2), 0, 0, 0), model(box(2, 2, 2), Transform::rotation(0, 0, 1, 0.5, 3.5, 0.5))},
      {model(sphere(0.5), 3, 0, 0), model(convex(cubeHull(1), 0.1), 0, 0, 0)},
      {model(capsule(0.5, 2), 3, 0, 0), model(convex(cubeHull(1), 0.1), 0, 0, 0)},
      {model(convex(cubeHull(1), 0.1), 0, 3, 0), model(convex(cubeHull(1), 0.1), 0, 0, 0)},
  };
  for (auto& m : models) query(m[0], m[1]);
  FailingMemory counting(1 << 30);
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  for (int round = 0; round < 3; ++round)
    for (auto& m : models) query(m[0], m[1]);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(counting.allocations(), 0);
}

}  // namespace
