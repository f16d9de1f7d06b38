// A ball rolling down a slope aslant keeps its speed across the slope and gains (5/7) g sin t down
// it when its gyroscopic stabilisation is off. On the default it answers torques across its spin
// as if heavier there (an inertia of I (1 + (h w)^2) across the spin), so a small ball rolling fast
// drifts across the slope, the more the larger the step; its energy stays below the law's.
#include <gtest/gtest.h>

#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace ball_rolling_aslant {

constexpr double kG = 9.81;
constexpr double kAcross = 0.4;  // m/s
constexpr double kSeconds = 1.2;
using Vec = KyTest::Slope::Vec;

struct Roll {
  double across = 0.0, down = 0.0;  // m/s at the end
};

Roll roll(KyTest::HostSolver solver, double h, double mass, double r, double theta, bool stabilised) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{theta, -0.5, 10.0, 2.0};
  KyTest::addSlopedPlane(u, slope, KyTest::coulombMaterial("slope", 0.5));
  Ky::KyPart* p = KyTest::addCoulombPart(u, new Ky::KySphere(r), mass, "ball", 0.5);
  p->setGyroscopicStabilizationDisabled(!stabilised);
  const Vec at = slope.start() + slope.s() * 0.3 + slope.n() * r + Vec(0.0, -1.0, 0.0);
  p->setPosition(at.x, at.y, at.z);
  // Rolling across without slipping: w = n x v / r.
  const Vec n = slope.n();
  p->setLinearVelocity(Ky::KyPart::Vector3(0.0, kAcross, 0.0));
  p->setAngularVelocity(Ky::KyPart::Vector3(-n.z * kAcross / r, 0.0, n.x * kAcross / r));
  const int steps = static_cast<int>(std::lround(kSeconds / h));
  for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
  const auto v = p->getLinearVelocity();
  Ky::KyFrame::release();
  return {v.y, v.x * slope.s().x + v.z * slope.s().z};
}

TEST(BallRollingAslant, KeepsItsLawWithoutTheStabilisationAndDriftsWithinItsBoundOnTheDefault) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
      for (const double mass : {0.1, 1.0, 10.0})
        for (const double r : {0.05, 0.2})
          for (const double degrees : {10.0, 20.0}) {
            const double theta = degrees * M_PI / 180.0, down = 5.0 / 7.0 * kG * std::sin(theta) * kSeconds;
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, r " << r << ", " << degrees << " degrees");
            const Roll exact = roll(solver, h, mass, r, theta, false);
            EXPECT_NEAR(exact.across, kAcross, 1e-3 * kAcross);
            EXPECT_NEAR(exact.down, down, 1e-3 * down);
            // The stabilised spin: the drift grows with the step and the spin (h w about 1 for
            // the smallest ball at 1/60 s), never the energy.
            const Roll stable = roll(solver, h, mass, r, theta, true);
            const double spin = h * down / r;
            EXPECT_GE(stable.across, kAcross - 1e-3 * kAcross);
            EXPECT_LE(stable.across, kAcross * (1.0 + 0.15 * spin * spin));
            EXPECT_LE(stable.across * stable.across + stable.down * stable.down,
                      kAcross * kAcross + down * down + 1e-9);
          }
}

}  // namespace ball_rolling_aslant
