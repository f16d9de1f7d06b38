// Cylinder pairs: the closed cases as tables, and the contact oracle over random poses.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>
#include <random>

#include "ZancCylinderPairs.h"
#include "ZancPairRegistrars.h"
#include "../support/primitive_pair_util.h"

namespace {

using KyTest::Oracle::Shape;
using KyTest::Oracle::V3;
using ZancTest::PrimitivePair;
using ZancTest::Transform;
using ZancTest::randomRotation;

class CylinderPairs : public ZancTest::Fixture {};

uint16_t featuresOf(const ZancContact& c) { return static_cast<uint16_t>(c.dimension0 | (c.dimension1 << 8)); }

TEST_F(CylinderPairs, CoaxialStack) {
  // Either way round the smaller cap bears at the four ends of two diameters, 0.1 deep: on A's
  // face, or for the points of B's face (A the smaller) 0.1 under it.
  for (double rA : {1.0, 0.5}) {
    const double rB = 1.5 - rA, r = std::min(rA, rB);
    PrimitivePair p;
    p.useCylinder(0, rA, 1.0);
    p.useCylinder(1, rB, 1.0);
    p.t[1] = Transform::translation(0, 0, 1.9);  // overlap 0.1
    ASSERT_EQ(p.run(ZancCylinderCylinder), 1);
    ASSERT_EQ(p.result.contactCount, 4) << rA;
    const double points[4][2] = {{r, 0}, {-r, 0}, {0, r}, {0, -r}};
    for (int i = 0; i < 4; ++i) {
      const ZancContact& c = p.contacts[i];
      EXPECT_NEAR(c.separation, -0.1, 1e-12);
      EXPECT_EQ(c.normal[2], -1.0);
      EXPECT_TRUE(c.surfaceIndex == 0 || c.surfaceIndex == -1);
      EXPECT_EQ(featuresOf(c), 0x0002);
      EXPECT_TRUE(std::fabs(c.position[2] - 1.0) < 1e-12 || std::fabs(c.position[2] - 0.9) < 1e-12) << c.position[2];
      bool found = false;
      for (int j = 0; j < 4; ++j)
        found = found || (std::fabs(c.position[0] - points[j][0]) < 1e-12 &&
                          std::fabs(c.position[1] - points[j][1]) < 1e-12);
      EXPECT_TRUE(found) << c.position[0] << " " << c.position[1];
    }
  }
}

TEST_F(CylinderPairs, CrossedAndGaps) {
  PrimitivePair p;
  p.useCylinder(0, 0.5, 0.25);
  p.useCylinder(1, 0.5, 0.25);
  const double tau = p.threshold();
  // B along x, its axis 0.9 from A's along y.
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 0.9, 0);
  ASSERT_EQ(p.run(ZancCylinderCylinder), 1);
  ASSERT_GT(p.result.contactCount, 0);
  double deepest = 0;
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_EQ(featuresOf(p.contacts[i]), 0x0303);
    EXPECT_GE(p.contacts[i].separation, -0.1 - 1e-12);
    deepest = std::min(deepest, p.contacts[i].separation);
    EXPECT_NEAR(p.contacts[i].normal[1], -1.0, 1e-12);
  }
  EXPECT_NEAR(deepest, -0.1, 1e-12);
  // Rims facing each other across a small gap: the minimised rim contact.
  PrimitivePair q;
  q.useCylinder(0, 0.5, 0.5);
  q.useCylinder(1, 0.5, 0.5);
  const double c = std::cos(M_PI / 4);
  for (double gap : {0.5 * tau, 2 * tau}) {
    // B tilted 60 degrees away from A, its lowest rim point gap along (1, 0, 1)/sqrt 2 from A's
    // rim point (0.5, 0, 0.5): each rim wholly beyond the other's cap plane, and the rims' own
    // direction separates them more than either cap's axis.
    const double sn = std::sin(M_PI / 3), cs = std::cos(M_PI / 3);
    Transform& T = q.t[1];
    const double rows[3][3] = {{cs, 0, -sn}, {0, 1, 0}, {sn, 0, cs}};
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 3; ++k) T.m[4 * a + k] = rows[a][k];
    const double PB[3] = {0.5 + gap * c, 0, 0.5 + gap * c};
    for (int k = 0; k < 3; ++k) T.m[12 + k] = PB[k] - 0.5 * rows[0][k] + 0.5 * rows[2][k];
    const int32_t r = q.run(ZancCylinderCylinder);
    if (gap > tau) {
      EXPECT_EQ(r, 0) << gap;
      EXPECT_EQ(q.result.contactCount, 0);
    } else {
      ASSERT_EQ(r, 1) << gap;
      ASSERT_EQ(q.result.contactCount, 1);
      EXPECT_EQ(featuresOf(q.contacts[0]), 0x0000);
      if (gap > 0)
        EXPECT_GT(q.contacts[0].separation, 0.0);
      else
        EXPECT_LT(q.contacts[0].separation, 0.0);
    }
  }
  // Touch sensors: overlapping, nothing stored.
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancCylinderCylinder), 1);
  EXPECT_EQ(p.result.contactCount, 0);
}

