// Controllers turning events into coordinate changes: one table of events and what each leaves
// on a hinge's coordinate, the refusals of unbound use, and a travelling lock
// driving a hinge in a stepped universe.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "Ky/constraints/KyConstraintController.h"
#include "Ky/joints/KyHinge.h"
#include "KyTestSupport.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

const int kAngle = 0;  // the hinge's one coordinate

// A hinge from a 1 kg part to the world about z, at rest.
struct HingeScene {
  HingeScene() : scene(Vec(0, 0, 0)) {
    part = scene.part(1.0, Vec(0, 0, 0));
    const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
    hinge = scene.add(new KyHinge(part, nullptr, at, axis));
  }
  Scene scene;
  KyPart* part = nullptr;
  KyHinge* hinge = nullptr;
};

enum Kind { kLock, kMotorLockAtZero, kMotorForce, kMotorForceLockAtZero };

// One event and the coordinate after it: the lock position when locked, the motor's desired
// velocity and force range when motorised.
struct EventRow {
  const char* what;
  Kind controller;
  int event;
  double value;
  KyConstraint::CoordinateControlEnum control;
  double target;
  double minForce;
  double maxForce;
};

TEST(ConstraintControllers, EventsWriteTheCoordinate) {
  HingeScene s;
  KyHinge* h = s.hinge;
  // Every controller drives the same coordinate; each row's controller acts in turn.
  h->setLockPosition(kAngle, 0.3);
  KyLockController lock(100.0);
  lock.init(h, 0.1, -1.0, 1.0, kAngle);
  EXPECT_EQ(lock.getValue(), 0.3);  // starts at the lock position
  KyMotorController motor(50.0, true);
  motor.init(h, 0.5, -10.0, 10.0, kAngle);
  KyMotorForceController force(1.0, false);
  force.init(h, 1.0, -2.0, 2.0, kAngle);
  EXPECT_EQ(force.getNegativeForceVelocity(), -2.0);
  EXPECT_EQ(force.getPositiveForceVelocity(), 2.0);
  EXPECT_EQ(force.getMaximum(), DBL_MAX);  // the force value itself is unbounded
  KyMotorForceController forceLock(2.0, true);
  forceLock.init(h, 1.0, -2.0, 2.0, kAngle);
  KyConstraintController* controllers[] = {&lock, &motor, &force, &forceLock};

  const double kFree = NAN;
  const auto locked = KyConstraint::kControlLocked;
  const auto motorised = KyConstraint::kControlMotorized;
  const auto freed = KyConstraint::kControlFree;
  const EventRow rows[] = {
      {"lock: increase from the lock position", kLock, 0, 0, locked, 0.4, kFree, kFree},
      {"lock: zero", kLock, 3, 0, locked, 0.0, kFree, kFree},
      {"lock: set past the maximum", kLock, 2, 5.0, locked, 1.0, kFree, kFree},
      {"lock: decrease from the lock position", kLock, 1, 0, locked, 0.9, kFree, kFree},
      {"motor: 0.4 is below one step and locks", kMotorLockAtZero, 2, 0.4, locked, 0.0, kFree, kFree},
      {"motor: 0.5 motorises", kMotorLockAtZero, 2, 0.5, motorised, 0.5, -50, 50},
      {"motor: increase from the desired velocity", kMotorLockAtZero, 0, 0, motorised, 1.0, -50, 50},
      {"motor: set past the maximum", kMotorLockAtZero, 2, 20.0, motorised, 10.0, -50, 50},
      {"force: +100 pushes towards +2", kMotorForce, 2, 100.0, motorised, 2.0, 0, 100},
      {"force: -100 pushes towards -2", kMotorForce, 2, -100.0, motorised, -2.0, -100, 0},
      {"force: 5e-8 frees", kMotorForce, 2, 5e-8, freed, 0, kFree, kFree},
      {"force: increase", kMotorForce, 0, 0, motorised, 2.0, 0, 1.0 + 5e-8},
      {"force with lock at zero: zero locks", kMotorForceLockAtZero, 3, 0, locked, 0.0, kFree, kFree},
  };
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.what);
    controllers[row.controller]->notifyEvent(row.event, row.value);
    ASSERT_EQ(h->getControl(kAngle), row.control);
    if (row.control == locked) {
      EXPECT_NEAR(h->getLockPosition(kAngle), row.target, 1e-12);
    }
    if (row.control == motorised) {
      EXPECT_NEAR(h->getMotorDesiredVelocity(kAngle), row.target, 1e-12);
      EXPECT_NEAR(h->getMotorMinimumForce(kAngle), row.minForce, 1e-12);
      EXPECT_NEAR(h->getMotorMaximumForce(kAngle), row.maxForce, 1e-12);
    }
  }
  // The lock's maximum force is kept, not applied to the coordinate.
  EXPECT_NE(h->getLockMaximumForce(kAngle), 100.0);
  EXPECT_EQ(lock.getMaxForce(), 100.0);

  // Event 7 keeps the value and still writes it: a lock moved by hand goes back to 0.9.
  h->setLockPosition(kAngle, 0.7);
  h->setControl(kAngle, KyConstraint::kControlFree);
  lock.notifyEvent(7, 123.0);
  EXPECT_EQ(lock.getValue(), 0.9);
  EXPECT_TRUE(h->isLocked(kAngle));
  EXPECT_NEAR(h->getLockPosition(kAngle), 0.9, 1e-12);
  // A reset value is ignored by steps, which re-read the lock, but taken by other events.
  lock.reset(-0.5);
  lock.notifyEvent(KyConstraintController::kEventIncrease, 0);
  EXPECT_NEAR(h->getLockPosition(kAngle), 1.0, 1e-12);
  lock.reset(-0.5);
  lock.notifyEvent(7, 0);
  EXPECT_NEAR(h->getLockPosition(kAngle), -0.5, 1e-12);
}

