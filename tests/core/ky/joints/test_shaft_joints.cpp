// Joints that carry a turn from one shaft to another: the cross (universal), the constant-velocity
// (homokinetic) and the double hinge. What they declare, their own operations, and shafts driven
// through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/joints/KyDoubleHinge.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyHomokinetic.h"
#include "Ky/parts/KyPart.h"
#include "Ky/joints/KyUniversal.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyConstraint;
using Ky::KyDoubleHinge;
using Ky::KyHomokinetic;
using Ky::KyPart;
using Ky::KyUniversal;

constexpr double kPi = 3.14159265358979323846;

using ManualStep::Resetting;

TEST(ShaftJoints, UniversalAxesAreNormalisedOnBothSlotsWithTheirCrossProduct) {
  KyUniversal universal;
  const double axis1[3] = {1, 0, 0}, axis2[3] = {0, 2, 0};
  universal.setAttachmentAxes(axis1, axis2);
  const double expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int slot : {0, 1}) {
    const double* frame = universal.getZanConstraint()->core.attachmentFrames[slot];
    for (int column = 0; column < 3; ++column)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(frame[4 * column + k], expected[column][k], 1e-12) << slot << column;
  }
}

TEST(ShaftJoints, DoubleHingeWithoutSecondaryAxisDerivesTheSameFrameForBothParts) {
  KyPart a(1.0), b(1.0);
  a.setPosition(-1, 0, 0);
  b.setPosition(2, 0, 0);
  const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, axis[3] = {0, 0, 1};
  KyDoubleHinge joint(&a, &b, p0, p1, axis, nullptr);
  double primary[2][3], secondary[2][3], point[2][3];
  for (int slot : {0, 1}) {
    joint.getPartAttachmentAxes(slot, primary[slot], secondary[slot]);
    joint.getPartAttachmentPosition(slot, point[slot]);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(primary[0][k], axis[k], 1e-12);
    EXPECT_NEAR(primary[1][k], axis[k], 1e-12);
    EXPECT_NEAR(secondary[0][k], secondary[1][k], 1e-12);
    EXPECT_NEAR(point[0][k], p0[k], 1e-12);
    EXPECT_NEAR(point[1][k], p1[k], 1e-12);
  }
  EXPECT_NEAR(secondary[0][0] * axis[0] + secondary[0][1] * axis[1] + secondary[0][2] * axis[2], 0.0, 1e-12);
  // An explicit secondary axis is taken as given.
  const double side[3] = {1, 0, 0};
  KyDoubleHinge explicitAxes(&a, &b, p0, p1, axis, side);
  explicitAxes.getPartAttachmentAxes(1, primary[1], secondary[1]);
  EXPECT_NEAR(secondary[1][0], 1.0, 1e-12);
  joint.setPart(0, nullptr);
  joint.setPart(1, nullptr);
  explicitAxes.setPart(0, nullptr);
  explicitAxes.setPart(1, nullptr);
}

