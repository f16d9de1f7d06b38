// What a host changes between steps acts from the next step on and leaves nothing stale behind:
// a force acts over the one step it was added for, a part put in another's place gets none of its
// contacts, and the universe's sleep switch may be flipped mid-run, under every solver, step and
// scale.
#include <gtest/gtest.h>

#include <cmath>

#include "sleep_scene.h"

namespace host_edits_between_steps {

using sleep_scene::Case;
using sleep_scene::kG;
using sleep_scene::Scene;
using sleep_scene::Vec;

// F = 3 m g upward added before each of n steps, then nothing for n more: the ball's velocity is
// n h (F / m - g), then that less n h g; an impulse J adds J / m once.
TEST(HostEditsBetweenSteps, AForceActsOverExactlyTheStepItWasAddedFor) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    Ky::KyPart* ball = s.ball(Vec(0, 0, 0));
    const int n = s.steps(0.25);
    for (int i = 0; i < n; ++i) {
      ball->addForce(Vec(0, 0, 3.0 * c.mass * kG));
      s.step();
    }
    EXPECT_NEAR(ball->getLinearVelocity().z, n * c.h * 2.0 * kG, 1e-9);
    s.step(n);
    EXPECT_NEAR(ball->getLinearVelocity().z, n * c.h * kG, 1e-9);
    ball->addImpulse(Vec(2.0 * c.mass, 0, 0));
    s.step();
    s.step();
    EXPECT_NEAR(ball->getLinearVelocity().x, 2.0, 1e-9);
  }
}

// A box resting on the ground is deleted and a box of ten times its mass put in its place, half
// a size up: it falls by g, held by no contact of the old one, and comes to rest on the ground.
// A box whose collision geometry is deleted falls through the ground by g.
TEST(HostEditsBetweenSteps, APartPutInAnothersPlaceGetsNoneOfItsContacts) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const bool asleep : {false, true}) {
      SCOPED_TRACE(asleep ? "asleep" : "awake");
      Scene s(c);
      s.ground();
      Ky::KyPart* old = s.box(Vec(0, 0, 0.5 * c.size));
      if (asleep) ASSERT_TRUE(s.sleepAll({old}));
      else s.step(5);
      s.universe->destroyPart(old);
      const double z0 = c.size;
      Ky::KyPart* box = s.box(Vec(0, 0, z0), 10.0 * c.mass);
      const int n = s.steps(0.9 * std::sqrt(c.size / kG));
      s.step(n);
      EXPECT_NEAR(box->getPosition().z, z0 - 0.5 * kG * (n * c.h) * (n * c.h), 0.5 * kG * c.h * n * c.h + 1e-6 * c.size);
      s.step(s.steps(1.0));
      EXPECT_NEAR(box->getPosition().z, 0.5 * c.size, 2e-3);
    }
    {
      Scene s(c);
      s.ground();
      Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({box}));
      box->destroyCollisionGeometry(box->getCollisionGeometries()[0]);
      const int n = s.steps(0.5);
      s.step(n);
      EXPECT_NEAR(box->getPosition().z, 0.5 * c.size - 0.5 * kG * (n * c.h) * (n * c.h),
                  0.5 * kG * c.h * n * c.h + 1e-6 * c.size);
    }
  }
}

// With automatic sleep switched off while a box sleeps on frictionless ground, a box of k times
// its mass sliding into it at 1 m/s still wakes it: the pair moves on at k / (1 + k) m/s
// (restitution 0), momentum kept. Switched on again, both fall asleep once stopped.
TEST(HostEditsBetweenSteps, TheSleepSwitchFlippedMidRunKeepsTheCollisionsLaw) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const bool off : {false, true}) {
      SCOPED_TRACE(off ? "sleep switched off" : "sleep on");
      const double k = 2.0;
      Scene s(c, 0.0);
      s.ground();
      Ky::KyPart* sleeper = s.box(Vec(0, 0, 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({sleeper}));
      if (off) s.universe->setAutoSleep(false);
      Ky::KyPart* mover = s.box(Vec(-1.5 * c.size, 0, 0.5 * c.size), k * c.mass);
      mover->setLinearVelocity(Vec(1.0, 0, 0));
      s.step(s.steps(0.5 * c.size + 0.5));
      const double p = k * c.mass * mover->getLinearVelocity().x + c.mass * sleeper->getLinearVelocity().x;
      EXPECT_NEAR(p, k * c.mass, 1e-3 * k * c.mass) << "momentum";
      EXPECT_NEAR(sleeper->getLinearVelocity().x, k / (1.0 + k), 0.02);
      EXPECT_NEAR(mover->getLinearVelocity().x, k / (1.0 + k), 0.02);
      if (!off) continue;
      mover->setLinearVelocity(Vec(0, 0, 0));
      sleeper->setLinearVelocity(Vec(0, 0, 0));
      s.universe->setAutoSleep(true);
      EXPECT_TRUE(s.sleepAll({sleeper, mover}));
    }
  }
}

}  // namespace host_edits_between_steps
