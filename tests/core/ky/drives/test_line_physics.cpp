// Lines judged by their motion at h = 1/60 under gravity (0, -9.81, 0): a spring's rest sag and
// period, a winch reeling a load in with its drum, a cable through two fixed points shortened at
// a set speed, and a rope holding a pendulum's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/joints/KyDistanceJoint.h"
#include "Ky/drives/KyDoubleWinch.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KySpring.h"
#include "Ky/tools/KySumDistance.h"
#include "Ky/drives/KyWinch.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::kH;
using JointTest::kPi;
using JointTest::Scene;
using JointTest::Vec;

constexpr double kG = 9.81;

TEST(LinePhysics, MassOnASpringRestsWhereTheSpringCarriesItsWeight) {
  Scene scene;
  KyPart* load = scene.part(1.0, Vec(0, -1, 0));
  // Asleep, the part would stop wherever its creep fell below the thresholds.
  load->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  // Anchored at the world origin: slot 1 holds no part.
  KySpring* spring = scene.add(new KySpring(load, nullptr, 1.0, 100.0, 10.0));
  scene.step(20 * 60);
  // 1 + m g / k.
  EXPECT_NEAR(load->getPosition().y, -1.0981, 1e-4);
  EXPECT_NEAR(spring->getLength(), 1.0981, 1e-4);
  EXPECT_NEAR(load->getLinearVelocity().y, 0.0, 1e-6);
}

TEST(LinePhysics, UndampedSpringOscillatesAtItsPeriod) {
  Scene scene(Vec(0, 0, 0));
  KyPart* mass = scene.part(1.0, Vec(1.5, 0, 0));
  scene.add(new KySpring(mass, nullptr, 1.0, 10.0, 0.0));
  // Times at which the stretch turns from positive to negative, interpolated within the step.
  std::vector<double> crossings;
  double before = 0.5;
  for (int i = 1; i <= 8 * 60; ++i) {
    scene.step();
    const double stretch = mass->getPosition().x - 1.0;
    if (before > 0.0 && stretch <= 0.0) crossings.push_back((i - 1 + before / (before - stretch)) * kH);
    before = stretch;
  }
  ASSERT_GE(crossings.size(), 3u);
  const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  const double expected = 2.0 * kPi / std::sqrt(10.0);
  EXPECT_NEAR(period, expected, 0.01 * expected);
}

TEST(LinePhysics, DrumTurningReelsTheLoadInAtRatioTimesItsSpeed) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "attachments relative to the parts" : "world axis");
    Scene scene;
    KyPart* drum = scene.part(1.0, Vec(0, 1, 0));
    KyPart* load = scene.part(1.0, Vec(0, -1, 0));
    // The drum turns about z at 1 rad/s, driven by a hinge to the world.
    const double at[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    KyHinge* drive = scene.add(new KyHinge(drum, nullptr, at, z));
    drive->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
    drive->setMotorParameters(KyHinge::kAngularCoordinate, 1.0, 1e6, 0.0);
    // The line runs from the drum's centre, a world point, to the load.
    KyWinch* winch;
    if (relative) {
      const double origin[3] = {0, 0, 0};
      winch = scene.add(new KyWinch(drum, nullptr, load, 0.5, z, at, origin, nullptr, nullptr));
    } else {
      winch = scene.add(new KyWinch(drum, nullptr, load, 0.5, 0, 0, 1, nullptr));
      winch->setPartAttachmentPosition(1, 0, 1, 0);
      winch->resetPositions();
    }
    ASSERT_DOUBLE_EQ(winch->getDistance(), 2.0);
    scene.step(60);
    const double spin = drum->getAngularVelocity().z;
    ASSERT_NEAR(std::fabs(spin), 1.0, 1e-3);
    // The line shortens as the drum turns positively about its axis.
    ASSERT_GT(spin, 0.0);
    EXPECT_NEAR(load->getLinearVelocity().y, 0.5, 0.005);
    EXPECT_NEAR(winch->getDistance(), 1.5, 0.01);
    EXPECT_NEAR(load->getPosition().y, -0.5, 0.01);
  }
}

