// Sphere, capsule, cone and sphere-hole pairs and the box on a plane: the closed cases, the faults
// mended, and the rows the registrars enter.
#include <cmath>
#include <string>
#include <vector>

#include "ZancBoxFirstContact.h"
#include "ZancBoxPlane.h"
#include "ZancCapsulePairs.h"
#include "ZancConePairs.h"
#include "ZancPairRegistrars.h"
#include "ZancSafeTime.h"
#include "ZancSphereHole.h"
#include "ZancSpherePairs.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class SpherePairs : public ZancTest::Fixture {};

TEST_F(SpherePairs, CoincidentCentresAndThresholds) {
  PrimitivePair p;
  p.useSphere(0, 0.5);
  p.useSphere(1, 0.75);
  ASSERT_EQ(p.run(ZancSphereSphere), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  const ZancContact& c = p.contacts[0];
  EXPECT_EQ(c.normal[0], 0.0);
  EXPECT_EQ(c.normal[1], 0.0);
  EXPECT_EQ(c.normal[2], 1.0);
  EXPECT_EQ(c.separation, -1.25);
  EXPECT_EQ(c.dimension0 | (c.dimension1 << 8), 0x0303);
  EXPECT_NEAR(c.position[2], -0.5, 1e-15);  // on A's surface

  // A sphere exactly thr above a plane touches at depth thr; a hair higher it does not.
  PrimitivePair q;
  q.useSphere(0, 0.5);
  q.usePlane(1);
  q.models[0].contactTolerance = q.models[1].contactTolerance = 0.125;
  q.t[0] = Transform::translation(1, 2, 0.75);
  ASSERT_EQ(q.run(ZancSpherePlane), 1);
  EXPECT_EQ(q.contacts[0].separation, 0.25);
  EXPECT_EQ(q.contacts[0].dimension0 | (q.contacts[0].dimension1 << 8), 0x0203);
  EXPECT_EQ(q.contacts[0].position[2], 0.25);
  q.t[0].m[14] = 0.75 + 1e-9;
  EXPECT_EQ(q.run(ZancSpherePlane), 0);
  EXPECT_EQ(q.result.contactCount, 0);
  // Without a plane transform: the world plane.
  q.noTransformB = true;
  q.t[1] = Transform::translation(0, 0, 5);
  q.t[0].m[14] = 0.6;
  ASSERT_EQ(q.run(ZancSpherePlane), 1);
  EXPECT_NEAR(q.contacts[0].separation, 0.1, 1e-15);

  // Contact max count 0: touching, nothing stored.
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancSphereSphere), 1);
  EXPECT_EQ(p.result.contactCount, 0);
}

TEST_F(SpherePairs, GroupAreas) {
  struct Case {
    double depth, area;
  };
  const Case cases[] = {{-0.5, M_PI}, {-1.5, 0.75 * M_PI}, {-2.5, 0.0}};
  for (const Case& k : cases) {
    PrimitivePair p;
    p.useSphere(0, 1.0);
    p.usePlane(1);
    p.request.computeGroupSurface = 1;
    p.t[0] = Transform::translation(0, 0, 1.0 + k.depth);
    ASSERT_EQ(p.run(ZancSpherePlane), 1);
    ASSERT_EQ(p.result.groupCount, 1);
    EXPECT_NEAR(p.result.groups[0].surface, k.area, 1e-12) << k.depth;
    EXPECT_EQ(p.result.groups[0].contactCount, 1);
  }
  PrimitivePair s;
  s.useSphere(0, 1.0);
  s.useSphere(1, 1.0);
  s.request.computeGroupSurface = 1;
  s.t[0] = Transform::translation(1.5, 0, 0);
  ASSERT_EQ(s.run(ZancSphereSphere), 1);
  EXPECT_NEAR(s.result.groups[0].surface, 0.75 * M_PI, 1e-12);
  EXPECT_NEAR(s.contacts[0].normal[0], 1.0, 1e-15);
  s.request.computeGroupSurface = 0;
  s.run(ZancSphereSphere);
  EXPECT_EQ(s.result.groups[0].surface, 1.0);
}

