// Power steering as a host drives it: the desired angle set again every step, as from a
// driver's wheel. The wheel must end each step on the angle it was given, not swing past it by
// a step's travel of the steering motor, and a car steered straight must run straight.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = Ky::KyPart::Vector3;

Ky::KyPart* steeringPart(Ky::KyUniverse* universe, double mass, const Vec& at, double inertia) {
  auto* part = new Ky::KyPart(mass);
  const double tensor[3][3] = {{inertia, 0, 0}, {0, inertia, 0}, {0, 0, inertia}};
  part->setMassAndInertia(mass, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(at.x, at.y, at.z);
  universe->addPart(part);
  return part;
}

struct SteeringCase {
  double step;
  double wheelMass;
  double rate;  // of the host's angle, rad/s
};

// A wheel hung from a static vehicle; the host sets 0.4 sin(rate t / 0.4) each step, with the
// steering motor at 1.5 rad/s. After every step the wheel stands at the angle it was given.
TEST(PowerSteeringHost, AnAngleSetEveryStepIsFollowedWithoutOvershoot) {
  const SteeringCase cases[] = {{1.0 / 60, 10.0, 0.2},  {1.0 / 120, 10.0, 0.2}, {1.0 / 240, 10.0, 0.2},
                                {1.0 / 60, 1.0, 0.05},  {1.0 / 60, 100.0, 0.5}, {1.0 / 240, 100.0, 1.0}};
  for (const SteeringCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "h 1/" << 1.0 / c.step << " wheel " << c.wheelMass << " kg rate " << c.rate);
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
    universe->setEarthGravity();
    Ky::KyPart* vehicle = steeringPart(universe, 1000.0, Vec(0, 0, 0), 100.0);
    vehicle->setControl(Ky::KyPart::kStatic);
    Ky::KyPart* wheel = steeringPart(universe, c.wheelMass, Vec(0, 0, 0), 0.05 * c.wheelMass);
    const double at[3] = {0, 0, 0}, up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
    Ky::KyCarWheel car(vehicle, wheel, at, up, axis);
    car.setSuspensionParams(1e6, 1e4, 0.0);
    car.setPowerSteeringParameters(1.5, 0.0, 1e9, 0.0, 1e5);
    universe->addConstraint(&car);
    const int steps = static_cast<int>(2.0 / c.step);
    double worst = 0.0, travel = 0.0;
    for (int i = 1; i <= steps; ++i) {
      const double angle = 0.4 * std::sin(c.rate * i * c.step / 0.4);
      car.setPowerSteeringDesiredAngle(angle);
      Ky::KyFrame::instance()->step();
      worst = std::fmax(worst, std::fabs(car.getPowerSteeringCurrentAngle() - angle));
      travel = std::fmax(travel, std::fabs(angle));
    }
    EXPECT_GT(travel, 0.05);
    EXPECT_LT(worst, 1e-4);
    // Set once more and left: it stays.
    const double last = car.getPowerSteeringDesiredAngle();
    for (int i = 0; i < 30; ++i) Ky::KyFrame::instance()->step();
    EXPECT_NEAR(car.getPowerSteeringCurrentAngle(), last, 1e-4);
    EXPECT_TRUE(car.isLocked(Ky::KyCarWheel::kSteeringCoordinate));
    EXPECT_DOUBLE_EQ(car.getPowerSteeringVelocity(), 1.5);
    universe->removeConstraint(&car);
  }
  Ky::KyFrame::release();
}

