// A car as a host builds it, through the public headers only: a chassis with a bed on four sprung
// car wheels, the front pair on power steering, the rear pair's steering locked and geared 4:1 to
// an engine shaft on a motorised hinge, a locked tailgate and a crate on the bed, every part
// merging automatically. Under each solver at 1/60 and 1/240 s, its mass 300 to 1200 kg, it
// reaches the engine's speed driven straight and turns the way it is steered at the rolling
// closed-form yaw rate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace hostcarsteer {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

Ky::KyPart* body(Ky::KyUniverse* u, double m, const double (&inertia)[3], const Vec& at) {
  auto* p = new Ky::KyPart(m);
  const double tensor[3][3] = {{inertia[0], 0, 0}, {0, inertia[1], 0}, {0, 0, inertia[2]}};
  p->setMassAndInertia(m, tensor);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

Ky::KyMaterial* grippy(double mu) {
  auto* m = new Ky::KyMaterial();
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}

// Wheelbase 2.4 m, track 1.4 m, cylinder wheels of radius 0.3 m, heading +x.
struct Car {
  static constexpr double kBase = 2.4, kHalfTrack = 0.7, kR = 0.3;

  Car(KyTest::HostSolver solver, double h, double mass) {
    u = KyTest::startHostUniverse(solver, h, mass * kG, kG);
    road = grippy(1.0);
    KyTest::addGround(u, road.get());
    const double ci[3] = {mass * 0.3, mass * 1.0, mass * 1.2};
    chassis = body(u, mass, ci, Vec(0, 0, 0.6));
    chassis->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.6, 1.0, 0.1), road.get()));
    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    const double up[3] = {0, 0, 1}, y[3] = {0, 1, 0};
    const double k = mass * kG / 4 / 0.05;
    for (double x : {kBase / 2, -kBase / 2})
      for (double side : {-kHalfTrack, kHalfTrack}) {
        const double spin = 0.5 * 15.0 * kR * kR, wi[3] = {0.6 * spin, spin, 0.6 * spin};
        Ky::KyPart* w = body(u, 15.0, wi, Vec(x, side, kR));
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2), road.get());
        g->setTransformRelative(across);
        w->addCollisionGeometry(g);
        const double at[3] = {x, side, kR};
        auto* joint = new Ky::KyCarWheel(chassis, w, at, up, y);
        joint->setSuspensionParams(k, 2.0 * std::sqrt(k * mass / 4), 0.0);
        u->addConstraint(joint);
        wheels.push_back(w);
        joints.emplace_back(joint);
      }
    joints[0]->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6);
    joints[1]->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6);
    // A rear wheel free to steer about an axis through its centre casters: the rear pair is held
    // straight.
    joints[2]->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
    joints[3]->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
    const double si[3] = {0.5, 0.5, 0.5};
    shaft = body(u, 5.0, si, Vec(-0.6, 0, 0.6));
    const double shaftAt[3] = {-0.6, 0, 0.6};
    engine = std::make_unique<Ky::KyHinge>(shaft, chassis, shaftAt, y);
    u->addConstraint(engine.get());
    engine->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    for (size_t rear : {2u, 3u}) {
      gears.emplace_back(new Ky::KyGearRatio(shaft, wheels[rear], chassis, chassis, y, y, 4.0));
      u->addConstraint(gears.back().get());
    }
    const double gi[3] = {2.0, 1.0, 2.0};
    gate = body(u, 10.0, gi, Vec(-1.05, 0, 0.9));
    const double hingeAt[3] = {-1.05, 0, 0.65};
    tailgate = std::make_unique<Ky::KyHinge>(gate, chassis, hingeAt, y);
    u->addConstraint(tailgate.get());
    tailgate->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    const double bi[3] = {3.0, 3.0, 3.0};
    crate = body(u, 40.0, bi, Vec(0.2, 0, 0.85));
    crate->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4), road.get()));
    for (Ky::KyPart* p : {chassis, shaft, gate, crate}) p->enableAutoMerge(true);
    for (Ky::KyPart* p : wheels) p->enableAutoMerge(true);
  }
  ~Car() {
    for (auto& g : gears) u->removeConstraint(g.get());
    u->removeConstraint(engine.get());
    u->removeConstraint(tailgate.get());
    for (auto& j : joints) u->removeConstraint(j.get());
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }

  Ky::KyUniverse* u;
  Ky::KySmartPtr<Ky::KyMaterial> road;
  Ky::KyPart* chassis;
  Ky::KyPart* shaft;
  Ky::KyPart* gate;
  Ky::KyPart* crate;
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyCarWheel>> joints;
  std::vector<std::unique_ptr<Ky::KyGearRatio>> gears;
  std::unique_ptr<Ky::KyHinge> engine;
  std::unique_ptr<Ky::KyHinge> tailgate;
};

