#pragma once
// A stepped world (h = 1/60, friction 0.5) whose collision detector is one contact routine: each
// step the routine writes the contacts of a body against fixed ground, and contact i becomes
// contact record i of the world.
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZandContact.h"
#include "test_step_fixture.h"

class ContactPhysics : public StepTest::StepWorld {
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
    StepTest::StepWorld::SetUp();
    for (int a = 0; a < 5; ++a) {
      const Ky::KyMaterialBase::FrictionAxis axis = static_cast<Ky::KyMaterialBase::FrictionAxis>(a);
      material.setFrictionModel(axis,
                                a < 2 ? Ky::KyMaterialBase::kFrictionModelScaledBox : Ky::KyMaterialBase::kFrictionModelNone);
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
