// Conveyor surfaces built as a host builds them: a box dropped on a belt takes up the belt's
// speed within the Coulomb time, whether the belt is an animated part given a velocity (it stays
// where the host put it) or a static floor whose material slides along a friction direction.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace conveyor_surface {

constexpr double kBelt = 1.0;      // m/s along x
constexpr double kFriction = 0.5;
constexpr double kGravity = 9.81;
constexpr double kStep = 1.0 / 60.0;

struct Carried {
  double speed = 0.0;     // the box's speed along x after 1 s
  double sideways = 0.0;  // along y
  double beltMoved = 0.0;
  double reached = -1.0;  // when the box first came within 2 % of the belt's speed
};

Carried carry(bool animatedBelt) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(kStep);
  universe->setGravity(0.0, 0.0, -kGravity);
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  Ky::KySmartPtr<Ky::KyMaterial> beltMaterial = new Ky::KyMaterial();
  for (Ky::KyMaterial* m : {material.get(), beltMaterial.get()}) {
    m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kFriction);
  }
  auto* belt = new Ky::KyPart();
  if (animatedBelt) {
    belt->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(10.0, 2.0, 0.2), beltMaterial.get()));
    belt->setPosition(0.0, 0.0, -0.1);
    belt->setLinearVelocity(Ky::KyPart::Vector3(kBelt, 0.0, 0.0));
  } else {
    beltMaterial->setSlide(Ky::KyMaterialBase::kFrictionAxisLinearPrimary, kBelt);
    belt->setControl(Ky::KyPart::kStatic);
    belt->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), beltMaterial.get()));
    // The part owns its subscriber.
    auto* direction = new Ky::KyFrictionDirectionParallelToAxisSub();
    direction->setReferenceDirection(Ky::KyPart::Vector3(1.0, 0.0, 0.0));
    belt->setFrictionDirectionSubscriber(direction);
  }
  universe->addPart(belt);
  auto* box = new Ky::KyPart(10.0);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4), material.get()));
  box->setPosition(0.0, 0.0, 0.2);
  universe->addPart(box);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  Carried c;
  for (int i = 1; i <= 60; ++i) {
    frame->step();
    if (c.reached < 0.0 && std::fabs(box->getLinearVelocity().x - kBelt) < 0.02 * kBelt) c.reached = i * kStep;
  }
  c.speed = box->getLinearVelocity().x;
  c.sideways = box->getLinearVelocity().y;
  double p[3];
  belt->getPosition(p);
  c.beltMoved = std::fabs(p[0]);
  Ky::KyFrame::release();
  return c;
}

TEST(ConveyorSurface, ABoxTakesUpTheBeltSpeed) {
  const double coulomb = kBelt / (kFriction * kGravity);
  for (bool animated : {true, false}) {
    SCOPED_TRACE(animated ? "animated belt" : "sliding material");
    const Carried c = carry(animated);
    EXPECT_NEAR(c.speed, kBelt, 0.01 * kBelt);
    EXPECT_NEAR(c.sideways, 0.0, 1e-6);
    EXPECT_EQ(c.beltMoved, 0.0);
    EXPECT_GT(c.reached, 0.0);
    EXPECT_LT(c.reached, 1.5 * coulomb) << c.reached;
  }
}

}  // namespace conveyor_surface
