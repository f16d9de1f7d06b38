// The first-hit routines of the solid primitives against a march along the segment over the exact
// signed distance: a segment from outside hits exactly when it crosses the surface, at the first
// crossing, with the outward normal there.
#include <cmath>
#include <random>
#include <string>

#include "ZancPrimitiveLineSeg.h"
#include "../support/primitive_pair_util.h"

namespace {

using KyTest::Oracle::V3;
using ZancTest::PrimitivePair;

class LineSegFamily : public ZancTest::Fixture {};

TEST_F(LineSegFamily, FirstHitAgainstTheExactDistance) {
  struct SegRow {
    const char* name;
    int32_t (*fn)(ZancModel*, const double*, const double*, ZancLineSegHit*, void*);
  };
  const SegRow rows[] = {{"box", ZancBoxLineSegIntersect},         {"sphere", ZancSphereLineSegIntersect},
                         {"capsule", ZancCapsuleLineSegIntersect}, {"cylinder", ZancCylinderLineSegIntersect},
                         {"cone", ZancConeLineSegIntersect}};
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  for (int kind = 0; kind < 5; ++kind) {
    int hits = 0;
    for (int trial = 0; trial < 800; ++trial) {
      PrimitivePair p;
      const double a = 0.2 + 0.8 * u(rng), b = 0.2 + 0.8 * u(rng), c = 0.2 + 0.8 * u(rng);
      const double zero = trial % 8 == 7 ? 0.0 : 1.0;  // zero-length capsules and flat cylinders
      if (kind == 0) p.useBox(0, a, b, c);
      if (kind == 1) p.useSphere(0, a);
      if (kind == 2) p.useCapsule(0, a, zero * b);
      if (kind == 3) p.useCylinder(0, a, std::max(zero * b, 0.05));
      if (kind == 4) p.useCone(0, a, b, c);
      p.t[0] = ZancTest::randomRotation(rng);
      for (int k = 0; k < 3; ++k) p.t[0].m[12 + k] = 4 * u(rng) - 2;
      const KyTest::Oracle::Shape s = p.shape(0);
      const V3 o = s.origin();
      // From a point well outside towards a point near the shape (or past it).
      V3 dir{g(rng), g(rng), g(rng)};
      dir = (1.0 / KyTest::Oracle::norm(dir)) * dir;
      const V3 p0 = o + 3.0 * dir;
      V3 aim{g(rng), g(rng), g(rng)};
      const V3 p1 = o + (0.6 * u(rng)) * aim + (trial % 3 == 0 ? -2.0 : -u(rng)) * dir;
      ASSERT_GT(KyTest::Oracle::signedDistance(s, p0), 0.0);
      // The first crossing by a march, refined by bisection.
      const int steps = 2000;
      double first = -1.0;
      const V3 D = p1 - p0;
      for (int i = 1; i <= steps && first < 0.0; ++i) {
        const double t = double(i) / steps;
        if (KyTest::Oracle::signedDistance(s, p0 + t * D) <= 0.0) {
          double lo = double(i - 1) / steps, hi = t;
          for (int k = 0; k < 60; ++k) {
            const double m = 0.5 * (lo + hi);
            (KyTest::Oracle::signedDistance(s, p0 + m * D) <= 0.0 ? hi : lo) = m;
          }
          first = hi;
        }
      }
      ZancLineSegHit hit{};
      const double s0[3] = {p0.x, p0.y, p0.z}, s1[3] = {p1.x, p1.y, p1.z};
      const int32_t got = rows[kind].fn(&p.models[0], s0, s1, &hit, nullptr);
      const std::string where = std::string(rows[kind].name) + " trial " + std::to_string(trial);
      // A graze shorter than the march's step may be missed by the march only.
      if (first < 0.0) {
        if (got) {
          EXPECT_NEAR(KyTest::Oracle::signedDistance(s, KyTest::Oracle::v3(hit.point)), 0.0, 1e-6) << where;
        }
        continue;
      }
      ++hits;
      ASSERT_EQ(got, 1) << where;
      const double L = KyTest::Oracle::norm(D);
      EXPECT_NEAR(hit.distance, first * L, 1e-6) << where;
      EXPECT_NEAR(KyTest::Oracle::signedDistance(s, KyTest::Oracle::v3(hit.point)), 0.0, 1e-6) << where;
      const V3 n = KyTest::Oracle::v3(hit.normal);
      EXPECT_NEAR(KyTest::Oracle::norm(n), 1.0, 1e-9) << where;
      // Outward: a little along the normal is outside, and the segment enters against it.
      EXPECT_GT(KyTest::Oracle::signedDistance(s, KyTest::Oracle::v3(hit.point) + 1e-4 * n), 0.0) << where;
      EXPECT_LE(KyTest::Oracle::dot(n, D), 1e-9) << where;
    }
    EXPECT_GT(hits, 150) << rows[kind].name;
  }
}

}  // namespace