TEST_F(CylinderPairs, PerpendicularFrame) {
  const double axis[3] = {0, 0, -1}, v[3] = {0, 0, 2}, w[3] = {0, 0, -3};
  double f[3], s[3];
  ZancPerpendicularFrame(f, s, axis, v, w);
  EXPECT_NEAR(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 1.0, 1e-15);
  EXPECT_NEAR(s[0] * s[0] + s[1] * s[1] + s[2] * s[2], 1.0, 1e-15);
  EXPECT_EQ(f[2], 0.0);
  EXPECT_EQ(s[2], 0.0);
  EXPECT_NEAR(f[0] * s[0] + f[1] * s[1], 0.0, 1e-15);
  // Ties among the smallest components take the lowest index: x, so q = (0, -1, 0) made unit.
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(s[1], -1.0);
}

TEST_F(CylinderPairs, OracleOverRandomPoses) {
  std::mt19937_64 rng(3502);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  int touching = 0, apart = 0;
  for (int pose = 0; pose < 2000; ++pose) {
    PrimitivePair p;
    p.useCylinder(0, 0.2 + 0.4 * u(rng), 0.1 + 0.5 * u(rng));
    p.useCylinder(1, 0.2 + 0.4 * u(rng), 0.1 + 0.5 * u(rng));
    p.models[0].contactTolerance = p.models[1].contactTolerance = 0.001 + 0.004 * u(rng);
    p.t[0] = randomRotation(rng);
    p.t[1] = randomRotation(rng);
    V3 n{g(rng), g(rng), g(rng)};
    n = (1.0 / KyTest::Oracle::norm(n)) * n;
    const double thr = p.threshold();
    const double pick = u(rng);
    const double gap = pick < 0.6 ? -0.08 * u(rng) : (pick < 0.8 ? thr * u(rng) : thr * (1.0 + 3.0 * u(rng)) + 1e-9);
    const double s0 = KyTest::Oracle::separationAlong(p.shape(0), p.shape(1), n);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = (s0 - gap) * (&n.x)[k];
    const Shape A = p.shape(0), B = p.shape(1);
    // The exact separation: the cylinders are apart by at least gap along n.
    const int32_t r = p.run(ZancCylinderCylinder);
    if (gap > thr) {
      EXPECT_EQ(r, 0) << pose;
      ++apart;
    }
    if (r) ++touching;
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& c = p.contacts[i];
      SCOPED_TRACE(testing::Message() << "pose " << pose << " contact " << i);
      const V3 cn = KyTest::Oracle::v3(c.normal), x = KyTest::Oracle::v3(c.position);
      ASSERT_NEAR(KyTest::Oracle::norm(cn), 1.0, 1e-9);
      const double sn = KyTest::Oracle::separationAlong(A, B, cn);
      ASSERT_GE(sn, KyTest::Oracle::separationAlong(A, B, -1.0 * cn) - 1e-9) << "normal reversed";
      ASSERT_GE(c.separation, sn - 1e-9) << "deeper than the overlap along the normal";
      ASSERT_LE(c.separation, thr + 1e-9);
      const double reach = thr + std::fabs(c.separation) + 1e-9;
      ASSERT_LE(KyTest::Oracle::signedDistance(A, x), reach);
      ASSERT_LE(KyTest::Oracle::signedDistance(B, x), reach);
    }
  }
  // What is reported must hold; that every overlap is reported is checked against the exact
  // distance below.
  EXPECT_GT(touching, 200);
  EXPECT_GT(apart, 200);
}

