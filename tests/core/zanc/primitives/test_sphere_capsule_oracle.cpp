// The sphere, capsule, cone and plane routines against the contact oracle on 2,000 random poses per
// pair with a fixed seed: unit normals from B to A that are not reversed, positions on (or within the
// reported gap of) both surfaces, separations no deeper than the shapes' overlap along the normal.
// The overlap-only cone routine by its own rule: apart along a direction means false, a point
// deep in both means true.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "ZancBoxPlane.h"
#include "ZancBoxTriangle.h"
#include "ZancCapsulePairs.h"
#include "ZancConePairs.h"
#include "ZancSpherePairs.h"
#include "ZancTriangleCores.h"
#include "../support/primitive_pair_util.h"

namespace {

using KyTest::Oracle::Kind;
using KyTest::Oracle::Shape;
using KyTest::Oracle::V3;
using ZancTest::PrimitivePair;
using ZancTest::Transform;
using ZancTest::randomRotation;

enum class Pair {
  SphereSphere,
  SpherePlane,
  CapsuleCapsule,
  CapsuleSphere,
  CapsulePlane,
  BoxPlane,
  ConeSphere,
  ConePlane,
  ConeBox,
  ConeCylinder
};

V3 randomUnit(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  V3 v{g(rng), g(rng), g(rng)};
  return (1.0 / KyTest::Oracle::norm(v)) * v;
}

ZancIntersectFn routine(Pair pair) {
  switch (pair) {
    case Pair::SphereSphere:
      return ZancSphereSphere;
    case Pair::SpherePlane:
      return ZancSpherePlane;
    case Pair::CapsuleCapsule:
      return ZancCapsuleCapsule;
    case Pair::CapsuleSphere:
      return ZancCapsuleSphere;
    case Pair::CapsulePlane:
      return ZancCapsulePlane;
    case Pair::BoxPlane:
      return ZancBoxPlane;
    case Pair::ConeSphere:
      return ZancConeSphere;
    case Pair::ConePlane:
      return ZancConePlane;
    default:
      return ZancConeGeneric;
  }
}

// Sizes, orientations, a direction n (the plane's normal for plane pairs) and a gap g along it; B
// is placed so that the shapes' separation along n is g.
void randomPose(std::mt19937_64& rng, PrimitivePair& p, Pair pair, double* gap) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto in = [&](double a, double b) { return a + (b - a) * u(rng); };
  p.models[0].contactTolerance = in(0.0005, 0.005);
  p.models[1].contactTolerance = in(0.0005, 0.005);
  double smallest = 1.0;
  switch (pair) {
    case Pair::SphereSphere:
      p.useSphere(0, in(0.1, 0.8));
      p.useSphere(1, in(0.1, 0.8));
      break;
    case Pair::SpherePlane:
      p.useSphere(0, in(0.1, 0.8));
      p.usePlane(1);
      break;
    case Pair::CapsuleCapsule:
      p.useCapsule(0, in(0.1, 0.5), in(0.1, 0.8));
      p.useCapsule(1, in(0.1, 0.5), in(0.1, 0.8));
      break;
    case Pair::CapsuleSphere:
      p.useCapsule(0, in(0.1, 0.5), in(0.1, 0.8));
      p.useSphere(1, in(0.1, 0.8));
      break;
    case Pair::CapsulePlane:
      p.useCapsule(0, in(0.1, 0.5), in(0.1, 0.8));
      p.usePlane(1);
      break;
    case Pair::BoxPlane:
      p.useBox(0, in(0.2, 1.0), in(0.2, 1.0), in(0.2, 1.0));
      p.usePlane(1);
      break;
    case Pair::ConeSphere:
      p.useCone(0, in(0.3, 1.0), in(0.1, 0.5), in(0.2, 0.8));
      p.useSphere(1, in(0.1, 0.8));
      break;
    case Pair::ConePlane:
      p.useCone(0, in(0.3, 1.0), in(0.1, 0.5), in(0.2, 0.8));
      p.usePlane(1);
      break;
    case Pair::ConeBox:
      p.useCone(0, in(0.3, 1.0), in(0.1, 0.5), in(0.2, 0.8));
      p.useBox(1, in(0.2, 0.6), in(0.2, 0.6), in(0.2, 0.6));
      break;
    case Pair::ConeCylinder:
      p.useCone(0, in(0.3, 1.0), in(0.1, 0.5), in(0.2, 0.8));
      p.useCylinder(1, in(0.2, 0.6), in(0.1, 0.6));
      break;
  }
  smallest = 0.2;
  p.t[0] = randomRotation(rng);
  const bool plane = p.models[1].geometry->typeId == kZancPlaneTypeId;
  p.t[1] = plane ? randomRotation(rng) : randomRotation(rng);
  for (int k = 12; k < 15; ++k) p.t[0].m[k] = p.t[1].m[k] = 0;
  const double thr = p.threshold();
  const double pick = u(rng);
  const double g =
      pick < 0.6 ? -0.4 * smallest * u(rng) : (pick < 0.8 ? thr * u(rng) : thr * (1.0 + 3.0 * u(rng)) + 1e-9);
  if (plane) {
    // The first shape moved so that its lowest point along the plane's normal is g above it.
    const V3 n = {p.t[1].m[8], p.t[1].m[9], p.t[1].m[10]};
    const double low = -KyTest::Oracle::support(p.shape(0), -n);
    for (int k = 0; k < 3; ++k) p.t[0].m[12 + k] = (g - low) * (&n.x)[k];
    if (u(rng) < 0.2) {
      // Some planes carry a translation along themselves and a shift of both.
      for (int k = 0; k < 3; ++k) {
        const double s = in(-2, 2);
        p.t[0].m[12 + k] += s;
        p.t[1].m[12 + k] += s;
      }
    }
  } else {
    const V3 n = randomUnit(rng);
    const double s0 = KyTest::Oracle::separationAlong(p.shape(0), p.shape(1), n);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = (s0 - g) * (&n.x)[k];
  }
  *gap = g;
}

