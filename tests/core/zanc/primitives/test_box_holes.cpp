// Shapes inside box-shaped cavities: the closed cases, the mended faults, random poses against the
// inside-out distance, and adversarial poses across open walls (no write past any buffer).
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ZancBoxHole.h"
#include "ZancPairRegistrars.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class BoxHoles : public ZancTest::Fixture {};

// Shape 0 is replaced by the cavity, while shape 1 is chosen afterwards with one of the use calls.
// The geometry pointer set in the constructor refers to this object's own member, so a plain copy
// of the pair would still point at the cavity of the object it came from.
struct BoxHolePair : PrimitivePair {
  ZancBoxHole cavity{};
  // The half extents are in the cavity's own frame. A mask of 0 leaves the six walls closed, and
  // each set bit removes one, bit 5 being the -z wall.
  BoxHolePair(double x, double y, double z, uint32_t mask = 0) {
    cavity.header.typeId = static_cast<int16_t>(gZancBoxHoleTypeId);
    cavity.halfExtents[0] = x;
    cavity.halfExtents[1] = y;
    cavity.halfExtents[2] = z;
    cavity.removedFaceMask = mask;
    models[0].geometry = &cavity.header;
  }
  // Distance from a point in the cavity's frame to the cavity's box, 0 anywhere inside. Each axis
  // contributes only what passes the wall: with half extents 2, 1.5, 1.8 the point (2.3, 1.9, 0)
  // gives excesses 0.3 and 0.4, so 0.5.
  double outside(const double p[3]) const {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      const double d = std::max(std::fabs(p[k]) - cavity.halfExtents[k], 0.0);
      s += d * d;
    }
    return std::sqrt(s);
  }
};

