// Kinematic (animated) parts as a host drives them, under every solver, steps of 1/60 and 1/240 s,
// masses and sizes 0.1 to 10 times: a part moved by setTransformKinematic takes the velocities that
// reach its target over the step, whatever the turn; what it carries follows it by friction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KyPartsHostScene.h"

namespace parts_host_kinematic {

using namespace KyPartsHost;
using Ky::KyPart;

constexpr double kPi = 3.14159265358979323846;

// The pose turned by angle about the unit axis, at p.
Ky::KyTransform turned(const Vec& axis, double angle, const Vec& p) {
  Ky::KyTransform t;
  t.makeRotation(Ky::KyTransform::Quaternion(axis, angle));
  t.setTranslation(p);
  return t;
}

// v turned by angle about the unit axis (Rodrigues).
Vec rotated(const Vec& axis, double angle, const Vec& v) {
  return v * std::cos(angle) + axis.cross(v) * std::sin(angle) + axis * (axis.dot(v) * (1 - std::cos(angle)));
}

// The force the part's contacts with `from` put on it over the last step (any other part, or
// the ground, when from is null).
Vec contactForceOn(const KyPart* part, const KyPart* from = nullptr) {
  Vec sum;
  for (auto it = part->dynamicsContactBegin(); it != part->dynamicsContactEnd(); ++it) {
    Ky::KyDynamicsContact* contact = *it;
    Ky::KyCollisionGeometry* g[2] = {nullptr, nullptr};
    contact->getCollisionGeometryPair(g[0], g[1]);
    const int slot = g[0] && g[0]->getPartRecursive() == part ? 0 : 1;
    const KyPart* other = g[1 - slot] ? g[1 - slot]->getPartRecursive() : nullptr;
    if (from && other != from) continue;
    Vec f;
    contact->getForce(slot, f.x, f.y, f.z);
    sum += f;
  }
  return sum;
}

// A turntable turned through theta a step, whole turns over: its angular velocity is theta / h
// about the axis at every step, and the velocity of a point of its rim is omega x r. Beyond half
// a turn a step, the shortest way round is the one meant.
TEST(PartsHostKinematic, ATurnGivesTheAngularVelocityOfItsAngle) {
  const Vec axes[] = {Vec(0, 0, 1), Vec(0.6, 0.0, -0.8), Vec(1, 2, 2) * (1.0 / 3.0)};
  for (const Case& c : grid()) {
    // The turn is the host's alone: one table of each solver and step does.
    if (c.mass != 1.0 || c.size != 1.0) continue;
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    const double L = c.size;
    const Vec at(0, 0, 5 * L);
    KyPart* table = s.box(c.mass, Vec(4 * L, 4 * L, 0.2 * L), at, KyPart::kAnimated);
    for (const Vec& axis : axes) {
      for (double theta : {1e-3, 0.05, 0.3, 1.0, 2.0, 3.0, 3.5, -1.5}) {
        SCOPED_TRACE(theta);
        const double shortest = theta > kPi ? theta - 2 * kPi : theta;
        double angle = 0.0;
        table->setTransform(turned(axis, angle, at));
        const int n = static_cast<int>(std::ceil(2.2 * kPi / std::fabs(theta)));
        double worst = 0.0, worstRim = 0.0;
        for (int i = 0; i < n; ++i) {
          angle += theta;
          const Ky::KyTransform t = turned(axis, angle, at);
          table->setTransformKinematic(t, c.h);
          s.step();
          const Vec w = table->getAngularVelocity();
          worst = std::max(worst, (w - axis * (shortest / c.h)).norm());
          // A corner of the table top, at its place after the turn.
          const Vec r = rotated(axis, angle, Vec(2 * L, 2 * L, 0.1 * L));
          const Vec rim = table->getLinearVelocityAtAbsolutePosition(at + r);
          worstRim = std::max(worstRim, (rim - (axis * (shortest / c.h)).cross(r)).norm());
          ASSERT_LT(worst, 1e-6 * std::fabs(shortest) / c.h) << "step " << i << ", turned " << angle;
        }
        EXPECT_LT(worstRim, 1e-6 * std::fabs(shortest) / c.h * L);
      }
    }
  }
}

// A box on animated forks, with automatic merging on or off, the forks tilted about y to a
// slope a few degrees either side of the friction angle (mu 0.5) and held there: below it the
// box stays where it was on the forks; above it the box slides down the slope at
// g (sin a - mu cos a) relative to the forks, merged or not.
TEST(PartsHostKinematic, ABoxOnTiltingForksSlidesPastTheFrictionAngle) {
  const double mu = 0.5, frictionAngle = std::atan(mu);
  const double degree = kPi / 180.0;
  for (const Case& c : grid()) {
    for (bool merging : {true, false}) {
      for (double tilt : {frictionAngle - 4 * degree, frictionAngle + 4 * degree}) {
        SCOPED_TRACE(describe(c) + (merging ? ", merging" : ", not merging") + ", tilt " +
                     std::to_string(tilt / degree));
        Scene s(c, false);
        const double L = c.size;
        const Vec at(0, 0, 5 * L);
        KyPart* forks = s.box(c.mass, Vec(6 * L, 2 * L, 0.1 * L), at, KyPart::kAnimated);
        KyPart* box = s.unitBox(at + Vec(0, 0, 0.55 * L));
        box->enableAutoMerge(merging);
        for (int n = s.steps(1.0); n > 0; --n) {
          forks->setTransformKinematic(turned(Vec(0, 1, 0), 0.0, at), c.h);
          s.step();
        }
        if (merging) {
          ASSERT_EQ(box->getMergeRoot(), forks);
        }
        // Tilted smoothly over 2.5 s about the line of the forks' top under the box, the low
        // end towards +x: what rests there is not dragged along the slope by the turn.
        const Vec pivot = at + Vec(0, 0, 0.05 * L);
        auto tiltedTo = [&](double angle) {
          return turned(Vec(0, 1, 0), angle, pivot + rotated(Vec(0, 1, 0), angle, Vec(0, 0, -0.05 * L)));
        };
        const int ramp = s.steps(2.5);
        for (int i = 1; i <= ramp; ++i) {
          forks->setTransformKinematic(tiltedTo(tilt * 0.5 * (1 - std::cos(kPi * i / ramp))), c.h);
          s.step();
        }
        // Along the slope, down, and the box's place along it from the forks' centre.
        const Vec down(std::cos(tilt), 0, -std::sin(tilt));
        auto along = [&] { return (box->getPosition() - pivot).dot(down); };
        auto speed = [&] { return box->getLinearVelocity().dot(down); };
        const double x0 = along(), v0 = speed();
        const int n = s.steps(0.5);
        for (int i = 0; i < n; ++i) {
          forks->setTransformKinematic(tiltedTo(tilt), c.h);
          s.step();
        }
        if (tilt < frictionAngle) {
          if (merging) {
            EXPECT_EQ(box->getMergeRoot(), forks);
          }
          EXPECT_LT(std::fabs(along() - x0), 2e-3 * L);
          EXPECT_LT(std::fabs(speed()), 1e-3);
        } else {
          const double a = kG * (std::sin(tilt) - mu * std::cos(tilt));
          EXPECT_NE(box->getMergeRoot(), forks);
          EXPECT_NEAR(speed() - v0, a * n * c.h, 0.05 * a * n * c.h);
          EXPECT_GT(along() - x0, v0 * n * c.h + 0.4 * a * (n * c.h) * (n * c.h));
        }
      }
    }
  }
}

// An elevator platform the host drives up at 0.5 m/s, then speeds up at g / 2, slows at g / 2,
// and at last drops away at 1.5 g: the box on it rides it, pressed on it by m (g + a) once the
// change has settled; once the platform falls faster than g the box flies free and the contact
// gives nothing. The box ends each step on the platform, at its speed.
TEST(PartsHostKinematic, AnElevatorCarriesABoxWithTheForceOfItsAcceleration) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    const double L = c.size, m = c.mass;
    double z = 2 * L, v = 0.0;
    KyPart* platform = s.box(m, Vec(3 * L, 3 * L, 0.2 * L), Vec(0, 0, z), KyPart::kAnimated);
    KyPart* box = s.unitBox(Vec(0, 0, z + 0.6 * L));
    double worstGap = 0.0;
    auto drive = [&](double a) {
      v += a * c.h;
      z += v * c.h;
      const double p[3] = {0.0, 0.0, z};
      platform->setPositionKinematic(p, c.h);
      s.step();
      const double gap = box->getPosition().z - z - 0.6 * L;
      worstGap = std::max(worstGap, std::fabs(gap));
    };
    for (int n = s.steps(0.5); n > 0; --n) drive(0.0);
    v = 0.5;
    for (int n = s.steps(0.5); n > 0; --n) drive(0.0);
    EXPECT_NEAR(box->getLinearVelocity().z, v, 1e-3);
    EXPECT_NEAR(contactForceOn(box, platform).z, m * kG, 1e-3 * m * kG);
    for (double a : {0.5 * kG, -0.5 * kG}) {
      SCOPED_TRACE(a);
      const int n = s.steps(0.6);
      double settled = 0.0;
      for (int i = 0; i < n; ++i) {
        drive(a);
        if (i >= n / 2) settled += contactForceOn(box, platform).z / (n - n / 2);
      }
      EXPECT_NEAR(settled, m * (kG + a), 0.01 * m * kG);
      EXPECT_NEAR(box->getLinearVelocity().z, v, 1e-3);
    }
    EXPECT_LT(worstGap, 2e-3 * L);
    // Dropping away: the box leaves it and falls freely.
    const double z0 = box->getPosition().z, v0 = box->getLinearVelocity().z;
    const int n = s.steps(0.4);
    double pressed = 0.0;
    for (int i = 0; i < n; ++i) {
      drive(-1.5 * kG);
      pressed = std::max(pressed, contactForceOn(box, platform).norm());
    }
    EXPECT_EQ(pressed, 0.0);
    EXPECT_NEAR(box->getPosition().z, fallen(z0, v0, c.h, n), 1e-9 * L);
    EXPECT_NEAR(box->getLinearVelocity().z, v0 - kG * n * c.h, 1e-9);
  }
}