TEST_F(SpherePairs, FirstContacts) {
  PrimitivePair p;
  p.useSphere(0, 0.5);
  p.useSphere(1, 0.5);
  p.t[1] = Transform::translation(3, 0, 0);
  p.v[1][0] = -10;
  ZancTimeOfFirstContact out{};
  ASSERT_EQ(ZancSphereSphereFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_NEAR(out.time, 0.2, 1e-15);
  EXPECT_EQ(out.pair, &p.pair);
  EXPECT_EQ(ZancSphereSphereFirstContact(&p.pair, 0.1, &out), 0);
  p.v[1][0] = 10;  // receding
  EXPECT_EQ(ZancSphereSphereFirstContact(&p.pair, 1.0, &out), 0);

  PrimitivePair q;
  q.useSphere(0, 0.5);
  q.usePlane(1);
  q.t[0] = Transform::translation(0, 0, 2.5);
  q.v[0][2] = -4;
  ASSERT_EQ(ZancSpherePlaneFirstContact(&q.pair, 1.0, &out), 1);
  EXPECT_NEAR(out.time, 0.5, 1e-15);
  q.v[0][2] = 1;
  EXPECT_EQ(ZancSpherePlaneFirstContact(&q.pair, 1.0, &out), 0);
  q.t[0].m[14] = 0.4;
  ASSERT_EQ(ZancSpherePlaneFirstContact(&q.pair, 1.0, &out), 1);
  EXPECT_EQ(out.time, 0.0);
}

class CapsulePairs : public ZancTest::Fixture {};

TEST_F(CapsulePairs, CrossingParallelAndAxis) {
  PrimitivePair p;
  p.useCapsule(0, 0.2, 1.0);
  p.useCapsule(1, 0.2, 1.0);
  // B along x, crossing A's axis 0.3 away: one contact, on A's side.
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 0.3, 0.1);
  ASSERT_EQ(p.run(ZancCapsuleCapsule), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  const ZancContact& c = p.contacts[0];
  EXPECT_NEAR(c.normal[1], -1.0, 1e-12);
  EXPECT_NEAR(c.separation, -0.1, 1e-12);
  EXPECT_NEAR(c.position[1], 0.2, 1e-12);
  EXPECT_NEAR(c.position[2], 0.1, 1e-12);
  EXPECT_EQ(c.dimension0 | (c.dimension1 << 8), 0x0303);

  // Parallel, overlapping: at most two contacts, from the ends.
  p.t[1] = Transform::translation(0.3, 0, 0.5);
  ASSERT_EQ(p.run(ZancCapsuleCapsule), 1);
  ASSERT_GE(p.result.contactCount, 1);
  ASSERT_LE(p.result.contactCount, 2);
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.contacts[i].normal[0], -1.0, 1e-12);
    EXPECT_NEAR(p.contacts[i].separation, -0.1, 1e-12);
    EXPECT_EQ(p.contacts[i].dimension0 | (p.contacts[i].dimension1 << 8), 0x0301);
  }
  p.t[1] = Transform::translation(0.41, 0, 0.5);
  EXPECT_EQ(p.run(ZancCapsuleCapsule), 0);

  // A sphere centred on the capsule's axis has no direction: no contact.
  PrimitivePair s;
  s.useCapsule(0, 0.2, 1.0);
  s.useSphere(1, 0.3);
  s.t[1] = Transform::translation(0, 0, 0.4);
  EXPECT_EQ(s.run(ZancCapsuleSphere), 0);
  // Beside the end cap: the end's index and a normal from the sphere towards the capsule.
  s.t[1] = Transform::translation(0, 0, 1.4);
  ASSERT_EQ(s.run(ZancCapsuleSphere), 1);
  EXPECT_EQ(s.contacts[0].index1, 1);
  EXPECT_NEAR(s.contacts[0].normal[2], -1.0, 1e-12);
  EXPECT_NEAR(s.contacts[0].separation, -0.1, 1e-12);
  EXPECT_NEAR(s.contacts[0].position[2], 1.2, 1e-12);
}