TEST_F(BoxHoles, SphereCases) {
  BoxHolePair p(2, 2, 2);
  p.useSphere(1, 1.0);
  // The sphere's lowest point is at -1.2 - 1.0 = -2.2, which is 0.2 past the floor at -2. The
  // contact sits on the wall and its normal points out of the cavity.
  p.t[1] = Transform::translation(0, 0, -1.2);
  ASSERT_EQ(p.run(ZancBoxHoleSphere), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  EXPECT_NEAR(p.contacts[0].separation, -0.2, 1e-12);
  EXPECT_EQ(p.contacts[0].normal[2], -1.0);
  EXPECT_EQ(p.contacts[0].position[2], -2.0);
  // The centre at the hole's centre: touching nothing, but not apart.
  p.t[1] = Transform::translation(1e-5, 0, 0);
  EXPECT_EQ(p.run(ZancBoxHoleSphere), 1);
  EXPECT_EQ(p.result.contactCount, 0);

  // The -z wall open: free while the centre is inside, then only the rim holds it.
  BoxHolePair q(2, 2, 2, 1u << 5);
  q.useSphere(1, 1.0);
  // The same pose that sank 0.2 into the closed floor must now give no contact, though the routine
  // still returns 1.
  q.t[1] = Transform::translation(0, 0, -1.2);
  ASSERT_EQ(q.run(ZancBoxHoleSphere), 1);
  EXPECT_EQ(q.result.contactCount, 0);
  // The centre is now below the open wall's plane. The nearest rim point is (2, 0, -2), 0.5 away
  // in x and 0.3 in z, so the separation is about 0.583 - 1 = -0.417.
  q.t[1] = Transform::translation(1.5, 0, -2.3);
  ASSERT_EQ(q.run(ZancBoxHoleSphere), 1);
  ASSERT_EQ(q.result.contactCount, 1);
  EXPECT_NEAR(q.contacts[0].position[0], 2.0, 1e-12);
  EXPECT_NEAR(q.contacts[0].position[2], -2.0, 1e-12);
  EXPECT_NEAR(q.contacts[0].separation, std::hypot(0.5, 0.3) - 1.0, 1e-12);

  // Outside the container's box: 0, and the counts of an earlier pair do not survive.
  q.result.contactCount = 5;
  // Stale counts are planted so that the early exit has to clear them itself. The sphere's top is
  // then at -3.5, well under the cavity's bottom at -2.
  q.result.groupCount = 2;
  q.t[1] = Transform::translation(0, 0, -4.5);
  EXPECT_EQ(q.run(ZancBoxHoleSphere), 0);
  EXPECT_EQ(q.result.contactCount, 0);
  EXPECT_EQ(q.result.groupCount, 0);
  // A touch sensor gets no contact.
  p.request.contactMaxCount = 0;
  p.t[1] = Transform::translation(0, 0, -1.2);
  // With room for no contacts the overlap must still be reported through the return value, so the
  // answer cannot be derived from the contact count.
  EXPECT_EQ(p.run(ZancBoxHoleSphere), 1);
  EXPECT_EQ(p.result.contactCount, 0);
}

TEST_F(BoxHoles, BoxRestingOnTheFloorAndPushedOut) {
  BoxHolePair p(2, 2, 2);
  p.useBox(1, 0.5, 0.5, 0.5);
  // The box's bottom face is at -1.6 - 0.5 = -2.1, so its four lower corners are each 0.1 deep.
  // The sideways offset keeps it clear of the other walls.
  p.t[1] = Transform::translation(0.3, -0.2, -1.6);
  ASSERT_EQ(p.run(ZancBoxHoleBox), 1);
  ASSERT_EQ(p.result.contactCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.contacts[i].separation, -0.1, 1e-12);
    EXPECT_EQ(p.contacts[i].normal[2], -1.0);
    EXPECT_NEAR(p.contacts[i].position[2], -2.0, 1e-12);  // on the wall
  }
  // Centre beyond the floor: pushed further out.
  p.t[1] = Transform::translation(0, 0, -2.3);
  // The box's centre is 0.3 past the floor and its top face at -1.8 still reaches 0.2 inside. The
  // normal flips to +z because the shorter way out is now away from the cavity; the shape is
  // pushed against the normal.
  ASSERT_EQ(p.run(ZancBoxHoleBox), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.contacts[i].separation, -0.2, 1e-12);
    EXPECT_EQ(p.contacts[i].normal[2], 1.0);
  }
  // Wholly outside.
  p.t[1] = Transform::translation(0, 0, -3.0);
  // The top face is at -2.5, half a unit below the floor, so the boxes no longer meet.
  EXPECT_EQ(p.run(ZancBoxHoleBox), 0);
}