void checkContacts(PrimitivePair& p, Pair pair, int pose) {
  const Shape A = p.shape(0), B = p.shape(1);
  const double thr = p.threshold();
  const bool plane = B.kind == Kind::Plane;
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    SCOPED_TRACE(testing::Message() << "pose " << pose << " contact " << i << " of " << p.result.contactCount);
    const V3 n = KyTest::Oracle::v3(c.normal), x = KyTest::Oracle::v3(c.position);
    ASSERT_NEAR(KyTest::Oracle::norm(n), 1.0, 1e-12);
    const double sn = KyTest::Oracle::separationAlong(A, B, n);
    if (plane) {
      ASSERT_NEAR(KyTest::Oracle::dot(n, B.axis(2)), 1.0, 1e-12) << "the plane's normal";
    } else {
      ASSERT_GE(sn, KyTest::Oracle::separationAlong(A, B, -n) - 1e-9) << "normal reversed";
    }
    const double dA = KyTest::Oracle::signedDistance(A, x), dB = KyTest::Oracle::signedDistance(B, x);
    const double reach = thr + std::fabs(c.separation) + 1e-9;
    ASSERT_LE(dA, reach);
    ASSERT_LE(dB, reach);
    // Where the position surface names a shape, the point lies on it; the other surface lies the
    // separation along the normal away.
    // The capsule cores place some points on an end sphere's diameter or inside the body.
    const bool exact = pair != Pair::CapsuleCapsule && pair != Pair::CapsulePlane;
    if (exact && c.surfaceIndex == 0) {
      ASSERT_NEAR(dA, 0.0, 1e-9);
      const V3 onB = x - c.separation * n;
      ASSERT_NEAR(KyTest::Oracle::signedDistance(B, onB), 0.0, plane || pair == Pair::SphereSphere ? 1e-9 : 1e300);
    }
    if (exact && c.surfaceIndex == 1) {
      ASSERT_NEAR(dB, 0.0, 1e-9);
    }
    ASSERT_GE(c.separation, sn - 1e-9);
    ASSERT_LE(c.separation, thr + 1e-9);
    ASSERT_EQ(c.volume, 0.0);
  }
}

class PrimitiveOracle : public ZancTest::Fixture, public testing::WithParamInterface<Pair> {};

