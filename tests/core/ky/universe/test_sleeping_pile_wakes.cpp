// A box asleep on the ground wakes at whatever a host does to it or around it between steps, and
// then moves by the closed form of what was done, under every solver, step and scale.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "sleep_scene.h"

namespace sleeping_pile_wakes {

using sleep_scene::Case;
using sleep_scene::kG;
using sleep_scene::Scene;
using sleep_scene::Vec;

// A box of the case asleep on the ground of friction mu.
struct SleepingBox {
  SleepingBox(const Case& c, double mu) : s(c, mu) {
    s.ground();
    box = s.box(Vec(0, 0, 0.5 * c.size));
    asleep = s.sleepAll({box});
  }
  Scene s;
  Ky::KyPart* box = nullptr;
  bool asleep = false;
};

// Pushed with F = 3 mu m g over n steps the box reaches n h (F / m - mu g); spun on frictionless
// ground by a torque T over n steps it turns at n h T / I.
TEST(SleepingPileWakes, AForceOrTorqueMovesASleepingBoxByItsImpulse) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    {
      const double mu = 0.5;
      SleepingBox w(c, mu);
      ASSERT_TRUE(w.asleep);
      const double f = 3.0 * mu * c.mass * kG;
      const int n = w.s.steps(0.25);
      for (int i = 0; i < n; ++i) {
        w.box->addForce(Vec(f, 0, 0));
        EXPECT_TRUE(w.box->isDynamicsAwake());
        w.s.step();
      }
      EXPECT_NEAR(w.box->getLinearVelocity().x, n * c.h * 2.0 * mu * kG, 0.02 * n * c.h * 2.0 * mu * kG);
    }
    {
      SleepingBox w(c, 0.0);
      ASSERT_TRUE(w.asleep);
      const double inertia = c.mass * c.size * c.size / 6.0, torque = inertia * 2.0;  // 2 rad/s^2
      const int n = w.s.steps(0.25);
      for (int i = 0; i < n; ++i) {
        w.box->addTorque(Vec(0, 0, torque));
        w.s.step();
      }
      EXPECT_NEAR(w.box->getAngularVelocity().z, n * c.h * 2.0, 1e-3 * n * c.h * 2.0);
    }
  }
}

// Set sliding at 1 m/s it stops at v0^2 / (2 mu g); lifted by its own size it falls by g.
TEST(SleepingPileWakes, AVelocityOrPoseSetOnASleepingBoxMovesIt) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    {
      const double mu = 0.5, v0 = 1.0;
      SleepingBox w(c, mu);
      ASSERT_TRUE(w.asleep);
      w.box->setLinearVelocity(Vec(v0, 0, 0));
      w.s.step(w.s.steps(v0 / (mu * kG) + 0.2));
      EXPECT_NEAR(w.box->getPosition().x, v0 * v0 / (2.0 * mu * kG), 0.02 * v0 * v0 / (2.0 * mu * kG) + v0 * c.h);
    }
    {
      SleepingBox w(c, 0.5);
      ASSERT_TRUE(w.asleep);
      const double z0 = 1.5 * c.size;
      w.box->setPosition(0.0, 0.0, z0);
      const double t = 0.9 * std::sqrt(c.size / kG);  // falls 0.4 of its size, touching nothing
      const int n = w.s.steps(t);
      w.s.step(n);
      EXPECT_NEAR(w.box->getPosition().z, z0 - 0.5 * kG * (n * c.h) * (n * c.h), 0.5 * kG * c.h * n * c.h + 1e-6 * c.size);
    }
  }
}

