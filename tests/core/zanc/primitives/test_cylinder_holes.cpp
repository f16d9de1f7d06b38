// Shapes inside cylindrical cavities: the closed cases, the mended faults, random poses against
// the inside-out distance, and adversarial poses across open rims (no write past any buffer).
#include <cmath>
#include <array>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ZancCylinderHole.h"
#include "ZancPairRegistrars.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class CylinderHoles : public ZancTest::Fixture {};

struct HolePair : PrimitivePair {
  ZancCylinderHole cavity{};
  HolePair(double R, double h, uint32_t mask = 0) {
    cavity.header.typeId = static_cast<int16_t>(gZancCylinderHoleTypeId);
    cavity.radius = R;
    cavity.halfHeight = h;
    cavity.removedEndMask = mask;
    models[0].geometry = &cavity.header;
  }
  // How far a point lies outside the cavity's solid (0 inside).
  double outside(const double p[3]) const {
    const double dr = std::max(std::sqrt(p[0] * p[0] + p[1] * p[1]) - cavity.radius, 0.0);
    const double dz = std::max(std::fabs(p[2]) - cavity.halfHeight, 0.0);
    return std::sqrt(dr * dr + dz * dz);
  }
};

TEST_F(CylinderHoles, SphereCases) {
  struct Case {
    double x, z;
    uint32_t mask;
    int ret, count;
    double n[3], p[3], depth;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, {}, {}, 0},
      {0, 1.5, 0, 1, 1, {0, 0, 1}, {0, 0, 2}, -0.5},
      {0, 1.5, 1, 1, 0, {}, {}, 0},           // top open: leaves freely
      {1.5, 0, 0, 1, 1, {1, 0, 0}, {2, 0, 0}, -0.5},
      {0, 2.5, 0, 1, 1, {0, 0, -1}, {0, 0, 2}, -0.5},  // centre beyond the cap: pushed out
      {0, -1.8, 2, 1, 0, {}, {}, 0},          // bottom open, far cap out of reach
      {2.5, 0, 0, 0, 0, {}, {}, 0},           // centre outside the radius
  };
  for (const Case& k : cases) {
    HolePair p(2, 2, k.mask);
    p.useSphere(1, 1.0);
    p.t[0] = Transform::translation(10, 0, 0);
    p.t[1] = Transform::translation(10 + k.x, 0, k.z);
    EXPECT_EQ(p.run(ZancCylinderHoleSphere), k.ret) << k.x << " " << k.z;
    ASSERT_EQ(p.result.contactCount, k.count) << k.x << " " << k.z;
    if (k.count == 0) continue;
    const ZancContact& c = p.contacts[0];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.normal[i], k.n[i], 1e-12);
    EXPECT_NEAR(c.position[0], 10 + k.p[0], 1e-12);
    EXPECT_NEAR(c.position[2], k.p[2], 1e-12);
    EXPECT_NEAR(c.separation, k.depth, 1e-12);
  }
}

TEST_F(CylinderHoles, SphereClearsHonoursLimitsAndTheAxis) {
  HolePair p(1, 1);
  p.useSphere(1, 1.5);  // larger than the hole: wall contact with the centre on the axis
  p.result.contactCount = 7;
  p.result.groupCount = 3;
  ASSERT_EQ(p.run(ZancCylinderHoleSphere), 1);
  ASSERT_EQ(p.result.groupCount, 0);
  ASSERT_GE(p.result.contactCount, 1);
  for (int i = 0; i < p.result.contactCount; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(p.contacts[i].normal[k]));
  EXPECT_NEAR(p.contacts[0].normal[0], 1.0, 1e-12);  // the radial fallback (1, 0)
  // A touch sensor: touching, nothing stored.
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancCylinderHoleSphere), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  // A result of capacity 1 followed by a guard record: wall and cap, one written.
  p.request.contactMaxCount = 48;
  p.t[1] = Transform::translation(0.2, 0, 0.5);
  std::vector<ZancContact> block(2);
  std::memset(static_cast<void*>(&block[1]), 0x5A, sizeof(ZancContact));
  const ZancContact guard = block[1];
  p.result.contacts = block.data();
  p.result.contactMaxCount = 1;
  ASSERT_EQ(p.run(ZancCylinderHoleSphere), 1);
  EXPECT_EQ(p.result.contactCount, 1);
  EXPECT_EQ(std::memcmp(&block[1], &guard, sizeof(ZancContact)), 0);
}

