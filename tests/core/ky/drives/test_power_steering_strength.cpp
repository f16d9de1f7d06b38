// The power steering's strength, seen from the host: the wheel held at its angle keeps it against
// a steering torque below the steering's maximum force and gives way to one above it, turning
// at (torque - force) / inertia, whichever way the torque turns it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/Ky.h"
#include "Ky/drives/KyCarWheel.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyCarWheel;
using Ky::KyPart;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

// Steers a wheel on a static vehicle to 0.3 rad and lets it lock there, then twists it about the
// steering axis for half a second and measures how far it leaves that angle. Half the steering's
// force must not move it; one and a half times must turn it at the rate the excess torque gives.
TEST(PowerSteeringStrength, TheHeldAngleGivesWayAboveTheMaximumForceAndOnlyThereEitherWay) {
  const double angle = 0.3, seconds = 0.5;
  for (HostSolver solver : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double mass : {1.0, 10.0, 100.0})
        for (double sign : {1.0, -1.0})
          for (double share : {0.5, 1.5}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h=1/" << std::lround(1 / h) << " m=" << mass
                                            << " torque " << sign * share << " x the steering's force");
            Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, mass, 0.0);
            KyPart* vehicle = KyTest::addStaticPart(universe, 1000.0);
            const double inertia = 0.1 * mass;
            KyPart* wheel = KyTest::addRoundPart(universe, mass, inertia);
            const double at[3] = {0, 0, 0}, up[3] = {0, 0, 1}, side[3] = {0, 1, 0};
            auto* car = new KyCarWheel(vehicle, wheel, at, up, side);
            universe->addConstraint(car);
            car->setSuspensionParams(DBL_MAX, 0.0, 0.0);
            // Scaled by the inertia, so every mass gives way at the same acceleration and shares
            // one expected turn.
            const double force = 20.0 * inertia;
            car->setPowerSteeringParameters(1.0, 0.0, DBL_MAX, 0.0, force);
            car->setPowerSteeringDesiredAngle(angle);
            // One second is ample: at 1 rad/s the 0.3 rad take about 0.3 s.
            for (int i = 0; i < std::lround(1.0 / h); ++i) Ky::KyFrame::instance()->step();
            // The wheel must have arrived before it is loaded, or leftover steering travel would
            // count as giving way.
            EXPECT_TRUE(car->isLocked(KyCarWheel::kSteeringCoordinate));
            EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), angle, 1e-3);
            const double torque = sign * share * force;
            for (int i = 0; i < std::lround(seconds / h); ++i) {
              // Added again before each step, so the torque acts over the whole half second.
              wheel->addTorque(Vec(0, 0, torque));
              Ky::KyFrame::instance()->step();
            }
            // The magnitude serves both signs of the torque.
            const double turned = std::fabs(car->getPowerSteeringCurrentAngle() - angle);
            if (share < 1.0) {
              EXPECT_NEAR(turned, 0.0, 1e-3);
            } else {
              // For share 1.5 this is 0.5 * 20 = 10 rad/s^2, so the wheel should turn 0.5 * 10 *
              // 0.25 = 1.25 rad, give or take 0.0625.
              const double a = (share - 1.0) * force / inertia;
              EXPECT_NEAR(turned, 0.5 * a * seconds * seconds, 0.05 * 0.5 * a * seconds * seconds);
            }
            delete car;
          }
  Ky::KyFrame::release();
}

}  // namespace
