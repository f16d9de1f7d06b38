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

// Whichever of the two shapes the collision library takes first (the smaller of two boxes, the
// box of a box and a sphere), a static belt's surface carries its load the belt's way, forwards
// or run backwards: along x at its primary slide, along its secondary direction (x cross the
// belt's up, -y) at a secondary one, and a ball on an angular primary slide spins about x at it.
enum class Load { kWidePlank, kSmallBox, kBallOnABox, kBallOnAPlane };

struct BeltRide {
  KyMath::Vector3T<double> velocity, spin;
};

BeltRide ride(Load load, const char* solver, double h, double mass, Ky::KyMaterialBase::FrictionAxis slideAxis,
               double speed) {
  using MB = Ky::KyMaterialBase;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setGravity(0.0, 0.0, -kGravity);
  if (*solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
  Ky::KyMaterialTable* table = universe->getRigidBodyResponseModel()->getMaterialTable();
  Ky::KyMaterial* beltMaterial = table->registerMaterial("belt");
  Ky::KyMaterial* loadMaterial = table->registerMaterial("load");
  for (Ky::KyMaterial* m : {beltMaterial, loadMaterial}) {
    m->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
    m->setFrictionCoefficient(MB::kFrictionAxisLinear, kFriction);
  }
  if (slideAxis == MB::kFrictionAxisAngularPrimary) {
    beltMaterial->setFrictionModel(slideAxis, MB::kFrictionModelBox);
    beltMaterial->setBoxFrictionForce(slideAxis, 100.0 * mass);
    loadMaterial->setFrictionModel(slideAxis, MB::kFrictionModelNeutral);
  }
  beltMaterial->setSlide(slideAxis, speed);
  const bool plane = load == Load::kBallOnAPlane;
  const bool pad = load == Load::kWidePlank || load == Load::kSmallBox;
  auto* belt = new Ky::KyPart();
  belt->setControl(Ky::KyPart::kStatic);
  belt->addCollisionGeometry(new Ky::KyCollisionGeometry(
      plane ? static_cast<Ky::KyGeometry*>(new Ky::KyPlane())
            : new Ky::KyBox(pad ? 0.8 : 10.0, pad ? 0.8 : 10.0, 0.4),
      beltMaterial));
  if (!plane) belt->setPosition(0.0, 0.0, -0.2);
  auto* direction = new Ky::KyFrictionDirectionParallelToAxisSub();
  direction->setReferenceDirection(Ky::KyPart::Vector3(1.0, 0.0, 0.0));
  belt->setFrictionDirectionSubscriber(direction);
  universe->addPart(belt);
  auto* part = new Ky::KyPart(mass);
  Ky::KyGeometry* shape = load == Load::kWidePlank  ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(1.2, 1.2, 0.2))
                          : load == Load::kSmallBox ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(0.2, 0.2, 0.2))
                                                    : new Ky::KySphere(0.1);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, loadMaterial));
  part->setMass(mass);
  part->resetInertiaAndCOMFromCollisionGeometry();  // a new part's inertia is not its shape's
  part->setPosition(0.0, 0.0, 0.1);
  universe->addPart(part);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  // Long enough to take up the belt, short enough for the plank to stay on its pad.
  for (int i = 0; i < static_cast<int>(std::lround(0.35 / h)); ++i) frame->step();
  BeltRide r{part->getLinearVelocity(), part->getAngularVelocity()};
  Ky::KyFrame::release();
  return r;
}

TEST(ConveyorSurface, TheBeltCarriesItsWayWhicheverShapeComesFirst) {
  using MB = Ky::KyMaterialBase;
  const char* solvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};
  const char* loadName[] = {"plank wider than its pad", "box smaller than its pad", "ball on a box",
                            "ball on a plane"};
  for (Load load : {Load::kWidePlank, Load::kSmallBox, Load::kBallOnABox, Load::kBallOnAPlane})
    for (const char* solver : solvers)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double mass : {0.1, 10.0}) {
          SCOPED_TRACE(::testing::Message() << loadName[static_cast<int>(load)] << ", "
                                            << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h)
                                            << " s, " << mass << " kg");
          const bool ball = load == Load::kBallOnABox || load == Load::kBallOnAPlane;
          for (double speed : {kBelt, -kBelt}) {
            SCOPED_TRACE(::testing::Message() << "surface speed " << speed);
            // A ball rolls as it takes up the belt: its centre ends at 2/7 of the surface's speed.
            const double carried = ball ? 2.0 / 7.0 * speed : speed;
            const BeltRide primary = ride(load, solver, h, mass, MB::kFrictionAxisLinearPrimary, speed);
            EXPECT_NEAR(primary.velocity.x, carried, 0.03 * kBelt);
            EXPECT_NEAR(primary.velocity.y, 0.0, 1e-3);
            const BeltRide secondary = ride(load, solver, h, mass, MB::kFrictionAxisLinearSecondary, speed);
            EXPECT_NEAR(secondary.velocity.y, -carried, 0.03 * kBelt);
            EXPECT_NEAR(secondary.velocity.x, 0.0, 1e-3);
            if (ball) {
              const BeltRide spun = ride(load, solver, h, mass, MB::kFrictionAxisAngularPrimary, speed);
              EXPECT_NEAR(spun.spin.x, speed, 0.03 * kBelt);
            }
          }
        }
}

}  // namespace conveyor_surface