TEST_F(CylinderHoles, BoxCases) {
  HolePair p(2, 2);
  p.useBox(1, 0.5, 0.5, 0.5);
  EXPECT_EQ(p.run(ZancCylinderHoleBox), 0);  // wholly inside
  p.useBox(1, 0.5, 0.5, 2.5);
  ASSERT_EQ(p.run(ZancCylinderHoleBox), 1);
  ASSERT_EQ(p.result.contactCount, 8);
  int up = 0, down = 0;
  for (int i = 0; i < 8; ++i) {
    const ZancContact& c = p.contacts[i];
    EXPECT_NEAR(c.separation, -0.5, 1e-12);
    EXPECT_NEAR(std::fabs(c.position[2]), 2.0, 1e-12);  // moved onto the cap
    (c.normal[2] > 0 ? up : down)++;
  }
  EXPECT_EQ(up, 4);
  EXPECT_EQ(down, 4);
  // The top open: no top cap contact; the corners passing z = h inside the radius go free.
  HolePair q(2, 2, 1);
  q.useBox(1, 0.5, 0.5, 2.5);
  ASSERT_EQ(q.run(ZancCylinderHoleBox), 1);
  for (int i = 0; i < q.result.contactCount; ++i) EXPECT_LT(q.contacts[i].normal[2], 0.0);
  // Apart beyond the radius.
  q.t[1] = Transform::translation(5, 0, 0);
  EXPECT_EQ(q.run(ZancCylinderHoleBox), 0);
}

TEST_F(CylinderHoles, CapsuleAndCylinderParallel) {
  // Lying on the axis, ends beyond both closed caps: the four extreme points of each end.
  HolePair p(2, 2);
  p.useCylinder(1, 0.5, 2.5);
  ASSERT_EQ(p.run(ZancCylinderHoleCylinder), 1);
  ASSERT_EQ(p.result.contactCount, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(p.contacts[i].separation, -0.5, 1e-12);
    EXPECT_NEAR(std::fabs(p.contacts[i].normal[2]), 1.0, 1e-12);
  }
  p.useCapsule(1, 0.5, 1.8);
  ASSERT_EQ(p.run(ZancCylinderHoleCapsule), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int i = 0; i < p.result.contactCount; ++i) EXPECT_NEAR(p.contacts[i].separation, -0.3, 1e-12);
  // Wholly inside: rejected.
  p.useCylinder(1, 0.5, 1.0);
  EXPECT_EQ(p.run(ZancCylinderHoleCylinder), 0);
  // A cylinder on its side against the wall.
  p.useCylinder(1, 0.5, 0.5);
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, 1.6, 0, 0);
  ASSERT_EQ(p.run(ZancCylinderHoleCylinder), 1);
  ASSERT_GT(p.result.contactCount, 0);
  double deepest = 0;
  for (int i = 0; i < p.result.contactCount; ++i) {
    deepest = std::min(deepest, p.contacts[i].separation);
    EXPECT_GT(p.contacts[i].normal[0], 0.97);
  }
  // The cap's corner (2.1, 0.5) reaches farthest from the hole's axis.
  EXPECT_NEAR(deepest, 2.0 - std::hypot(2.1, 0.5), 1e-3);
}

// Sample points of the shape's surface, the deepest of which is its reach into the cavity wall.
std::vector<std::array<double, 3>> surfaceSamples(const HolePair& p, int kind) {
  std::vector<std::array<double, 3>> out;
  const double* T = p.t[1].m;
  auto push = [&](double x, double y, double z) {
    out.push_back({x * T[0] + y * T[4] + z * T[8] + T[12], x * T[1] + y * T[5] + z * T[9] + T[13],
                   x * T[2] + y * T[6] + z * T[10] + T[14]});
  };
  if (kind == 0) {
    const double* e = p.box[1].halfExtents;
    for (int i = 0; i < 8; ++i) push(i & 1 ? e[0] : -e[0], i & 2 ? e[1] : -e[1], i & 4 ? e[2] : -e[2]);
  } else if (kind == 1) {
    const double r = p.capsule[1].radius, h = p.capsule[1].halfLength;
    for (int a = 0; a < 24; ++a)
      for (int b = 0; b <= 12; ++b) {
        const double th = a * M_PI / 12, ph = b * M_PI / 12;
        const double x = r * std::sin(ph) * std::cos(th), y = r * std::sin(ph) * std::sin(th),
                     z = r * std::cos(ph);
        push(x, y, z + (z > 0 ? h : -h));
      }
  } else {
    const double r = p.cylinder[1].radius, h = p.cylinder[1].halfHeight;
    for (int a = 0; a < 72; ++a) {
      push(r * std::cos(a * M_PI / 36), r * std::sin(a * M_PI / 36), h);
      push(r * std::cos(a * M_PI / 36), r * std::sin(a * M_PI / 36), -h);
    }
  }
  return out;
}