// A box at radius r on a turntable spun up slowly: friction drags it up to the table's speed
// omega r and holds it at r while omega^2 r < mu g; past that it slides outwards. The same with
// the box merged onto the table.
TEST(PartsHostKinematic, ATurntableCarriesABoxUntilItSlips) {
  const double mu = 0.5;
  for (const Case& c : grid()) {
    for (bool merging : {false, true}) {
      for (double ratio : {0.8, 1.25}) {
        SCOPED_TRACE(describe(c) + (merging ? ", merging" : ", not merging") + ", omega / slip " +
                     std::to_string(ratio));
        Scene s(c, false);
        const double L = c.size, r = 2 * L;
        const Vec at(0, 0, 2 * L);
        KyPart* table = s.box(c.mass, Vec(8 * L, 8 * L, 0.2 * L), at, KyPart::kAnimated);
        KyPart* box = s.unitBox(at + Vec(r, 0, 0.6 * L));
        box->enableAutoMerge(merging);
        double angle = 0.0;
        auto turn = [&](double omega) {
          angle += omega * c.h;
          table->setTransformKinematic(turned(Vec(0, 0, 1), angle, at), c.h);
          s.step();
        };
        for (int n = s.steps(0.5); n > 0; --n) turn(0.0);
        const double omega = ratio * std::sqrt(mu * kG / r);
        // Up to speed over 4 s (angular acceleration below 0.2 rad/s^2: friction keeps up).
        const int ramp = s.steps(4.0);
        for (int i = 1; i <= ramp; ++i) turn(omega * i / ramp);
        const int hold = s.steps(1.0);
        for (int i = 0; i < hold; ++i) turn(omega);
        const Vec p = box->getPosition() - at;
        const double radius = std::hypot(p.x, p.y);
        if (ratio < 1.0) {
          // Held, but each step the box runs a chord of its circle: (omega r h)^2 / 2r further out,
          // which a sticking contact keeps (merged, the box rides exactly).
          const double chords = merging ? 0.0 : omega * omega * r * c.h * (4.0 / 6.0 + 1.0 / 2.0);
          EXPECT_GT(radius, r - 0.005 * L);
          EXPECT_LT(radius, r + 1.25 * chords + 0.005 * L);
          EXPECT_NEAR(box->getLinearVelocity().norm(), omega * radius, 0.01 * omega * r);
          EXPECT_NEAR(box->getAngularVelocity().z, omega, 0.01 * omega);
          if (merging) {
            EXPECT_EQ(box->getMergeRoot(), table);
          }
        } else {
          EXPECT_GT(radius, r + 0.2 * L);
          if (merging) {
            EXPECT_NE(box->getMergeRoot(), table);
          }
        }
      }
    }
  }
}

