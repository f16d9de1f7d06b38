// Cylinder contacts as the collision detector of a stepped world (h = 1/60, friction 0.5): each
// step a routine writes the contacts, which become contact records. A cylinder standing on a plane
// rests on its weight, one lying on a 10 degree slope rolls at 2/3 g sin, and a sphere dropped into
// a cylindrical cavity comes to rest on its bottom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "ZancContact.h"
#include "ZancCylinderHole.h"
#include "ZancCylinderPairs.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZandContact.h"
#include "contact_physics_fixture.h"
#include "test_step_fixture.h"

namespace {


constexpr double kPi = 3.14159265358979323846;

class CylinderContactPhysics : public ContactPhysics {};

TEST_F(CylinderContactPhysics, StandingCylinderRestsOnAPlane) {
  ZancCylinder cylinder{};
  cylinder.header.typeId = kZancCylinderTypeId;
  cylinder.radius = 0.5;
  cylinder.halfHeight = 0.25;
  ZancPlane plane{};
  plane.header.typeId = kZancPlaneTypeId;
  models[1].geometry = &plane.header;
  routine = ZancCylinderPlane;
  makeBody(&cylinder.header, 1.0, 0.1, 0.0, 0.0, 0.3);
  advance(120);
  double sum = 0.0;
  for (int i = 0; i < lastCount; ++i) sum += normalForce(i);
  ASSERT_GT(lastCount, 2);
  EXPECT_NEAR(sum, 9.81, 9.81e-3);
  EXPECT_NEAR(body->solver.transform[14], 0.25, 1e-2);
  const double* v = body->solver.velocity;
  EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1e-3);
}

TEST_F(CylinderContactPhysics, LyingCylinderRollsDownASlope) {
  const double slope = 10.0 * kPi / 180.0, r = 0.5, c = std::cos(slope), s = std::sin(slope);
  ZancCylinder cylinder{};
  cylinder.header.typeId = kZancCylinderTypeId;
  cylinder.radius = r;
  cylinder.halfHeight = 0.25;
  ZancPlane plane{};
  plane.header.typeId = kZancPlaneTypeId;
  models[1].geometry = &plane.header;
  // The plane's normal (sin, 0, cos): downhill is (cos, 0, -sin).
  const double tilted[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) groundTransform[i] = tilted[i];
  ground = groundTransform;
  routine = ZancCylinderPlane;
  // Inertia m r^2 / 2 about the rolling axis.
  makeBody(&cylinder.header, 1.0, 0.5 * r * r, r * s, 0.0, r * c - 0.0005);
  // Its axis along y, across the slope.
  double t[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, r * s, 0, r * c - 0.0005, 1};
  ZandBodySetTransform(body, t);
  advance(30);
  const double* v = body->solver.velocity;
  const double v1 = v[0] * c - v[2] * s;
  advance(60);
  const double v2 = v[0] * c - v[2] * s;
  const double expected = 2.0 / 3.0 * 9.81 * s;
  EXPECT_NEAR(v2 - v1, expected, 0.03 * expected);
}

TEST_F(CylinderContactPhysics, SphereDroppedIntoACylinderHoleRestsOnTheBottom) {
  ZancCylinderHole hole{};
  hole.header.typeId = static_cast<int16_t>(gZancCylinderHoleTypeId);
  hole.radius = 2.0;
  hole.halfHeight = 2.0;
  ZancSphere sphere{};
  sphere.header.typeId = kZancSphereTypeId;
  sphere.radius = 0.5;
  models[0].geometry = &hole.header;
  models[0].transform = groundTransform;
  ground = groundTransform;
  bodyIsB = true;
  routine = ZancCylinderHoleSphere;
  makeBody(&sphere.header, 1.0, 0.1, 0.3, 0.2, 0.5);
  advance(180);
  EXPECT_NEAR(body->solver.transform[14], -1.5, 2e-3);
  EXPECT_NEAR(body->solver.transform[12], 0.3, 1e-2);
}

}  // namespace