// A 500 kg load hung 5 m below a drum that a locked hinge holds at the world origin, the line
// from that point: built through either constructor, the line keeps the length it was built
// with and the load stays where it hangs.
TEST(LinePhysics, EitherWinchConstructorHoldsTheLoadAtTheBuiltLength) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "attachments relative to the parts" : "world axis");
    Scene scene;
    KyPart* drum = scene.part(10.0, Vec(0, 0, 0));
    KyPart* load = scene.part(500.0, Vec(0, -5, 0));
    const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
    KyHinge* hold = scene.add(new KyHinge(drum, nullptr, origin, z));
    hold->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked);
    KyWinch* winch = relative ? scene.add(new KyWinch(drum, nullptr, load, 0.5, z, origin, origin, nullptr, nullptr))
                              : scene.add(new KyWinch(drum, nullptr, load, 0.5, 0, 0, 1, nullptr));
    ASSERT_DOUBLE_EQ(winch->getDistance(), 5.0);
    double lowest = -5.0, highest = -5.0;
    for (int i = 0; i < 120; ++i) {
      scene.step();
      lowest = std::min(lowest, load->getPosition().y);
      highest = std::max(highest, load->getPosition().y);
    }
    EXPECT_NEAR(winch->getDistance(), 5.0, 1e-6);
    EXPECT_GT(lowest, -5.0 - 5e-3);
    EXPECT_LT(highest, -5.0 + 5e-3);
    EXPECT_NEAR(load->getLinearVelocity().y, 0.0, 1e-3);
  }
}

TEST(LinePhysics, CableThroughTwoFixedPointsLiftsItsLoadAtHalfTheLineSpeed) {
  Scene scene;
  KyPart* load = scene.part(1.0, Vec(0, -2, 0));
  // Down from one world point to the load and back up to the other: two strands.
  KySumDistance* cable = scene.add(new KySumDistance(0.0, nullptr, load, nullptr));
  cable->setPartAttachmentPosition(0, -0.05, 0, 0);
  cable->setPartAttachmentPosition(2, 0.05, 0, 0);
  ASSERT_EQ(cable->getSegmentCount(), 2);
  cable->resetDistance();
  cable->setDistanceVelocity(-0.1);
  scene.step(90);
  // Each strand leans by 0.05 over 2 m: the rise is the line speed / (2 cos).
  const double y = load->getPosition().y;
  const double cosine = -y / std::sqrt(y * y + 0.05 * 0.05);
  EXPECT_NEAR(load->getLinearVelocity().y, 0.05 / cosine, 0.0005);
  EXPECT_NEAR(cable->getCurrentDistance(), cable->getDistance(), 2e-3);
}

TEST(LinePhysics, RopeHoldsAPendulumAtItsLengthAndKeepsItsEnergy) {
  Scene scene;
  // Released 30 degrees out, the rope just taut.
  const double start = kPi / 6.0;
  KyPart* bob = scene.part(1.0, Vec(std::sin(start), -std::cos(start), 0));
  scene.add(new KyDistanceJoint(bob, nullptr, 1.0));
  double longest = 0.0, shortest = 2.0, fastest = 0.0;
  for (int i = 0; i < 4 * 60; ++i) {
    scene.step();
    const double r = bob->getPosition().norm();
    longest = std::max(longest, r);
    shortest = std::min(shortest, r);
    fastest = std::max(fastest, bob->getLinearVelocity().norm());
  }
  EXPECT_LT(longest, 1.0 + 3e-3) << "the rope holds";
  EXPECT_GT(shortest, 1.0 - 1e-3) << "and stays taut";
  // Energy: v = sqrt(2 g L (1 - cos)) at the bottom.
  const double expected = std::sqrt(2.0 * kG * (1.0 - std::cos(start)));
  EXPECT_NEAR(fastest, expected, 0.01 * expected);
}