// The signed distance of two convex shapes is the largest gap along any direction. Found here by a
// dense sweep of the sphere and of the great circles normal to each shape's axis (where a side's
// support has its crease), the axes' common normal, then pattern searches from the best few.
double exactSignedDistance(const Shape& A, const Shape& B) {
  using KyTest::Oracle::cross;
  using KyTest::Oracle::norm;
  using KyTest::Oracle::separationAlong;
  auto unitOf = [](V3 v) { return (1.0 / norm(v)) * v; };
  static thread_local std::vector<std::pair<double, V3>> seeds;
  seeds.clear();
  const int kSweep = 2000;
  for (int i = 0; i < kSweep; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / kSweep, r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
    const V3 n{r * std::cos(phi), r * std::sin(phi), z};
    seeds.push_back({separationAlong(A, B, n), n});
  }
  const V3 axes[2] = {V3{A.t[8], A.t[9], A.t[10]}, V3{B.t[8], B.t[9], B.t[10]}};
  for (const V3& a : axes) {
    const V3 e1 = unitOf(std::fabs(a.x) < 0.9 ? cross(a, V3{1, 0, 0}) : cross(a, V3{0, 1, 0}));
    const V3 e2 = cross(a, e1);
    for (int i = 0; i < 720; ++i) {
      const double phi = i * (2.0 * M_PI / 720);
      const V3 n = std::cos(phi) * e1 + std::sin(phi) * e2;
      seeds.push_back({separationAlong(A, B, n), n});
    }
  }
  const V3 common = cross(axes[0], axes[1]);
  if (norm(common) > 1e-12)
    for (double sgn : {-1.0, 1.0}) {
      const V3 n = sgn * unitOf(common);
      seeds.push_back({separationAlong(A, B, n), n});
    }
  return KyTest::Oracle::refineLargestSeparation(A, B, seeds, 6, 400, 32, 1e-10);
}

// Every overlapping pose gets a contact as deep as the shapes overlap (crossed sides, a rim into a
// side included); poses apart beyond the threshold get none.
void checkAgainstExactDistance(ZancIntersectFn fn, bool capsule, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  int overlapping = 0, apart = 0;
  for (int pose = 0; pose < 2000; ++pose) {
    PrimitivePair p;
    p.useCylinder(0, 0.1 + 0.5 * u(rng), 0.1 + 1.4 * u(rng));
    if (capsule)
      p.useCapsule(1, 0.1 + 0.4 * u(rng), 0.1 + 1.4 * u(rng));
    else
      p.useCylinder(1, 0.1 + 0.5 * u(rng), 0.1 + 1.4 * u(rng));
    p.models[0].contactTolerance = p.models[1].contactTolerance = 0.001 + 0.004 * u(rng);
    p.t[0] = randomRotation(rng);
    p.t[1] = randomRotation(rng);
    V3 n{g(rng), g(rng), g(rng)};
    n = (1.0 / KyTest::Oracle::norm(n)) * n;
    const double thr = p.threshold();
    const double pick = u(rng);
    const double gap = pick < 0.6 ? -0.3 * u(rng) : (pick < 0.8 ? thr * u(rng) : thr * (1.0 + 3.0 * u(rng)) + 1e-9);
    const double s0 = KyTest::Oracle::separationAlong(p.shape(0), p.shape(1), n);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = (s0 - gap) * (&n.x)[k];
    const double sd = exactSignedDistance(p.shape(0), p.shape(1));
    const int32_t r = p.run(fn);
    SCOPED_TRACE(testing::Message() << "pose " << pose << " distance " << sd);
    if (sd > thr + 1e-9) {
      ++apart;
      EXPECT_EQ(r, 0);
      EXPECT_EQ(p.result.contactCount, 0);
      continue;
    }
    if (sd >= 0.0) continue;
    ++overlapping;
    ASSERT_EQ(r, 1);
    ASSERT_GE(p.result.contactCount, 1);
    double nearest = DBL_MAX;
    for (int i = 0; i < p.result.contactCount; ++i) nearest = std::min(nearest, std::fabs(p.contacts[i].separation - sd));
    EXPECT_LE(nearest, 1e-3) << p.result.contactCount << " contacts";
  }
  EXPECT_GT(overlapping, 300);
  EXPECT_GT(apart, 200);
}

