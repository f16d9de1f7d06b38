// An arm hanging from a double hinge, built as a host builds it: the link's length (the distance
// coordinate) does what its control says. Free, the arm falls; motorised, it is let down at the
// motor's speed; locked, it hangs where it was. The coordinate's force is the weight it carries.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace double_hinge_control {

constexpr double kStep = 1.0 / 60.0;
constexpr double kGravity = 9.81;
constexpr double kMass = 22.3;  // 219 N
constexpr double kLink = 1.0;
constexpr double kLowering = 0.1;  // m/s, the motor's speed

struct Hanging {
  double drop = 0.0;   // how far the arm came down after 1 s
  double speed = 0.0;  // its downward speed then
  double length = 0.0; // the distance coordinate then
  double force = 0.0;  // the distance coordinate's force in the last step
  double limitForce = 0.0;
};

// `reach`, when positive, is the upper limit of the link's length.
Hanging hang(Ky::KyConstraint::CoordinateControlEnum control, double reach = 0.0) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(kStep);
  universe->setGravity(0.0, -kGravity, 0.0);
  auto* arm = new Ky::KyPart(kMass);
  arm->setLinearVelocityDamping(0.0);
  arm->setAngularVelocityDamping(0.0);
  arm->setPosition(0.0, -kLink, 0.0);
  universe->addPart(arm);
  const double pivot[3] = {0.0, 0.0, 0.0}, hub[3] = {0.0, -kLink, 0.0}, axis[3] = {0.0, 0.0, 1.0};
  auto* hinge = new Ky::KyDoubleHinge(nullptr, arm, pivot, hub, axis, nullptr);
  const int distance = Ky::KyDoubleHinge::kDistanceCoordinate;
  hinge->setControl(distance, control);
  EXPECT_EQ(hinge->getControl(distance), control);
  if (control == Ky::KyConstraint::kControlMotorized) hinge->setMotorParameters(distance, kLowering, 1000.0, 0.0);
  if (reach > 0.0) {
    hinge->setLimitPositions(distance, 0.0, reach);
    hinge->setLimitsActive(distance, true);
  }
  universe->addConstraint(hinge);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  for (int i = 0; i < 60; ++i) frame->step();
  double p[3];
  arm->getPosition(p);
  Hanging h;
  h.drop = -kLink - p[1];
  h.speed = -arm->getLinearVelocity().y;
  h.length = hinge->getCoordinateCurrentPosition(distance);
  h.force = hinge->getCoordinateForce(distance);
  h.limitForce = hinge->getCoordinateLimitForce(distance);
  Ky::KyFrame::release();
  return h;
}

TEST(DoubleHingeDistance, FreeLetsTheArmFall) {
  const Hanging h = hang(Ky::KyConstraint::kControlFree);
  // Semi-implicit Euler over 60 steps: g h^2 n (n + 1) / 2.
  EXPECT_NEAR(h.drop, kGravity * kStep * kStep * 60 * 61 / 2, 1e-6);
  EXPECT_NEAR(h.speed, kGravity, 1e-6);
  EXPECT_NEAR(h.length, kLink + h.drop, 1e-6);
  EXPECT_EQ(h.force, 0.0);
}

TEST(DoubleHingeDistance, MotorisedLowersTheArmAtItsSpeed) {
  const Hanging h = hang(Ky::KyConstraint::kControlMotorized);
  EXPECT_NEAR(h.speed, kLowering, 1e-4);
  EXPECT_NEAR(h.drop, kLowering * 1.0, 2e-3);
  EXPECT_NEAR(h.length, kLink + h.drop, 1e-6);
  EXPECT_NEAR(std::fabs(h.force), kMass * kGravity, 0.01 * kMass * kGravity);
}

TEST(DoubleHingeDistance, LockedHoldsTheArm) {
  const Hanging h = hang(Ky::KyConstraint::kControlLocked);
  EXPECT_NEAR(h.drop, 0.0, 1e-4);
  EXPECT_NEAR(h.speed, 0.0, 1e-4);
  EXPECT_NEAR(h.length, kLink, 1e-4);
  EXPECT_NEAR(std::fabs(h.force), kMass * kGravity, 0.01 * kMass * kGravity);
}

// Free up to a limit: the arm falls until the link is 1.2 m long, and hangs there on the limit.
TEST(DoubleHingeDistance, ALimitStopsAFreeLink) {
  const Hanging h = hang(Ky::KyConstraint::kControlFree, 1.2);
  EXPECT_NEAR(h.length, 1.2, 1e-3);
  EXPECT_NEAR(h.speed, 0.0, 1e-3);
  EXPECT_NEAR(std::fabs(h.limitForce), kMass * kGravity, 0.01 * kMass * kGravity);
  EXPECT_EQ(h.force, h.limitForce);
}

}  // namespace double_hinge_control