TEST_F(CapsulePairs, OnAPlane) {
  PrimitivePair p;
  p.useCapsule(0, 0.25, 1.0);
  p.usePlane(1);
  // Lying flat, 0.05 deep: the two ends' lowest points, A's byte 3.
  p.t[0] = Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, 0.2);
  ASSERT_EQ(p.run(ZancCapsulePlane), 1);
  ASSERT_EQ(p.result.contactCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p.contacts[i].dimension0 | (p.contacts[i].dimension1 << 8), 0x0203);
    EXPECT_NEAR(p.contacts[i].separation, -0.05, 1e-12);
    EXPECT_NEAR(p.contacts[i].position[2], -0.05, 1e-12);
    EXPECT_EQ(std::fabs(p.contacts[i].index1), 1);
  }
  // Upright: the lower end, A's byte 2.
  p.t[0] = Transform::translation(0, 0, 1.2);
  ASSERT_EQ(p.run(ZancCapsulePlane), 1);
  ASSERT_GE(p.result.contactCount, 1);
  EXPECT_EQ(p.contacts[0].dimension0 | (p.contacts[0].dimension1 << 8), 0x0202);
  EXPECT_EQ(p.contacts[0].index1, -1);
  EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-12);
  // Within thr but not touching: no contact.
  p.t[0] = Transform::translation(0, 0, 1.2505);
  EXPECT_EQ(p.run(ZancCapsulePlane), 0);
  // The world plane when B has no transform.
  p.noTransformB = true;
  p.t[0] = Transform::translation(0, 0, 1.2);
  ASSERT_EQ(p.run(ZancCapsulePlane), 1);
}