TEST_F(CylinderPairs, EveryOverlapAgainstTheExactDistance) {
  checkAgainstExactDistance(ZancCylinderCylinder, false, 3504);
}

TEST_F(CylinderPairs, CapsuleEveryOverlapAgainstTheExactDistance) {
  checkAgainstExactDistance(ZancCylinderCapsule, true, 3505);
}

// Long cylinders crossed side against side, far from every cap.
TEST_F(CylinderPairs, LongCylindersCrossedSideAgainstSide) {
  PrimitivePair p;
  p.useCylinder(0, 0.5, 1.0);
  p.useCylinder(1, 0.5, 1.0);
  const double tau = p.threshold();
  for (const double y : {0.9, 1.0 + 0.5 * tau}) {
    p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, y, 0);
    ASSERT_EQ(p.run(ZancCylinderCylinder), 1) << y;
    ASSERT_GE(p.result.contactCount, 1);
    EXPECT_NEAR(p.contacts[0].separation, y - 1.0, 1e-9);
    EXPECT_NEAR(p.contacts[0].normal[1], -1.0, 1e-9);
    EXPECT_NEAR(p.contacts[0].position[0], 0.0, 1e-6);
    EXPECT_NEAR(p.contacts[0].position[2], 0.0, 1e-6);
  }
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 1.0 + 2 * tau, 0);
  EXPECT_EQ(p.run(ZancCylinderCylinder), 0);
  // A touch sensor: overlapping, nothing stored.
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 0.9, 0);
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancCylinderCylinder), 1);
  EXPECT_EQ(p.result.contactCount, 0);
}

// Poses of a resting pile, each 1 mm deep: the deepest contact at that depth, none deeper.
TEST_F(CylinderPairs, RestingPosesAtTheirDepth) {
  struct Case {
    const char* name;
    double r, h;
    Transform a, b;
  };
  const double lift = 0.25 + 0.25 * std::cos(0.2) + 0.3 * std::sin(0.2) - 0.001;
  const Case cases[] = {
      {"standing, axes 5 cm apart", 0.3, 0.25, Transform(), Transform::translation(0.05, 0, 0.499)},
      {"tilted on its rim", 0.3, 0.25, Transform(), Transform::rotation(1, 0, 0, 0.2, 0, 0, lift)},
      {"logs crossed", 0.15, 2.0, Transform::rotation(0, 1, 0, M_PI / 2),
       Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, 0.299)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrimitivePair p;
    p.useCylinder(0, c.r, c.h);
    p.useCylinder(1, c.r, c.h);
    p.t[0] = c.a;
    p.t[1] = c.b;
    ASSERT_EQ(p.run(ZancCylinderCylinder), 1);
    ASSERT_GE(p.result.contactCount, 1);
    double deepest = DBL_MAX;
    for (int i = 0; i < p.result.contactCount; ++i) deepest = std::min(deepest, p.contacts[i].separation);
    EXPECT_NEAR(deepest, -0.001, 1e-7);
  }
}

