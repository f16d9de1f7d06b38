// A motor that stops at its lock, started on a coordinate that had been moving freely: it drives
// the part at its own speed and force until the part reaches the lock, and only then locks there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyConstraint;
using Ky::KyPart;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

enum class StopJoint { kMotorAngular, kMotorLinear, kHinge, kPrismatic };

const char* stopJointName(StopJoint j) {
  switch (j) {
    case StopJoint::kMotorAngular:
      return "angular motor constraint";
    case StopJoint::kMotorLinear:
      return "linear motor constraint";
    case StopJoint::kHinge:
      return "hinge";
    default:
      return "prismatic";
  }
}

// The part travels freely from 0 to 1 along (or about) z, stops, and a motor of speed 0.5 and
// force 50 m drives it back to its lock at 0.4: it gets there at 0.6 / 0.5 = 1.2 s after a spin-up
// of 0.01 s, never faster than the motor's speed, and is held there.
TEST(MotorStopAtLockHost, AfterFreeTravelTheMotorDrivesToTheLockAtItsOwnSpeed) {
  const StopJoint joints[] = {StopJoint::kMotorAngular, StopJoint::kMotorLinear, StopJoint::kHinge,
                              StopJoint::kPrismatic};
  for (StopJoint joint : joints)
    for (HostSolver solver : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double m : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << stopJointName(joint) << ", " << KyTest::name(solver) << ", h=1/"
                                          << std::lround(1 / h) << ", mass " << m);
          Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, 50.0 * m, 0.0);
          KyPart* ground = KyTest::addStaticPart(universe, 1.0);
          KyPart* part = KyTest::addRoundPart(universe, m, m);
          const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, across[3] = {1, 0, 0};
          const bool angular = joint == StopJoint::kMotorAngular || joint == StopJoint::kHinge;
          KyConstraint* c = nullptr;
          if (joint == StopJoint::kHinge) {
            c = new Ky::KyHinge(part, ground, at, axis);
          } else if (joint == StopJoint::kPrismatic) {
            c = new Ky::KyPrismatic(part, ground, at, axis);
          } else {
            auto* motor = new Ky::KyMotorConstraint(part, ground, at, axis, across);
            motor->setCoordinateAngular(0, angular);
            c = motor;
          }
          universe->addConstraint(c);
          const int i = 0;
          auto speed = [&] { return angular ? part->getAngularVelocity().z : part->getLinearVelocity().z; };
          auto setSpeed = [&](double v) {
            if (angular) part->setAngularVelocity(Vec(0, 0, v));
            else part->setLinearVelocity(Vec(0, 0, v));
          };
          setSpeed(1.0);
          const int second = static_cast<int>(std::lround(1.0 / h));
          for (int n = 0; n < second; ++n) Ky::KyFrame::instance()->step();
          setSpeed(0.0);
          ASSERT_NEAR(c->recalculateCoordinateCurrentPosition(i), 1.0, 1e-6);

          c->setLockPosition(i, 0.4);
          c->setMotorStopAtLock(i, true);
          c->setMotorParameters(i, -0.5, 50.0 * m, 0.0);
          ASSERT_TRUE(c->setControl(i, KyConstraint::kControlMotorized));
          double fastest = 0.0;
          int lockedAt = -1;
          for (int n = 1; n <= 2 * second; ++n) {
            Ky::KyFrame::instance()->step();
            fastest = std::max(fastest, std::fabs(speed()));
            if (lockedAt < 0 && c->isLocked(i)) lockedAt = n;
          }
          EXPECT_LT(fastest, 0.5 * (1 + 1e-6)) << "faster than the motor";
          ASSERT_GT(lockedAt, 0) << "never locked";
          EXPECT_NEAR(lockedAt * h, 1.2 + 0.01, 2 * h) << "locked at the wrong time";
          EXPECT_NEAR(c->recalculateCoordinateCurrentPosition(i), 0.4, 1e-3);
          EXPECT_NEAR(speed(), 0.0, 1e-6);
          delete c;
        }
  Ky::KyFrame::release();
}

}  // namespace