TEST_F(CylinderHoles, RandomPosesAgainstTheInsideOutDistance) {
  std::mt19937_64 rng(35);
  std::uniform_real_distribution<double> u(-1, 1);
  const ZancIntersectFn fns[3] = {ZancCylinderHoleBox, ZancCylinderHoleCapsule, ZancCylinderHoleCylinder};
  for (int kind = 0; kind < 3; ++kind) {
    int touching = 0;
    for (int n = 0; n < 2000; ++n) {
      HolePair p(2, 1.5);
      if (kind == 0) p.useBox(1, 0.2 + 0.3 * std::fabs(u(rng)), 0.2 + 0.3 * std::fabs(u(rng)), 0.4);
      if (kind == 1) p.useCapsule(1, 0.3, 0.5);
      if (kind == 2) p.useCylinder(1, 0.4, 0.3);
      double ax[3] = {u(rng), u(rng), u(rng)};
      const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]) + 1e-12;
      // The centre inside the cavity, well away from the rims.
      const double rho = 1.7 * std::fabs(u(rng)), phi = M_PI * u(rng);
      p.t[1] = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, M_PI * u(rng), rho * std::cos(phi),
                                   rho * std::sin(phi), 1.2 * u(rng));
      double reach = 0;
      for (const auto& s : surfaceSamples(p, kind)) reach = std::max(reach, p.outside(s.data()));
      p.run(fns[kind]);
      double deepest = 0;
      for (int i = 0; i < p.result.contactCount; ++i) {
        const ZancContact& c = p.contacts[i];
        deepest = std::min(deepest, c.separation);
        EXPECT_LE(c.separation, 1e-12);
        EXPECT_NEAR(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2], 1.0, 1e-9);
      }
      // No contact deeper than the shape reaches into the wall (the samples miss at most a little).
      EXPECT_GE(deepest, -reach - 0.02) << kind << " " << n;
      // The capsule's end spheres are held only while their centres are inside the container.
      bool endsInside = true;
      if (kind == 1)
        for (double sg : {-1.0, 1.0}) {
          const double* T = p.t[1].m;
          const double e[3] = {T[12] + sg * 0.5 * T[8], T[13] + sg * 0.5 * T[9], T[14] + sg * 0.5 * T[10]};
          endsInside = endsInside && p.outside(e) == 0.0;
        }
      if (reach > 0.03 && endsInside) {
        ++touching;
        EXPECT_GT(p.result.contactCount, 0) << kind << " " << n << " reach " << reach;
        EXPECT_LT(deepest, -0.25 * reach) << kind << " " << n << " reach " << reach;
      }
    }
    EXPECT_GT(touching, 200) << kind;
  }
}

TEST_F(CylinderHoles, AdversarialPosesAcrossOpenRims) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const ZancIntersectFn fns[3] = {ZancCylinderHoleBox, ZancCylinderHoleCapsule, ZancCylinderHoleCylinder};
  for (uint32_t mask = 0; mask < 4; ++mask)
    for (int kind = 0; kind < 3; ++kind)
      for (int n = 0; n < 1500; ++n) {
        HolePair p(1.0, 1.0, mask);
        if (kind == 0) p.useBox(1, 1.5 * std::fabs(u(rng)) + 0.05, 0.8, 1.6 * std::fabs(u(rng)) + 0.05);
        if (kind == 1) p.useCapsule(1, 0.6 * std::fabs(u(rng)) + 0.05, 1.5 * std::fabs(u(rng)));
        if (kind == 2) p.useCylinder(1, 1.2 * std::fabs(u(rng)) + 0.05, 1.5 * std::fabs(u(rng)) + 0.01);
        double ax[3] = {u(rng), u(rng), u(rng)};
        const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]) + 1e-12;
        p.t[1] = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, M_PI * u(rng), 1.3 * u(rng), 1.3 * u(rng),
                                     1.5 * u(rng));
        ASSERT_LE(p.run(fns[kind]), 1);
        ASSERT_LE(p.result.contactCount, p.result.contactMaxCount);
        for (int i = 0; i < p.result.contactCount; ++i) ASSERT_TRUE(std::isfinite(p.contacts[i].separation));
      }
}

TEST_F(CylinderHoles, RowsReachTheTable) {
  ZancHoleRegisterPairs();
  HolePair p(2, 2);
  p.useSphere(1, 1.0);
  p.t[1] = Transform::translation(1.5, 0, 0);
  ZancModelPair& pair = p.pair;
  ZancModelPairSetup(&pair);
  EXPECT_EQ(ZancModelPairIntersect(&pair, &p.result, p.t[0].m, p.t[1].m), 1);
  EXPECT_EQ(p.result.contactCount, 1);
}

}  // namespace
