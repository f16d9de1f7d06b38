// A lock-velocity controller's strength, seen from the host: the travelling lock carries its
// coordinate on at the set velocity against a load below the controller's force, and a load above
// it, pushing forwards or holding back, wins by (load - force) / inertia.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "Ky/constraints/KyConstraintController.h"
#include "Ky/constraints/KyMotorConstraint.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyConstraintController;
using Ky::KyPart;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

TEST(LockVelocityControllerStrength, ALoadAboveTheForceWinsEitherWayABelowOneDoesNot) {
  const double seconds = 1.0, speed = 0.5;
  for (HostSolver solver : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double inertia : {0.2, 2.0, 20.0})
        for (double sign : {1.0, -1.0})
          for (double share : {0.5, 1.5}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h=1/" << std::lround(1 / h) << " I=" << inertia
                                            << " load " << sign * share << " x the controller's force");
            Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, inertia, 0.0);
            KyPart* ground = KyTest::addStaticPart(universe, 1.0);
            KyPart* rotor = KyTest::addRoundPart(universe, 1.0, inertia);
            const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, across[3] = {1, 0, 0};
            auto* motor = new Ky::KyMotorConstraint(rotor, ground, at, axis, across);
            universe->addConstraint(motor);
            const double force = 5.0 * inertia;
            // Already turning at the lock's speed: the lock engages without a jolt.
            rotor->setAngularVelocity(Vec(0, 0, speed));
            Ky::KyLockVelocityController drive(force);
            drive.init(motor, speed, -2.0, 2.0, Ky::KyMotorConstraint::kCoordinate);
            drive.notifyEvent(KyConstraintController::kEventIncrease, 0.0);
            EXPECT_TRUE(motor->isLocked(Ky::KyMotorConstraint::kCoordinate));
            for (int i = 0; i < std::lround(seconds / h); ++i) {
              rotor->addTorque(Vec(0, 0, sign * share * force));
              Ky::KyFrame::instance()->step();
            }
            const double expected = share < 1.0 ? speed : speed + sign * (share - 1.0) * force / inertia * seconds;
            EXPECT_NEAR(motor->getCoordinateVelocity(Ky::KyMotorConstraint::kCoordinate), expected, 0.02);
            delete motor;
          }
  Ky::KyFrame::release();
}

}  // namespace