class ShaftJointLog : public KyTest::LogTest {
 protected:
  ShaftJointLog() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

TEST_F(ShaftJointLog, LinearAxisReferenceTakesOnlyTheWorldOrAnOwnSlot) {
  KyUniversal universal;
  KyHomokinetic homokinetic;
  EXPECT_EQ(universal.getLinearAxisReferencePartIndex(), KyUniversal::kLinearAxisReferenceWorld);
  EXPECT_EQ(homokinetic.getLinearAxisReferencePartIndex(), KyHomokinetic::kLinearAxisReferenceWorld);
  universal.setLinearAxisReferencePartIndex(KyUniversal::kLinearAxisReferencePart1);
  homokinetic.setLinearAxisReferencePartIndex(KyHomokinetic::kLinearAxisReferencePart0);
  for (int bad : {2, -2}) {
    universal.setLinearAxisReferencePartIndex(static_cast<KyUniversal::LinearAxisReferencePartIndex>(bad));
    homokinetic.setLinearAxisReferencePartIndex(static_cast<KyHomokinetic::LinearAxisReferencePartIndex>(bad));
  }
  EXPECT_EQ(universal.getLinearAxisReferencePartIndex(), KyUniversal::kLinearAxisReferencePart1);
  EXPECT_EQ(homokinetic.getLinearAxisReferencePartIndex(), KyHomokinetic::kLinearAxisReferencePart0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyUniversal::setLinearAxisReferencePartIndex: invalid index 2.\n"));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyHomokinetic::setLinearAxisReferencePartIndex: invalid index -2.\n"));
  // Resets keep the reference and the coordinates' setup.
  Resetting<KyUniversal>::reset(&universal);
  Resetting<KyHomokinetic>::reset(&homokinetic);
  EXPECT_EQ(universal.getLinearAxisReferencePartIndex(), KyUniversal::kLinearAxisReferencePart1);
  EXPECT_EQ(homokinetic.getLinearAxisReferencePartIndex(), KyHomokinetic::kLinearAxisReferencePart0);
  EXPECT_EQ(universal.getCoordinateType(KyUniversal::kAngularCoordinate1), KyConstraint::kCoordinateAngular);
  EXPECT_EQ(universal.getCoordinateReferencePartIndex(KyUniversal::kAngularCoordinate1), 1);
  // Each pin's friction stays on its own part.
  EXPECT_EQ(universal.getCoordinateFriction(KyUniversal::kAngularCoordinate0)->getPartReferenceIndex(), 0);
  EXPECT_EQ(universal.getCoordinateFriction(KyUniversal::kAngularCoordinate1)->getPartReferenceIndex(), 1);
}

// Two 1 m shafts on world hinges meeting at the origin: the input along x driven at 2 rad/s, the
// output bent by beta in the x-y plane, joined there by the joint under test.
class Shafts : public ::testing::Test {
 protected:
  static constexpr double kSpeed = 2.0;
  void build(double beta, KyConstraint* (*join)(KyPart*, KyPart*, double beta)) {
    const double in[3] = {1, 0, 0}, out[3] = {std::cos(beta), std::sin(beta), 0};
    input = addPart(-1.0, 0.0);
    output = addPart(out[0], out[1]);
    const double inPoint[3] = {-1, 0, 0};
    const double outPoint[3] = {out[0], out[1], 0};
    Ky::KyHinge* drive = new Ky::KyHinge(input, nullptr, inPoint, in);
    drive->setMotorParameters(Ky::KyHinge::kAngularCoordinate, kSpeed, 1e6, 0.0);
    drive->setControl(Ky::KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
    constraints = {drive, new Ky::KyHinge(output, nullptr, outPoint, out), join(input, output, beta)};
    for (KyConstraint* c : constraints) universe.addConstraint(c);
    outAxis[0] = out[0];
    outAxis[1] = out[1];
  }
  ~Shafts() override {
    for (KyConstraint* c : constraints) {
      universe.removeConstraint(c);
      delete c;
    }
    for (KyPart* p : {input, output}) {
      universe.removePart(p);
      delete p;
    }
  }
  KyPart* addPart(double x, double y) { return ManualStep::addUndampedPart(universe, x, y); }
  void step() {
    ManualStep::stepWorld(universe);
  }
  double inputSpeed() const { return input->getAngularVelocity().x; }
  double outputSpeed() const {
    const KyMath::Vector3T<double> w = output->getAngularVelocity();
    return w.x * outAxis[0] + w.y * outAxis[1];
  }
  // The smallest and largest output-to-input speed ratio over one input turn after a settling
  // half second; gap is the largest distance between the joint's two attachment points.
  void turn(double& low, double& high) {
    for (int n = 0; n < 30; ++n) step();
    low = 1e9;
    high = -1e9;
    const int steps = static_cast<int>(std::ceil(2.0 * kPi / kSpeed * 60.0));
    for (int n = 0; n < steps; ++n) {
      step();
      const double ratio = outputSpeed() / inputSpeed();
      low = std::min(low, ratio);
      high = std::max(high, ratio);
      double p0[3], p1[3];
      constraints[2]->getPartAttachmentPosition(0, p0);
      constraints[2]->getPartAttachmentPosition(1, p1);
      gap = std::max(gap, std::hypot(p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]));
    }
  }
  double gap = 0.0;
  Ky::KyUniverse universe;
  KyPart* input = nullptr;
  KyPart* output = nullptr;
  double outAxis[2] = {1, 0};
  std::vector<KyConstraint*> constraints;
};