// A pusher the host drives along the ground at 0.5 m/s shoves a box ahead of it: once the box
// moves at the pusher's speed, the ground's sliding friction is mu times its normal force and the
// pusher balances it. (The pusher's face may hold part of the weight by its own sticking friction,
// within its cone: the split of the weight is not fixed by the laws, their sum is.)
TEST(PartsHostKinematic, APusherShovesABoxWithTheCoulombForce) {
  const double mu = 0.5;
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size, m = c.mass;
    KyPart* box = s.unitBox(Vec(0, 0, L / 2));
    const double x0 = -0.5 * L - 0.1 * L - 0.05 * L;
    KyPart* pusher = s.box(m, Vec(0.2 * L, 2 * L, 0.5 * L), Vec(x0, 0, 0.26 * L), KyPart::kAnimated);
    s.step(s.steps(0.5));
    const double v = 0.5;
    const int n = s.steps(1.5);
    Vec pushed, held;
    int counted = 0;
    for (int i = 1; i <= n; ++i) {
      const double p[3] = {x0 + v * i * c.h, 0.0, 0.26 * L};
      pusher->setPositionKinematic(p, c.h);
      s.step();
      if (i > n / 2) {
        const Vec byPusher = contactForceOn(box, pusher);
        pushed += byPusher;
        held += contactForceOn(box) - byPusher;
        ++counted;
      }
    }
    pushed *= 1.0 / counted;
    held *= 1.0 / counted;
    EXPECT_NEAR(box->getLinearVelocity().x, v, 0.01 * v);
    EXPECT_NEAR(pushed.x + held.x, 0.0, 1e-3 * m * kG);
    EXPECT_NEAR(pushed.z + held.z, m * kG, 1e-3 * m * kG);
    EXPECT_GT(held.z, 0.5 * m * kG);
    EXPECT_NEAR(-held.x, mu * held.z, 0.02 * mu * held.z) << "Coulomb at the ground";
    EXPECT_LE(std::fabs(pushed.z), 1.01 * mu * pushed.x) << "within the pusher's cone";
  }
}

