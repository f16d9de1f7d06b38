// Joints that slide along a common axis: what they declare, their own operations, and a slide
// down a slope held to its axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/joints/KyCylindrical.h"
#include "Ky/parts/KyPart.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyPrismatic.h"
#include "Ky/joints/KyScrewJoint.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandcGears.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyConstraint;
using Ky::KyCylindrical;
using Ky::KyPart;
using Ky::KyPrismatic;
using Ky::KyScrewJoint;

// Checks cylindrical, prismatic and screw joints in two ways: by setting and reading back their
// axes, limits and torque bounds, and by stepping small worlds and measuring the motion. The log
// fixture lowers the log level to debug, because the messages for refused slots are expected at
// that level. The physics tests build parts first and joints second, step the universe, then take
// the joints out before the parts. A second fixture lets a motor-driven hinge push a sliding part
// through a screw joint.
class SlideJointLog : public KyTest::LogTest {
 protected:
  SlideJointLog() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

// Slot 0 is the part and slot 1 the world. A valid slot answers with the axis in world
// coordinates, while a slot outside 0 and 1 gives a zero vector and a debug message.
TEST_F(SlideJointLog, CylindricalAxisIsTurnedByItsPartAndRefusesForeignSlots) {
  KyPart part(1.0);
  Ky::KyTransform pose = Ky::KyTransform::createIdentity();
  // The three vectors are where the part's own x, y and z axes point. This pose is a quarter turn
  // about z, so the world z axis is also z in the part's frame.
  pose.setRotation(KyMath::Vector3T<double>(0, 1, 0), KyMath::Vector3T<double>(-1, 0, 0),
                   KyMath::Vector3T<double>(0, 0, 1));
  part.setTransform(pose);
  const double axis[3] = {0, 0, 1};
  KyCylindrical joint(&part, nullptr, axis);
  double out[3] = {9, 9, 9};
  for (int i : {0, 1}) {
    joint.getAxis(i, out);
    EXPECT_NEAR(out[0], 0.0, 1e-12);
    EXPECT_NEAR(out[1], 0.0, 1e-12);
    EXPECT_NEAR(out[2], 1.0, 1e-12);
  }
  // The world axis held in the part's frame follows the part when it turns.
  pose.setRotation(KyMath::Vector3T<double>(1, 0, 0), KyMath::Vector3T<double>(0, 0, 1),
                   KyMath::Vector3T<double>(0, -1, 0));
  part.setTransform(pose);
  joint.getAxis(0, out);
  EXPECT_NEAR(out[1], -1.0, 1e-12);
  for (int i : {2, -1}) {
    // Filled with 9 beforehand so that the zeros below prove getAxis wrote the output for a bad
    // slot instead of leaving it alone.
    out[0] = out[1] = out[2] = 9;
    joint.getAxis(i, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
  }
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyCylindrical::getAxis: invalid part index 2.\n"));
}

using ManualStep::Resetting;

// A reset has to undo what a host set, here the limits, which go back to practically infinite, yet
// keep what makes the joint its kind: the coordinate type and the part its friction refers to.
TEST(SlideJoints, ResetKeepsTheCoordinateKindAndTheFrictionReferences) {
  KyCylindrical joint;
  joint.setLimitPositions(KyCylindrical::kLinearCoordinate, -1.0, 1.0);
  Resetting<KyCylindrical>::reset(&joint);
  EXPECT_EQ(joint.getCoordinateType(KyCylindrical::kAngularCoordinate), KyConstraint::kCoordinateAngular);
  EXPECT_GT(joint.getLimitPosition(KyCylindrical::kLinearCoordinate, KyConstraint::kLimitUpper), 1e300);
  EXPECT_EQ(joint.getZanConstraint()->core.friction[3].getPartReferenceIndex(), 0);
  KyPrismatic prismatic;
  prismatic.setLimitPositions(KyPrismatic::kLinearCoordinate, -1.0, 1.0);
  Resetting<KyPrismatic>::reset(&prismatic);
  EXPECT_EQ(prismatic.getCoordinateType(KyPrismatic::kLinearCoordinate), KyConstraint::kCoordinateLinear);
  EXPECT_LT(prismatic.getLimitPosition(KyPrismatic::kLinearCoordinate, KyConstraint::kLimitLower), -1e300);
}

TEST(ScrewJoint, TorqueBoundsSwapRatherThanCrossAndResetRestoresDefaults) {
  struct Case {
    bool max;
    double torque, expectMin, expectMax;
  };
  // Each case starts from the range [-10, 10]. A maximum of -20 lies below the minimum, so the old
  // minimum becomes the maximum and the range is [-20, -10]; a minimum of 30 likewise gives [10,
  // 30]. The last two cases stay inside the range and move one bound.
  const Case cases[] = {{true, -20, -20, -10}, {false, 30, 10, 30}, {true, 5, -10, 5}, {false, -5, -5, 10}};
  for (const Case& c : cases) {
    KyScrewJoint screw;
    screw.setMaxTorque(10);
    screw.setMinTorque(-10);
    if (c.max) screw.setMaxTorque(c.torque);
    else screw.setMinTorque(c.torque);
    EXPECT_EQ(screw.getMinTorque(), c.expectMin) << c.torque;
    EXPECT_EQ(screw.getMaxTorque(), c.expectMax) << c.torque;
  }
  KyScrewJoint screw;
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ(screw.getScrewJointRatio(), 1.0);
  EXPECT_EQ(screw.getMaxTorque(), big);
  EXPECT_EQ(screw.getMinTorque(), -big);
  EXPECT_EQ(screw.getDifferential(), 0.0);
  // Looks at the solver's own constraint data, since the reference slots are checked there. The
  // pointer is taken once and read again after the reset, which therefore has to work on the same
  // object.
  const ZandScrewJointConstraint* inner = reinterpret_cast<const ZandScrewJointConstraint*>(screw.getZanConstraint());
  // Independent axes move the references from slots 0 and 1 to slots 2 and 3; the reset below must
  // bring them back.
  screw.useIndependentReferenceAxes(true);
  EXPECT_EQ(inner->rotatingReferenceSlot, 2);
  EXPECT_EQ(inner->translatingReferenceSlot, 3);
  screw.setScrewJointRatio(3.0);
  screw.setDifferential(0.5);
  screw.setMaxTorque(4.0);
  Resetting<KyScrewJoint>::reset(&screw);
  EXPECT_EQ(inner->rotatingReferenceSlot, 0);
  EXPECT_EQ(inner->translatingReferenceSlot, 1);
  EXPECT_EQ(screw.getScrewJointRatio(), 1.0);
  EXPECT_EQ(screw.getDifferential(), 0.0);
  EXPECT_EQ(screw.getMaxTorque(), big);
}

TEST_F(SlideJointLog, ScrewAxesReachEveryOwnSlotAndNoOther) {
  KyScrewJoint screw;
  // The length of 2 shows that the axis is normalised, as each slot must return 1 along y.
  const double axis[3] = {0, 2, 0}, other[3] = {1, 0, 0};
  screw.setAxis(axis);  // no parts: every slot still takes it
  double out[3];
  for (int i = 0; i < 4; ++i) {
    screw.getAxis(i, out);
    EXPECT_NEAR(out[1], 1.0, 1e-12) << i;
  }
  screw.setAxis(3, other);
  screw.getAxis(3, out);
  EXPECT_NEAR(out[0], 1.0, 1e-12);
  // Slot 2 still holds y, so setting slot 3 alone did not spill into its neighbour.
  screw.getAxis(2, out);
  EXPECT_NEAR(out[1], 1.0, 1e-12);
  screw.setAxis(4, other);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyScrewJoint::setAxis: invalid part index 4.\n"));
  out[0] = 9;
  screw.getAxis(4, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyScrewJoint::getAxis: invalid part index 4.\n"));
}

TEST(SlideJointPhysics, APrismaticSlideDownASlopeFollowsGravityAlongItsAxis) {
  constexpr double kH = 1.0 / 60.0;
  Ky::KyUniverse universe;
  ZandWorldSetGravity(universe.getZandWorld(), 0.0, -9.81, 0.0);
  KyPart* part = new KyPart(1.0);
  const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
  part->setMassAndInertia(1.0, inertia);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  universe.addPart(part);
  // Gravity along a 30 degree slope is 9.81 * sin(30) = 4.905 m/s^2, so 60 steps of 1/60 s from
  // rest end at 4.905 m/s. The axis points downhill, which makes that speed positive.
  const double a = 30.0 * 3.14159265358979323846 / 180.0;
  const double axis[3] = {std::cos(a), -std::sin(a), 0.0}, origin[3] = {0, 0, 0};
  KyPrismatic* joint = new KyPrismatic(part, nullptr, origin, axis);
  universe.addConstraint(joint);
  ASSERT_TRUE(joint->isEnabledInternal());
  double drift = 0.0, turn = 0.0;
  for (int n = 0; n < 60; ++n) {
    ManualStep::stepWorld(universe, kH);
    const double* m = part->getTransform().data();
    // Off the line through the origin along the axis.
    const double along = m[12] * axis[0] + m[13] * axis[1];
    drift = std::max(drift, std::hypot(m[12] - along * axis[0], m[13] - along * axis[1], m[14]));
    // Rotation angle from the matrix trace, acos((trace - 1) / 2). The cap at 1 keeps rounding
    // from pushing acos out of its domain, where it would return NaN.
    turn = std::max(turn, std::acos(std::min(1.0, (m[0] + m[5] + m[10] - 1.0) / 2.0)));
  }
  const KyMath::Vector3T<double> v = part->getLinearVelocity();
  const double speed = v.x * axis[0] + v.y * axis[1];
  EXPECT_NEAR(speed, 4.905, 4.905e-3);
  EXPECT_LT(drift, 1e-4);
  EXPECT_LT(turn, 1e-4);
  universe.removeConstraint(joint);
  delete joint;
  universe.removePart(part);
  delete part;
}

}  // namespace

namespace {

// A screw's travelling part, on a slide along x, driven by a part a hinge motor turns about x.
class ScrewDrive : public ::testing::Test {
 protected:
  ScrewDrive() {
    ZandWorldSetGravity(universe.getZandWorld(), 0.0, -9.81, 0.0);
    nut = addPart(0, 0);
    rod = addPart(0, 1);
    // The slide is anchored at the rod's own centre, one metre above the hinge. Both supports hold
    // against gravity, which acts across the x axis and so does not affect the travel.
    const double axis[3] = {1, 0, 0}, origin[3] = {0, 0, 0}, side[3] = {0, 1, 0};
    hinge = new Ky::KyHinge(nut, nullptr, origin, axis);
    hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 2.0, 1e6, 0.0);
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
    slide = new KyPrismatic(rod, nullptr, side, axis);
    screw = new KyScrewJoint(nut, rod, 2.0, axis);
    for (KyConstraint* c : {static_cast<KyConstraint*>(hinge), static_cast<KyConstraint*>(slide),
                            static_cast<KyConstraint*>(screw)})
      universe.addConstraint(c);
  }
  ~ScrewDrive() override {
    // Joints go before the parts they connect. The universe is a member, so it outlives this body
    // and can still take the removals.
    for (KyConstraint* c : {static_cast<KyConstraint*>(hinge), static_cast<KyConstraint*>(slide),
                            static_cast<KyConstraint*>(screw)}) {
      universe.removeConstraint(c);
      delete c;
    }
    for (KyPart* p : {nut, rod}) {
      universe.removePart(p);
      delete p;
    }
  }
  KyPart* addPart(double x, double y) { return ManualStep::addUndampedPart(universe, x, y); }
  void run(int steps) {
    for (int n = 0; n < steps; ++n) {
      ManualStep::stepWorld(universe);
    }
  }
  Ky::KyUniverse universe;
  KyPart* nut = nullptr;
  KyPart* rod = nullptr;
  Ky::KyHinge* hinge = nullptr;
  KyPrismatic* slide = nullptr;
  KyScrewJoint* screw = nullptr;
};

TEST_F(ScrewDrive, TheTravelFollowsTheTurnByTheRatioLessTheDifferential) {
  run(60);
  const double spin = nut->getAngularVelocity().x;
  EXPECT_NEAR(std::fabs(spin), 2.0, 1e-3);
  EXPECT_NEAR(rod->getLinearVelocity().x, spin / 2.0, 1e-3);
  // Travel speed is (spin - differential) / ratio: 2 / 2 = 1 m/s before, (2 - 0.5) / 2 = 0.75 m/s
  // now. The differential takes the sign of the spin so that it slows the rod whichever way the
  // motor turns.
  screw->setDifferential(0.5 * (spin > 0 ? 1.0 : -1.0));
  run(30);
  EXPECT_NEAR(std::fabs(rod->getLinearVelocity().x), 0.75, 1e-3);
}

}  // namespace
