// Every convex primitive pair against the exact signed distance over random poses with sizes from
// 1 cm to 10 m and thin shapes (plates, rods, discs): a pair apart beyond the threshold gives
// nothing, an overlapping pair gives a contact as deep as the shapes overlap, and every contact has
// a unit normal from B to A, lies on (or within its gap of) both surfaces and sits within the
// result's room.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ZancBoxBox.h"
#include "ZancBoxCylinder.h"
#include "ZancBoxPlane.h"
#include "ZancBoxSphere.h"
#include "ZancCapsulePairs.h"
#include "ZancCylinderPairs.h"
#include "ZancSpherePairs.h"
#include "../support/primitive_pair_util.h"

namespace {

using KyTest::Oracle::Shape;
using KyTest::Oracle::V3;
using ZancTest::PrimitivePair;
using ZancTest::randomRotation;

enum class DShape { Box, Sphere, Capsule, Cylinder, Plane };

struct DepthRow {
  const char* name;
  ZancIntersectFn fn;
  DShape a, b;
  // How much deeper than the shapes overlap the deepest contact may be, as a share of the overlap:
  // box pairs skip edge axes a hair off parallel.
  double deepSlack;
  // Contacts on neither surface carry the depth of the contacts the reduction dropped, not a depth
  // of their own: the deepest is taken over the others.
  bool carriers;
};

const DepthRow kDepthRows[] = {
    {"BoxBox", ZancBoxBox, DShape::Box, DShape::Box, 0.2, false},
    {"BoxSphere", ZancBoxSphere, DShape::Box, DShape::Sphere, 0.0, false},
    {"BoxCapsule", ZancBoxCapsule, DShape::Box, DShape::Capsule, 0.0, true},
    {"BoxCylinder", ZancBoxCylinder, DShape::Box, DShape::Cylinder, 0.0, true},
    {"BoxPlane", ZancBoxPlane, DShape::Box, DShape::Plane, 0.0, false},
    {"SphereSphere", ZancSphereSphere, DShape::Sphere, DShape::Sphere, 0.0, false},
    {"SpherePlane", ZancSpherePlane, DShape::Sphere, DShape::Plane, 0.0, false},
    {"CapsuleCapsule", ZancCapsuleCapsule, DShape::Capsule, DShape::Capsule, 0.0, false},
    {"CapsuleSphere", ZancCapsuleSphere, DShape::Capsule, DShape::Sphere, 0.0, false},
    {"CapsulePlane", ZancCapsulePlane, DShape::Capsule, DShape::Plane, 0.0, false},
    {"CylinderCylinder", ZancCylinderCylinder, DShape::Cylinder, DShape::Cylinder, 0.0, false},
    {"CylinderCapsule", ZancCylinderCapsule, DShape::Cylinder, DShape::Capsule, 0.0, false},
    {"CylinderSphere", ZancCylinderSphere, DShape::Cylinder, DShape::Sphere, 0.0, false},
    {"CylinderPlane", ZancCylinderPlane, DShape::Cylinder, DShape::Plane, 0.0, false},
};

V3 depthUnit(V3 v) { return (1.0 / KyTest::Oracle::norm(v)) * v; }

// The largest gap along any direction: for convex shapes, their signed distance. Seeds: a sphere
// sweep, both shapes' axes and their crosses, the great circles across each axis; then a pattern
// search from the best few.
double depthOracleDistance(const Shape& A, const Shape& B, const std::vector<V3>& extra) {
  using KyTest::Oracle::cross;
  using KyTest::Oracle::norm;
  using KyTest::Oracle::separationAlong;
  static thread_local std::vector<std::pair<double, V3>> seeds;
  seeds.clear();
  auto add = [&](V3 n) {
    if (norm(n) < 1e-12) return;
    n = depthUnit(n);
    seeds.push_back({separationAlong(A, B, n), n});
  };
  if (B.kind == KyTest::Oracle::Kind::Plane) return separationAlong(A, B, B.axis(2));
  const int kSweep = 600;
  for (int i = 0; i < kSweep; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / kSweep, r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
    add({r * std::cos(phi), r * std::sin(phi), z});
  }
  for (int i = 0; i < 3; ++i) {
    for (double s : {-1.0, 1.0}) {
      add(s * A.axis(i));
      add(s * B.axis(i));
      for (int j = 0; j < 3; ++j) add(s * cross(A.axis(i), B.axis(j)));
    }
  }
  for (const Shape* S : {&A, &B}) {
    const V3 a = S->axis(2);
    const V3 e1 = depthUnit(std::fabs(a.x) < 0.9 ? cross(a, V3{1, 0, 0}) : cross(a, V3{0, 1, 0}));
    const V3 e2 = cross(a, e1);
    for (int i = 0; i < 240; ++i) {
      const double phi = i * (2.0 * M_PI / 240);
      add(std::cos(phi) * e1 + std::sin(phi) * e2);
    }
  }
  for (const V3& n : extra) add(n);
  return KyTest::Oracle::refineLargestSeparation(A, B, seeds, 5, 300, 16, 1e-9);
}

// A size from 1 cm to 10 m, evenly over the decades.
double depthOracleSize(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  return 0.01 * std::pow(1000.0, u(rng));
}

// Sizes of one shape: often thin along one or two of its dimensions.
void depthOracleUse(PrimitivePair& p, int i, DShape s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double d[3] = {depthOracleSize(rng), depthOracleSize(rng), depthOracleSize(rng)};
  if (u(rng) < 0.5) d[1] = d[2] = d[0] * (0.3 + 0.7 * u(rng));  // no great aspect ratio
  switch (s) {
    case DShape::Box:
      p.useBox(i, 0.5 * d[0], 0.5 * d[1], 0.5 * d[2]);
      break;
    case DShape::Sphere:
      p.useSphere(i, 0.5 * d[0]);
      break;
    case DShape::Capsule:
      p.useCapsule(i, 0.5 * d[0], 0.5 * d[1]);
      break;
    case DShape::Cylinder:
      p.useCylinder(i, 0.5 * d[0], 0.5 * d[1]);
      break;
    case DShape::Plane:
      p.usePlane(i);
      break;
  }
}

double depthOracleSmallest(const Shape& s) {
  switch (s.kind) {
    case KyTest::Oracle::Kind::Box:
      return 2 * std::min(s.size[0], std::min(s.size[1], s.size[2]));
    case KyTest::Oracle::Kind::Plane:
      return DBL_MAX;
    case KyTest::Oracle::Kind::Cylinder:
      return 2 * std::min(s.size[0], s.size[1]);
    default:
      return 2 * s.size[0];
  }
}

class PairDepthOracle : public ZancTest::Fixture, public testing::WithParamInterface<DepthRow> {};

TEST_P(PairDepthOracle, RandomPosesAndSizes) {
  const DepthRow row = GetParam();
  uint64_t seed = 0x5eed;
  for (const char* c = row.name; *c; ++c) seed = seed * 31 + static_cast<uint64_t>(*c);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  int overlapping = 0, apart = 0;
  for (int pose = 0; pose < 300; ++pose) {
    PrimitivePair p;
    depthOracleUse(p, 0, row.a, rng);
    depthOracleUse(p, 1, row.b, rng);
    p.models[0].contactTolerance = 0.0005 + 0.0045 * u(rng);
    p.models[1].contactTolerance = 0.0005 + 0.0045 * u(rng);
    p.request.contactMaxCount = u(rng) < 0.5 ? 4 : 48;
    p.t[0] = randomRotation(rng);
    p.t[1] = randomRotation(rng);
    if (u(rng) < 0.3) p.t[1] = p.t[0];  // faces and axes parallel, as resting shapes are
    V3 n{gauss(rng), gauss(rng), gauss(rng)};
    n = depthUnit(n);
    if (row.b == DShape::Plane) n = p.shape(1).axis(2);
    const double thr = p.threshold();
    const double smallest = std::min(depthOracleSmallest(p.shape(0)), depthOracleSmallest(p.shape(1)));
    const double pick = u(rng);
    const double gap = pick < 0.6 ? -0.6 * smallest * u(rng) : (pick < 0.8 ? thr * u(rng) : thr * (1.0 + 3.0 * u(rng)) + 1e-9);
    const double s0 = KyTest::Oracle::separationAlong(p.shape(0), p.shape(1), n);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = (s0 - gap) * (&n.x)[k];
    if (row.b != DShape::Plane && u(rng) < 0.5) {
      // Or anywhere across A's reach: overlaps of every kind, deep ones among them.
      const double reachA = KyTest::Oracle::support(p.shape(0), n) - KyTest::Oracle::dot(n, p.shape(0).origin());
      for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = reachA * (2.0 * u(rng) - 1.0);
    }
    if (row.b == DShape::Plane) {
      // The plane stays put; the shape moves onto it.
      for (int k = 0; k < 3; ++k) {
        p.t[0].m[12 + k] -= p.t[1].m[12 + k];
        p.t[1].m[12 + k] = 0.0;
      }
    }
    const Shape A = p.shape(0), B = p.shape(1);
    const int32_t touching = p.run(row.fn);
    std::vector<V3> normals;
    for (int i = 0; i < p.result.contactCount; ++i) normals.push_back(KyTest::Oracle::v3(p.contacts[i].normal));
    const double sd = depthOracleDistance(A, B, normals);
    SCOPED_TRACE(testing::Message() << row.name << " pose " << pose << " distance " << sd << " thr " << thr
                                    << " sizes " << A.size[0] << " " << A.size[1] << " " << A.size[2] << " / "
                                    << B.size[0] << " " << B.size[1] << " " << B.size[2]);
    ASSERT_LE(p.result.contactCount, p.result.contactMaxCount);
    ASSERT_LE(p.result.contactCount, p.request.contactMaxCount * std::max(p.result.groupCount, 1));
    double deepest = DBL_MAX, deepestOwn = DBL_MAX;
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& c = p.contacts[i];
      SCOPED_TRACE(testing::Message() << "contact " << i << " of " << p.result.contactCount);
      const V3 cn = KyTest::Oracle::v3(c.normal), x = KyTest::Oracle::v3(c.position);
      ASSERT_NEAR(KyTest::Oracle::norm(cn), 1.0, 1e-9);
      const double sn = KyTest::Oracle::separationAlong(A, B, cn);
      // Not the worse way out, while neither shape has been passed halfway through (deeper,
      // contacts from local features may point and lie anywhere inside).
      if (row.b != DShape::Plane && sd > -0.5 * smallest) {
        ASSERT_GE(sn, KyTest::Oracle::separationAlong(A, B, -1.0 * cn) - 1e-9) << "normal reversed";
      }
      const double scale = 1e-9 * (1.0 + std::fabs(sd));
      ASSERT_LE(c.separation, thr + scale);
      const double reach = thr + std::fabs(c.separation) + 1e-9 + 1e-9 * smallest;
      if (sd > -0.5 * smallest) {
        ASSERT_LE(KyTest::Oracle::signedDistance(A, x), reach);
        ASSERT_LE(KyTest::Oracle::signedDistance(B, x), reach);
      }
      deepest = std::min(deepest, c.separation);
      if (!row.carriers || c.surfaceIndex != -1) deepestOwn = std::min(deepestOwn, c.separation);
    }
    // Box pairs reach across up to sqrt(10) thresholds on an edge axis.
    const double reachApart = row.fn == ZancBoxBox ? std::sqrt(10.0) * thr : thr;
    if (sd > reachApart + 1e-9 * (1.0 + smallest)) {
      ++apart;
      EXPECT_EQ(touching, 0);
      EXPECT_EQ(p.result.contactCount, 0);
      continue;
    }
    if (sd >= -1e-6 * smallest) continue;
    if (row.fn == ZancCapsuleSphere) {
      // A sphere centred on the capsule's axis has no direction out: no contact, by design.
      const V3 q = A.toLocal(B.origin());
      if (std::hypot(q.x, q.y) <= 0.001 * B.size[0]) continue;
    }
    ++overlapping;
    ASSERT_EQ(touching, 1);
    ASSERT_GE(p.result.contactCount, 1);
    // As deep as the shapes overlap, within a thousandth of the smaller shape.
    // As deep as the shapes overlap, or as deep as the thinner shape is thick when one has been
    // passed through (only points inside the other are measured).
    const double tol = 1e-3 * std::min(smallest, 1.0) + 2.0 * thr;
    EXPECT_LE(deepest, std::max(sd, -smallest) + tol) << "shallower than the overlap";
    if (deepestOwn < DBL_MAX) {
      EXPECT_GE(deepestOwn, sd - row.deepSlack * -sd - tol) << "deeper than the overlap";
    }
  }
  EXPECT_GT(overlapping, 60);
  EXPECT_GT(apart, 30);
}