TEST_F(CylinderPairs, CapsuleStandingAndLyingAcross) {
  PrimitivePair p;
  p.useCylinder(0, 1.0, 1.0);
  p.useCapsule(1, 0.5, 0.5);
  p.t[1] = Transform::translation(0, 0, 1.0 + 0.5 + 0.5 - 0.1);  // lower end sphere 0.1 into the cap
  ASSERT_EQ(p.run(ZancCylinderCapsule), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  const ZancContact& c = p.contacts[0];
  EXPECT_EQ(featuresOf(c), 0x0302);
  EXPECT_EQ(c.index2, -1);
  EXPECT_NEAR(c.separation, -0.1, 1e-12);
  EXPECT_EQ(c.normal[2], -1.0);
  EXPECT_NEAR(c.position[2], 1.0, 1e-12);  // on the cap

  // A long capsule across the side at mid height, axes perpendicular.
  p.useCapsule(1, 0.25, 3.0);
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 1.15, 0);
  ASSERT_EQ(p.run(ZancCylinderCapsule), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  EXPECT_EQ(featuresOf(p.contacts[0]), 0x0000);
  EXPECT_NEAR(p.contacts[0].separation, -0.1, 1e-12);
  EXPECT_NEAR(p.contacts[0].position[1], 1.0, 1e-12);
  EXPECT_NEAR(p.contacts[0].normal[1], -1.0, 1e-12);
  // Across a gap within tau the crossed sides touch at the gap; beyond it they do not.
  for (const double gap : {0.5 * p.threshold(), 1.5 * p.threshold()}) {
    p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 1.25 + gap, 0);
    const int32_t touching = p.run(ZancCylinderCapsule);
    if (gap > p.threshold()) {
      EXPECT_EQ(touching, 0);
      continue;
    }
    ASSERT_EQ(touching, 1);
    ASSERT_EQ(p.result.contactCount, 1);
    EXPECT_NEAR(p.contacts[0].separation, gap, 1e-12);
    EXPECT_NEAR(p.contacts[0].normal[1], -1.0, 1e-12);
  }

  // A side exactly tau away counts as apart; the cap at exactly tau does not.
  const double q[3] = {0.0, 1.75, 0.0}, qc[3] = {0.0, 0.0, 1.75};
  double sep, n[3], point[3], radius;
  uint16_t f = 0;
  EXPECT_FALSE(OverlapCylinderSphere(&sep, n, point, &f, &radius, 0.25, 1.0, 1.0, 0.5, q));
  EXPECT_TRUE(OverlapCylinderSphere(&sep, n, point, &f, &radius, 0.25, 1.0, 1.0, 0.5, qc));
  EXPECT_EQ(f, 0x0302);
  // Centre on the axis with the side best: normal +z.
  const double inside[3] = {0, 0, 0};
  ASSERT_TRUE(OverlapCylinderSphere(&sep, n, point, &f, &radius, 0.002, 0.2, 5.0, 0.5, inside));
  EXPECT_EQ(f, 0x0303);
  EXPECT_EQ(n[2], 1.0);
  // An end sphere on the rim.
  const double rim[3] = {1.2, 0, 1.2};
  ASSERT_TRUE(OverlapCylinderSphere(&sep, n, point, &f, &radius, 0.002, 1.0, 1.0, 0.5, rim));
  EXPECT_EQ(f, 0x0301);
  EXPECT_NEAR(sep, std::sqrt(0.08) - 0.5, 1e-12);
}