TEST_F(CapsulePairs, FirstContactThroughBoxes) {
  PrimitivePair p;
  p.useCapsule(0, 0.5, 0.25);
  p.useCapsule(1, 0.5, 0.25);
  p.t[1] = Transform::translation(0, 0, 3);
  p.v[1][2] = -10;
  ZancTimeOfFirstContact out{};
  // Boxes (r, r, r + h) = (0.5, 0.5, 0.75): end to end the gap is 1.5.
  ASSERT_EQ(ZancCapsuleCapsuleFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_NEAR(out.time, 0.15, 1e-12);
  p.t[1] = Transform::translation(3, 0, 0);
  p.v[1][2] = 0;
  p.v[1][0] = -10;
  ASSERT_EQ(ZancCapsuleCapsuleFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_NEAR(out.time, 0.2, 1e-12);
  // Against a sphere of radius 0.5: its cube of half extent 0.5.
  p.useSphere(1, 0.5);
  p.t[1] = Transform::translation(0, 0, 3);
  p.v[1][0] = 0;
  p.v[1][2] = -10;
  ASSERT_EQ(ZancCapsuleSphereFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_NEAR(out.time, 0.175, 1e-12);
}

class BoxOnPlane : public ZancTest::Fixture {};

TEST_F(BoxOnPlane, RestingHoveringTilted) {
  PrimitivePair p;
  p.useBox(0, 0.5, 0.5, 0.5);
  p.usePlane(1);
  gZancContactMergeDistanceSquared = 1e-6;
  p.t[0] = Transform::translation(2, 3, 0.4);
  ASSERT_EQ(p.run(ZancBoxPlane), 1);
  ASSERT_EQ(p.result.contactCount, 4);
  for (int i = 0; i < 4; ++i) {
    const ZancContact& c = p.contacts[i];
    EXPECT_NEAR(c.separation, -0.1, 1e-12);
    EXPECT_EQ(c.normal[2], 1.0);
    EXPECT_EQ(c.dimension0 | (c.dimension1 << 8), 0x0200);
    EXPECT_NEAR(std::fabs(c.position[0] - 2), 0.5, 1e-12);
    EXPECT_NEAR(std::fabs(c.position[1] - 3), 0.5, 1e-12);
    EXPECT_NEAR(c.position[2], -0.1, 1e-12);
  }
  // Hovering within thr: the four corners, with the gap as their separation.
  p.t[0].m[14] = 0.5 + 0.5 * p.threshold();
  ASSERT_EQ(p.run(ZancBoxPlane), 1);
  ASSERT_EQ(p.result.contactCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.contacts[i].separation, 0.5 * p.threshold(), 1e-12);
    EXPECT_NEAR(p.contacts[i].position[2], 0.5 * p.threshold(), 1e-12);
  }
  // Beyond thr: nothing.
  p.t[0].m[14] = 0.5 + 1.5 * p.threshold();
  EXPECT_EQ(p.run(ZancBoxPlane), 0);
  // Tilted about x so that one bottom edge is 0.1 deep and the other 0.0005, or 0.7 thresholds
  // deep and the other 0.3 above: the four bottom corners touch, each with its own separation,
  // so that a box tilted into the plane keeps its support on both sides.
  const double thr = p.threshold();
  const double tilts[2][2] = {{-0.1, -0.0005}, {-0.7 * thr, 0.3 * thr}};
  for (const auto& edges : tilts) {
    const double angle = std::asin(edges[1] - edges[0]);
    p.t[0] = Transform::rotation(1, 0, 0, angle);
    const double low = 0.5 * std::cos(angle) + 0.5 * std::sin(angle);
    p.t[0].m[14] = low + edges[0];
    ASSERT_EQ(p.run(ZancBoxPlane), 1);
    ASSERT_EQ(p.result.contactCount, 4);
    int sunk = 0, raised = 0;
    for (int i = 0; i < 4; ++i) {
      const double s = p.contacts[i].separation;
      EXPECT_NEAR(p.contacts[i].position[2], s, 1e-12);
      if (std::fabs(s - edges[0]) < 1e-9) ++sunk;
      if (std::fabs(s - edges[1]) < 1e-9) ++raised;
    }
    EXPECT_EQ(sunk, 2);
    EXPECT_EQ(raised, 2);
  }
  // The world plane without a transform.
  p.noTransformB = true;
  p.t[0] = Transform::translation(0, 0, 0.45);
  ASSERT_EQ(p.run(ZancBoxPlane), 1);
  EXPECT_EQ(p.result.contactCount, 4);
}

class Cones : public ZancTest::Fixture {};

TEST_F(Cones, OnAPlane) {
  PrimitivePair p;
  p.useCone(0, 1.5, 0.5, 1.0);
  p.usePlane(1);
  // Standing on its base 0.1 deep: three rim points 120 degrees apart.
  p.t[0] = Transform::translation(0, 0, 0.4);
  ASSERT_EQ(p.run(ZancConePlane), 1);
  ASSERT_EQ(p.result.contactCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(p.contacts[i].separation, -0.1, 1e-12);
    EXPECT_NEAR(std::hypot(p.contacts[i].position[0], p.contacts[i].position[1]), 1.0, 1e-12);
    EXPECT_EQ(p.contacts[i].surfaceIndex, -1);
  }
  EXPECT_EQ(p.result.groupCount, 1);
  EXPECT_EQ(p.result.contactsNormal[2], 1.0);
  // Lying on a side line: the rim point and the apex at equal depth.
  const double tilt = M_PI / 2 + std::atan(1.0 / 2.0);
  p.t[0] = Transform::rotation(1, 0, 0, tilt);
  double probe[3] = {0, 0, 1.5};
  double apex[3];
  ZancTest::Transform t = p.t[0];
  for (int j = 0; j < 3; ++j) apex[j] = probe[0] * t.m[j] + probe[1] * t.m[4 + j] + probe[2] * t.m[8 + j];
  p.t[0].m[14] = -apex[2] - 0.05;
  ASSERT_EQ(p.run(ZancConePlane), 1);
  ASSERT_EQ(p.result.contactCount, 2);
  EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-9);
  EXPECT_NEAR(p.contacts[1].position[2], -0.05, 1e-9);
  EXPECT_NEAR(p.contacts[0].position[2], -0.05, 1e-9);
  // Above the plane: no tolerance.
  p.t[0] = Transform::translation(0, 0, 0.5001);
  EXPECT_EQ(p.run(ZancConePlane), 0);
  // A plane model without a transform is the world plane.
  p.noTransformB = true;
  p.t[0] = Transform::translation(0, 0, 0.4);
  ASSERT_EQ(p.run(ZancConePlane), 1);
  EXPECT_EQ(p.result.contactCount, 3);
}

TEST_F(Cones, AgainstSpheres) {
  PrimitivePair p;
  p.useCone(0, 1.5, 0.5, 1.0);
  p.useSphere(1, 0.25);
  // Above the apex: the apex touches.
  p.t[1] = Transform::translation(0, 0, 1.7);
  ASSERT_EQ(p.run(ZancConeSphere), 1);
  EXPECT_NEAR(p.contacts[0].position[2], 1.5, 1e-15);
  EXPECT_NEAR(p.contacts[0].normal[2], -1.0, 1e-15);
  EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-12);
  // Under the base.
  p.t[1] = Transform::translation(0.2, 0, -0.7);
  ASSERT_EQ(p.run(ZancConeSphere), 1);
  EXPECT_NEAR(p.contacts[0].normal[2], 1.0, 1e-15);
  EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-12);
  // Centre inside: reversed normal, depth below -rs.
  p.t[1] = Transform::translation(0.1, 0, 0.0);
  ASSERT_EQ(p.run(ZancConeSphere), 1);
  EXPECT_LT(p.contacts[0].separation, -0.25);
  EXPECT_LT(p.contacts[0].normal[0], 0.0);
  // Apart.
  p.t[1] = Transform::translation(2, 0, 0);
  EXPECT_EQ(p.run(ZancConeSphere), 0);
}