TEST(LinePhysics, FreePulleyHangingOnADoubleWinchFallsLikeAYoYo) {
  Scene scene;
  // A fixed pulley at the origin and a free one 2 m below, axes along z, radii 0.1: the line
  // unwinds from the free pulley as it spins.
  KyPart* upper = scene.part(1.0, Vec(0, 0, 0));
  upper->setControl(KyPart::kStatic);
  KyPart* lower = scene.part(1.0, Vec(0, -2, 0));
  const double c0[3] = {0, 0, 0}, c1[3] = {0, -2, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  KyDoubleWinch* winch = scene.add(new KyDoubleWinch(upper, lower, 0.1, 0.1, c0, c1, z, z, x, x));
  ASSERT_NEAR(winch->getLineLength(), 2.0, 1e-9);
  scene.step(120);
  // a = g / (1 + I / (m r^2)) with I = 1, m = 1, r = 0.1.
  const double speed = kG / 101.0 * 2.0;
  EXPECT_NEAR(lower->getLinearVelocity().y, -speed, 0.005 * speed);
  EXPECT_NEAR(std::fabs(lower->getAngularVelocity().z) * 0.1, speed, 0.005 * speed) << "it rolls down the line";
  EXPECT_NEAR(lower->getPosition().x, 0.0, 1e-9);
  EXPECT_NEAR(winch->getLineLength() - 2.0, 0.5 * speed * 2.0, 0.02 * speed) << "the line paid out";
  EXPECT_NEAR(winch->updateAndGetCurrentLineLength(), winch->getLineLength(), 5e-3);
}

// A host reads a line's pull from its one equation: a load of m hanging still on a winch's line
// (its drum held by a locked hinge) or on a pulley line pulls it by m g, which the equation's
// force gives negative, as the line pulls its ends together.
TEST(LinePhysics, HangingLoadPullsTheLineByItsWeightNegativeInTension) {
  for (const double m : {1.0, 10.0, 100.0}) {
    SCOPED_TRACE(m);
    Scene scene;
    KyPart* drum = scene.part(10.0, Vec(0, 0, 0));
    KyPart* load = scene.part(m, Vec(0, -5, 0));
    const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    scene.add(new KyHinge(drum, nullptr, origin, z))->setControl(KyHinge::kAngularCoordinate,
                                                               KyConstraint::kControlLocked);
    KyWinch* winch = scene.add(new KyWinch(drum, nullptr, load, 0.5, 0, 0, 1, nullptr));
    // Pulleys small enough that the lower one does not roll down its line.
    KyPart* tip = scene.part(1.0, Vec(3, 0, 0));
    tip->setControl(KyPart::kStatic);
    KyPart* block = scene.part(m, Vec(3, -5, 0));
    const double top[3] = {3, 0, 0}, bottom[3] = {3, -5, 0};
    KyDoubleWinch* pulleys = scene.add(new KyDoubleWinch(tip, block, 1e-4, 1e-4, top, bottom, z, z, x, x));
    scene.step(60);
    EXPECT_NEAR(winch->getConstraintEquationForce(0), -m * kG, 1e-6 * m * kG);
    EXPECT_NEAR(pulleys->getConstraintEquationForce(0), -m * kG, 1e-6 * m * kG);
  }
}

TEST(LinePhysics, SteadyStepsWithEveryLineAllocateNothing) {
  Scene scene;
  // One thread: pool workers of earlier scenes' frames winding down must not be counted.
  scene.frame->setMaxThreadCount(1);
  KyPart* drum = scene.part(1.0, Vec(0, 1, 0));
  KyPart* a = scene.part(1.0, Vec(0, -1, 0));
  KyPart* b = scene.part(1.0, Vec(2, -1, 0));
  KyPart* c = scene.part(1.0, Vec(4, -1, 0));
  KyPart* d = scene.part(1.0, Vec(6, -2, 0));
  const double at[3] = {0, 1, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  scene.add(new KyHinge(drum, nullptr, at, z));
  KyWinch* winch = scene.add(new KyWinch(drum, nullptr, a, 0.5, 0, 0, 1, nullptr));
  winch->setDifferential(0.1);
  scene.add(new KySpring(b, nullptr, 1.0, 100.0, 0.1))->setPartAttachmentPosition(1, 2, 0, 0);
  scene.add(new KyDistanceJoint(b, c, 1.5));
  const double c0[3] = {4, -1, 0}, c1[3] = {6, -2, 0};
  scene.add(new KyDoubleWinch(c, d, 0.1, 0.1, c0, c1, z, z, x, x))->setLineLengthVelocity(0.05);
  KySumDistance* cable = scene.add(new KySumDistance(0.0, nullptr, d, nullptr));
  cable->setPartAttachmentPosition(0, 5.5, 0, 0);
  cable->setPartAttachmentPosition(2, 6.5, 0, 0);
  cable->resetDistance();
  cable->setDistanceVelocity(-0.05);
  scene.step(30);  // pools and lists reach their size

  KyTest::MemoryApiCounter table;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] { scene.step(30); }), 0u);
  EXPECT_EQ(table.allocations(), 0u);
}

}  // namespace
