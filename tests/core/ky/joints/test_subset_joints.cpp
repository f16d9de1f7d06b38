// Joints that hold a chosen subset of the relative motion: angular 1 and 2 with position 3,
// angular 3, linear 1, 2 and 3. What they declare, their own operations, and what each leaves
// free in a stepped world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Ky/joints/KyAngular1Position3.h"
#include "Ky/joints/KyAngular2Position3.h"
#include "Ky/joints/KyAngular3.h"
#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/joints/KyLinear1.h"
#include "Ky/joints/KyLinear2.h"
#include "Ky/joints/KyLinear3.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyAngular1Position3;
using Ky::KyAngular2Position3;
using Ky::KyAngular3;
using Ky::KyConstraint;
using Ky::KyLinear1;
using Ky::KyLinear2;
using Ky::KyLinear3;
using Ky::KyPart;

using ManualStep::Resetting;

constexpr KyConstraint::CoordinateTypeEnum kAngular = KyConstraint::kCoordinateAngular;
constexpr KyConstraint::CoordinateTypeEnum kLinear = KyConstraint::kCoordinateLinear;

TEST(SubsetJoints, ResetsKeepTheCoordinatesSetupAndTheFrictionReferences) {
  KyAngular2Position3 joint;
  joint.setControl(KyAngular2Position3::kAngularCoordinate1, KyConstraint::kControlLocked);
  Resetting<KyAngular2Position3>::reset(&joint);
  EXPECT_EQ(joint.getControl(KyAngular2Position3::kAngularCoordinate1), KyConstraint::kControlFree);
  EXPECT_EQ(joint.getCoordinateType(KyAngular2Position3::kAngularCoordinate1), kAngular);
  EXPECT_EQ(joint.getCoordinateReferencePartIndex(KyAngular2Position3::kAngularCoordinate1), 1);
  EXPECT_EQ(joint.getCoordinateType(KyAngular2Position3::kLinearCoordinate2), kLinear);
  // The second turn is about part 1's axis, so is its friction.
  EXPECT_EQ(joint.getZanConstraint()->core.friction[4].getPartReferenceIndex(), 1);
  EXPECT_EQ(joint.getZanConstraint()->core.friction[3].getPartReferenceIndex(), 0);
}

TEST(SubsetJoints, Angular3RotationIsOffAfterCreationAndAfterAReset) {
  KyAngular3 joint;
  EXPECT_FALSE(joint.getRotationIsEnabled());
  joint.setRotationEnable(true);
  EXPECT_TRUE(joint.getRotationIsEnabled());
  Resetting<KyAngular3>::reset(&joint);
  EXPECT_FALSE(joint.getRotationIsEnabled());
}

void expectFrame(const KyConstraint& c, int slot, const double primary[3], const double secondary[3]) {
  const double* frame = c.getZanConstraint()->core.attachmentFrames[slot];
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(frame[k], primary[k], 1e-12) << slot << k;
    EXPECT_NEAR(frame[4 + k], secondary[k], 1e-12) << slot << k;
  }
}

TEST(SubsetJoints, Linear3AxesReachBothSlotsWithOrWithoutASecondaryAxis) {
  // Part 1 turned a quarter about z: its frame sees the world x axis as its -y.
  KyPart a(1.0), b(1.0);
  b.setOrientationQuaternion(std::sqrt(0.5), 0, 0, std::sqrt(0.5));
  KyLinear3 joint;
  joint.setPart(0, &a);
  joint.setPart(1, &b);
  const double x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  joint.setAxes(z, x);
  const double minusY[3] = {0, -1, 0};
  expectFrame(joint, 0, z, x);
  expectFrame(joint, 1, z, minusY);
  // Without a secondary axis each slot derives its own perpendicular axes from the primary.
  joint.setAxes(x, nullptr);
  double primary[2][3], secondary[2][3];
  for (int slot : {0, 1}) {
    joint.getPartAttachmentAxes(slot, primary[slot], secondary[slot]);
    EXPECT_NEAR(primary[slot][0], 1.0, 1e-12) << slot;
    EXPECT_NEAR(secondary[slot][0], 0.0, 1e-12) << slot;
  }
  // The argument constructor applies its axis the same way.
  const double origin[3] = {0, 0, 0};
  KyLinear3 built(&a, &b, origin, z);
  for (int slot : {0, 1}) {
    built.getPartAttachmentAxes(slot, primary[slot], secondary[slot]);
    EXPECT_NEAR(primary[slot][2], 1.0, 1e-12) << slot;
  }
  joint.setPart(0, nullptr);
  joint.setPart(1, nullptr);
  built.setPart(0, nullptr);
  built.setPart(1, nullptr);
}

