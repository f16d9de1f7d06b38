// A worm's lead taken from a gear ratio that is not a number: refused like a ratio of 1 or less,
// the lead angle keeps its value and the wheel keeps turning at the ratio set before, on each
// solver at 1/60 and 1/240 s, the worm first or second.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"

namespace hostwormlead {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;

TEST(HostWormLead, ARatioThatIsNotANumberIsRefusedAndTheWheelKeepsItsRatioOnEachSolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  const double rw = 0.05, R = 0.3, ratio = 20.0, w = 10.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (bool wormFirst : {true, false}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, worm "
                                        << (wormFirst ? "first" : "second"));
        Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, 9.81, 9.81);
        u->setGravity(0.0, 0.0, 0.0);
        Ky::KyPart* worm = KyTest::addAwakeBody(u, 1.0, 0.01, Vec(0, 0, 0));
        Ky::KyPart* wheel = KyTest::addAwakeBody(u, 1.0, 0.01, Vec(0, 0, -(rw + R)));
        const double o[3] = {0, 0, 0}, c[3] = {0, 0, -(rw + R)}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
        Ky::KyHinge drive(worm, nullptr, o, x), pin(wheel, nullptr, c, y);
        std::unique_ptr<Ky::KyContactGear> gear(wormFirst ? new Ky::KyContactGear(worm, wheel, rw, R, 1, 0, 0, 0, 1, 0)
                                                          : new Ky::KyContactGear(wheel, worm, R, rw, 0, 1, 0, 1, 0, 0));
        gear->setGearType(wormFirst ? 0 : 1, Ky::KyContactGear::kWormGear);
        gear->computeWormGearLeadAngleFromGearRatio(ratio);
        const double lead = gear->getWormGearLeadAngle();
        gear->computeWormGearLeadAngleFromGearRatio(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(gear->getWormGearLeadAngle(), lead);
        for (Ky::KyConstraint* k : {static_cast<Ky::KyConstraint*>(&drive), static_cast<Ky::KyConstraint*>(&pin),
                                    static_cast<Ky::KyConstraint*>(gear.get())})
          u->addConstraint(k);
        drive.setMotorParameters(a, w, 1e4, 0.0);
        drive.setControl(a, Ky::KyConstraint::kControlMotorized);
        KyTest::runSteps(static_cast<int>(std::lround(0.5 / h)));
        EXPECT_NEAR(std::fabs(wheel->getAngularVelocity().y), w / ratio, 5e-3 * w / ratio);
        u->removeConstraint(gear.get());
        u->removeConstraint(&pin);
        u->removeConstraint(&drive);
        Ky::KyFrame::release();
      }
}

}  // namespace
}  // namespace hostwormlead
