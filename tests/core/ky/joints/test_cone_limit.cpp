// The cone as a limit in a stepped world: a kicked pendulum stays inside it, and it only ever
// pushes the axes back together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyConeConstraint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyBallAndSocket;
using Ky::KyConeConstraint;
using Ky::KyPart;

// A 1 kg bob 1 m below a ball and socket at the origin, the cone's axis straight down.
class ConePendulum : public ::testing::Test {
 protected:
  explicit ConePendulum() {
    ZandWorldSetGravity(universe.getZandWorld(), 0.0, -9.81, 0.0);
    bob = new KyPart(1.0);
    const double inertia[3][3] = {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 0.01}};
    bob->setMassAndInertia(1.0, inertia);
    bob->setLinearVelocityDamping(0.0);
    bob->setAngularVelocityDamping(0.0);
    bob->setPosition(0, -1, 0);
    universe.addPart(bob);
    const double origin[3] = {0, 0, 0}, down[3] = {0, -1, 0};
    socket = new KyBallAndSocket(nullptr, bob, origin, nullptr);
    cone = new KyConeConstraint(nullptr, bob, down, down);
    universe.addConstraint(socket);
    universe.addConstraint(cone);
  }
  ~ConePendulum() override {
    for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(socket), static_cast<Ky::KyConstraint*>(cone)}) {
      universe.removeConstraint(c);
      delete c;
    }
    universe.removePart(bob);
    delete bob;
  }
  void step() {
    ManualStep::stepWorld(universe);
  }
  // The bob's angle from straight down, by its position, and by its own axis (the cone's measure).
  double angle() const {
    const double* m = bob->getTransform().data();
    return std::atan2(std::hypot(m[12], m[14]), -m[13]);
  }
  double axisAngle() const {
    const double* m = bob->getTransform().data();
    return std::acos(std::min(1.0, std::max(-1.0, m[5])));
  }
  Ky::KyUniverse universe;
  KyPart* bob = nullptr;
  KyBallAndSocket* socket = nullptr;
  KyConeConstraint* cone = nullptr;
};

TEST_F(ConePendulum, AKickedPendulumStaysInsideTheCone) {
  cone->setHalfAngle(0.3);
  bob->setLinearVelocity(KyMath::Vector3T<double>(3.0, 0, 0));
  bob->setAngularVelocity(KyMath::Vector3T<double>(0, 0, 3.0));
  double largest = 0.0, largestAxis = 0.0;
  for (int n = 0; n < 180; ++n) {
    step();
    largest = std::max(largest, angle());
    largestAxis = std::max(largestAxis, axisAngle());
  }
  EXPECT_LT(largestAxis, 0.302);
  EXPECT_LT(largest, 0.302);
  // It reaches the cone rather than stopping short of it.
  EXPECT_GT(largestAxis, 0.29);
}

// The cone as made (half angle pi) never draws a row: the kicked bob reaches the free swing's
// angle, acos(1 - v^2 / 2 g L).
TEST_F(ConePendulum, AnOpenConeLeavesTheSwingFree) {
  bob->setLinearVelocity(KyMath::Vector3T<double>(3.0, 0, 0));
  bob->setAngularVelocity(KyMath::Vector3T<double>(0, 0, 3.0));
  double largest = 0.0;
  for (int n = 0; n < 60; ++n) {
    step();
    largest = std::max(largest, axisAngle());
  }
  EXPECT_NEAR(largest, std::acos(1.0 - 9.0 / (2.0 * 9.81)), 0.01);
}

// A narrow cone must hold as firmly as a wide one: the row's error and Jacobian share units, so
// a small half angle does not multiply the correction.
TEST_F(ConePendulum, ANarrowConeHoldsWithoutRinging) {
  cone->setHalfAngle(0.02);
  bob->setLinearVelocity(KyMath::Vector3T<double>(1.0, 0, 0));
  bob->setAngularVelocity(KyMath::Vector3T<double>(0, 0, 1.0));
  double largest = 0.0;
  for (int n = 0; n < 120; ++n) {
    step();
    largest = std::max(largest, axisAngle());
  }
  EXPECT_LT(largest, 0.0202);
  EXPECT_LT(bob->getAngularVelocity().norm(), 0.5);
}

// Placed outside the cone and thrown back in, the bob keeps its speed: the limit pushes the axes
// together and never holds them apart.
TEST_F(ConePendulum, ABobThrownBackIntoTheConeIsNotHeldAtItsEdge) {
  cone->setHalfAngle(0.3);
  const double start = 0.32;
  bob->setPosition(std::sin(start), -std::cos(start), 0);
  bob->setOrientationQuaternion(std::cos(start / 2), 0, 0, std::sin(start / 2));
  // 2 rad/s back towards straight down.
  bob->setAngularVelocity(KyMath::Vector3T<double>(0, 0, -2.0));
  bob->setLinearVelocity(KyMath::Vector3T<double>(-2.0 * std::cos(start), -2.0 * std::sin(start), 0));
  ASSERT_NEAR(axisAngle(), start, 1e-12);
  step();
  step();
  EXPECT_NEAR(bob->getAngularVelocity().z, -2.0, 0.1);
  EXPECT_LT(axisAngle(), start - 2.0 * 2.0 / 60.0 + 0.01);
}

}  // namespace
