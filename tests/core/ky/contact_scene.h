#pragma once
// A universe stepped by the frame at 1/60 s under earth gravity, over the physics ground: a large
// static box (half extents (50, 50, 0.5)) whose top face is at z = 0.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/KyBox.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyDynamicsContact.h"
#include "Ky/KyFrame.h"
#include "Ky/KyFrameStepperOption.h"
#include "Ky/KyMaterial.h"
#include "Ky/KyPart.h"
#include "Ky/KySphere.h"
#include "Ky/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandContact.h"

namespace KyTest {

class ContactScene : public ::testing::Test {
 protected:
  static constexpr double kH = 1.0 / 60.0;
  static constexpr double kG = 9.80665;

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* ground = nullptr;
  Ky::KyCollisionGeometry* groundGeometry = nullptr;

  void SetUp() override {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(kH);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setEarthGravity();
    ground = new Ky::KyPart(1.0);
    groundGeometry = new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0));
    ground->addCollisionGeometry(groundGeometry);
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0.0, 0.0, -0.5);
    universe->addPart(ground);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // A dynamic part of mass m with one geometry of the shape, undamped.
  Ky::KyPart* body(Ky::KyGeometry* shape, double mass, double x, double y, double z,
                   Ky::KyCollisionGeometry** geometry = nullptr) {
    auto* part = new Ky::KyPart(mass);
    auto* g = new Ky::KyCollisionGeometry(shape);
    part->addCollisionGeometry(g);
    part->setMass(mass);
    part->setControl(Ky::KyPart::kDynamic);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(x, y, z);
    universe->addPart(part);
    if (geometry) *geometry = g;
    return part;
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) frame->step();
  }

  // The chain of the pair of two geometries; empty when they are no pair.
  std::vector<Ky::KyDynamicsContact*> chain(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) const {
    std::vector<Ky::KyDynamicsContact*> out;
    ZancModelPair* pair = pairOf(a, b);
    if (!pair) return out;
    for (auto* r = static_cast<ZandBaseConstraint*>(pair->responseData); r; r = ZandContactFromRecord(r)->nextContact)
      out.push_back(Ky::KyDynamicsContact::fromRecord(r));
    return out;
  }
  static ZancModelPair* pairOf(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) {
    ZancModel* ma = a->getZancModel();
    ZancModel* mb = b->getZancModel();
    return ma->space ? ma->space->getPairData(ma->spaceId, mb->spaceId) : nullptr;
  }
};

}  // namespace KyTest