TEST_F(Cones, OverlapOnly) {
  PrimitivePair p;
  p.useCone(0, 1.5, 0.5, 1.0);
  p.useBox(1, 0.5, 0.5, 0.5);
  p.t[1] = Transform::translation(0, 0, 1.9);
  EXPECT_EQ(p.run(ZancConeGeneric), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.t[1] = Transform::translation(0, 0, 2.1);
  EXPECT_EQ(p.run(ZancConeGeneric), 0);
  p.useCylinder(1, 0.5, 0.5);
  p.t[1] = Transform::translation(1.2, 0, -0.6);
  EXPECT_EQ(p.run(ZancConeGeneric), 1);
  p.useCone(1, 1.5, 0.5, 1.0);
  p.t[1] = Transform::rotation(1, 0, 0, M_PI, 0, 0, 2.9);
  EXPECT_EQ(p.run(ZancConeGeneric), 1);
  p.t[1].m[14] = 3.1;
  EXPECT_EQ(p.run(ZancConeGeneric), 0);
}

class SphereHoles : public ZancTest::Fixture {};

TEST_F(SphereHoles, SphereAndBox) {
  PrimitivePair p;
  p.useHole(1.0);
  p.useSphere(1, 1.0);
  ASSERT_EQ(p.run(ZancSphereHoleSphere), 1);
  EXPECT_NEAR(p.contacts[0].separation, 0.0, 1e-14);
  EXPECT_EQ(p.contacts[0].normal[2], 1.0);
  p.useSphere(1, 0.5);
  p.t[1] = Transform::translation(0.6, 0, 0);
  ASSERT_EQ(p.run(ZancSphereHoleSphere), 1);
  EXPECT_NEAR(p.contacts[0].separation, -0.1, 1e-14);
  EXPECT_NEAR(p.contacts[0].position[0], 1.0, 1e-14);
  p.t[1] = Transform::translation(0.4, 0, 0);
  EXPECT_EQ(p.run(ZancSphereHoleSphere), 0);

  // A centred box whose corners reach through the wall gets all eight corners.
  p.useBox(1, 0.6, 0.6, 0.6);
  p.t[1] = Transform();
  ASSERT_EQ(p.run(ZancSphereHoleBox), 1);
  ASSERT_EQ(p.result.contactCount, 8);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(p.contacts[i].separation, 1.0 - 0.6 * std::sqrt(3.0), 1e-12);
  // Reduced when the request allows fewer.
  p.request.contactMaxCount = 4;
  ASSERT_EQ(p.run(ZancSphereHoleBox), 1);
  EXPECT_LT(p.result.contactCount, 8);
  EXPECT_GT(p.result.contactCount, 0);
  // A small box well inside: apart.
  p.useBox(1, 0.1, 0.1, 0.1);
  EXPECT_EQ(p.run(ZancSphereHoleBox), 0);
}

TEST_F(SphereHoles, CapsuleIntoAFullResult) {
  PrimitivePair p;
  p.useHole(1.0);
  p.useCapsule(1, 0.2, 0.5);
  // Both end spheres through the wall, and a result of capacity 1 followed by a guard record.
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 0.7, 0);
  std::vector<ZancContact> block(2);
  std::memset(static_cast<void*>(&block[1]), 0x5A, sizeof(ZancContact));
  const ZancContact guard = block[1];
  p.result.contacts = block.data();
  p.result.contactMaxCount = 1;
  ASSERT_EQ(p.run(ZancSphereHoleCapsule), 1);
  EXPECT_EQ(p.result.contactCount, 1);
  EXPECT_EQ(std::memcmp(&block[1], &guard, sizeof(ZancContact)), 0);
  EXPECT_EQ(p.result.groupCount, 1);
  EXPECT_EQ(block[0].index2, 1);
  EXPECT_LT(block[0].separation, 0.0);
  // Both fit with room for them.
  p.result.contacts = p.contacts;
  p.result.contactMaxCount = 64;
  ASSERT_EQ(p.run(ZancSphereHoleCapsule), 1);
  EXPECT_EQ(p.result.contactCount, 2);
  EXPECT_EQ(p.result.groupCount, 2);
  EXPECT_NEAR(p.result.contactsNormal[1], 1.0, 1e-12);
  // Longer than the hole's radius: nothing.
  p.useCapsule(1, 0.2, 1.1);
  EXPECT_EQ(p.run(ZancSphereHoleCapsule), 0);
}