// A small capsule lying inside a disc near its lower cap, its axis across the disc's radius: the
// axes' closest points lie within both, but the capsule's axis runs inside the disc, so no side
// touches a side. Its contacts push it out through the cap, at the capsule.
TEST_F(PairDepthOracle, CapsuleInsideADiscMeetsTheCapNotTheSide) {
  struct Case {
    double scale, radial, tilt;
  };
  const Case cases[] = {{1.0, 0.2, 0.5}, {1.0, 0.6, 1.0}, {0.1, 0.3, 0.3}, {10.0, 0.5, 0.8}, {1.0, 0.05, 1.3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << k.scale << " radial " << k.radial << " tilt " << k.tilt);
    PrimitivePair p;
    const double rA = 1.0 * k.scale, hA = 0.028 * k.scale, rB = 0.0125 * k.scale, hB = 0.0095 * k.scale;
    p.useCylinder(0, rA, hA);
    p.useCapsule(1, rB, hB);
    // The capsule's axis in the y-z plane, its centre a little above the lower cap.
    p.t[1] = ZancTest::Transform::rotation(1, 0, 0, k.tilt, k.radial * rA, 0.0, -0.0247 * k.scale);
    const Shape A = p.shape(0), B = p.shape(1);
    ASSERT_EQ(p.run(ZancCylinderCapsule), 1);
    ASSERT_GE(p.result.contactCount, 1);
    const double sd = depthOracleDistance(A, B, {});
    double deepest = DBL_MAX;
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& c = p.contacts[i];
      const V3 x = KyTest::Oracle::v3(c.position);
      EXPECT_LE(KyTest::Oracle::signedDistance(B, x), p.threshold() + std::fabs(c.separation) + 1e-9) << "contact " << i;
      EXPECT_NEAR(std::fabs(c.normal[2]), 1.0, 1e-9) << "contact " << i;
      deepest = std::min(deepest, c.separation);
    }
    EXPECT_NEAR(deepest, sd, 1e-6 * k.scale);
  }
}