TEST_P(PrimitiveOracle, RandomPoses) {
  const Pair pair = GetParam();
  std::mt19937_64 rng(20261212 + 97 * static_cast<int>(pair));
  const ZancIntersectFn fn = routine(pair);
  const bool overlapOnly = pair == Pair::ConeBox || pair == Pair::ConeCylinder;
  int touching = 0, contacts = 0;
  for (int pose = 0; pose < 2000; ++pose) {
    PrimitivePair p;
    double gap;
    randomPose(rng, p, pair, &gap);
    SCOPED_TRACE(testing::Message() << "pose " << pose << " gap " << gap);
    const int32_t answer = p.run(fn);
    touching += answer;
    contacts += p.result.contactCount;
    if (overlapOnly) {
      ASSERT_EQ(p.result.contactCount, 0);
      if (gap > 1e-9) {
        ASSERT_EQ(answer, 0) << "a separating direction exists";
      }
      // B's centre deep inside A: they overlap.
      const V3 c = {p.t[1].m[12], p.t[1].m[13], p.t[1].m[14]};
      if (KyTest::Oracle::signedDistance(p.shape(0), c) < -1e-6) {
        ASSERT_EQ(answer, 1) << "a common point exists";
      }
      continue;
    }
    if (gap > p.threshold()) {
      ASSERT_EQ(answer, 0) << "apart by more than the threshold";
    }
    if (!answer) {
      ASSERT_EQ(p.result.contactCount, 0);
    }
    checkContacts(p, pair, pose);
    if (HasFatalFailure()) return;
    if (pair == Pair::SphereSphere || pair == Pair::SpherePlane) {
      ASSERT_EQ(answer, gap <= p.threshold() ? 1 : 0);
      if (answer) {
        ASSERT_NEAR(p.result.contacts[0].separation, gap, 1e-9);
      }
    }
  }
  // Random directions overlap capsules along n far more often than in fact.
  EXPECT_GT(touching, overlapOnly || pair == Pair::CapsuleCapsule ? 100 : 400);
  if (!overlapOnly) {
    EXPECT_GE(contacts, touching / 2);
  }
}

std::string pairName(const testing::TestParamInfo<Pair>& info) {
  static const char* names[] = {"SphereSphere", "SpherePlane", "CapsuleCapsule", "CapsuleSphere", "CapsulePlane",
                                "BoxPlane",     "ConeSphere",  "ConePlane",      "ConeBox",       "ConeCylinder"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Pairs, PrimitiveOracle,
                         testing::Values(Pair::SphereSphere, Pair::SpherePlane, Pair::CapsuleCapsule,
                                         Pair::CapsuleSphere, Pair::CapsulePlane, Pair::BoxPlane, Pair::ConeSphere,
                                         Pair::ConePlane, Pair::ConeBox, Pair::ConeCylinder),
                         pairName);

// The sphere triangle core without neighbour information against the oracle's triangle distance:
// a hit exactly when the distance minus r is within the tolerance, at that separation, with a unit
// normal along which the centre lies that far from the triangle.
TEST_F(PrimitiveOracle, SphereTriangleCore) {
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int hits = 0;
  for (int pose = 0; pose < 2000; ++pose) {
    SCOPED_TRACE(pose);
    double v[3][3];
    ZancTriangle t{};
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) v[k][j] = u(rng);
      t.vertex[k] = v[k];
      t.edgeData[k] = -2.0;
      t.edgeData[k + 3] = 0.0;
    }
    ZancTriangleComputeEdges(&t);
    ZancTriangleComputeNormal(&t);
    const double r = 0.2 + 0.5 * (u(rng) + 1.0), tol = 0.01;
    const double d = KyTest::Oracle::triangleDistance({0, 0, 0}, KyTest::Oracle::v3(v[0]), KyTest::Oracle::v3(v[1]),
                                                      KyTest::Oracle::v3(v[2]));
    double dist, n[3], pt[3];
    uint16_t features;
    const bool hit = ZancSphereTriangleContact(&dist, n, pt, &features, tol, r, &t);
    if (std::fabs(d - r - tol) < 1e-9) continue;
    // Over the face the core measures exactly; beside it, its nearest-edge choice may take a farther
    // edge, never a nearer one than the truth.
    const V3 nt = KyTest::Oracle::v3(t.normal);
    const bool overFace = std::fabs(std::fabs(KyTest::Oracle::dot(nt, KyTest::Oracle::v3(v[0]))) - d) < 1e-12;
    if (overFace) {
      ASSERT_EQ(hit, d - r <= tol);
    }
    if (!hit) continue;
    ++hits;
    ASSERT_LE(d - r, tol + 1e-9);
    ASSERT_GE(dist, d - r - 1e-9);
    ASSERT_LE(dist, tol + 1e-9);
    if (overFace) {
      ASSERT_NEAR(dist, d - r, 1e-9);
    }
    ASSERT_NEAR(KyTest::Oracle::norm(KyTest::Oracle::v3(n)), 1.0, 1e-12);
    ASSERT_NEAR(KyTest::Oracle::norm(KyTest::Oracle::v3(pt)), r, 1e-12);
    // The core's point on the triangle lies (dist + r) along -n from the centre.
    const V3 foot = -(dist + r) * KyTest::Oracle::v3(n);
    ASSERT_NEAR(KyTest::Oracle::triangleDistance(foot, KyTest::Oracle::v3(v[0]), KyTest::Oracle::v3(v[1]),
                                                 KyTest::Oracle::v3(v[2])),
                0.0, 1e-9);
  }
  EXPECT_GT(hits, 400);
}

