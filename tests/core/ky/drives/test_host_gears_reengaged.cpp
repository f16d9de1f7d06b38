// Gears a host takes out of the machine and puts back, through the public headers only, under
// each solver at 1/60 and 1/240 s, wheels of 0.2 and 5 kg: a gear ratio (velocity mode, as a
// gearbox or clutch couples) and a meshed contact gear disabled, or removed from the universe,
// while the driving wheel runs on and the driven one is held, then put back with the driven one
// let go: the driven wheel takes up the ratio's speed at once, from where it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace hostgearsreengaged {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
const int kAngle = Ky::KyHinge::kAngularCoordinate;

using KyTest::runSteps;

// Wheels of radius r0 and r1 hinged to the world about z and touching, without gravity; the first
// driven by its hinge's motor at w.
struct WheelPair {
  WheelPair(Solver s, double h, double m, double r0, double r1) {
    universe = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
    universe->setGravity(0.0, 0.0, 0.0);
    driver = KyTest::addAwakeBody(universe, m, 0.5 * m * r0 * r0, Vec(0, 0, 0));
    driven = KyTest::addAwakeBody(universe, m, 0.5 * m * r1 * r1, Vec(r0 + r1, 0, 0));
    const double z[3] = {0, 0, 1}, at0[3] = {0, 0, 0}, at1[3] = {r0 + r1, 0, 0};
    drive.reset(new Ky::KyHinge(driver, nullptr, at0, z));
    held.reset(new Ky::KyHinge(driven, nullptr, at1, z));
    universe->addConstraint(drive.get());
    universe->addConstraint(held.get());
    drive->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
    drive->setMotorParameters(kAngle, kW, 1e4 * m, 0.0);
  }
  ~WheelPair() {
    universe->removeConstraint(held.get());
    universe->removeConstraint(drive.get());
    Ky::KyFrame::release();
  }
  // Coupled for 30 steps, out for 60 (the driven wheel locked, the driver turning kW 60 h), then
  // in again; the largest departure of the driven wheel's spin from `spin` over the next 30 steps.
  double reengage(Ky::KyConstraint* gear, bool disable, double spin) {
    runSteps(30);
    if (disable) gear->enable(false);
    else universe->removeConstraint(gear);
    held->setControl(kAngle, Ky::KyConstraint::kControlLocked);
    runSteps(60);
    held->setControl(kAngle, Ky::KyConstraint::kControlFree);
    if (disable) gear->enable(true);
    else universe->addConstraint(gear);
    double worst = 0.0;
    for (int i = 0; i < 30; ++i) {
      runSteps(1);
      worst = std::fmax(worst, std::fabs(driven->getAngularVelocity().z - spin));
    }
    return worst;
  }
  static constexpr double kW = 2.0;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* driver = nullptr;
  Ky::KyPart* driven = nullptr;
  std::unique_ptr<Ky::KyHinge> drive, held;
};

// Every solver and step, wheels of 0.2 and 5 kg, the gear disabled or taken out of the universe.
template <typename Body>
void forEachGearCase(Body body) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.2, 5.0})
        for (bool disable : {true, false}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, "
                                          << (disable ? "disabled" : "removed"));
          body(s, h, m, disable);
        }
}

// w_driver + 2 w_driven = 0. Before the velocity mode forgot the drift it held when the gear came
// back, the gear won back the whole turn the driver made alone: the driven wheel was kicked to
// -16 rad/s instead of -1.
TEST(HostGearsReengaged, AGearRatioPutBackCouplesTheWheelsFromWhereTheyStandUnderEverySolver) {
  forEachGearCase([](Solver s, double h, double m, bool disable) {
    WheelPair pair(s, h, m, 0.2, 0.4);
    const double z[3] = {0, 0, 1};
    Ky::KyGearRatio gear(pair.driver, pair.driven, 2.0, z);
    pair.universe->addConstraint(&gear);
    EXPECT_LT(pair.reengage(&gear, disable, -0.5 * WheelPair::kW), 1e-2 * WheelPair::kW);
    pair.universe->removeConstraint(&gear);
  });
}

// A pinion of radius 0.05 meshed with a gear of radius 0.4 (ratio 8). Before the gears meshed anew
// when put back, the teeth snapped back to where they stood when taken out: the driven gear was
// kicked to 3.7 rad/s against its -0.25.
TEST(HostGearsReengaged, AContactGearPutBackMeshesWhereTheGearsStandUnderEverySolver) {
  forEachGearCase([](Solver s, double h, double m, bool disable) {
    const double r0 = 0.05, r1 = 0.4;
    WheelPair pair(s, h, m, r0, r1);
    Ky::KyContactGear gear(pair.driver, pair.driven, r0, r1, 0, 0, 1, 0, 0, 1);
    // The iterative solver's hinges give a little: the gears keep meshed by a tolerance.
    if (s == Solver::kIterative) gear.setContactTolerance(1e-4);
    pair.universe->addConstraint(&gear);
    const double spin = -WheelPair::kW * r0 / r1;
    // The iterative solver's sweeps bring the driven gear from rest to its speed over a few steps.
    EXPECT_LT(pair.reengage(&gear, disable, spin), (s == Solver::kIterative ? 0.3 : 0.02) * std::fabs(spin));
    EXPECT_TRUE(gear.getGearsConnected());
    pair.universe->removeConstraint(&gear);
  });
}

}  // namespace
}  // namespace hostgearsreengaged