// Moved by setTransform an animated platform jumps: its velocity stays zero and the box on it
// is left where it was. Moved the same way by setTransformKinematic it has the velocity of the
// move and drags the box along by friction, up to its speed.
TEST(PartsHostKinematic, ATeleportLeavesTheLoadWhereAKinematicMoveDragsIt) {
  for (const Case& c : grid()) {
    for (bool kinematic : {false, true}) {
      SCOPED_TRACE(describe(c) + (kinematic ? ", kinematic" : ", teleported"));
      Scene s(c, false);
      const double L = c.size;
      const Vec at(0, 0, 2 * L);
      KyPart* platform = s.box(c.mass, Vec(4 * L, 2 * L, 0.2 * L), at, KyPart::kAnimated);
      KyPart* box = s.unitBox(at + Vec(0, 0, 0.6 * L));
      s.step(s.steps(0.5));
      const double v = 0.5, x = box->getPosition().x;
      const int n = s.steps(std::min(1.0, L / v));
      for (int i = 1; i <= n; ++i) {
        const Ky::KyTransform t = turned(Vec(0, 0, 1), 0.0, at + Vec(v * i * c.h, 0, 0));
        if (kinematic) {
          platform->setTransformKinematic(t, c.h);
        } else {
          platform->setTransform(t);
        }
        ASSERT_NEAR(platform->getPosition().x, v * i * c.h, 1e-12);
        ASSERT_NEAR((platform->getLinearVelocity() - Vec(kinematic ? v : 0.0, 0, 0)).norm(), 0.0, 1e-9);
        ASSERT_EQ(platform->getAngularVelocity().norm(), 0.0);
        s.step();
      }
      if (kinematic) {
        // Friction brings it up to speed within v / (mu g), about 0.1 s.
        const double slid = v * v / (2 * 0.5 * kG);
        EXPECT_NEAR(box->getLinearVelocity().x, v, 1e-3);
        EXPECT_NEAR(box->getPosition().x - x, v * n * c.h - slid, 0.1 * slid + v * c.h);
      } else {
        EXPECT_LT(box->getLinearVelocity().norm(), 1e-6);
        EXPECT_LT(std::fabs(box->getPosition().x - x), 1e-6 * L);
      }
    }
  }
}

}  // namespace parts_host_kinematic