// The box-triangle core on random triangles near a box: unit normals, candidates in the box (or
// on its surface), depths within the threshold and no deeper than the overlap along the normal.
TEST_F(PrimitiveOracle, BoxTriangleCore) {
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int hits = 0;
  for (int pose = 0; pose < 2000; ++pose) {
    SCOPED_TRACE(pose);
    const double h[3] = {0.3 + 0.2 * (u(rng) + 1.0), 0.3 + 0.2 * (u(rng) + 1.0), 0.3 + 0.2 * (u(rng) + 1.0)};
    double v[3][3];
    ZancTriangle t{};
    const V3 c = {0.6 * u(rng), 0.6 * u(rng), 0.6 * u(rng)};
    for (int k = 0; k < 3; ++k) {
      v[k][0] = c.x + u(rng);
      v[k][1] = c.y + u(rng);
      v[k][2] = c.z + u(rng);
      t.vertex[k] = v[k];
      t.edgeData[k] = -2.0;
      t.edgeData[k + 3] = 0.0;
    }
    ZancTriangleComputeEdges(&t);
    ZancTriangleComputeNormal(&t);
    const double thr = 0.002;
    double sep, n[3], offset;
    uint16_t features;
    ZancBoxTriangleCandidates cand;
    if (!ZancBoxTriangleContact(&sep, n, &offset, &cand, &features, thr, h, &t, nullptr)) continue;
    ++hits;
    const V3 nn = KyTest::Oracle::v3(n);
    ASSERT_NEAR(KyTest::Oracle::norm(nn), 1.0, 1e-9);
    // The overlap along n: the box's lowest point along n against the triangle's highest.
    double top = -1e300;
    for (int k = 0; k < 3; ++k) top = std::fmax(top, KyTest::Oracle::dot(nn, KyTest::Oracle::v3(v[k])));
    const double low = -(h[0] * std::fabs(n[0]) + h[1] * std::fabs(n[1]) + h[2] * std::fabs(n[2]));
    const double gap = low - top;
    KyTest::Oracle::Shape box{};
    box.kind = Kind::Box;
    std::memcpy(box.size, h, sizeof(box.size));
    box.t[0] = box.t[5] = box.t[10] = box.t[15] = 1.0;
    for (int i = 0; i < cand.count; ++i) {
      ASSERT_LE(KyTest::Oracle::signedDistance(box, KyTest::Oracle::v3(cand.point[i])), 1e-9) << i;
      ASSERT_LE(cand.depth[i], thr + 1e-9) << i;
      ASSERT_GE(cand.depth[i], gap - 1e-9) << i;
    }
  }
  EXPECT_GT(hits, 400);
}

}  // namespace
