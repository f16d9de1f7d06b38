// A nut falling along a screw turns the screw at the ratio and falls at g m / (m + I r^2), under
// every solver and step, over masses, inertias and ratios.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace screw_descent {
namespace {

// Lets a nut coupled to a screw fall for half a simulated second and compares both speeds with the
// closed form. A world hinge leaves the screw its turn about z, a world guide leaves the nut its
// travel along z, and the screw joint ties the two, so the nut's weight must also spin up the
// screw's inertia. Each combination starts its own universe and releases it before the next.
constexpr double kG = 9.81;

TEST(ScrewDescent, ANutFallsAtTheClosedFormAndTurnsTheScrewAtItsRatio) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double ratio : {0.5, 4.0})
          for (bool offset : {false, true}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, nut " << mass
                                            << " kg, ratio " << ratio << (offset ? ", nut off the axis" : ""));
            const double inertia = 0.2;
            Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, mass, kG);
            Ky::KyPart* screw = KyTest::addRoundPart(u, 1.0, inertia);
            Ky::KyPart* nut = KyTest::addRoundPart(u, mass, 0.01 * mass);
            nut->setPosition(offset ? 0.3 : 0.0, 0.0, 0.0);
            const double z[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
            Ky::KyHinge bearing(screw, nullptr, origin, z);
            Ky::KyPrismatic guide(nut, nullptr, origin, z);
            Ky::KyScrewJoint thread(screw, nut, ratio, z);
            u->addConstraint(&bearing);
            u->addConstraint(&guide);
            u->addConstraint(&thread);
            // The expected speed uses n * h, the time really stepped, so rounding the step count
            // does not shift the result.
            const int n = static_cast<int>(std::lround(0.5 / h));
            for (int k = 0; k < n; ++k) Ky::KyFrame::instance()->step();
            // For a 1 kg nut at ratio 4, a = 9.81 / (1 + 0.2 * 16) = 2.34, giving about 1.17 m/s
            // and 4.67 rad/s after 0.5 s.
            const double a = mass * kG / (mass + inertia * ratio * ratio);
            const double v = nut->getLinearVelocity().z, w = screw->getAngularVelocity().z;
            EXPECT_NEAR(v, -a * n * h, 0.01 * a * n * h) << "nut's speed";
            EXPECT_NEAR(std::fabs(w), ratio * std::fabs(v), 0.01 * ratio * std::fabs(v)) << "screw's turn";
            // The joints are locals, so they are taken out of the universe before it is released
            // and before their own destructors run.
            for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&thread), static_cast<Ky::KyConstraint*>(&guide),
                                        static_cast<Ky::KyConstraint*>(&bearing)})
              u->removeConstraint(c);
            Ky::KyFrame::release();
          }
}

}  // namespace
}  // namespace screw_descent