// The chassis' mean speed and yaw rate over the third second of a drive at the engine's speed
// for rolling the rear wheels at 8 rad/s (2.4 m/s), the front wheels steered to `steer` from the
// start.
struct Drive {
  double speed = 0.0, yawRate = 0.0, y = 0.0;
};
Drive driveFor3s(KyTest::HostSolver s, double h, double mass, double steer) {
  Car car(s, h, mass);
  car.joints[0]->setPowerSteeringDesiredAngle(steer);
  car.joints[1]->setPowerSteeringDesiredAngle(steer);
  car.engine->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -4.0 * 8.0, 2000.0, 0.0);
  const int n = static_cast<int>(std::lround(3.0 / h)), from = static_cast<int>(std::lround(2.0 / h));
  Drive d;
  for (int k = 0; k < n; ++k) {
    Ky::KyFrame::instance()->step();
    if (k < from) continue;
    const Vec v = car.chassis->getLinearVelocity();
    d.speed += std::hypot(v.x, v.y) / (n - from);
    d.yawRate += car.chassis->getAngularVelocity().z / (n - from);
  }
  d.y = car.chassis->getPosition().y;
  for (Ky::KyPart* w : car.wheels) EXPECT_NEAR(w->getPosition().z, Car::kR, 0.02) << "on its four wheels";
  EXPECT_NEAR(car.tailgate->getCoordinateCurrentPosition(Ky::KyHinge::kAngularCoordinate), 0.0, 1e-3);
  return d;
}

TEST(HostCarSteer, DrivenStraightTheCarReachesTheEnginesSpeedAndHoldsItsLine) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {300.0, 600.0, 1200.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass << " kg");
        const Drive d = driveFor3s(s, h, mass, 0.0);
        EXPECT_NEAR(d.speed, 8.0 * Car::kR, 0.02 * 8.0 * Car::kR);
        EXPECT_NEAR(d.yawRate, 0.0, 1e-3);
        EXPECT_NEAR(d.y, 0.0, 0.05);
      }
}

// The steering coordinate turns the vehicle relative to the wheel: a positive angle turns the
// wheels, and the car, right. The rigid rear axle scrubs in a turn, so the car understeers the
// rolling yaw rate v tan(steer) / wheelbase a little (4 to 11 % on the direct solver, up to 15 % on
// the iterative one at 1/60 s), and never oversteers it.
TEST(HostCarSteer, SteeredTheCarTurnsThatWayAtTheRollingYawRateOnEachSolver) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {300.0, 600.0, 1200.0})
        for (double steer : {0.15, -0.15}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass
                                          << " kg, steered " << steer);
          const Drive d = driveFor3s(s, h, mass, steer);
          const double rolling = -d.speed * std::tan(steer) / Car::kBase;
          EXPECT_GT(d.yawRate / rolling, 0.8);
          EXPECT_LT(d.yawRate / rolling, 1.02);
          EXPECT_GT(-d.y * steer, 0.15 * 1.5) << "moved off to the side it was steered";
          EXPECT_NEAR(d.speed, 8.0 * Car::kR, 0.06 * 8.0 * Car::kR);
        }
}

}  // namespace
}  // namespace hostcarsteer