KyConstraint* cross(KyPart* a, KyPart* b, double beta) {
  // One arm across each shaft, the two arms at a right angle.
  const double origin[3] = {0, 0, 0}, armA[3] = {0, 0, 1}, armB[3] = {-std::sin(beta), std::cos(beta), 0};
  return new KyUniversal(a, b, origin, armA, armB);
}

TEST_F(Shafts, AStraightUniversalJointCarriesTheTurnOneToOne) {
  build(0.0, cross);
  double low, high;
  turn(low, high);
  EXPECT_NEAR(std::fabs(inputSpeed()), kSpeed, 1e-3);
  EXPECT_NEAR(low, 1.0, 1e-3);
  EXPECT_NEAR(high, 1.0, 1e-3);
}

TEST_F(Shafts, ABentUniversalJointSwingsTheOutputBetweenCosBetaAndItsInverse) {
  const double beta = kPi / 6.0;
  build(beta, cross);
  double low, high;
  turn(low, high);
  EXPECT_NEAR(std::fabs(inputSpeed()), kSpeed, 1e-3);
  EXPECT_NEAR(low, std::cos(beta), 0.01);
  EXPECT_NEAR(high, 1.0 / std::cos(beta), 0.01);
  EXPECT_LT(gap, 1e-4);
}

// Friction of the same strength on both pins of a cross fixed to the world on the first pin: a
// torque about the second pin meets the same friction however far the first pin has turned.
TEST(UniversalFriction, TheSecondPinKeepsItsFrictionAsTheFirstPinTurns) {
  const double maxFriction = 0.5, torque = 1.0, h = 1.0 / 60.0;
  std::vector<double> friction;
  for (double degrees : {0.0, 45.0, 90.0}) {
    Ky::KyUniverse universe;
    universe.setGravity(0, 0, 0);
    KyPart* b = ManualStep::addUndampedPart(universe, 0, 0);
    const double origin[3] = {0, 0, 0}, pin1[3] = {1, 0, 0}, pin2[3] = {0, 1, 0};
    KyUniversal joint(nullptr, b, origin, pin1, pin2);
    for (int c : {KyUniversal::kAngularCoordinate0, KyUniversal::kAngularCoordinate1}) {
      Ky::KyConstraintFriction* f = joint.getCoordinateFriction(c);
      ASSERT_NE(f, nullptr);
      f->setEnabled(true);
      f->setMaxForce(maxFriction);
    }
    universe.addConstraint(&joint);
    // Turn the part about the first pin after the joint took its frames.
    const double t = degrees * kPi / 180.0;
    b->setOrientationQuaternion(std::cos(t / 2), std::sin(t / 2), 0, 0);
    const KyMath::Vector3T<double> axis(0, std::cos(t), std::sin(t));
    b->addTorque(axis * torque);
    ManualStep::stepWorld(universe, h);
    const KyMath::Vector3T<double> w = b->getAngularVelocity();
    const double spin = w.x * axis.x + w.y * axis.y + w.z * axis.z;
    friction.push_back(torque - 0.1 * spin / h);
    universe.removeConstraint(&joint);
    universe.removePart(b);
    delete b;
  }
  EXPECT_NEAR(friction[0], maxFriction, 0.01 * maxFriction);
  EXPECT_NEAR(friction[1], friction[0], 0.01 * friction[0]);
  EXPECT_NEAR(friction[2], friction[0], 0.01 * friction[0]);
}

// The constant-velocity joint's axis halves the bend.
KyConstraint* constantVelocity(KyPart* a, KyPart* b, double beta) {
  const double origin[3] = {0, 0, 0}, axis[3] = {std::cos(beta / 2), std::sin(beta / 2), 0};
  return new KyHomokinetic(a, b, origin, axis);
}