// A step of the angle larger than a step's travel still turns at the steering speed, and the
// last step lands on the angle instead of past it.
TEST(PowerSteeringHost, ALargeStepTurnsAtTheSteeringSpeedAndLandsOnTheAngle) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60);
  Ky::KyPart* vehicle = steeringPart(universe, 1000.0, Vec(0, 0, 0), 100.0);
  vehicle->setControl(Ky::KyPart::kStatic);
  Ky::KyPart* wheel = steeringPart(universe, 10.0, Vec(0, 0, 0), 0.5);
  const double at[3] = {0, 0, 0}, up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  Ky::KyCarWheel car(vehicle, wheel, at, up, axis);
  car.setSuspensionParams(1e6, 1e4, 0.0);
  car.setPowerSteeringParameters(1.5, 0.0, 1e9, 0.0, 1e5);
  universe->addConstraint(&car);
  double previous = 0.0, beyond = 0.0;
  for (int i = 0; i < 30; ++i) {
    car.setPowerSteeringDesiredAngle(0.3);  // the same angle every step
    Ky::KyFrame::instance()->step();
    const double angle = car.getPowerSteeringCurrentAngle();
    EXPECT_LE(angle - previous, 1.5 / 60 + 1e-9) << i;
    beyond = std::fmax(beyond, angle - 0.3);
    previous = angle;
  }
  EXPECT_NEAR(previous, 0.3, 1e-6);
  EXPECT_LT(beyond, 1e-6);
  EXPECT_TRUE(car.isLocked(Ky::KyCarWheel::kSteeringCoordinate));
  universe->removeConstraint(&car);
  Ky::KyFrame::release();
}

// A 1.2 t car on four sphere wheels coasting at 10 m/s on a plane, its front wheels steered to 0
// every step: it keeps its line.
TEST(PowerSteeringHost, ACarSteeredStraightEveryStepDoesNotWeave) {
  for (double h : {1.0 / 60, 1.0 / 120}) {
    SCOPED_TRACE(testing::Message() << "h 1/" << 1.0 / h);
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
    universe->setEarthGravity();
    auto* road = new Ky::KyMaterial();
    road->setName("road");
    road->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    road->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
    auto* ground = new Ky::KyPart(1.0);
    auto* plane = new Ky::KyCollisionGeometry(new Ky::KyPlane());
    plane->setMaterial(road);
    ground->addCollisionGeometry(plane);
    ground->setControl(Ky::KyPart::kStatic);
    universe->addPart(ground);

    const double r = 0.3, v0 = 10.0;
    Ky::KyPart* chassis = steeringPart(universe, 1200.0, Vec(0, 0, 0.5), 0.0);
    const double inertia[3][3] = {{500, 0, 0}, {0, 1500, 0}, {0, 0, 1800}};
    chassis->setMassAndInertia(1200.0, inertia);
    chassis->setLinearVelocity(Vec(v0, 0, 0));
    const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
    std::vector<Ky::KyCarWheel*> wheels;
    for (double x : {1.3, -1.3})
      for (double y : {-0.8, 0.8}) {
        Ky::KyPart* w = steeringPart(universe, 20.0, Vec(x, y, r), 0.4 * 20.0 * r * r);
        auto* g = new Ky::KyCollisionGeometry(new Ky::KySphere(r));
        g->setMaterial(road);
        w->addCollisionGeometry(g);
        w->setLinearVelocity(Vec(v0, 0, 0));
        w->setAngularVelocity(Vec(0, v0 / r, 0));
        const double at[3] = {x, y, r};
        auto* car = new Ky::KyCarWheel(chassis, w, at, up, axis);
        car->setSuspensionParams(60000, 4000, 0.0);
        car->setPowerSteeringParameters(1.5, 0.0, 1e9, 0.0, 1e5);
        car->setPowerSteeringDesiredAngle(0.0);
        universe->addConstraint(car);
        wheels.push_back(car);
      }
    const int steps = static_cast<int>(3.0 / h);
    double drift = 0.0, worst = 0.0;
    for (int i = 0; i < steps; ++i) {
      // The host's wheel: straight ahead, within rounding of zero.
      const double angle = (i % 2 ? 1e-12 : -1e-12);
      for (int k = 0; k < 2; ++k) wheels[static_cast<size_t>(k)]->setPowerSteeringDesiredAngle(angle);
      Ky::KyFrame::instance()->step();
      drift = std::fmax(drift, std::fabs(chassis->getPosition().y));
      for (int k = 0; k < 2; ++k)
        worst = std::fmax(worst, std::fabs(wheels[static_cast<size_t>(k)]->getPowerSteeringCurrentAngle()));
    }
    EXPECT_GT(chassis->getPosition().x, 0.8 * v0 * 3.0);  // it did run
    EXPECT_LT(drift, 1e-3);
    EXPECT_LT(worst, 1e-4);
    for (Ky::KyCarWheel* car : wheels) {
      universe->removeConstraint(car);
      delete car;
    }
    Ky::KyFrame::release();
  }
}

}  // namespace
