// A winch as a host drives it past its limits and between its modes, through the public headers
// only, under each solver at 1/60 and 1/240 s: a load of 1 or 100 kg hangs on a line from a drum
// locked to the world, the line paid out and reeled in by the winch's differential.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace hostwinchlimits {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;
constexpr double kLength = 5.0;  // the line as built
constexpr double kSpeed = 0.5;   // m/s of line, the differential times the ratio

// The drum of radius `ratio` at the origin, its hinge about y locked; the load hangs kLength below.
struct HangingLoad {
  HangingLoad(Solver s, double h, double m, double ratio, bool positional) : h(h), ratio(ratio) {
    universe = KyTest::startHostUniverse(s, h, m * kG, kG);
    drum = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(0, 0, 0));
    load = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(0, 0, -kLength));
    const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
    hinge.reset(new Ky::KyHinge(drum, nullptr, origin, y));
    universe->addConstraint(hinge.get());
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    winch.reset(new Ky::KyWinch(drum, nullptr, load, ratio, 0, 1, 0, nullptr));
    winch->setPositional(positional);
    universe->addConstraint(winch.get());
  }
  ~HangingLoad() {
    universe->removeConstraint(winch.get());
    universe->removeConstraint(hinge.get());
    Ky::KyFrame::release();
  }
  // Winds at kSpeed, paying out (+1) or reeling in (-1), or stops (0).
  void wind(double sign) { winch->setDifferential(sign * kSpeed / ratio); }
  void run(double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / h)); i < n; ++i) Ky::KyFrame::instance()->step();
  }
  double hang() const { return -load->getPosition().z; }
  double h, ratio;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* drum = nullptr;
  Ky::KyPart* load = nullptr;
  std::unique_ptr<Ky::KyHinge> hinge;
  std::unique_ptr<Ky::KyWinch> winch;
};

// Every solver and step, loads of 1 and 100 kg, drum ratios 0.25 and 1, the line starting in
// either mode (`from` is put before the mode's name in the trace).
template <typename Body>
void forEachWinchCase(const char* from, Body body) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {1.0, 100.0})
        for (double ratio : {0.25, 1.0})
          for (bool positional : {true, false}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m
                                            << " kg, ratio " << ratio << ", " << from
                                            << (positional ? "positional" : "rate"));
            body(s, h, m, ratio, positional);
          }
}

// Wound on for two seconds past either limit, the line stays at the limit and answers the reversed
// differential at once: kSpeed a second off the limit, in either mode. Before the positional mode
// kept its reference at the limit, the differential wound it on past the end: reversed, the line
// first stood still as long as it had been held there (two seconds here), 0.5 m off.
TEST(HostWinchLimits, HeldAtALimitTheLineAnswersAReversedDifferentialAtOnceUnderEverySolver) {
  forEachWinchCase("", [](Solver s, double h, double m, double ratio, bool positional) {
    HangingLoad k(s, h, m, ratio, positional);
    const double tol = s == Solver::kIterative ? 5e-3 : 1e-3;
    k.winch->setMaxDistance(kLength + kSpeed);
    k.winch->setMinDistance(kLength - kSpeed);
    k.wind(1.0);
    k.run(3.0);
    EXPECT_NEAR(k.hang(), kLength + kSpeed, tol);
    k.wind(-1.0);
    k.run(1.0);
    EXPECT_NEAR(k.hang(), kLength, tol + kSpeed * h);
    k.run(3.0);
    EXPECT_NEAR(k.hang(), kLength - kSpeed, tol);
    k.wind(1.0);
    k.run(1.0);
    EXPECT_NEAR(k.hang(), kLength, tol + kSpeed * h);
  });
}

// Paid out half a metre in one mode, stopped and switched to the other, the line keeps its length,
// and wound on it pays out at its speed. Before the switch to the positional mode took the drum's
// measure anew, the line jumped to a length read from a stale measure of the drum: the load was
// snatched up 0.55 m to 2.4 m.
TEST(HostWinchLimits, SwitchedBetweenModesTheLineKeepsItsLengthAndItsSpeedUnderEverySolver) {
  forEachWinchCase("from ", [](Solver s, double h, double m, double ratio, bool positional) {
    HangingLoad k(s, h, m, ratio, positional);
    const double tol = s == Solver::kIterative ? 5e-3 : 1e-3;
    k.wind(1.0);
    k.run(1.0);
    k.wind(0.0);
    k.run(0.5);
    const double paidOut = k.hang();
    EXPECT_NEAR(paidOut, kLength + kSpeed, tol + kSpeed * h);
    k.winch->setPositional(!positional);
    k.run(1.0);
    EXPECT_NEAR(k.hang(), paidOut, tol);
    k.wind(1.0);
    k.run(1.0);
    EXPECT_NEAR(k.hang(), paidOut + kSpeed, tol + kSpeed * h);
  });
}

}  // namespace
}  // namespace hostwinchlimits
