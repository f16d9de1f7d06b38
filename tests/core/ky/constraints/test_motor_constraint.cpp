// The motor constraint: one switchable coordinate and nothing else, driving a part it does not hold.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/joints/KyHinge.h"
#include "Ky/constraints/KyMotorConstraint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"

namespace {

using Ky::KyConstraint;
using Ky::KyMotorConstraint;
using Ky::KyPart;

template <class Joint>
struct Resetting : Joint {
  // Naming the member through the derived class gives access even if it is protected, where
  // j->_reset() would be refused. The pointer applies to a plain Joint, so the object need not be
  // a Resetting.
  static void reset(Joint* j) { (j->*(&Resetting::_reset))(); }
};

class MotorConstraint : public KyTest::LogTest {
 protected:
  // The messages for bad indices are debug ones, so the level must let them through to the log.
  MotorConstraint() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

TEST_F(MotorConstraint, TheOneCoordinateSwitchesKindAndReference) {
  KyMotorConstraint motor;
  EXPECT_TRUE(motor.getCoordinateAngular(0));
  // The index given does not matter: there is one coordinate.
  motor.setCoordinateAngular(5, false);
  EXPECT_FALSE(motor.getCoordinateAngular(3));
  EXPECT_EQ(motor.getCoordinateType(0), KyConstraint::kCoordinateLinear);
  motor.setCoordinateAngular(0, true);
  // Unlike the base's, the reference moves for an angular coordinate too.
  motor.setCoordinateReferencePartIndex(0, 1);
  EXPECT_EQ(motor.getCoordinateReferencePartIndex(0), 1);
  // Of the three refused calls this one has a valid part index, 0. If the coordinate index were
  // ignored, as it is when switching the kind, the reference would change to 0.
  motor.setCoordinateReferencePartIndex(1, 0);
  motor.setCoordinateReferencePartIndex(0, 2);
  motor.setCoordinateReferencePartIndex(0, -1);
  EXPECT_EQ(motor.getCoordinateReferencePartIndex(0), 1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyMotorConstraint::setCoordinateReferencePartIndex: invalid coordinate index 1.\n"));
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KyMotorConstraint::setCoordinateReferencePartIndex: invalid part index 2.\n"));
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KyMotorConstraint::setCoordinateReferencePartIndex: invalid part index -1.\n"));
  // A reset frees the controls but keeps what the coordinate measures.
  motor.setCoordinateAngular(0, false);
  // Finite limits go in first, so that the huge upper limit read after the reset shows that it
  // cleared them.
  motor.setLimitPositions(0, -1.0, 1.0);
  Resetting<KyMotorConstraint>::reset(&motor);
  EXPECT_FALSE(motor.getCoordinateAngular(0));
  EXPECT_EQ(motor.getCoordinateReferencePartIndex(0), 1);
  EXPECT_GT(motor.getLimitPosition(0, KyConstraint::kLimitUpper), 1e300);
}

// The hinge leaves the wheel only its turn about z, and the motor acts on that same turn. Each
// constraint is a separate object on the wheel.
TEST(MotorConstraintPhysics, DrivesAPartThatAHingeHolds) {
  Ky::KyUniverse universe;
  ZandWorldSetGravity(universe.getZandWorld(), 0.0, 0.0, 0.0);
  KyPart* wheel = new KyPart(1.0);
  const double inertia[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  wheel->setMassAndInertia(1.0, inertia);
  // Damping would work against the motor and blur the final speed.
  wheel->setAngularVelocityDamping(0.0);
  universe.addPart(wheel);
  const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  Ky::KyHinge* hinge = new Ky::KyHinge(wheel, nullptr, origin, z);
  KyMotorConstraint* motor = new KyMotorConstraint(wheel, nullptr, origin, z, x);
  // With an inertia of 1, a torque of 100 needs 0.015 s to reach 1.5, less than one step of 1/60
  // s.
  motor->setMotorParameters(KyMotorConstraint::kCoordinate, 1.5, 100.0, 0.0);
  ASSERT_TRUE(motor->setControl(KyMotorConstraint::kCoordinate, KyConstraint::kControlMotorized));
  universe.addConstraint(hinge);
  universe.addConstraint(motor);
  for (int n = 0; n < 30; ++n) {
    // The universe is stepped by hand, and the order matters: forces are handed over before the
    // solver runs, and postStep comes after the integration, before the velocities are read.
    for (KyPart* p : universe.getParts()) p->preStep();
    for (KyPart* p : universe.getParts()) p->_forwardForces();
    ZandsStep(universe.getZandWorld(), 1.0 / 60.0);
    ZandWorldIntegrate(universe.getZandWorld());
    for (KyPart* p : universe.getParts()) p->postStep();
  }
  // Only the size of the speed is checked, not the direction of the turn.
  EXPECT_NEAR(std::fabs(wheel->getAngularVelocity().z), 1.5, 1e-3);
  EXPECT_NEAR(wheel->getAngularVelocity().x, 0.0, 1e-6);
  for (KyConstraint* c : {static_cast<KyConstraint*>(motor), static_cast<KyConstraint*>(hinge)}) {
    // A constraint leaves the universe before it is deleted, and both go before the wheel they are
    // attached to.
    universe.removeConstraint(c);
    delete c;
  }
  universe.removePart(wheel);
  delete wheel;
}

}  // namespace
