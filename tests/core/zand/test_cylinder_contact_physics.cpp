// Cylinder contacts as the collision detector of a stepped world (h = 1/60, friction 0.5): each
// step a routine writes the contacts, which become contact records. A cylinder standing on a plane
// rests on its weight, one lying on a 10 degree slope rolls at 2/3 g sin, and a sphere dropped into
// a cylindrical cavity comes to rest on its bottom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/KyContactMaterial.h"
#include "ZancContact.h"
#include "ZancCylinderHole.h"
#include "ZancCylinderPairs.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZandContact.h"
#include "test_step_fixture.h"

namespace {

using Ky::KyMaterialBase;
using StepTest::StepWorld;

constexpr double kPi = 3.14159265358979323846;

class CylinderContactPhysics : public StepWorld {
 protected:
  ZandBody* body = nullptr;
  std::vector<ZandBaseConstraint*> records;
  std::vector<bool> linked;
  Ky::KyContactMaterial material;
  // The routine's two models: A follows the body, B is the ground.
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  double groundTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double* ground = nullptr;
  ZancIntersectFn routine = nullptr;
  int32_t lastCount = 0;

  void SetUp() override {
    StepWorld::SetUp();
    for (int a = 0; a < 5; ++a) {
      const KyMaterialBase::FrictionAxis axis = static_cast<KyMaterialBase::FrictionAxis>(a);
      material.setFrictionModel(axis,
                                a < 2 ? KyMaterialBase::kFrictionModelScaledBox : KyMaterialBase::kFrictionModelNone);
      material.setFrictionCoefficient(axis, 0.5);
    }
    ZandWorldSetGravity(world, 0.0, 0.0, -9.81);
    request.contactMaxCount = 8;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
    for (ZancModel& m : models) m.contactTolerance = 0.001;
  }

  void makeBody(ZancGeometry* shape, double mass, double inertia, double x, double y, double z) {
    body = makeMassBody(mass, inertia, x, y, z);
    models[bodyIsB ? 1 : 0].geometry = shape;
    for (int i = 0; i < 8; ++i) {
      ZandBaseConstraint* c = contact(body);
      ZandContactSetMaterial(c, &material, nullptr, nullptr, nullptr, nullptr);
      records.push_back(c);
      linked.push_back(false);
    }
  }

  // The routine on the body's pose; contact i becomes record i, the rest leave the world.
  // With bodyIsB the ground is model A (a cavity) and the normals turn to push the body.
  bool bodyIsB = false;
  void detect() {
    models[bodyIsB ? 1 : 0].transform = body->solver.transform;
    if (bodyIsB)
      routine(&pair, &result, ground, body->solver.transform);
    else
      routine(&pair, &result, body->solver.transform, ground);
    const int32_t n = result.contactCount < 8 ? result.contactCount : 8;
    for (int i = 0; i < 8; ++i) {
      ZandBaseConstraint* c = records[static_cast<size_t>(i)];
      if (i >= n) {
        if (linked[static_cast<size_t>(i)]) ZandWorldRemoveConstraint(c);
        linked[static_cast<size_t>(i)] = false;
        continue;
      }
      const ZancContact& k = contacts[i];
      ZandConstraintSetPosition(c, k.position[0], k.position[1], k.position[2]);
      const double s = bodyIsB ? -1.0 : 1.0;
      c->setAxis(c, s * k.normal[0], s * k.normal[1], s * k.normal[2]);
      ZandContactConstraint* data = ZandContactFromRecord(c);
      data->penetration = -k.separation;
      if (linked[static_cast<size_t>(i)]) data->contactFlags |= kZandContactMatched;
      if (!linked[static_cast<size_t>(i)]) ZandWorldInsertConstraint(c);
      linked[static_cast<size_t>(i)] = true;
    }
    lastCount = n;
  }
  void advance(int steps) {
    for (int i = 0; i < steps; ++i) {
      detect();
      round();
    }
  }
  double normalForce(int i) const { return records[static_cast<size_t>(i)]->core.rowForces[0]; }
};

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
