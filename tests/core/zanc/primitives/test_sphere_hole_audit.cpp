// Shapes held in a spherical cavity, over random poses in a rotated, displaced hole: whenever the
// shape reaches through the wall there are contacts, the deepest of them as deep as the shape's
// farthest point lies beyond the wall, every contact on the wall with the radial normal.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "ZancSphereHole.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class SphereHoleFamily : public ZancTest::Fixture {};

double holeLength(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// How far the farthest point of B lies from the hole's centre.
double farthest(const PrimitivePair& p, int kind) {
  const double* T = p.t[1].m;
  const double d[3] = {T[12] - p.t[0].m[12], T[13] - p.t[0].m[13], T[14] - p.t[0].m[14]};
  double best = 0.0;
  if (kind == 0) return holeLength(d) + p.sphere[1].radius;
  if (kind == 1) {
    const double* h = p.box[1].halfExtents;
    for (int s = 0; s < 8; ++s) {
      double c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = d[k] + ((s & 1) ? h[0] : -h[0]) * T[k] + ((s & 2) ? h[1] : -h[1]) * T[4 + k] +
               ((s & 4) ? h[2] : -h[2]) * T[8 + k];
      best = std::max(best, holeLength(c));
    }
    return best;
  }
  const double r = kind == 2 ? p.capsule[1].radius : p.cylinder[1].radius;
  const double h = kind == 2 ? p.capsule[1].halfLength : p.cylinder[1].halfHeight;
  for (int e = -1; e <= 1; e += 2) {
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = d[k] + e * h * T[8 + k];
    if (kind == 2) {
      best = std::max(best, holeLength(c) + r);
    } else {
      const double along = c[0] * T[8] + c[1] * T[9] + c[2] * T[10];
      const double across = std::sqrt(std::max(0.0, c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - along * along));
      best = std::max(best, std::hypot(along, across + r));
    }
  }
  return best;
}

TEST_F(SphereHoleFamily, DeepestContactMatchesTheFarthestPoint) {
  const ZancIntersectFn fns[] = {ZancSphereHoleSphere, ZancSphereHoleBox, ZancSphereHoleCapsule,
                                 ZancSphereHoleCylinder};
  const char* names[] = {"sphere", "box", "capsule", "cylinder"};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int kind = 0; kind < 4; ++kind) {
    int through = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      PrimitivePair p;
      const double R = 1.0 + u(rng);
      p.useHole(R);
      const double a = 0.1 + 0.4 * u(rng), b = 0.1 + 0.4 * u(rng), c = trial % 6 == 5 ? 0.0 : 0.1 + 0.4 * u(rng);
      if (kind == 0) p.useSphere(1, a);
      if (kind == 1) p.useBox(1, a, b, c);
      if (kind == 2) p.useCapsule(1, a, c);
      if (kind == 3) p.useCylinder(1, a, c);
      p.t[0] = ZancTest::randomRotation(rng);
      p.t[0].m[12] = 5 * u(rng) - 2.5;
      p.t[0].m[13] = 5 * u(rng) - 2.5;
      p.t[0].m[14] = 5 * u(rng) - 2.5;
      p.t[1] = ZancTest::randomRotation(rng);
      // Centres from near the hole's centre out to the wall, on every side.
      std::normal_distribution<double> g(0.0, 1.0);
      double dir[3] = {g(rng), g(rng), g(rng)};
      const double l = holeLength(dir), reach = 0.05 + (R - 0.05) * u(rng);
      for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = p.t[0].m[12 + k] + reach * dir[k] / l;
      const double beyond = farthest(p, kind) - R;
      const std::string where = std::string(names[kind]) + " trial " + std::to_string(trial);
      const int32_t ret = p.run(fns[kind]);
      if (beyond > 1e-9) {
        ++through;
        ASSERT_EQ(ret, 1) << where << " beyond " << beyond;
        ASSERT_GT(p.result.contactCount, 0) << where << " beyond " << beyond;
        double deepest = 0.0;
        for (int i = 0; i < p.result.contactCount; ++i) deepest = std::min(deepest, p.contacts[i].separation);
        EXPECT_NEAR(deepest, -beyond, 1e-9) << where;
      }
      for (int i = 0; i < p.result.contactCount; ++i) {
        const ZancContact& k = p.contacts[i];
        double rel[3];
        for (int j = 0; j < 3; ++j) rel[j] = k.position[j] - p.t[0].m[12 + j];
        const double at = holeLength(rel);
        // On the wall, or for the capsule (position on the shape) at the wall less the depth.
        EXPECT_NEAR(at, kind == 2 ? R - k.separation : R, 1e-9) << where;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(k.normal[j], rel[j] / at, 1e-9) << where;
      }
    }
    EXPECT_GT(through, 300) << names[kind];
  }
}

}  // namespace
