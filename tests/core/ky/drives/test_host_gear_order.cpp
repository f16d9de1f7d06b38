// A gear ratio between a light shaft turned by its hinge motor and a heavy turntable carrying a
// box, on the iterative solver's chain settings: the table runs at the ratio whichever of the
// gear and the hinges the host adds first, for ratios 0.5 to 4, loads 0.1 to 10 times, steps 1/60
// to 1/240 s and each update mode.
#include <gtest/gtest.h>

#include <cmath>

#include "../fixtures/host_solvers.h"
#include "../fixtures/host_turntable.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"

namespace hostgearorder {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
using KyTest::runSteps;
const int kAngle = Ky::KyHinge::kAngularCoordinate;

// The worst relative ratio error of the table's speed over the last second of two, with the
// shaft's motor at w from the start.
double ratioError(Solver s, double h, double ratio, double load, int mode, bool gearFirst) {
  const double w = 0.5, m = 100.0 * load;
  Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
  const KyTest::HostTurntable parts = KyTest::addHostTurntable(u, m);
  Ky::KyPart *table = parts.table, *shaft = parts.shaft;
  const double z[3] = {0, 0, 1}, at0[3] = {0, 0, 0.1}, at1[3] = {2, 0, 0};
  Ky::KyHinge turntable(table, nullptr, at0, z), drive(shaft, nullptr, at1, z);
  Ky::KyGearRatio gear(table, shaft, ratio, z);
  gear.setUpdateMode(static_cast<Ky::KyGearRatio::UpdateMode>(mode));
  if (gearFirst) u->addConstraint(&gear);
  u->addConstraint(&turntable);
  u->addConstraint(&drive);
  if (!gearFirst) u->addConstraint(&gear);
  drive.setControl(kAngle, Ky::KyConstraint::kControlMotorized);
  drive.setMotorParameters(kAngle, w, 1e4 * m, 0.0);
  double worst = 0.0;
  const int n = static_cast<int>(std::lround(2.0 / h));
  for (int i = 0; i < n; ++i) {
    runSteps(1);
    if (i < n / 2) continue;
    worst = std::fmax(worst, std::fabs(table->getAngularVelocity().z + ratio * shaft->getAngularVelocity().z) / (ratio * w));
  }
  u->removeConstraint(&gear);
  u->removeConstraint(&drive);
  u->removeConstraint(&turntable);
  Ky::KyFrame::release();
  return worst;
}

TEST(HostGearOrder, AGearedTurntableRunsAtTheRatioWhicheverIsAddedFirstOnTheIterativeSolver) {
  for (int mode : {0, 1, 2})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double ratio : {0.5, 2.0, 4.0})
        for (double load : {0.1, 1.0, 10.0})
          for (bool gearFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " 1/" << std::lround(1 / h) << " s, ratio " << ratio
                                            << ", load x" << load << (gearFirst ? ", gear added first" : ", gear added last"));
            EXPECT_LT(ratioError(Solver::kIterative, h, ratio, load, mode, gearFirst), 1e-3);
          }
}

}  // namespace
}  // namespace hostgearorder