TEST_F(BoxHoles, LineLineClosestPoints) {
  const double p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, q0[3] = {1, -1, 1}, q1[3] = {1, 1, 1};
  double a[3], b[3];
  // The first line runs along x at z = 0 and the second along y at x = 1, z = 1, so the closest
  // points are (1, 0, 0) and (1, 0, 1).
  ASSERT_TRUE(ZancLineLineClosestPointsInRange(p0, p1, q0, q1, 0, 0, a, b));
  EXPECT_DOUBLE_EQ(a[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 0.0);
  EXPECT_DOUBLE_EQ(b[2], 1.0);
  const double r0[3] = {3, -1, 1}, r1[3] = {3, 1, 1};
  EXPECT_FALSE(ZancLineLineClosestPointsInRange(p0, p1, r0, r1, 0, 0, a, b));  // beyond the first segment
  // The closest point is at x = 3 on a segment from 0 to 2, which is 1.5 of its span. A slack of
  // 0.5 just admits it, where the call above with no slack refuses it.
  EXPECT_TRUE(ZancLineLineClosestPointsInRange(p0, p1, r0, r1, 0.5, 0, a, b));
  const double s0[3] = {0, 1, 0}, s1[3] = {2, 1, 0};
  EXPECT_FALSE(ZancLineLineClosestPointsInRange(p0, p1, s0, s1, 0, 0, a, b));  // parallel
}

// Points on shape 1's surface, moved to world space, that stand in for its extremes. The kind
// numbers must match the order of the routines in the random pose test. Corners are exact for a
// box; the round shapes are sampled, so their true reach can be slightly larger than the points
// show.
std::vector<std::array<double, 3>> samples(const BoxHolePair& p, int kind) {
  std::vector<std::array<double, 3>> out;
  const double* T = p.t[1].m;
  auto push = [&](double x, double y, double z) {
    out.push_back({x * T[0] + y * T[4] + z * T[8] + T[12], x * T[1] + y * T[5] + z * T[9] + T[13],
                   x * T[2] + y * T[6] + z * T[10] + T[14]});
  };
  if (kind == 0) {
    const double* e = p.box[1].halfExtents;
    // The three low bits of i pick the sign on each axis, which gives the eight corners.
    for (int i = 0; i < 8; ++i) push(i & 1 ? e[0] : -e[0], i & 2 ? e[1] : -e[1], i & 4 ? e[2] : -e[2]);
  } else if (kind == 1) {
    const double r = p.capsule[1].radius, h = p.capsule[1].halfLength;
    for (int a = 0; a < 24; ++a)
      for (int b = 0; b <= 12; ++b) {
        const double th = a * M_PI / 12, ph = b * M_PI / 12;
        const double z = r * std::cos(ph);
        // The sphere's upper half moves up by the half length and its lower half down, so one
        // sphere grid covers both end caps.
        push(r * std::sin(ph) * std::cos(th), r * std::sin(ph) * std::sin(th), z + (z > 0 ? h : -h));
      }
  } else {
    const double r = p.cylinder[1].radius, h = p.cylinder[1].halfHeight;
    // Only the two rims are sampled, every 5 degrees, since a cylinder's farthest point in any
    // direction can be found on a rim.
    for (int a = 0; a < 72; ++a)
      for (double z : {h, -h}) push(r * std::cos(a * M_PI / 36), r * std::sin(a * M_PI / 36), z);
  }
  return out;
}

TEST_F(BoxHoles, RandomPosesAgainstTheInsideOutDistance) {
  std::mt19937_64 rng(35);
  std::uniform_real_distribution<double> u(-1, 1);
  const ZancIntersectFn fns[3] = {ZancBoxHoleBox, ZancBoxHoleCapsule, ZancBoxHoleCylinder};
  for (int kind = 0; kind < 3; ++kind) {
    int touching = 0;
    for (int n = 0; n < 2000; ++n) {
      BoxHolePair p(2, 1.5, 1.8);
      if (kind == 0) p.useBox(1, 0.4, 0.3, 0.2);
      if (kind == 1) p.useCapsule(1, 0.3, 0.4);
      if (kind == 2) p.useCylinder(1, 0.4, 0.3);
      double ax[3] = {u(rng), u(rng), u(rng)};
      // The small term keeps the division below defined should the three random numbers all be
      // zero.
      const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]) + 1e-12;
      // The centre stays 0.2 short of each wall, for instance 1.8 against 2 in x, so these poses
      // never reach the case where a shape is pushed out of the cavity.
      p.t[1] = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, M_PI * u(rng), 1.8 * u(rng), 1.3 * u(rng),
                                   1.6 * u(rng));
      double reach = 0;
      int axesCrossed = 0;
      for (int k = 0; k < 3; ++k) {
        bool crossed = false;
        for (const auto& s : samples(p, kind)) crossed = crossed || std::fabs(s[k]) > p.cavity.halfExtents[k];
        // Counts the axes on which some sample passes a wall, which separates a shape through one
        // wall from one wedged into an edge or corner.
        axesCrossed += crossed;
      }
      for (const auto& s : samples(p, kind)) reach = std::max(reach, p.outside(s.data()));
      p.run(fns[kind]);
      double deepest = 0;
      for (int i = 0; i < p.result.contactCount; ++i) {
        // Starting from 0 means a pose without contacts passes the depth bound below, so missing
        // contacts are caught only by the single wall check.
        deepest = std::min(deepest, p.contacts[i].separation);
        EXPECT_LE(p.contacts[i].separation, 1e-12);
      }
      // No contact may be deeper than the shape really reaches outside. The 0.02 covers the coarse
      // sampling of round shapes.
      EXPECT_GE(deepest, -reach - 0.02) << kind << " " << n;
      // Through one wall; a shape wedged into an edge or corner of the cavity is held by the
      // walls only while its points stay within the other walls.
      // The capsule's end spheres are held until their centres pass the wall (reach below r).
      if (reach > 0.03 && axesCrossed == 1 && (kind != 1 || reach < 0.28)) {
        ++touching;
        EXPECT_GT(p.result.contactCount, 0) << kind << " " << n << " reach " << reach << " t " << p.t[1].m[12] << " "
                                            << p.t[1].m[13] << " " << p.t[1].m[14] << " a " << p.t[1].m[8] << " "
                                            << p.t[1].m[9] << " " << p.t[1].m[10];
      }
    }
    // Keeps the contact check from passing merely because too few poses qualified for it.
    EXPECT_GT(touching, 200) << kind;
  }
}

