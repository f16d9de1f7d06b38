// Capsule pairs: a capsule without length answers as the sphere it is (against a box, a cylinder
// and a capsule as deep and along the same normal), and two overlapping capsules report their exact
// overlap, the distance of their axis segments less both radii.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "ZancBoxCylinder.h"
#include "ZancBoxSphere.h"
#include "ZancCapsulePairs.h"
#include "ZancCylinderPairs.h"
#include "ZancSpherePairs.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;

class CapsuleAudit : public ZancTest::Fixture {};

struct Deepest {
  int32_t ret = 0;
  int32_t count = 0;
  double depth = 1.0;
  double normal[3] = {0, 0, 0};
};

Deepest deepestOf(PrimitivePair& p, ZancIntersectFn fn, bool swapSign) {
  Deepest d;
  d.ret = p.run(fn);
  d.count = p.result.contactCount;
  for (int i = 0; i < d.count; ++i)
    if (p.contacts[i].separation < d.depth) {
      d.depth = p.contacts[i].separation;
      for (int k = 0; k < 3; ++k) d.normal[k] = swapSign ? -p.contacts[i].normal[k] : p.contacts[i].normal[k];
    }
  return d;
}

TEST_F(CapsuleAudit, WithoutLengthAnswersAsTheSphere) {
  // (other shape as A, capsule routine, sphere routine); the capsule-capsule row puts the capsule as
  // A against a capsule B, answered by capsule x sphere.
  struct DegRow {
    const char* name;
    ZancIntersectFn capsuleFn, sphereFn;
    int other;  // 0 box, 1 cylinder, 2 capsule
  };
  const DegRow rows[] = {{"box", ZancBoxCapsule, ZancBoxSphere, 0},
                         {"cylinder", ZancCylinderCapsule, ZancCylinderSphere, 1},
                         {"capsule", ZancCapsuleCapsule, ZancCapsuleSphere, 2}};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const DegRow& row : rows) {
    int touching = 0;
    for (int trial = 0; trial < 2000; ++trial) {
      PrimitivePair cap, sph;
      const double a = 0.2 + 0.6 * u(rng), b = 0.2 + 0.6 * u(rng), c = 0.2 + 0.6 * u(rng), r = 0.1 + 0.5 * u(rng);
      for (PrimitivePair* p : {&cap, &sph}) {
        if (row.other == 0) p->useBox(0, a, b, c);
        if (row.other == 1) p->useCylinder(0, a, b);
        if (row.other == 2) p->useCapsule(0, a, b);
      }
      cap.useCapsule(1, r, 0.0);
      sph.useSphere(1, r);
      cap.t[0] = ZancTest::randomRotation(rng);
      cap.t[1] = ZancTest::randomRotation(rng);
      std::normal_distribution<double> g(0.0, 1.0);
      const double reach = (row.other == 0 ? std::sqrt(a * a + b * b + c * c) : a + b) + r;
      for (int k = 0; k < 3; ++k) cap.t[1].m[12 + k] = cap.t[0].m[12 + k] + 0.5 * reach * g(rng);
      sph.t[0] = cap.t[0];
      sph.t[1] = cap.t[1];
      const Deepest x = deepestOf(cap, row.capsuleFn, false);
      const Deepest y = deepestOf(sph, row.sphereFn, false);
      const std::string where = std::string(row.name) + " trial " + std::to_string(trial);
      // Overlap only in some of these routines: compare where both overlap by more than a hair.
      if (y.depth < -1e-6 || x.depth < -1e-6) {
        ++touching;
        EXPECT_EQ(x.ret, 1) << where << " sphere depth " << y.depth << " capsule depth " << x.depth;
        EXPECT_GT(x.count, 0) << where;
        EXPECT_NEAR(x.depth, y.depth, 1e-6) << where;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(x.normal[k], y.normal[k], 1e-6) << where;
      }
    }
    EXPECT_GT(touching, 200) << row.name;
  }
}

// Closest distance of the segments p0..p1 and q0..q1, by the clamped parameters.
double segmentDistance(const KyTest::Oracle::V3& p0, const KyTest::Oracle::V3& p1, const KyTest::Oracle::V3& q0,
                       const KyTest::Oracle::V3& q1) {
  using KyTest::Oracle::dot;
  const KyTest::Oracle::V3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
  double s = 0.0, t = 0.0;
  if (a <= 1e-300 && e <= 1e-300) return KyTest::Oracle::norm(r);
  if (a <= 1e-300) {
    t = std::clamp(f / e, 0.0, 1.0);
  } else {
    const double c = dot(d1, r);
    if (e <= 1e-300) {
      s = std::clamp(-c / a, 0.0, 1.0);
    } else {
      const double b = dot(d1, d2), den = a * e - b * b;
      s = den > 1e-300 ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
      t = (b * s + f) / e;
      if (t < 0.0) {
        t = 0.0;
        s = std::clamp(-c / a, 0.0, 1.0);
      } else if (t > 1.0) {
        t = 1.0;
        s = std::clamp((b - c) / a, 0.0, 1.0);
      }
    }
  }
  return KyTest::Oracle::norm((p0 + s * d1) - (q0 + t * d2));
}

// Short capsules across, along and on the middle of longer ones, and random poses: the deepest
// contact is the overlap.
TEST_F(CapsuleAudit, DeepestContactIsTheOverlap) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  int overlapping = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    PrimitivePair p;
    const double r1 = 0.1 + 0.5 * u(rng), h1 = 0.05 + 0.6 * u(rng), r2 = 0.1 + 0.5 * u(rng), h2 = 0.6 * u(rng);
    p.useCapsule(0, r1, h1);
    p.useCapsule(1, r2, h2);
    p.t[0] = ZancTest::randomRotation(rng);
    // Every third pose parallel, every third crossed at right angles, the rest at random.
    if (trial % 3 == 0) {
      p.t[1] = p.t[0];
    } else if (trial % 3 == 1) {
      p.t[1] = p.t[0];
      for (int k = 0; k < 3; ++k) {
        p.t[1].m[8 + k] = p.t[0].m[k];
        p.t[1].m[k] = -p.t[0].m[8 + k];
      }
    } else {
      p.t[1] = ZancTest::randomRotation(rng);
    }
    const double spread = r1 + r2 + h1;
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = p.t[0].m[12 + k] + 0.5 * spread * g(rng);
    using KyTest::Oracle::V3;
    auto end = [&](int i, double s) {
      const double h = i == 0 ? h1 : h2;
      return V3{p.t[i].m[12] + s * h * p.t[i].m[8], p.t[i].m[13] + s * h * p.t[i].m[9],
                p.t[i].m[14] + s * h * p.t[i].m[10]};
    };
    const double overlap = segmentDistance(end(0, -1), end(0, 1), end(1, -1), end(1, 1)) - (r1 + r2);
    const int32_t ret = p.run(ZancCapsuleCapsule);
    if (!(overlap < -1e-6)) continue;
    // The axes nearly meet: the normal has no direction there.
    if (overlap < -(r1 + r2) + 1e-3) continue;
    ++overlapping;
    const std::string where = "trial " + std::to_string(trial) + " overlap " + std::to_string(overlap);
    ASSERT_EQ(ret, 1) << where;
    ASSERT_GT(p.result.contactCount, 0) << where;
    double deepest = 0.0;
    for (int i = 0; i < p.result.contactCount; ++i) deepest = std::min(deepest, p.contacts[i].separation);
    EXPECT_NEAR(deepest, overlap, 1e-9) << where;
  }
  EXPECT_GT(overlapping, 1000);
}

}  // namespace