// With the ground tilted by a (gravity turned), or the friction under it lowered from 0.8 to 0.1
// on a 20 degree tilt (in the material, or in the contact material of the pair), the box slides
// off at (sin a - mu cos a) g.
TEST(SleepingPileWakes, GravityOrFrictionChangedUnderASleepingBoxSlidesIt) {
  enum Edit { kGravity, kMaterial, kPair };
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    const double a = 20.0 * M_PI / 180.0, t = 0.5;
    for (const Edit edit : {kGravity, kMaterial, kPair}) {
      const bool friction = edit != kGravity;
      SCOPED_TRACE(edit == kGravity ? "gravity turned" : edit == kMaterial ? "material" : "contact material");
      SleepingBox w(c, friction ? 0.8 : 0.1);
      if (friction) {
        w.s.universe->setGravity(kG * std::sin(a), 0.0, -kG * std::cos(a));
        w.asleep = w.s.sleepAll({w.box});
      }
      ASSERT_TRUE(w.asleep);
      const double x0 = w.box->getPosition().x;
      // The universe's table keeps its own copy: the one the geometry uses is the one to edit.
      Ky::KyMaterial* used = w.box->getCollisionGeometries()[0]->getMaterial(0);
      if (edit == kMaterial) {
        used->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.1);
      } else if (edit == kPair) {
        w.s.universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(used, used)
            ->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.1);
      } else {
        w.s.universe->setGravity(kG * std::sin(a), 0.0, -kG * std::cos(a));
      }
      const int n = w.s.steps(t);
      w.s.step(n);
      const double acceleration = (std::sin(a) - 0.1 * std::cos(a)) * kG, tn = n * c.h;
      EXPECT_NEAR(w.box->getLinearVelocity().x, acceleration * tn, 0.02 * acceleration * tn);
      EXPECT_NEAR(w.box->getPosition().x - x0, 0.5 * acceleration * tn * tn, 0.02 * 0.5 * acceleration * tn * tn + acceleration * tn * c.h);
    }
  }
}

// Two boxes asleep on a static table or on another box fall together by g when that support is
// deleted; so do they with a static shelf in the air under them made dynamic (shelf included).
TEST(SleepingPileWakes, DeletingTheSupportOfASleepingBoxDropsIt) {
  enum Support { kStaticTable, kBox, kShelf };
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const Support kind : {kStaticTable, kBox, kShelf}) {
      SCOPED_TRACE(kind == kStaticTable ? "static table" : kind == kBox ? "box under it" : "shelf made dynamic");
      Scene s(c);
      s.ground();
      Ky::KyPart* support = s.box(Vec(0, 0, 0.5 * c.size));
      if (kind != kBox) support->setControl(Ky::KyPart::kStatic);
      if (kind == kShelf) support->setPosition(0, 0, 5.5 * c.size);
      const double base = kind == kShelf ? 5.0 * c.size : 0.0;
      Ky::KyPart* top = s.box(Vec(0, 0, base + 1.5 * c.size));
      Ky::KyPart* third = s.box(Vec(0, 0, base + 2.5 * c.size));
      ASSERT_TRUE(s.sleepAll({top, third}));
      const double z0 = top->getPosition().z, z1 = third->getPosition().z;
      if (kind == kShelf) support->setControl(Ky::KyPart::kDynamic);
      else s.universe->destroyPart(support);
      const int n = s.steps(0.9 * std::sqrt(c.size / kG));
      s.step(n);
      EXPECT_TRUE(top->isDynamicsAwake());
      // The piles' sweeps leave their contacts a little compressed, which lets go in the fall.
      const double fall = 0.5 * kG * (n * c.h) * (n * c.h), tolerance = 0.5 * kG * c.h * n * c.h + 2e-4 * c.size;
      EXPECT_NEAR(top->getPosition().z, z0 - fall, tolerance);
      EXPECT_NEAR(third->getPosition().z, z1 - fall, tolerance) << "the box above falls with it";
    }
  }
}

// A ball asleep hanging still from a link falls by g when the joint is deleted, or the link taken
// out of the universe. (A deleted link lets go of the joint, whose empty slot then holds the ball
// to the world.)
TEST(SleepingPileWakes, DeletingTheJointOfASleepingPendulumDropsIt) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link removed" : "joint deleted");
    Scene s(c);
    const double pivot[3] = {0.0, 0.0, 3.0 * c.size}, knee[3] = {0.0, 0.0, 2.0 * c.size};
    Ky::KyPart* upper = s.ball(Vec(0, 0, 2.5 * c.size));
    s.universe->addConstraint(new Ky::KyBallAndSocket(upper, nullptr, pivot, nullptr));
    Ky::KyPart* bob = s.ball(Vec(0, 0, 1.5 * c.size));
    auto* joint = new Ky::KyBallAndSocket(bob, upper, knee, nullptr);
    s.universe->addConstraint(joint);
    ASSERT_TRUE(s.sleepAll({bob, upper}));
    const double z0 = bob->getPosition().z;
    Ky::KyPart* removed = link ? s.universe->removePart(upper) : nullptr;
    if (!link) s.universe->destroyConstraint(joint);
    const int n = s.steps(0.5);
    s.step(n);
    EXPECT_TRUE(bob->isDynamicsAwake());
    EXPECT_NEAR(bob->getPosition().z, z0 - 0.5 * kG * (n * c.h) * (n * c.h), 0.5 * kG * c.h * n * c.h + 1e-6 * c.size);
    delete removed;
    }
  }
}