TEST(ConstraintControllers, BoundsAreStoredAsGivenAndTheUpperIsTestedFirst) {
  HingeScene s;
  KyLimitMotorController limit;
  limit.init(s.hinge, 1.0, 3.0, 2.0, kAngle);  // min above max
  EXPECT_EQ(limit.getMinimum(), 3.0);
  EXPECT_EQ(limit.getMaximum(), 2.0);
  limit.notifyEvent(KyConstraintController::kEventSet, 2.5);
  EXPECT_EQ(limit.getValue(), 2.0);  // above the maximum, though below the minimum
  EXPECT_EQ(s.hinge->getLimitVelocity(kAngle, KyConstraint::kLimitLower), 2.0);
  // The six-argument form binds the upper limit and starts at its velocity.
  s.hinge->setLimitVelocity(kAngle, KyConstraint::kLimitUpper, 0.25);
  limit.init(s.hinge, 0.5, -1.0, 1.0, KyConstraint::kLimitUpper, kAngle);
  EXPECT_EQ(limit.getLimit(), KyConstraint::kLimitUpper);
  EXPECT_EQ(limit.getValue(), 0.25);
  limit.notifyEvent(KyConstraintController::kEventIncrease, 0);
  EXPECT_EQ(s.hinge->getLimitVelocity(kAngle, KyConstraint::kLimitUpper), 0.75);
  EXPECT_EQ(s.hinge->getLimitVelocity(kAngle, KyConstraint::kLimitLower), 2.0);
}

