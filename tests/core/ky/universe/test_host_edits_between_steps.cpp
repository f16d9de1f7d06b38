// What a host changes between steps acts from the next step on and leaves nothing stale behind:
// a force acts over the one step it was added for, a part put in another's place gets none of its
// contacts, and the universe's sleep switch may be flipped mid-run, under every solver, step and
// scale.
#include <gtest/gtest.h>

#include <algorithm>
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
    // Put down in touch three sizes aside, warm-started or not, a new box rests at once: a force
    // of the old contacts, at their old points, would tip or lift it.
    for (const bool warm : {false, true}) {
      SCOPED_TRACE(warm ? "warm started" : "cold");
      Scene s(c);
      s.universe->getSolverParameters(0)->enableWarmStarting(warm);
      s.ground();
      Ky::KyPart* old = s.box(Vec(0, 0, 0.5 * c.size));
      s.step(5);
      s.universe->destroyPart(old);
      Ky::KyPart* box = s.box(Vec(3.0 * c.size, 0, 0.5 * c.size), 10.0 * c.mass);
      double fastest = 0.0, spin = 0.0;
      for (int i = 0; i < s.steps(0.5); ++i) {
        s.step();
        fastest = std::max(fastest, box->getLinearVelocity().norm());
        spin = std::max(spin, box->getAngularVelocity().norm());
      }
      EXPECT_LT(fastest, 1e-3);
      EXPECT_LT(spin * c.size, 1e-3);
      EXPECT_NEAR(box->getPosition().z, 0.5 * c.size, 1e-3);
      EXPECT_NEAR(box->getPosition().x, 3.0 * c.size, 1e-3);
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

// A box asleep on the ground given a second box geometry 1 cm lower (in the ground) wakes and is
// lifted out onto it: it rests 1 cm higher.
TEST(HostEditsBetweenSteps, AGeometryAddedToASleepingPartCollidesAtOnce) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    ASSERT_TRUE(s.sleepAll({box}));
    auto* added = new Ky::KyCollisionGeometry(new Ky::KyBox(c.size, c.size, c.size), s.material.get());
    Ky::KyTransform below;
    below.setTranslation(Vec(0, 0, -0.01));
    added->setTransformRelative(below);
    box->addCollisionGeometry(added);
    EXPECT_TRUE(box->isDynamicsAwake());
    s.step(s.steps(1.0));
    EXPECT_NEAR(box->getPosition().z, 0.5 * c.size + 0.01, 1e-3);
  }
}

// Gravity changed mid-run acts from the next step on a ball in flight (its velocity changes by
// n h g' exactly) as on a box asleep on frictionless ground (it slides off at the new g's
// horizontal part).
TEST(HostEditsBetweenSteps, GravityChangedMidRunActsOnEveryPart) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c, 0.0);
    s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    ASSERT_TRUE(s.sleepAll({box}));
    Ky::KyPart* ball = s.ball(Vec(0, 0, 100.0 * c.size));
    s.step(3);
    const Vec v0 = ball->getLinearVelocity();
    const Vec g(2.0, -1.0, -2.0 * kG);
    s.universe->setGravity(g);
    const int n = s.steps(0.25);
    s.step(n);
    const Vec dv = ball->getLinearVelocity() - v0;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dv[k], n * c.h * g[k], 1e-9) << k;
    EXPECT_NEAR(box->getLinearVelocity().x, n * c.h * g.x, 0.01 * n * c.h * g.x);
    EXPECT_NEAR(box->getLinearVelocity().y, n * c.h * g.y, 0.01 * n * c.h * std::fabs(g.y));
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
