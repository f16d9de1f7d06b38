// Parts fall asleep only at rest: a ball at the top of its throw, a slow pendulum at its turning
// point and a box sliding slowly to a stop or creeping down a slope are all nearly still for a
// while, and must keep moving by their closed forms, under every solver, step and scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sleep_scene.h"

namespace sleep_only_at_rest {

using sleep_scene::Case;
using sleep_scene::kG;
using sleep_scene::Scene;
using sleep_scene::Vec;

// Thrown up at 0.1 m/s its speed stays under the sleep threshold for about 4 ms around the top.
TEST(SleepOnlyAtRest, ABallThrownUpFliesThroughTheTopOfItsThrow) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    const double v0 = 0.1, z0 = 5.0 * c.size;
    Ky::KyPart* ball = s.ball(Vec(0, 0, z0));
    ball->setLinearVelocity(Vec(0, 0, v0));
    const int n = s.steps(4.0 * v0 / kG + 0.2);
    int asleep = 0;
    for (int i = 1; i <= n; ++i) {
      s.step();
      asleep += !ball->isDynamicsAwake();
    }
    EXPECT_EQ(asleep, 0);
    const double t = n * c.h;
    EXPECT_NEAR(ball->getLinearVelocity().z, v0 - kG * t, 1e-9);
    EXPECT_NEAR(ball->getPosition().z, z0 + v0 * t - 0.5 * kG * t * t, 0.5 * kG * c.h * t + 1e-9);
  }
}

// A pendulum of length L swung 0.02 rad out tops out at 0.02 sqrt(g L) (6 cm/s at 1 m, 2 cm/s at
// 0.1 m): near its turning points it is slower than the sleep threshold for tens of
// milliseconds, while its acceleration is g sin(0.02).
TEST(SleepOnlyAtRest, ASlowPendulumSwingsThroughItsTurningPoints) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    const double length = 2.0 * c.size, theta0 = 0.02;
    const double pivot[3] = {0.0, 0.0, 3.0 * length};
    Ky::KyPart* bob = s.add(new Ky::KySphere(0.1 * c.size), c.mass,
                            Vec(length * std::sin(theta0), 0.0, pivot[2] - length * std::cos(theta0)));
    auto* joint = new Ky::KyBallAndSocket(bob, nullptr, pivot, nullptr);
    s.universe->addConstraint(joint);
    const double period = 2.0 * M_PI * std::sqrt(length / kG);
    const double e0 = c.mass * kG * bob->getPosition().z;
    const int n = s.steps(2.0 * period);
    int asleep = 0;
    double gained = 0.0, lastSwing = 0.0;
    for (int i = 1; i <= n; ++i) {
      s.step();
      asleep += !bob->isDynamicsAwake();
      const double e = bob->getKineticEnergy() + c.mass * kG * bob->getPosition().z;
      gained = std::max(gained, (e - e0) / (c.mass * kG * length * (1.0 - std::cos(theta0))));
      if (i > n / 2) lastSwing = std::max(lastSwing, std::fabs(bob->getPosition().x));
    }
    EXPECT_EQ(asleep, 0);
    EXPECT_LT(gained, 0.02) << "energy gained, in the swing's own";
    EXPECT_GT(lastSwing, 0.8 * length * std::sin(theta0)) << "still swinging in its second period";
  }
}

// Slid at 5 cm/s on ground of friction 0.005 a box stops after v0 / (mu g) (about 1 s), the last
// 0.4 s slower than the sleep threshold, at v0^2 / (2 mu g); on a slope a little steeper than
// the friction it creeps off from rest at (sin a - mu cos a) g = 0.03 m/s^2, under the
// threshold for its first 0.6 s.
TEST(SleepOnlyAtRest, ASlowlySlidingBoxSlidesToItsCoulombStop) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    const double mu = 0.005, v0 = 0.05;
    Scene s(c, mu);
    s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    box->setLinearVelocity(Vec(v0, 0, 0));
    const double stop = v0 / (mu * kG);
    int asleepMoving = 0;
    for (int i = 1; i <= s.steps(stop + 1.0); ++i) {
      s.step();
      if (i * c.h < stop - 2 * c.h) asleepMoving += !box->isDynamicsAwake();
    }
    EXPECT_EQ(asleepMoving, 0);
    EXPECT_NEAR(box->getPosition().x, v0 * v0 / (2.0 * mu * kG), 2.0 * v0 * c.h + 1e-4);
    EXPECT_FALSE(box->isDynamicsAwake()) << "asleep once stopped";
  }
}

TEST(SleepOnlyAtRest, ABoxCreepsDownASlopeJustSteeperThanItsFriction) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    const double mu = 0.3, a = 0.03;
    // sin t - mu cos t = a / g.
    const double r = std::sqrt(1.0 + mu * mu), angle = std::asin(a / kG / r) + std::atan(mu);
    Scene s(c, mu);
    s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    s.universe->setGravity(kG * std::sin(angle), 0.0, -kG * std::cos(angle));
    const double t = 1.5;
    int asleep = 0;
    for (int i = 1; i <= s.steps(t); ++i) {
      s.step();
      asleep += !box->isDynamicsAwake();
    }
    EXPECT_EQ(asleep, 0);
    EXPECT_NEAR(box->getLinearVelocity().x, a * t, 0.1 * a * t);
    EXPECT_NEAR(box->getPosition().x, 0.5 * a * t * t, 0.1 * 0.5 * a * t * t + a * t * c.h);
  }
}

}  // namespace sleep_only_at_rest