TEST_F(BoxHoles, AdversarialPosesAcrossOpenWalls) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const ZancIntersectFn fns[4] = {ZancBoxHoleBox, ZancBoxHoleCapsule, ZancBoxHoleCylinder, ZancBoxHoleSphere};
  // The masks run from all walls closed (0) to all six open (63), with 9, 18 and 36 opening two
  // each.
  for (uint32_t mask : {0u, 1u, 4u, 32u, 9u, 36u, 63u, 18u})
    for (int kind = 0; kind < 4; ++kind)
      for (int n = 0; n < 800; ++n) {
        BoxHolePair p(1.0, 0.8, 1.2, mask);
        // The y half extent of 0.9 exceeds the cavity's 0.8, so an unturned box never fits between
        // those walls.
        if (kind == 0) p.useBox(1, 1.2 * std::fabs(u(rng)) + 0.05, 0.9, 1.5 * std::fabs(u(rng)) + 0.05);
        if (kind == 1) p.useCapsule(1, 0.6 * std::fabs(u(rng)) + 0.05, 1.5 * std::fabs(u(rng)));
        if (kind == 2) p.useCylinder(1, 1.2 * std::fabs(u(rng)) + 0.05, 1.5 * std::fabs(u(rng)) + 0.01);
        if (kind == 3) p.useSphere(1, 1.2 * std::fabs(u(rng)) + 0.05);
        double ax[3] = {u(rng), u(rng), u(rng)};
        const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]) + 1e-12;
        // Some axis-aligned poses too: the aligned cylinder path.
        const double angle = n % 5 == 0 ? 0.0 : M_PI * u(rng);
        p.t[1] = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, angle, 1.3 * u(rng), 1.1 * u(rng), 1.6 * u(rng));
        ASSERT_LE(p.run(fns[kind]), 1);
        // The contact count must stay within the result's capacity however many walls and features
        // a pose crosses.
        ASSERT_LE(p.result.contactCount, p.result.contactMaxCount);
        for (int i = 0; i < p.result.contactCount; ++i) ASSERT_TRUE(std::isfinite(p.contacts[i].separation));
      }
}

TEST_F(BoxHoles, RowsReachTheTable) {
  // The pair is registered before it is set up, and the routine is then reached through the pair
  // instead of by name. The pose is the closed sphere case, so one contact is expected.
  ZancHoleRegisterPairs();
  BoxHolePair p(2, 2, 2);
  p.useSphere(1, 1.0);
  p.t[1] = Transform::translation(0, 0, -1.2);
  ZancModelPairSetup(&p.pair);
  EXPECT_EQ(ZancModelPairIntersect(&p.pair, &p.result, p.t[0].m, p.t[1].m), 1);
  EXPECT_EQ(p.result.contactCount, 1);
}

}  // namespace