TEST_F(CylinderPairs, CapsuleOracleOverRandomPoses) {
  std::mt19937_64 rng(3503);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  int touching = 0;
  for (int pose = 0; pose < 2000; ++pose) {
    PrimitivePair p;
    p.useCylinder(0, 0.2 + 0.4 * u(rng), 0.1 + 0.5 * u(rng));
    p.useCapsule(1, 0.1 + 0.3 * u(rng), 0.1 + 0.6 * u(rng));
    p.t[0] = randomRotation(rng);
    p.t[1] = randomRotation(rng);
    V3 n{g(rng), g(rng), g(rng)};
    n = (1.0 / KyTest::Oracle::norm(n)) * n;
    const double thr = p.threshold();
    const double pick = u(rng);
    const double gap = pick < 0.6 ? -0.08 * u(rng) : (pick < 0.8 ? thr * u(rng) : thr * (1.0 + 3.0 * u(rng)) + 1e-9);
    const double s0 = KyTest::Oracle::separationAlong(p.shape(0), p.shape(1), n);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = (s0 - gap) * (&n.x)[k];
    const Shape A = p.shape(0), B = p.shape(1);
    const int32_t r = p.run(ZancCylinderCapsule);
    if (gap > thr) {
      EXPECT_EQ(r, 0) << pose;
    }
    touching += r;
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& c = p.contacts[i];
      SCOPED_TRACE(testing::Message() << "pose " << pose << " contact " << i);
      const V3 cn = KyTest::Oracle::v3(c.normal), x = KyTest::Oracle::v3(c.position);
      ASSERT_NEAR(KyTest::Oracle::norm(cn), 1.0, 1e-9);
      const double sn = KyTest::Oracle::separationAlong(A, B, cn);
      ASSERT_GE(c.separation, sn - 1e-9) << "deeper than the overlap along the normal";
      ASSERT_LE(c.separation, thr + 1e-9);
      const double reach = thr + std::fabs(c.separation) + 1e-9;
      ASSERT_LE(KyTest::Oracle::signedDistance(A, x), reach);
      ASSERT_LE(KyTest::Oracle::signedDistance(B, x), reach);
    }
  }
  EXPECT_GT(touching, 250);
}

TEST_F(CylinderPairs, PlaneAndSphere) {
  struct Case {
    bool lying;
    uint16_t features;
    int count;
  };
  const Case cases[] = {{false, 0x0202, 4}, {true, 0x0203, 2}};
  for (const Case& k : cases) {
    PrimitivePair p;
    p.useCylinder(0, 0.5, 1.0);
    p.usePlane(1);
    p.noTransformB = true;  // the world plane
    p.t[0] = k.lying ? Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, 0.4) : Transform::translation(0, 0, 0.9);
    p.request.reductionMode = 0;
    ASSERT_EQ(p.run(ZancCylinderPlane), 1) << k.lying;
    ASSERT_GE(p.result.contactCount, k.count) << k.lying;
    for (int i = 0; i < p.result.contactCount; ++i) {
      EXPECT_EQ(featuresOf(p.contacts[i]), k.features);
      EXPECT_NEAR(p.contacts[i].separation, -0.1, 1e-12);
      EXPECT_EQ(p.contacts[i].normal[2], 1.0);
    }
    EXPECT_EQ(p.result.contactsNormal[2], 1.0);
    // Apart within tau the same points touch, at the gap; beyond tau nothing does.
    p.t[0].m[14] += 0.1 + 0.5 * p.threshold();
    ASSERT_EQ(p.run(ZancCylinderPlane), 1) << k.lying;
    ASSERT_GE(p.result.contactCount, k.count) << k.lying;
    for (int i = 0; i < p.result.contactCount; ++i) {
      EXPECT_NEAR(p.contacts[i].separation, 0.5 * p.threshold(), 1e-12);
      EXPECT_NEAR(p.contacts[i].position[2], 0.5 * p.threshold(), 1e-12);
    }
    p.t[0].m[14] += 0.51 * p.threshold();
    EXPECT_EQ(p.run(ZancCylinderPlane), 0);
  }
  PrimitivePair q;
  q.useCylinder(0, 1.0, 1.0);
  q.useSphere(1, 0.5);
  q.t[1] = Transform::translation(0, 1.4, 0.2);
  ASSERT_EQ(q.run(ZancCylinderSphere), 1);
  ASSERT_EQ(q.result.contactCount, 1);
  EXPECT_EQ(featuresOf(q.contacts[0]), 0x0303);
  EXPECT_NEAR(q.contacts[0].normal[1], -1.0, 1e-12);
  EXPECT_NEAR(q.contacts[0].separation, -0.1, 1e-12);
  EXPECT_NEAR(q.contacts[0].position[1], 1.0, 1e-12);
  q.request.contactMaxCount = 0;
  EXPECT_EQ(q.run(ZancCylinderSphere), 1);
  EXPECT_EQ(q.result.contactCount, 0);
}