// A 1 kg part on the world, at rest at the origin, joined with its frame along the world axes;
// gravity along (1, -2, 3) (in m/s^2) and a spin about (1, 1, 1), so every direction is pushed.
class Subset : public ::testing::Test {
 protected:
  Subset() {
    ZandWorldSetGravity(universe.getZandWorld(), 1.0, -2.0, 3.0);
    part = new KyPart(1.0);
    const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
    part->setMassAndInertia(1.0, inertia);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setAngularVelocity(KyMath::Vector3T<double>(0.5, 0.5, 0.5));
    universe.addPart(part);
  }
  ~Subset() override {
    universe.removeConstraint(joint);
    delete joint;
    universe.removePart(part);
    delete part;
  }
  void run(KyConstraint* c) {
    joint = c;
    universe.addConstraint(joint);
    for (int n = 0; n < 30; ++n) {
      ManualStep::stepWorld(universe);
    }
  }
  const double* position() const { return part->getTransform().data() + 12; }
  // The part's own axis k in the world.
  const double* axis(int k) const { return part->getTransform().data() + 4 * k; }
  Ky::KyUniverse universe;
  KyPart* part = nullptr;
  KyConstraint* joint = nullptr;
  const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
};

// Falling freely for 30 steps of 1/60 s from rest: the integrator's g h^2 n (n + 1) / 2 along each
// free direction.
double fall(double g) { return 0.5 * g * 30.0 * 31.0 / 3600.0; }

TEST_F(Subset, Linear1HoldsThePointInThePlaneAcrossItsAxis) {
  run(new KyLinear1(part, nullptr, origin, x));
  EXPECT_LT(std::fabs(position()[0]), 1e-6);
  EXPECT_NEAR(position()[1], fall(-2.0), 1e-3);
  EXPECT_NEAR(position()[2], fall(3.0), 1e-3);
}

TEST_F(Subset, Linear2HoldsThePointOnTheLineAlongItsAxis) {
  run(new KyLinear2(part, nullptr, origin, x));
  EXPECT_NEAR(position()[0], fall(1.0), 1e-3);
  EXPECT_LT(std::hypot(position()[1], position()[2]), 1e-6);
}

TEST_F(Subset, Linear3AlsoKeepsTheSecondaryAxisAcrossTheOtherPartsPrimary) {
  part->setAngularVelocity(KyMath::Vector3T<double>(0.5, 0.0, 0.5));
  KyLinear3* l3 = new KyLinear3(part, nullptr, origin, x);
  l3->setAxes(x, y);
  run(l3);
  EXPECT_NEAR(position()[0], fall(1.0), 1e-3);
  EXPECT_LT(std::hypot(position()[1], position()[2]), 1e-6);
  // y_0 . x_1 is held: the turn about the third axis (z) is stopped, the turn about x carries on.
  EXPECT_LT(std::fabs(axis(1)[0]), 1e-4);
  EXPECT_NEAR(part->getAngularVelocity().x, 0.5, 1e-3);
  EXPECT_LT(std::fabs(part->getAngularVelocity().z), 1e-6);
}

TEST_F(Subset, Angular3HoldsTheOrientationOrOnlyTheAxisWhileTheCentreFalls) {
  KyAngular3* a3 = new KyAngular3(part, nullptr, x);
  run(a3);
  EXPECT_NEAR(position()[1], fall(-2.0), 1e-3);
  EXPECT_LT(std::fabs(axis(0)[0] - 1.0), 1e-6);
  EXPECT_LT(std::fabs(axis(1)[1] - 1.0), 1e-6);
  // With rotation enabled the turn about x is free: a spin about x carries on.
  a3->setRotationEnable(true);
  part->setAngularVelocity(KyMath::Vector3T<double>(1.0, 0.0, 0.0));
  run(a3);
  EXPECT_NEAR(part->getAngularVelocity().x, 1.0, 1e-6);
  EXPECT_LT(std::fabs(axis(0)[0] - 1.0), 1e-6);
  joint = a3;
}

TEST_F(Subset, Angular1Position3FreesTheTurnAndTheTranslations) {
  part->setAngularVelocity(KyMath::Vector3T<double>(1.0, 0.5, 0.5));
  run(new KyAngular1Position3(part, nullptr, origin, x, y));
  EXPECT_NEAR(position()[0], fall(1.0), 1e-3);
  EXPECT_NEAR(position()[1], fall(-2.0), 1e-3);
  EXPECT_NEAR(position()[2], fall(3.0), 1e-3);
  EXPECT_NEAR(part->getAngularVelocity().x, 1.0, 1e-3);
  EXPECT_LT(std::fabs(axis(0)[0] - 1.0), 1e-6);
  // Along part 0's primary axis, which the joint keeps on the world's x.
  EXPECT_NEAR(joint->getCoordinateCurrentPosition(KyAngular1Position3::kLinearCoordinate0), fall(1.0), 1e-3);
}

TEST_F(Subset, Angular2Position3KeepsTheCrossedAxesAtARightAngle) {
  run(new KyAngular2Position3(part, nullptr, origin, x, y));
  EXPECT_NEAR(position()[2], fall(3.0), 1e-3);
  // Part 0's x axis stays across the world's y axis.
  EXPECT_LT(std::fabs(axis(0)[1]), 1e-3);
}

}  // namespace
