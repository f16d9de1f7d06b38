// The ball and socket: its linear-axis reference, one friction for all rotation, and that friction judged by
// the spin it brakes.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyBallAndSocket;
using Ky::KyConstraint;
using Ky::KyPart;

// Raises the log level to debug before each test body, since the rejection message checked below
// is logged at that level.
class BallAndSocket : public KyTest::LogTest {
 protected:
  BallAndSocket() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

TEST_F(BallAndSocket, LinearAxisReferenceTakesOnlyTheWorldOrAnOwnSlot) {
  KyBallAndSocket joint;
  EXPECT_EQ(joint.getLinearAxisReferencePartIndex(), KyBallAndSocket::kLinearAxisReferenceWorld);
  joint.setLinearAxisReferencePartIndex(KyBallAndSocket::kLinearAxisReferencePart1);
  // The cast forces in an index that names neither the world nor a part slot. The setter must log
  // it and keep the earlier choice, part 1.
  joint.setLinearAxisReferencePartIndex(static_cast<KyBallAndSocket::LinearAxisReferencePartIndex>(2));
  EXPECT_EQ(joint.getLinearAxisReferencePartIndex(), KyBallAndSocket::kLinearAxisReferencePart1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyBallAndSocket::setLinearAxisReferencePartIndex: invalid index 2.\n"));
}

TEST(BallAndSocketFriction, OneObjectSetsAllThreeAngularSlots) {
  KyBallAndSocket joint;
  // A single friction object stands for slots 3 to 5: a write reaches all three, while slot 0, a
  // linear one, keeps its zero.
  Ky::KyConstraintFriction* angular = joint.getAngularFriction();
  Ky::KyConstraintFriction* slots = joint.getZanConstraint()->core.friction;
  angular->setCoefficient(0.5);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(slots[k].getCoefficient(), 0.5) << k;
  EXPECT_EQ(angular->getCoefficient(), 0.5);
  EXPECT_EQ(slots[0].getCoefficient(), 0.0);
  slots[3].setMaxForce(1.0);
  slots[4].setMaxForce(5.0);
  slots[5].setMaxForce(3.0);
  // With 1, 5 and 3 in the slots the getter reports the largest. The peak sits in the middle, so
  // returning the first or last slot would fail.
  EXPECT_EQ(angular->getMaxForce(), 5.0);
  slots[4].setEnabled(false);
  slots[3].setEnabled(true);
  // One disabled slot does not make the whole read as disabled.
  EXPECT_TRUE(angular->getEnabled());
}

class BallPhysics : public ::testing::Test {
 protected:
  KyPart* addPart(double mass, const double inertia[3][3]) {
    part = new KyPart(mass);
    part->setMassAndInertia(mass, inertia);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    universe.addPart(part);
    return part;
  }
  void step() {
    ManualStep::stepWorld(universe);
  }
  // The universe is a member and outlives this body, so joints and then the part are taken out of
  // it before being deleted.
  ~BallPhysics() override {
    for (KyConstraint* c : constraints) {
      universe.removeConstraint(c);
      delete c;
    }
    universe.removePart(part);
    delete part;
  }
  Ky::KyUniverse universe;
  KyPart* part = nullptr;
  std::vector<KyConstraint*> constraints;
};

TEST_F(BallPhysics, AngularFrictionBrakesASpinningPlateUniformly) {
  ZandWorldSetGravity(universe.getZandWorld(), 0.0, -9.81, 0.0);
  // 6 kg, 1 x 0.2 x 1 m: 1 kg m^2 about the vertical.
  const double inertia[3][3] = {{6 * (1 + 0.04) / 12, 0, 0}, {0, 1.0, 0}, {0, 0, 6 * (1 + 0.04) / 12}};
  // About the vertical, 6 * (1 + 1) / 12 = 1 kg m^2.
  addPart(6.0, inertia);
  part->setAngularVelocity(KyMath::Vector3T<double>(0, 1, 0));
  const double origin[3] = {0, 0, 0};
  KyBallAndSocket* joint = new KyBallAndSocket(part, nullptr, origin, nullptr);
  constraints.push_back(joint);
  universe.addConstraint(joint);
  joint->getAngularFriction()->setEnabled(true);
  joint->getAngularFriction()->setMaxForce(0.5);
  // A torque of 0.5 N m on 1 kg m^2 slows the plate by 0.5 rad/s^2, so 60 steps of 1/60 s take it
  // from 1 to 0.5 rad/s.
  for (int n = 0; n < 60; ++n) step();
  EXPECT_NEAR(part->getAngularVelocity().y, 0.5, 0.01);
  // The spin runs out at step 120. The 12 further steps show that friction holds the plate at rest
  // and does not drive it backwards.
  for (int n = 60; n < 132; ++n) step();
  EXPECT_NEAR(part->getAngularVelocity().y, 0.0, 1e-6);
  EXPECT_LT(part->getTransform().data()[13], 1e-4);
}

}  // namespace