// A cylinder's rim or a capsule's segment across a box's edge or over its corner, overlapping by a
// hundredth of the curved shape's radius or by a third of it: the deepest contact is as deep as the
// shapes overlap and its normal is their way apart, at every size.
TEST_F(PairDepthOracle, RimOrSegmentAcrossABoxEdge) {
  struct Case {
    const char* what;
    bool capsule;
    double r, H;                // shares of the scale
    double ax, ay, az, angle;   // the curved shape's turn
    double dx, dy, dz;          // the way out from the box's edge (or corner, with dy)
  };
  const Case cases[] = {
      {"rim tipped over the edge", false, 0.3, 0.15, 0, 1, 0, 0.6, 1, 0, 1},
      {"rim tipped steeply", false, 0.3, 0.15, 0, 1, 0, 1.2, 1, 0, 0.5},
      {"rim yawed over the edge", false, 0.3, 0.15, 0.3, 0.9, 0.3, 0.9, 1, 0, 1.5},
      {"disc on the edge", false, 0.4, 0.02, 0, 1, 0, 0.8, 1, 0, 1},
      {"rim over the corner", false, 0.3, 0.15, 1, 1, 0, 0.7, 1, 1, 1},
      {"side over the corner", false, 0.2, 0.6, 1, 0, 0, M_PI / 2, 1, 0.5, 1},
      {"capsule along the edge", true, 0.1, 0.3, 1, 0, 0, M_PI / 2, 1, 0, 1},
      {"capsule along the edge, low", true, 0.1, 0.3, 1, 0, 0, M_PI / 2, 1, 0, 0.3},
      {"capsule over the corner", true, 0.1, 0.3, 1, 0, 0, M_PI / 2, 1, 1.2, 1},
      {"capsule across the edge", true, 0.1, 0.3, 0.6, 0.8, 0, 1.2, 1, 0, 1},
      {"capsule across the corner", true, 0.1, 0.3, 1, 1, 0, M_PI / 2, 1, 1, 1},
      {"capsule slanting across the corner", true, 0.1, 0.3, 1, 1, 0, 1.2310, 1, 2, 2},
      {"side slanting across the corner", false, 0.1, 0.3, 1, 1, 0, 1.2310, 1, 2, 2},
  };
  for (const Case& k : cases) {
    for (const double scale : {0.01, 1.0, 10.0}) {
      for (const double share : {0.01, 0.3}) {
        PrimitivePair p;
        p.useBox(0, 0.5 * scale, 0.4 * scale, 0.25 * scale);
        p.models[0].contactTolerance = p.models[1].contactTolerance = 0.0005 * scale;
        if (k.capsule)
          p.useCapsule(1, k.r * scale, k.H * scale);
        else
          p.useCylinder(1, k.r * scale, k.H * scale);
        const double len = std::sqrt(k.ax * k.ax + k.ay * k.ay + k.az * k.az);
        const V3 dir = depthUnit({k.dx, k.dy, k.dz});
        const V3 from{0.5 * scale, k.dy != 0.0 ? 0.4 * scale : 0.05 * scale, 0.25 * scale};
        // Out along the way until the shapes overlap by the share of the radius.
        const double target = -share * k.r * scale;
        double lo = 0.0, hi = 2.0 * (k.r + k.H) * scale;
        for (int it = 0; it < 32; ++it) {
          const double t = 0.5 * (lo + hi);
          p.t[1] = ZancTest::Transform::rotation(k.ax / len, k.ay / len, k.az / len, k.angle, from.x + t * dir.x,
                                                 from.y + t * dir.y, from.z + t * dir.z);
          (depthOracleDistance(p.shape(0), p.shape(1), {}) < target ? lo : hi) = t;
        }
        const Shape A = p.shape(0), B = p.shape(1);
        ASSERT_EQ(p.run(k.capsule ? ZancBoxCapsule : ZancBoxCylinder), 1);
        ASSERT_GE(p.result.contactCount, 1);
        // The search may stall on the crest across a capsule's axis: the routine's normal seeds it.
        const double sd = depthOracleDistance(A, B, {KyTest::Oracle::v3(p.contacts[0].normal)});
        SCOPED_TRACE(testing::Message() << k.what << " scale " << scale << " distance " << sd);
        double deepest = DBL_MAX;
        for (int i = 0; i < p.result.contactCount; ++i) deepest = std::min(deepest, p.contacts[i].separation);
        EXPECT_NEAR(deepest, sd, 1e-6 * scale);
        const V3 n = KyTest::Oracle::v3(p.contacts[0].normal);
        EXPECT_NEAR(KyTest::Oracle::separationAlong(A, B, n), sd, 1e-6 * scale) << "not the way apart";
      }
    }
  }
}

std::string depthRowName(const testing::TestParamInfo<DepthRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pairs, PairDepthOracle, testing::ValuesIn(kDepthRows), depthRowName);

}  // namespace

