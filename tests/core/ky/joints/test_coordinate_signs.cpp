// The sign of a coordinate as a host reads it: the motion of slot 0 relative to slot 1,
// right-handed about (or along) the joint's axis; the car wheel with the vehicle in slot 0; and
// the unit of a motor on an angular coordinate.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/drives/KyCarWheel.h"
#include "Ky/joints/KyCylindrical.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyPrismatic.h"
#include "KyTestSupport.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

const double kOrigin[3] = {0, 0, 0};
const double kZ[3] = {0, 0, 1};

// A part spinning at 1 rad/s about z, or sliding at 1 m/s along z, against the world: the
// coordinate's velocity is +1 with the part in slot 0 and -1 with it in slot 1.
TEST(CoordinateSigns, SlotZeroRelativeToSlotOneRightHandedAboutTheAxis) {
  enum Kind { kHinge, kPrismatic, kCylindricalAngular, kCylindricalLinear };
  for (const Kind kind : {kHinge, kPrismatic, kCylindricalAngular, kCylindricalLinear}) {
    for (const int slot : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "joint " << kind << " slot " << slot);
      Scene s(Vec(0, 0, 0));
      KyPart* p = s.part(1.0, Vec(0, 0, 0));
      KyPart* a = slot == 0 ? p : nullptr;
      KyPart* b = slot == 0 ? nullptr : p;
      KyConstraint* c = nullptr;
      int coordinate = 0;
      switch (kind) {
        case kHinge:
          c = s.add(new KyHinge(a, b, kOrigin, kZ));
          coordinate = KyHinge::kAngularCoordinate;
          break;
        case kPrismatic:
          c = s.add(new KyPrismatic(a, b, kOrigin, kZ));
          coordinate = KyPrismatic::kLinearCoordinate;
          break;
        case kCylindricalAngular:
        case kCylindricalLinear:
          c = s.add(new KyCylindrical(a, b, kOrigin, kZ));
          coordinate =
              kind == kCylindricalAngular ? KyCylindrical::kAngularCoordinate : KyCylindrical::kLinearCoordinate;
          break;
      }
      if (kind == kHinge || kind == kCylindricalAngular) p->setAngularVelocity(Vec(0, 0, 1));
      else p->setLinearVelocity(Vec(0, 0, 1));
      s.step(30);
      const double sign = slot == 0 ? 1.0 : -1.0;
      EXPECT_NEAR(c->getCoordinateVelocity(coordinate), sign, 1e-9);
      EXPECT_NEAR(c->getCoordinateCurrentPosition(coordinate), 0.5 * sign, 1e-6);
    }
  }
}

// A motor's force on an angular coordinate is a torque in N m: 2 N m turns a part of inertia
// 0.5 kg m^2 up at 4 rad/s^2.
TEST(CoordinateSigns, AHingeMotorDrivesWithATorque) {
  Scene s(Vec(0, 0, 0));
  KyPart* p = s.part(1.0, Vec(0, 0, 0), Vec(0.5, 0.5, 0.5));
  KyHinge* hinge = s.add(new KyHinge(p, nullptr, kOrigin, kZ));
  hinge->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  hinge->setMotorParameters(KyHinge::kAngularCoordinate, 100.0, 2.0, 0.0);
  s.step(30);
  EXPECT_NEAR(p->getAngularVelocity().z, 2.0, 1e-6);
}

// Motor values given to a coordinate that is not motorised do nothing yet: a DEBUG line says so,
// and nothing is said once it is.
TEST(CoordinateSigns, MotorValuesOnACoordinateNotMotorisedAreReported) {
  Scene s(Vec(0, 0, 0));
  KyHinge* hinge = s.add(new KyHinge(s.part(1.0, Vec(0, 0, 0)), nullptr, kOrigin, kZ));
  KyTest::LogCapture log;
  hinge->setMotorParameters(KyHinge::kAngularCoordinate, 1.0, 2.0, 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyConstraint::setMotorParameters: coordinate 0 is not motorized; the motor acts once "
                           "setControl(0, kControlMotorized) is called.\n"));
  log.clear();
  hinge->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  hinge->setMotorParameters(KyHinge::kAngularCoordinate, 1.0, 2.0, 0.0);
  EXPECT_EQ(log.lines().size(), 0u);
}

// Vehicle in slot 0, steering axis up, wheel axis to the vehicle's left (forward is +x). The
// wheel rolling forward spins about +y relative to the vehicle: the spin coordinate reads
// negative. Steering is free until a target is set; a positive target turns the wheel's rolling
// direction to the right.
TEST(CoordinateSigns, ACarWheelDrivesForwardsAtANegativeSpinAndSteersRightAtAPositiveAngle) {
  Scene s(Vec(0, 0, 0));
  KyPart* vehicle = s.part(1e6, Vec(0, 0, 0), Vec(1e6, 1e6, 1e6));
  KyPart* wheel = s.part(10.0, Vec(0, 1, 0));
  const double at[3] = {0, 1, 0}, left[3] = {0, 1, 0};
  KyCarWheel* car = s.add(new KyCarWheel(vehicle, wheel, at, kZ, left));
  EXPECT_EQ(car->getControl(KyCarWheel::kSteeringCoordinate), KyConstraint::kControlFree);
  wheel->setAngularVelocity(Vec(0, 1, 0));
  s.step();
  EXPECT_NEAR(car->getCoordinateVelocity(KyCarWheel::kWheelCoordinate), -1.0, 1e-3);

  wheel->setAngularVelocity(Vec(0, 0, 0));
  car->setPowerSteeringVelocity(1.0);
  car->setPowerSteeringMaxForce(1e4);
  car->setPowerSteeringDesiredAngle(0.2);
  s.step(60);
  EXPECT_NEAR(car->getCoordinateCurrentPosition(KyCarWheel::kSteeringCoordinate), 0.2, 1e-3);
  // The wheel's local x, its rolling direction, now points forward and to the right (-y).
  const double* m = wheel->getTransform().data();
  EXPECT_GT(m[0], 0.9);
  EXPECT_NEAR(m[1], -std::sin(0.2), 1e-3);
}

}  // namespace
