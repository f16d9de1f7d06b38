// The host's car (a chassis with a bed, four sprung car wheels, a locked tailgate and a crate on the
// bed, every part merging automatically) with its rear wheels driven through an open differential
// from the engine shaft, the front wheels steered by Ackermann, through the public headers only,
// under each solver at 1/60 and 1/240 s, its mass 200 to 1800 kg. Steered either way it turns at
// the closed-form yaw rate, the rear wheels turning at the speeds of their lanes, and the crate
// rides merged with the bed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../fixtures/host_car.h"
#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace hostcardifferential {
namespace {

using Vec = Ky::KyPart::Vector3;
using Car = KyTest::HostCar;

// Where a world point lies in the chassis' frame.
Vec inChassis(const Car& car, const Vec& p) {
  const double* f = car.chassis->getTransform().data();
  const Vec d = p - car.chassis->getPosition();
  return Vec(d.x * f[0] + d.y * f[1] + d.z * f[2], d.x * f[4] + d.y * f[5] + d.z * f[6],
             d.x * f[8] + d.y * f[9] + d.z * f[10]);
}

// The host's car with its two gears to the rear wheels replaced by a differential: shaft speed +
// 2 (left + right) = 0, so the engine turns the rear wheels' mean spin by the same 4:1.
struct DifferentialCar {
  DifferentialCar(KyTest::HostSolver s, double h, double mass) : car(s, h, mass) {
    for (auto& g : car.gears) car.u->removeConstraint(g.get());
    const double y[3] = {0, 1, 0};
    differential.reset(new Ky::KyDifferential(car.shaft, car.wheels[2], car.wheels[3], car.chassis, car.chassis,
                                              car.chassis, y, y, y));
    differential->setGearRatios(1.0, 2.0, 2.0);
    car.u->addConstraint(differential.get());
  }
  ~DifferentialCar() { car.u->removeConstraint(differential.get()); }
  // The front wheels steered by Ackermann to a circle of radius R about the rear axle's middle
  // (positive: to the right).
  void steerTo(double R) {
    const double side[2] = {-Car::kHalfTrack, Car::kHalfTrack};  // front right, front left
    for (size_t k : {0u, 1u}) car.joints[k]->setPowerSteeringDesiredAngle(std::atan(Car::kBase / (R + side[k])));
  }
  double spin(size_t k) const { return car.joints[k]->getCoordinateVelocity(Ky::KyCarWheel::kWheelCoordinate); }

  Car car;
  std::unique_ptr<Ky::KyDifferential> differential;
};

// Steered to R = wheelbase / tan 0.15 either way, at the engine's speed for 2.4 m/s: over the third
// second the chassis' centre, half a wheelbase ahead of the rear axle, turns at v / sqrt(R^2 +
// (wheelbase / 2)^2), the inner rear wheel spins slower than the outer by (R - t/2) / (R + t/2),
// and the crate stays merged with the bed where it was. A geared rigid axle scrubs here: down to
// 0.88 of the yaw rate on the iterative solver at 1/60 s and 0.90 on the direct one for the heavy
// car, and its chassis chatters so that the crate never merges on the iterative solver.
TEST(HostCarDifferential, SteeredEitherWayTheCarTurnsAtTheClosedFormAndTheCrateRidesMergedOnEachSolver) {
  const double R = Car::kBase / std::tan(0.15);
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {200.0, 600.0, 1800.0})
        for (double turn : {R, -R}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass
                                          << " kg, circle " << turn);
          DifferentialCar d(s, h, mass);
          Car& car = d.car;
          d.steerTo(turn);
          car.drive(8.0);
          const int n = static_cast<int>(std::lround(3.0 / h)), from = static_cast<int>(std::lround(2.0 / h));
          double speed = 0.0, yaw = 0.0, inner = 0.0, outer = 0.0;
          int merged = 0;
          Vec crate;
          for (int k = 0; k < n; ++k) {
            Ky::KyFrame::instance()->step();
            if (k < from) continue;
            if (k == from) crate = inChassis(car, car.crate->getPosition());
            const Vec v = car.chassis->getLinearVelocity();
            speed += std::hypot(v.x, v.y) / (n - from);
            yaw += car.chassis->getAngularVelocity().z / (n - from);
            // Turning right the right wheel (2) is the inner one.
            inner += std::fabs(d.spin(turn > 0 ? 2 : 3)) / (n - from);
            outer += std::fabs(d.spin(turn > 0 ? 3 : 2)) / (n - from);
            merged += car.crate->isMerged() && car.crate->getMergeRoot() == car.chassis->getMergeRoot();
          }
          const double closedForm = -speed * (turn > 0 ? 1.0 : -1.0) / std::hypot(R, Car::kBase / 2);
          EXPECT_NEAR(yaw / closedForm, 1.0, 0.015);
          EXPECT_NEAR(inner / outer, (R - Car::kHalfTrack) / (R + Car::kHalfTrack), 0.015);
          EXPECT_NEAR(0.5 * (inner + outer) * Car::kR, 8.0 * Car::kR, 0.01 * 8.0 * Car::kR);
          EXPECT_EQ(merged, n - from);
          EXPECT_LT((inChassis(car, car.crate->getPosition()) - crate).norm(), 1e-3);
          for (Ky::KyPart* w : car.wheels) EXPECT_NEAR(w->getPosition().z, Car::kR, 0.02) << "on its four wheels";
        }
}

}  // namespace
}  // namespace hostcardifferential