TEST(ConstraintControllers, MotorStartsFromWhatTheCoordinateDoes) {
  HingeScene s;
  KyMotorController motor(10.0, false);
  motor.init(s.hinge, 0.5, -10.0, 10.0, kAngle);
  // Free: starts from 0.
  motor.notifyEvent(KyConstraintController::kEventIncrease, 0);
  EXPECT_TRUE(s.hinge->isMotorized(kAngle));
  EXPECT_EQ(s.hinge->getMotorDesiredVelocity(kAngle), 0.5);
  // Motorised with a desired velocity of 0: starts from the measured velocity.
  s.hinge->setMotorDesiredVelocity(kAngle, 0.0);
  s.part->setAngularVelocity(Vec(0, 0, 3.0));
  motor.notifyEvent(KyConstraintController::kEventIncrease, 0);
  EXPECT_NEAR(s.hinge->getMotorDesiredVelocity(kAngle), 3.5, 1e-9);
  EXPECT_EQ(s.hinge->getMotorMaximumForce(kAngle), 10.0);
}

class ControllerLog : public KyTest::LogTest {
 protected:
  ControllerLog() { LogSetLevel(KY_LOG_DEBUG); }
};

TEST_F(ControllerLog, UnboundControllersRefuseAndChangeNothing) {
  HingeScene s;
  KyLockController lock(1.0);
  KyLimitMotorController limit;
  lock.notifyEvent(KyConstraintController::kEventSet, 2.0);
  EXPECT_EQ(lock.getValue(), 0.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyConstraintController::notifyEvent: no coordinate bound.\n"));
  lock.init(nullptr, 0.1, -1, 1, 0);
  lock.init(s.hinge, 0.1, -1, 1, 1);  // a hinge has one coordinate
  limit.init(s.hinge, 0.1, -1, 1, KyConstraint::kLimitUpper, -1);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyConstraintController::init: invalid constraint or coordinate index 0.\n"));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyConstraintController::init: invalid constraint or coordinate index 1.\n"));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyConstraintController::init: invalid constraint or coordinate index -1.\n"));
  EXPECT_EQ(lock.getConstraint(), nullptr);
  EXPECT_EQ(lock.getStep(), 1.0);
  EXPECT_EQ(limit.getLimit(), KyConstraint::kLimitLower);
  // A refused rebind keeps the earlier binding.
  lock.init(s.hinge, 0.1, -1, 1, kAngle);
  lock.init(s.hinge, 0.2, -1, 1, 3);
  EXPECT_EQ(lock.getConstraint(), s.hinge);
  EXPECT_EQ(lock.getStep(), 0.1);
  EXPECT_FALSE(s.hinge->isLocked(kAngle));
}

TEST(ConstraintControllersPhysics, ATravellingLockTurnsTheHingeAtItsVelocity) {
  HingeScene s;
  KyLockVelocityController travel(1e4);
  travel.init(s.hinge, 0.5, -2.0, 2.0, kAngle);
  // Free: starts from 0, engages the lock where the hinge stands.
  s.hinge->setLockPosition(kAngle, 0.8);
  travel.notifyEvent(KyConstraintController::kEventIncrease, 0);
  EXPECT_TRUE(s.hinge->isLocked(kAngle));
  EXPECT_EQ(s.hinge->getLockVelocity(kAngle), 0.5);
  EXPECT_EQ(s.hinge->getLockMaximumForce(kAngle), 1e4);
  EXPECT_NEAR(s.hinge->getLockPosition(kAngle), 0.0, 1e-12);
  s.scene.step(60);
  EXPECT_NEAR(s.part->getAngularVelocity().z, 0.5, 1e-3);
  EXPECT_NEAR(s.hinge->getCoordinateCurrentPosition(kAngle), 0.5, 1e-2);
  // A second increase starts from the measured velocity and keeps the lock travelling on.
  const double lockBefore = s.hinge->getLockPosition(kAngle);
  travel.notifyEvent(KyConstraintController::kEventIncrease, 0);
  EXPECT_NEAR(s.hinge->getLockVelocity(kAngle), 1.0, 1e-3);
  EXPECT_EQ(s.hinge->getLockPosition(kAngle), lockBefore);
  s.scene.step(60);
  EXPECT_NEAR(s.part->getAngularVelocity().z, 1.0, 1e-3);
}

}  // namespace
