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

#include "../fixtures/host_car.h"
#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace hostcarsteer {
namespace {

using Vec = Ky::KyPart::Vector3;

// The chassis' mean speed and yaw rate over the third second of a drive at the engine's speed
// for rolling the rear wheels at 8 rad/s (2.4 m/s), the front wheels steered to `steer` from the
// start.
struct Drive {
  double speed = 0.0, yawRate = 0.0, y = 0.0;
};
Drive driveFor3s(KyTest::HostSolver s, double h, double mass, double steer) {
  KyTest::HostCar car(s, h, mass);
  car.steer(steer);
  car.drive(8.0);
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
  for (Ky::KyPart* w : car.wheels) EXPECT_NEAR(w->getPosition().z, KyTest::HostCar::kR, 0.02) << "on its four wheels";
  EXPECT_NEAR(car.tailgate->getCoordinateCurrentPosition(Ky::KyHinge::kAngularCoordinate), 0.0, 1e-3);
  return d;
}

TEST(HostCarSteer, DrivenStraightTheCarReachesTheEnginesSpeedAndHoldsItsLine) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {300.0, 600.0, 1200.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass << " kg");
        const Drive d = driveFor3s(s, h, mass, 0.0);
        EXPECT_NEAR(d.speed, 8.0 * KyTest::HostCar::kR, 0.02 * 8.0 * KyTest::HostCar::kR);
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
          const double rolling = -d.speed * std::tan(steer) / KyTest::HostCar::kBase;
          EXPECT_GT(d.yawRate / rolling, 0.8);
          EXPECT_LT(d.yawRate / rolling, 1.02);
          EXPECT_GT(-d.y * steer, 0.15 * 1.5) << "moved off to the side it was steered";
          EXPECT_NEAR(d.speed, 8.0 * KyTest::HostCar::kR, 0.06 * 8.0 * KyTest::HostCar::kR);
        }
}

}  // namespace
}  // namespace hostcarsteer