TEST_F(CylinderPairs, RowReachesTheTable) {
  ZancPrimitiveRegisterPairs();
  PrimitivePair p;
  p.useCylinder(0, 1.0, 1.0);
  p.useCylinder(1, 0.5, 1.0);
  p.t[1] = Transform::translation(0, 0, 1.9);
  ZancModelPairSetup(&p.pair);
  EXPECT_EQ(ZancModelPairIntersect(&p.pair, &p.result, p.t[0].m, p.t[1].m), 1);
  EXPECT_EQ(p.result.contactCount, 4);
}

}  // namespace

namespace {

// A small cap standing on a larger one anywhere over it, sunk, touching or a hair apart, either
// cylinder being A: the contacts carry the pair's separation and surround the small cap's centre
// (a foot, not a line or one point it can rock about).
TEST_F(CylinderPairs, SmallCapOnALargeCapBearsOnItsFoot) {
  for (bool smallOnTop : {true, false})
    for (double scale : {0.1, 1.0, 10.0})
      for (double offset : {0.0, 0.15, 0.38})
        for (double gap : {-0.001, 0.0, 0.0005}) {
          PrimitivePair p;
          const double rs = 0.1 * scale, hs = 0.15 * scale, rl = 0.5 * scale, hl = 0.3 * scale;
          // The large one below, the small one on it; A is the large one or the small one.
          const double x = offset * scale, z = hl + hs + gap * scale;
          if (smallOnTop) {
            p.useCylinder(0, rl, hl);
            p.useCylinder(1, rs, hs);
            p.t[1] = Transform::translation(x, 0.02 * scale, z);
          } else {
            p.useCylinder(0, rs, hs);
            p.useCylinder(1, rl, hl);
            p.t[0] = Transform::translation(x, 0.02 * scale, z);
          }
          const double tau = p.threshold();
          SCOPED_TRACE(::testing::Message() << "small on top as " << (smallOnTop ? "B" : "A") << ", scale " << scale
                                            << ", offset " << offset << ", gap " << gap);
          if (gap * scale > tau) continue;
          ASSERT_EQ(p.run(ZancCylinderCylinder), 1);
          const int n = p.result.contactCount;
          ASSERT_GE(n, 3);
          // Every contact at the pair's separation (to a thousandth of the threshold), within the
          // small cap's foot.
          for (int i = 0; i < n; ++i) {
            const ZancContact& c = p.contacts[i];
            EXPECT_NEAR(c.separation, gap * scale, 0.001 * tau + 1e-12);
            EXPECT_LE(std::hypot(c.position[0] - x, c.position[1] - 0.02 * scale), rs * (1.0 + 1e-9));
          }
          // The centre inside their hull by half the radius: the least signed distance from it to
          // the line through any two contacts, on the side where the others lie, over the hull's edges.
          double inside = DBL_MAX;
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
              if (i == j) continue;
              const double* a = p.contacts[i].position;
              const double* b = p.contacts[j].position;
              const double ex = b[0] - a[0], ey = b[1] - a[1], l = std::hypot(ex, ey);
              if (l < 1e-9) continue;
              bool edge = true;
              for (int k = 0; k < n && edge; ++k) {
                const double* q = p.contacts[k].position;
                edge = ex * (q[1] - a[1]) - ey * (q[0] - a[0]) >= -1e-12;
              }
              if (edge) inside = std::min(inside, (ex * (0.02 * scale - a[1]) - ey * (x - a[0])) / l);
            }
          EXPECT_GT(inside, 0.5 * rs);
        }
}

}  // namespace
