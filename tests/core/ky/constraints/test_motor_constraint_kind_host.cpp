// A motor constraint switched from a distance to an angle while its coordinate is in use: the
// angle it reads is the part's turn, not that turn plus whole turns picked to lie near the
// distance it read before, and limits set about that turn hold the part where it is.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyConstraint;
using Ky::KyPart;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

// The part slides to z = travel and turns by `turn` about z over 1 s, the coordinate linear with
// limits on (so measured every step); then it stops, the coordinate becomes angular with limits
// turn -+ 0.5, and the part must stay put for a second.
TEST(MotorConstraintKindHost, SwitchedToAnAngleItReadsThePartsTurnAndItsLimitsHoldIt) {
  struct Case {
    double travel, turn;
  };
  const Case cases[] = {{5.0, 0.3}, {9.0, 2.5}, {-6.0, -1.0}};
  for (const Case& k : cases)
    for (HostSolver solver : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double m : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << "travel " << k.travel << ", turn " << k.turn << ", "
                                          << KyTest::name(solver) << ", h=1/" << std::lround(1 / h) << ", mass " << m);
          Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, m, 0.0);
          KyPart* ground = KyTest::addStaticPart(universe, 1.0);
          KyPart* part = KyTest::addRoundPart(universe, m, m);
          const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, across[3] = {1, 0, 0};
          auto* motor = new Ky::KyMotorConstraint(part, ground, at, axis, across);
          const int i = Ky::KyMotorConstraint::kCoordinate;
          motor->setCoordinateAngular(i, false);
          motor->setLimitPositions(i, -20.0, 20.0);
          motor->setLimitsActive(i, true);
          universe->addConstraint(motor);
          part->setLinearVelocity(Vec(0, 0, k.travel));
          part->setAngularVelocity(Vec(0, 0, k.turn));
          const int second = static_cast<int>(std::lround(1.0 / h));
          for (int n = 0; n < second; ++n) Ky::KyFrame::instance()->step();
          part->setLinearVelocity(Vec(0, 0, 0));
          part->setAngularVelocity(Vec(0, 0, 0));
          ASSERT_NEAR(part->getPosition().z, k.travel, 1e-6);

          motor->setCoordinateAngular(i, true);
          EXPECT_NEAR(motor->getCoordinateCurrentPosition(i), k.turn, 1e-6);
          EXPECT_NEAR(motor->recalculateCoordinateCurrentPosition(i), k.turn, 1e-6);
          motor->setLimitPositions(i, k.turn - 0.5, k.turn + 0.5);
          double q[4];
          for (int n = 0; n < second; ++n) Ky::KyFrame::instance()->step();
          part->getOrientationQuaternion(q);
          EXPECT_NEAR(2 * std::atan2(q[3], q[0]), k.turn, 1e-6) << "the limits turned the part";
          EXPECT_NEAR(part->getAngularVelocity().z, 0.0, 1e-9);
          EXPECT_NEAR(motor->getCoordinateCurrentPosition(i), k.turn, 1e-6);
          delete motor;
        }
  Ky::KyFrame::release();
}

}  // namespace