TEST_F(Shafts, ABentHomokineticJointKeepsTheOutputAtTheInputSpeed) {
  build(kPi / 6.0, constantVelocity);
  double low, high;
  turn(low, high);
  EXPECT_NEAR(std::fabs(inputSpeed()), kSpeed, 1e-3);
  EXPECT_NEAR(low, 1.0, 1e-3);
  EXPECT_NEAR(high, 1.0, 1e-3);
  EXPECT_LT(gap, 1e-4);
}

}  // namespace

namespace {

// A wheel on a 1 m link from a world hinge point, the link and the wheel turning freely about
// parallel z axes. The locked link keeps the length the two points gave it (a lock position left
// at 0 pulled the wheel up to the pivot). Nothing turns the wheel, so it swings like a point mass
// on a massless rod (period 2 pi sqrt(L / g)), not like a rigid pendulum with its inertia.
TEST(DoubleHingePhysics, ALinkSwingsAFreeWheelLikeAPointPendulum) {
  Ky::KyUniverse universe;
  ZandWorldSetGravity(universe.getZandWorld(), 0.0, -9.81, 0.0);
  KyPart* wheel = new KyPart(1.0);
  const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
  wheel->setMassAndInertia(1.0, inertia);
  wheel->setLinearVelocityDamping(0.0);
  wheel->setAngularVelocityDamping(0.0);
  wheel->setPosition(0, -1, 0);
  wheel->setLinearVelocity(KyMath::Vector3T<double>(0.3, 0, 0));
  universe.addPart(wheel);
  const double hub[3] = {0, -1, 0}, pivot[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  KyDoubleHinge* link = new KyDoubleHinge(nullptr, wheel, pivot, hub, axis, nullptr);
  EXPECT_NEAR(link->getLockPosition(KyDoubleHinge::kDistanceCoordinate), 1.0, 1e-15);
  EXPECT_EQ(link->getControl(KyDoubleHinge::kDistanceCoordinate), KyConstraint::kControlFree);
  link->setControl(KyDoubleHinge::kDistanceCoordinate, KyConstraint::kControlLocked);
  universe.addConstraint(link);
  constexpr double kH = 1.0 / 60.0;
  double lengthError = 0.0, spin = 0.0, offPlane = 0.0, previousX = 0.0;
  std::vector<double> upCrossings;  // times x passes 0 going positive
  for (int n = 1; n <= 300; ++n) {
    for (KyPart* p : universe.getParts()) p->preStep();
    for (KyPart* p : universe.getParts()) p->_forwardForces();
    ZandsStep(universe.getZandWorld(), kH);
    ZandWorldIntegrate(universe.getZandWorld());
    for (KyPart* p : universe.getParts()) p->postStep();
    const double* m = wheel->getTransform().data();
    lengthError = std::max(lengthError, std::fabs(std::hypot(m[12], m[13], m[14]) - 1.0));
    offPlane = std::max(offPlane, std::fabs(m[14]));
    const KyMath::Vector3T<double> w = wheel->getAngularVelocity();
    spin = std::max(spin, std::hypot(w.x, w.y, w.z));
    if (n > 1 && previousX < 0.0 && m[12] >= 0.0) upCrossings.push_back(kH * (n - m[12] / (m[12] - previousX)));
    previousX = m[12];
  }
  ASSERT_GE(upCrossings.size(), 2u);
  const double period = (upCrossings.back() - upCrossings.front()) / static_cast<double>(upCrossings.size() - 1);
  const double amplitude = 0.3 / std::sqrt(9.81);
  EXPECT_NEAR(period, 2.0 * kPi * std::sqrt(1.0 / 9.81) * (1.0 + amplitude * amplitude / 16.0), 0.005);
  EXPECT_NEAR(link->getCoordinateCurrentPosition(KyDoubleHinge::kDistanceCoordinate), 1.0, 1e-4);
  EXPECT_LT(lengthError, 1e-4);
  EXPECT_LT(offPlane, 1e-9);
  EXPECT_LT(spin, 1e-9);
  universe.removeConstraint(link);
  delete link;
  universe.removePart(wheel);
  delete wheel;
}

}  // namespace