TEST_F(SphereHoles, CylinderRestingAtTheBottom) {
  PrimitivePair p;
  p.useHole(1.0);
  p.useCylinder(1, 0.5, 0.2);
  // On the axis below the centre, its lower rim through the wall.
  p.t[1] = Transform::translation(0, 0, -0.7);
  ASSERT_EQ(p.run(ZancSphereHoleCylinder), 1);
  ASSERT_GE(p.result.contactCount, 2);
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_LT(p.contacts[i].separation, 0.0);
    EXPECT_LT(p.contacts[i].normal[2], 0.0);
    const double* x = p.contacts[i].position;
    EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 1.0, 1e-12);
  }
  // The same pose mirrored above the centre gives the same depths.
  const double depth = p.contacts[0].separation;
  p.t[1] = Transform::translation(0, 0, 0.7);
  ASSERT_EQ(p.run(ZancSphereHoleCylinder), 1);
  EXPECT_NEAR(p.contacts[0].separation, depth, 1e-12);
  // Exactly at the centre it has no direction and stays apart.
  p.t[1] = Transform();
  EXPECT_EQ(p.run(ZancSphereHoleCylinder), 0);
}

// Every row entered here answers through the table, in both orders of the pair.
TEST_F(SpherePairs, RowsThroughTheTable) {
  ZancPrimitiveRegisterPairs();
  ZancCapsuleRegisterPairs();
  ZancHoleRegisterPairs();
  struct Row {
    const char* name;
    void (*setUp)(PrimitivePair&);
    bool firstContact;
  };
  const Row rows[] = {
      {"sphere-sphere",
       [](PrimitivePair& p) {
         p.useSphere(0, 0.5);
         p.useSphere(1, 0.5);
         p.t[1] = Transform::translation(0, 0, 0.9);
       },
       true},
      {"sphere-plane",
       [](PrimitivePair& p) {
         p.useSphere(0, 0.5);
         p.usePlane(1);
         p.t[0] = Transform::translation(0, 0, 0.4);
       },
       true},
      {"box-plane",
       [](PrimitivePair& p) {
         p.useBox(0, 0.5, 0.5, 0.5);
         p.usePlane(1);
         p.t[0] = Transform::translation(0, 0, 0.4);
       },
       true},
      {"capsule-capsule",
       [](PrimitivePair& p) {
         p.useCapsule(0, 0.5, 0.5);
         p.useCapsule(1, 0.5, 0.5);
         p.t[1] = Transform::translation(0.9, 0, 0);
       },
       true},
      {"capsule-sphere",
       [](PrimitivePair& p) {
         p.useCapsule(0, 0.5, 0.5);
         p.useSphere(1, 0.5);
         p.t[1] = Transform::translation(0.9, 0, 0);
       },
       true},
      {"capsule-plane",
       [](PrimitivePair& p) {
         p.useCapsule(0, 0.5, 0.5);
         p.usePlane(1);
         p.t[0] = Transform::translation(0, 0, 0.9);
       },
       false},
      {"cone-plane",
       [](PrimitivePair& p) {
         p.useCone(0, 1, 0.5, 1);
         p.usePlane(1);
         p.t[0] = Transform::translation(0, 0, 0.4);
       },
       false},
      {"cone-sphere",
       [](PrimitivePair& p) {
         p.useCone(0, 1, 0.5, 1);
         p.useSphere(1, 0.5);
         p.t[1] = Transform::translation(0, 0, 1.4);
       },
       false},
      {"cone-box",
       [](PrimitivePair& p) {
         p.useCone(0, 1, 0.5, 1);
         p.useBox(1, 0.5, 0.5, 0.5);
         p.t[1] = Transform::translation(0, 0, 1.4);
       },
       false},
      {"hole-sphere",
       [](PrimitivePair& p) {
         p.useHole(1);
         p.useSphere(1, 0.5);
         p.t[1] = Transform::translation(0, 0, 0.6);
       },
       false},
      {"hole-box",
       [](PrimitivePair& p) {
         p.useHole(1);
         p.useBox(1, 0.5, 0.5, 0.5);
         p.t[1] = Transform::translation(0, 0, 0.4);
       },
       false},
      {"hole-capsule",
       [](PrimitivePair& p) {
         p.useHole(1);
         p.useCapsule(1, 0.2, 0.3);
         p.t[1] = Transform::translation(0, 0, 0.6);
       },
       false},
      {"hole-cylinder",
       [](PrimitivePair& p) {
         p.useHole(1);
         p.useCylinder(1, 0.5, 0.3);
         p.t[1] = Transform::translation(0, 0, 0.6);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrimitivePair p;
    row.setUp(p);
    // The second shape first: the mirrored element swaps them back.
    ZancModelPair pair{};
    const bool same = p.models[0].geometry->typeId == p.models[1].geometry->typeId;
    pair.model[0] = &p.models[same ? 0 : 1];
    pair.model[1] = &p.models[same ? 1 : 0];
    pair.request = &p.request;
    ZancModelPairSetup(&pair);
    ASSERT_EQ(pair.model[0], &p.models[0]);
    p.result.pair = &pair;
    ASSERT_EQ(ZancModelPairIntersect(&pair, &p.result, p.t[0].m, p.t[1].m), 1);
    EXPECT_EQ(p.result.touching, 1);
    if (std::string(row.name) != "cone-box") {
      ASSERT_GT(p.result.contactCount, 0);
      EXPECT_EQ(p.result.contacts[0].model0, &p.models[0]);
    }
    EXPECT_EQ(pair.timeOfFirstContact != nullptr, row.firstContact);
  }
}

}  // namespace