// An animated platform moved up at 0.5 m/s by kinematic steps lifts the box asleep on it; a box
// dropped a size onto a sleeping one wakes it and the two come to rest stacked.
TEST(SleepingPileWakes, AKinematicPartOrADroppedBoxWakesASleepingBox) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    {
      Scene s(c);
      auto* platform = new Ky::KyPart();
      platform->addCollisionGeometry(
          new Ky::KyCollisionGeometry(new Ky::KyBox(4 * c.size, 4 * c.size, c.size), s.material.get()));
      platform->setPosition(0, 0, -0.5 * c.size);
      s.universe->addPart(platform);
      Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({box}));
      const double u = 0.5, z0 = box->getPosition().z;
      const int n = s.steps(0.5);
      for (int i = 1; i <= n; ++i) {
        Ky::KyTransform t = platform->getTransform();
        t.setTranslation(Vec(0, 0, -0.5 * c.size + u * i * c.h));
        platform->setTransformKinematic(t, c.h);
        s.step();
      }
      // The platform is placed at the step's start: the box rides up to a step ahead of it.
      EXPECT_NEAR(box->getPosition().z - z0, u * n * c.h + 0.5 * u * c.h, 0.5 * u * c.h + 0.01 * u * n * c.h);
      EXPECT_NEAR(box->getLinearVelocity().z, u, 0.01 * u);
    }
    {
      Scene s(c);
      s.ground();
      Ky::KyPart* bottom = s.box(Vec(0, 0, 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({bottom}));
      Ky::KyPart* top = s.box(Vec(0, 0, 2.5 * c.size));
      bool woke = false;
      for (int i = 0; i < s.steps(std::sqrt(4.0 * c.size / kG) + 1.0); ++i) {
        s.step();
        woke = woke || bottom->isDynamicsAwake();
      }
      EXPECT_TRUE(woke);
      EXPECT_NEAR(bottom->getPosition().z, 0.5 * c.size, 2e-3);
      EXPECT_NEAR(top->getPosition().z, 1.5 * c.size, 4e-3);
      // The iterative solver's 20 passes stop short of sharing the landing's impulse evenly among
      // the four corners: the box tilts and shifts sideways by about a thousandth of its size (a
      // millionth with 200 passes).
      const bool iterative = std::string(c.solver) == "itr_constraint_solver";
      EXPECT_NEAR(top->getPosition().x, 0.0, (iterative ? 2e-3 : 1e-3) * c.size);
    }
  }
}

// A static or animated table placed half a size lower by the host drops the box asleep on it
// by g.
TEST(SleepingPileWakes, ATableMovedFromUnderASleepingBoxDropsIt) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const auto control : {Ky::KyPart::kStatic, Ky::KyPart::kAnimated}) {
      SCOPED_TRACE(control == Ky::KyPart::kStatic ? "static" : "animated");
      Scene s(c);
      Ky::KyPart* table = s.table(control);
      Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({box}));
      const double z0 = box->getPosition().z;
      table->setPosition(0, 0, -c.size);
      const int n = s.steps(0.9 * std::sqrt(c.size / kG));
      s.step(n);
      EXPECT_NEAR(box->getPosition().z, z0 - 0.5 * kG * (n * c.h) * (n * c.h), 0.5 * kG * c.h * n * c.h + 1e-6 * c.size);
    }
  }
}

