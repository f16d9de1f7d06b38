// A ball and socket's angular friction of torque T holds a body under a torque below T and lets
// it turn at (load - T) / I above, about each axis, under every solver and step, over masses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace ball_socket_friction {
namespace {

using Vec = Ky::KyPart::Vector3;

TEST(BallSocketFriction, HoldsBelowItsTorqueAndSlipsAtTheExcessOverTheInertia) {
  const Vec axes[] = {Vec(1, 0, 0), Vec(0, 0, 1), Vec(0, 0.6, 0.8)};
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (const Vec& axis : axes)
          for (double over : {0.5, 2.0}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass
                                            << " kg, axis (" << axis.x << ", " << axis.y << ", " << axis.z
                                            << "), load " << over << " x friction");
            Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, mass, 0.0);
            const double inertia = 0.2 * mass, torque = 2.0 * inertia;
            Ky::KyPart* body = KyTest::addRoundPart(u, mass, inertia);
            const double at[3] = {0, 0, 0}, z[3] = {0, 0, 1};
            Ky::KyBallAndSocket ball(body, nullptr, at, z);
            u->addConstraint(&ball);
            Ky::KyConstraintFriction* f = ball.getAngularFriction();
            f->setEnabled(true);
            f->setMaxForce(torque);
            const int n = static_cast<int>(std::lround(0.5 / h));
            for (int k = 0; k < n; ++k) {
              body->addTorque(axis * (over * torque));
              Ky::KyFrame::instance()->step();
            }
            const Vec w = body->getAngularVelocity();
            // Each axis's friction bounds its own share of the load.
            const Vec load = axis * (over * torque);
            const Vec expected(std::copysign(std::max(0.0, std::fabs(load.x) - torque), load.x),
                               std::copysign(std::max(0.0, std::fabs(load.y) - torque), load.y),
                               std::copysign(std::max(0.0, std::fabs(load.z) - torque), load.z));
            const double t = n * h;
            EXPECT_NEAR(w.x, expected.x / inertia * t, 0.02 * torque / inertia * t);
            EXPECT_NEAR(w.y, expected.y / inertia * t, 0.02 * torque / inertia * t);
            EXPECT_NEAR(w.z, expected.z / inertia * t, 0.02 * torque / inertia * t);
            u->removeConstraint(&ball);
            Ky::KyFrame::release();
          }
}

}  // namespace
}  // namespace ball_socket_friction
