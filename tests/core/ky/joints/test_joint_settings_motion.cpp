// Joints and drive-train constraints: settings a host may pass with either
// sign, checked by what the parts then do.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/drives/KyCarWheel.h"
#include "Ky/joints/KyCylindrical.h"
#include "Ky/drives/KyDoubleWinch.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/drives/KyWinch.h"
#include "Ky/constraints/KyMotorConstraint.h"
#include "Ky/joints/KyPrismatic.h"
#include "Ky/joints/KyRPRO.h"
#include "../fixtures/joint_test_scene.h"

namespace joint_settings_motion {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

// The motor takes the magnitude of a negative power-steering force; the lock that holds the angle
// afterwards must too, or it keeps pushing the wheel away from the angle it just reached.
TEST(JointSettingsMotion, PowerSteeringGivenANegativeMaximumForceHoldsTheAngleItReached) {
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

// A relative linear velocity moves the held position: the part travels at that speed and the
// moving target leaves no lag behind it.
TEST(JointSettingsMotion, RelativePoseWithALinearVelocityCarriesThePartAtThatSpeed) {
  Scene s(Vec(0, 0, 0));
  KyPart* part = s.part(1.0, Vec(0, 0, 0));
  auto* pose = s.add(new KyRPRO(part, nullptr, 0.0, 0.0, 0.0));
  pose->setRelativeLinearVelocity(0.5, 0, 0);
  s.step(60);
  EXPECT_NEAR(std::fabs(part->getPosition().x), 0.5, 0.01);
  EXPECT_NEAR(std::fabs(part->getLinearVelocity().x), 0.5, 1e-3);
  EXPECT_NEAR(part->getPosition().y, 0.0, 1e-6);
  s.step(60);
  EXPECT_NEAR(std::fabs(part->getPosition().x), 1.0, 0.01);
}

// A cylindrical joint on a vertical axis lets its part fall freely and turn under its angular
// motor while holding the other four motions.
TEST(JointSettingsMotion, CylindricalJointFallsFreelyAlongItsAxisWhileItsMotorTurnsIt) {
  Scene s;
  KyPart* part = s.part(1.0, Vec(0, 0, 0));
  const double at[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  auto* joint = s.add(new KyCylindrical(part, nullptr, at, up));
  joint->setMotorParameters(KyCylindrical::kAngularCoordinate, 2.0, 100.0, 0.0);
  ASSERT_TRUE(joint->setControl(KyCylindrical::kAngularCoordinate, KyConstraint::kControlMotorized));
  s.step(60);
  EXPECT_NEAR(part->getLinearVelocity().y, -9.81, 1e-3 * 9.81);
  EXPECT_NEAR(std::fabs(part->getAngularVelocity().y), 2.0, 1e-3);
  EXPECT_NEAR(std::fabs(joint->getCoordinateVelocity(KyCylindrical::kAngularCoordinate)), 2.0, 1e-3);
  EXPECT_NEAR(std::fabs(joint->getCoordinateVelocity(KyCylindrical::kLinearCoordinate)), 9.81, 1e-2);
  EXPECT_LT(std::fabs(part->getPosition().x) + std::fabs(part->getPosition().z), 1e-4);
  EXPECT_LT(std::fabs(part->getAngularVelocity().x) + std::fabs(part->getAngularVelocity().z), 1e-4);
}

// A motor constraint switched to linear drives a slide to its speed against gravity.
TEST(JointSettingsMotion, LinearMotorConstraintLiftsASlideAtItsSpeed) {
  Scene s;
  KyPart* part = s.part(1.0, Vec(0, 0, 0));
  const double at[3] = {0, 0, 0}, up[3] = {0, 1, 0}, side[3] = {1, 0, 0};
  s.add(new KyPrismatic(part, nullptr, at, up));
  auto* motor = s.add(new KyMotorConstraint(part, nullptr, at, up, side));
  motor->setCoordinateAngular(KyMotorConstraint::kCoordinate, false);
  motor->setMotorParameters(KyMotorConstraint::kCoordinate, 0.5, 100.0, 0.0);
  ASSERT_TRUE(motor->setControl(KyMotorConstraint::kCoordinate, KyConstraint::kControlMotorized));
  s.step(60);
  EXPECT_NEAR(std::fabs(part->getLinearVelocity().y), 0.5, 1e-3);
  EXPECT_NEAR(std::fabs(part->getPosition().y), 0.5, 0.02);
  EXPECT_NEAR(std::fabs(motor->getCoordinateVelocity(KyMotorConstraint::kCoordinate)), 0.5, 1e-3);
  EXPECT_NEAR(std::fabs(motor->getCoordinateCurrentPosition(KyMotorConstraint::kCoordinate)),
              std::fabs(part->getPosition().y), 1e-6);
}

// A winch following its drum's speed rather than its position reels the load in at ratio times
// the drum's speed, like the positional one.
TEST(JointSettingsMotion, RateWinchReelsTheLoadInAtRatioTimesTheDrumSpeed) {
  Scene s;
  KyPart* drum = s.part(1.0, Vec(0, 1, 0));
  KyPart* load = s.part(1.0, Vec(0, -1, 0));
  const double at[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  KyHinge* drive = s.add(new KyHinge(drum, nullptr, at, z));
  drive->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  drive->setMotorParameters(KyHinge::kAngularCoordinate, 1.0, 1e6, 0.0);
  KyWinch* winch = s.add(new KyWinch(drum, nullptr, load, 0.5, 0, 0, 1, nullptr));
  winch->setPartAttachmentPosition(1, 0, 1, 0);
  winch->resetPositions();
  winch->setPositional(false);
  s.step(60);
  ASSERT_NEAR(drum->getAngularVelocity().z, 1.0, 1e-3);
  EXPECT_NEAR(load->getLinearVelocity().y, 0.5, 0.005);
  EXPECT_NEAR(winch->getDistance(), 1.5, 0.02);
  EXPECT_NEAR(load->getPosition().y, -0.5, 0.02);
}

// A double winch reeling its line out over several strands parts the pulleys at the line speed
// over the strand count, as a tackle does, and its line length stays the measured one.
TEST(JointSettingsMotion, DoubleWinchOverTwoStrandsPartsThePulleysAtHalfTheLineSpeed) {
  for (double strands : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(strands);
    Scene s(Vec(0, 0, 0));
    KyPart* upper = s.part(1.0, Vec(0, 0, 0));
    upper->setControl(KyPart::kStatic);
    KyPart* lower = s.part(1.0, Vec(0, -2, 0), Vec(1e6, 1e6, 1e6));  // barely turns
    const double c0[3] = {0, 0, 0}, c1[3] = {0, -2, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    KyDoubleWinch* winch = s.add(new KyDoubleWinch(upper, lower, 0.1, 0.1, c0, c1, z, z, x, x));
    winch->setLineCount(strands);
    winch->resetLineLength();
    winch->setMinForce(-1e9);  // let the line push too, so nothing but the winch moves the pulley
    winch->setLineLengthVelocity(0.1);
    s.step(60);
    EXPECT_NEAR(lower->getLinearVelocity().y, -0.1 / strands, 1e-4);
    EXPECT_NEAR(lower->getPosition().y, -2.0 - 0.1 / strands, 2e-3);
    EXPECT_NEAR(winch->getLineLength(), 2.0 * strands + 0.1, 1e-6);
    EXPECT_NEAR(winch->updateAndGetCurrentLineLength(), winch->getLineLength(), 2e-3);
  }
}

}  // namespace joint_settings_motion