// A beam hung from a hinge d = L / 5 above its middle, balls of mass m on ball joints L either
// side, clear of its ends, hangs balanced and asleep; the host makes one ball 3 m: the beam tips at
// (3m - m) g L / I about the hinge, its turn after t that times t^2 / 2.
TEST(SleepingPileWakes, AMassChangedOnASleepingBalanceTipsIt) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    const double l = c.size, m = c.mass;
    Ky::KyPart* beam = s.add(new Ky::KyBox(1.6 * l, 0.1 * l, 0.1 * l), m, Vec(0, 0, 0));
    const double d = 0.2 * l;
    const double axis[3] = {0, 1, 0}, hinge[3] = {0, 0, d}, left[3] = {-l, 0, 0}, right[3] = {l, 0, 0};
    s.universe->addConstraint(new Ky::KyHinge(beam, nullptr, hinge, axis));
    Ky::KyPart* a = s.add(new Ky::KySphere(0.05 * l), m, Vec(-l, 0, 0));
    Ky::KyPart* b = s.add(new Ky::KySphere(0.05 * l), m, Vec(l, 0, 0));
    s.universe->addConstraint(new Ky::KyBallAndSocket(a, beam, left, nullptr));
    s.universe->addConstraint(new Ky::KyBallAndSocket(b, beam, right, nullptr));
    // The iterative solver's sweeps leave the 0.1 m balance at 1/60 s a little astir: it tips
    // all the same.
    const bool asleep = s.sleepAll({beam, a, b});
    EXPECT_TRUE(asleep || (std::string(c.solver) == "itr_constraint_solver" && c.size < 1.0 && c.h > 0.01));
    b->setMass(3 * m);
    const double inertia = m * (2.56 * l * l + 0.01 * l * l) / 12.0 + m * d * d + 4 * m * (l * l + d * d);
    const double alpha = 2 * m * kG * l / inertia, t = 0.1;
    const int n = s.steps(t);
    s.step(n);
    // The beam's x axis turned about y: its end goes down.
    const double turn = std::atan2(-beam->getTransformPtr()[2], beam->getTransformPtr()[0]);
    EXPECT_NEAR(turn, 0.5 * alpha * (n * c.h) * (n * c.h), 0.05 * 0.5 * alpha * (n * c.h) * (n * c.h) + alpha * c.h * n * c.h);
  }
}

// Joined to a box sliding by at 1 m/s on frictionless ground, a sleeping box of k times its mass
// wakes and the pair moves on at 1 / (1 + k) m/s, momentum kept; so does a pair joined while
// both slept, one of them set moving.
TEST(SleepingPileWakes, ASleepingBoxJoinedToAMovingOneMovesWithIt) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const double k : {1.0, 10.0})
    for (const bool joinedAsleep : {false, true}) {
      SCOPED_TRACE(joinedAsleep ? "joined asleep" : "joined moving");
      Scene s(c, 0.0);
      s.ground();
      Ky::KyPart* sleeper = s.box(Vec(0, 0, 0.5 * c.size), k * c.mass);
      Ky::KyPart* mover = s.box(Vec(-1.5 * c.size, 0, 0.5 * c.size));
      const double at[3] = {-0.75 * c.size, 0.0, 0.5 * c.size};
      if (joinedAsleep) s.universe->addConstraint(new Ky::KyBallAndSocket(mover, sleeper, at, nullptr));
      ASSERT_TRUE(s.sleepAll({sleeper, mover}));
      mover->setLinearVelocity(Vec(1.0, 0, 0));
      if (!joinedAsleep) {
        s.step();
        ASSERT_FALSE(sleeper->isDynamicsAwake());
        s.universe->addConstraint(new Ky::KyBallAndSocket(mover, sleeper, at, nullptr));
      }
      s.step(s.steps(0.25));
      EXPECT_TRUE(sleeper->isDynamicsAwake());
      const double p = c.mass * mover->getLinearVelocity().x + k * c.mass * sleeper->getLinearVelocity().x;
      EXPECT_NEAR(p, c.mass * 1.0, 1e-6 * c.mass) << "momentum";
      EXPECT_NEAR(sleeper->getLinearVelocity().x, 1.0 / (1.0 + k), 1e-3);
    }
  }
}

}  // namespace sleeping_pile_wakes
