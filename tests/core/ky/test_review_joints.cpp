// Review cases for the joints and drive-train constraints: settings a host may pass with either
// sign, checked by what the parts then do.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/KyCarWheel.h"
#include "joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

// The motor takes the magnitude of a negative power-steering force; the lock that holds the angle
// afterwards must too, or it keeps pushing the wheel away from the angle it just reached.
TEST(ReviewJoints, PowerSteeringGivenANegativeMaximumForceHoldsTheAngleItReached) {
  const double up[3] = {0, 1, 0}, side[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
  Scene s;
  KyPart* vehicle = s.part(100, Vec(0, 0, 0));
  vehicle->setControl(KyPart::kStatic);
  KyPart* wheel = s.part(10, Vec(0, 0, 0));
  auto* car = s.add(new KyCarWheel(vehicle, wheel, origin, up, side));
  car->setSuspensionParams(DBL_MAX, 0, 0);
  car->setPowerSteeringMaxForce(-1000);
  const int kSt = KyCarWheel::kSteeringCoordinate;
  EXPECT_GE(car->getLockMaximumForce(kSt), 1000.0);
  EXPECT_LE(car->getLockMinimumForce(kSt), -1000.0);
  car->setPowerSteeringVelocity(1);
  car->setPowerSteeringDesiredAngle(0.3);
  s.step(60);
  EXPECT_TRUE(car->isLocked(kSt));
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), 0.3, 1e-3);
  s.step(60);
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), 0.3, 1e-3);
}

}  // namespace
