// The relative position and orientation constraint: its settings, and a part
// held with bounded strength, moved by a relative velocity and deformed plastically.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/joints/KyRPRO.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandcRPRO.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using JointTest::Vec;
using Ky::KyPart;
using Ky::KyRPRO;

// Lowers the log threshold to debug, so the debug message for a bad slot index reaches the
// captured log that SettingsAndReset searches.
class RPRO : public KyTest::LogTest {
 protected:
  RPRO() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

// Exposes the protected hooks.
class Pose : public KyRPRO {
 public:
  using KyRPRO::KyRPRO;
  using KyRPRO::_reset;
};

TEST_F(RPRO, SettingsAndReset) {
  Pose c;
  double x, y, z, w;
  c.setLinearStrength(10, 20, 30);
  c.getLinearStrengthUpper(&x, &y, &z);
  EXPECT_EQ(Vec(x, y, z), Vec(10, 20, 30));
  c.getLinearStrengthLower(&x, &y, &z);
  EXPECT_EQ(Vec(x, y, z), Vec(-10, -20, -30));
  // The two bounds are set apart here, unlike setLinearStrength above, which takes one value per
  // axis and mirrors it into the lower bound.
  c.setAngularStrengthBounds(1, 2, 3, -4, -5, -6);  // upper first
  c.getAngularStrengthUpper(&x, &y, &z);
  EXPECT_EQ(Vec(x, y, z), Vec(1, 2, 3));
  c.getAngularStrengthLower(&x, &y, &z);
  EXPECT_EQ(Vec(x, y, z), Vec(-4, -5, -6));
  c.setAngularPlasticDeformationEnable(true);
  // Angular plasticity alone leaves the combined query false; it turns true below once the linear
  // flag is on as well.
  EXPECT_FALSE(c.getPlasticDeformationEnable());
  c.setLinearPlasticDeformationEnable(true);
  EXPECT_TRUE(c.getPlasticDeformationEnable());

  // Quaternions are kept as given.
  c.setAttachmentQuaternionRel(0, 2.0, 0.0, 0.0, 0.0);
  c.getAttachmentQuaternionRel(0, &w, &x, &y, &z);
  EXPECT_EQ(w, 2.0);
  double rotation[4][4];
  c.getAttachmentRotationRel(0, rotation);
  // The stored quaternion has length 2, yet its matrix is a plain identity, so the length is
  // divided out on conversion rather than on storing.
  EXPECT_NEAR(rotation[0][0], 1.0, 1e-15);
  EXPECT_NEAR(rotation[1][1], 1.0, 1e-15);
  // Only slots 0 and 1.
  c.setAttachmentQuaternionRel(2, 0.5, 0.5, 0.5, 0.5);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyRPRO::setAttachmentQuaternionRel: invalid part index 2.\n"));
  w = 9.0;
  c.getAttachmentQuaternionRel(-1, &w, &x, &y, &z);
  // A get with a bad index leaves its outputs untouched, so the 9 put in beforehand survives.
  EXPECT_EQ(w, 9.0);

  // Axes turned a quarter about z.
  const double primary[3] = {0, 1, 0}, secondary[3] = {-1, 0, 0};
  c.setPartAttachmentAxesRel(1, primary, secondary);
  c.getAttachmentQuaternionRel(1, &w, &x, &y, &z);
  // Half of a quarter turn is 45 degrees, so w and z both have size sqrt(0.5). Magnitudes are
  // compared because q and -q are the same rotation.
  EXPECT_NEAR(std::fabs(w), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(std::fabs(z), std::sqrt(0.5), 1e-12);

  c.setRelativeQuaternion(0.0, 1.0, 0.0, 0.0);
  // The reset must undo the settings made above: identity target and attachment, unbounded
  // strength and no linear plasticity, while the solver record still points back to its owner.
  c._reset();
  c.getRelativeQuaternion(&w, &x, &y, &z);
  EXPECT_EQ(w, 1.0);
  EXPECT_EQ(x, 0.0);
  c.getLinearStrengthUpper(&x, &y, &z);
  EXPECT_EQ(x, DBL_MAX);
  EXPECT_FALSE(c.getLinearPlasticDeformationEnable());
  c.getAttachmentQuaternionRel(0, &w, &x, &y, &z);
  EXPECT_EQ(w, 1.0);
  EXPECT_EQ(c.getZanConstraint()->owner, &c);
  EXPECT_EQ(c.getConstraintEquationFriction(4)->getPartReferenceIndex(), 1);
}

TEST_F(RPRO, StateHoldsTheOrientationTarget) {
  Pose c;
  c.setRelativeQuaternion(0.0, 0.0, 1.0, 0.0);
  Ky::KyConstraintState* state = c.createState();
  c.setRelativeQuaternion(1.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(c.restoreState(state));
  double w, x, y, z;
  c.getRelativeQuaternion(&w, &x, &y, &z);
  EXPECT_EQ(y, 1.0);
  // A zero quaternion changes nothing.
  Ky::KyRPROState* zero = static_cast<Ky::KyRPROState*>(state);
  // Overwrites the saved target in place. The restore still reports success, but the identity
  // target set just before it stays.
  for (double& q : zero->relativeQuaternion) q = 0.0;
  c.setRelativeQuaternion(1.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(c.restoreState(state));
  c.getRelativeQuaternion(&w, &x, &y, &z);
  EXPECT_EQ(w, 1.0);
  delete state;
}

TEST_F(RPRO, RelativeVelocitiesDecideTheKinematicNeed) {
  JointTest::Scene scene(Vec(0, 0, 0));
  Pose* c = scene.add(new Pose());
  ZandBaseConstraint* record = c->getZanConstraint();
  c->setRelativeAngularVelocity(0, 0, 1);
  EXPECT_EQ(record->needsKinematicUpdate, 1);
  c->setRelativeLinearVelocity(0, 0, 0);
  // A zero linear velocity must not clear the flag while the angular one still needs it; it drops
  // only once both are zero.
  EXPECT_EQ(record->needsKinematicUpdate, 1);
  c->setRelativeAngularVelocity(0, 0, 0);
  EXPECT_EQ(record->needsKinematicUpdate, 0);
}

// Two parts at rest, turned differently, held where they are while pulled apart.
TEST_F(RPRO, TheFullConstructorHoldsTwoPartsAtRest) {
  JointTest::Scene scene(Vec(0, 0, 0));
  KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  KyPart* b = scene.part(2.0, Vec(1, 0.5, 0));
  a->setOrientationQuaternion(std::cos(0.3), std::sin(0.3), 0.0, 0.0);
  b->setOrientationQuaternion(std::cos(0.2), 0.0, 0.0, std::sin(0.2));
  // The one world point (0.5, 0.2, 0.1) becomes the attachment of both parts, so the two
  // attachment positions read back equal although the parts stand and turn differently.
  Pose* c = scene.add(new Pose(a, b, 0.5, 0.2, 0.1));
  double p0[3], p1[3];
  c->getPartAttachmentPosition(0, p0);
  c->getPartAttachmentPosition(1, p1);
  EXPECT_NEAR((Vec(p0[0], p0[1], p0[2]) - Vec(0.5, 0.2, 0.1)).norm(), 0.0, 1e-12);
  EXPECT_NEAR((Vec(p1[0], p1[1], p1[2]) - Vec(0.5, 0.2, 0.1)).norm(), 0.0, 1e-12);
  double qa[4], qb[4];
  a->getOrientationQuaternion(qa);
  b->getOrientationQuaternion(qb);
  // Pulled apart along the line between them: no net force or torque on the pair.
  Vec apart(1, 0.5, 0);
  apart /= apart.norm();
  for (int n = 0; n < 60; ++n) {
    a->addForce(apart * -3.0);
    b->addForce(apart * 3.0);
    scene.step();
  }
  EXPECT_NEAR(a->getPosition().norm(), 0.0, 1e-4);
  EXPECT_NEAR((b->getPosition() - Vec(1, 0.5, 0)).norm(), 0.0, 1e-4);
  double ra[4], rb[4];
  a->getOrientationQuaternion(ra);
  b->getOrientationQuaternion(rb);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(ra[k], qa[k], 1e-4);
    EXPECT_NEAR(rb[k], qb[k], 1e-4);
  }
}

// A 1 kg part held to the world at the origin by a joint that can pull with at most 10 along each
// axis. Angular strength is left at its default.
class Strength : public ::testing::Test {
 protected:
  Strength() : scene(Vec(0, 0, 0)) {
    part = scene.part(1.0, Vec(0, 0, 0));
    pose = scene.add(new Pose(part, nullptr, 0.0, 0.0, 0.0));
    pose->setLinearStrength(10, 10, 10);
  }
  void pull(double force, int steps) {
    for (int n = 0; n < steps; ++n) {
      // The force is added afresh before each step; a pull of zero just steps, leaving the part to
      // the joint alone.
      if (force != 0.0) part->addForce(Vec(force, 0, 0));
      scene.step();
    }
  }
  JointTest::Scene scene;
  KyPart* part = nullptr;
  Pose* pose = nullptr;
};

TEST_F(Strength, APullBelowTheStrengthIsHeld) {
  pull(9.0, 60);
  EXPECT_LT(part->getPosition().norm(), 1e-4);
}

TEST_F(Strength, APullAboveTheStrengthAcceleratesByTheDifference) {
  pull(20.0, 30);
  const double v0 = part->getLinearVelocity().x;
  pull(20.0, 30);
  // The joint gives its full 10 against the pull of 20, so 1 kg gains 10 m/s^2. The 30 steps last
  // 0.5 s, and measuring from v0 leaves out the onset.
  const double a = (part->getLinearVelocity().x - v0) / 0.5;
  EXPECT_NEAR(a, 10.0, 0.2);
  // Without plastic deformation it is pulled back.
  pull(0.0, 1);
  // The right side is the speed reached at the end of the pull, about 10 m/s, so one free step
  // must already have slowed the part.
  EXPECT_LT(part->getLinearVelocity().x, v0 + 10.0 * 0.5);
}

TEST_F(Strength, PlasticDeformationKeepsWhereThePartWasPushed) {
  pose->setLinearPlasticDeformationEnable(true);
  pull(20.0, 30);
  pull(0.0, 60);
  // The net 10 N moves the part 1.25 m in 0.5 s and leaves it at 5 m/s; the joint then brakes with
  // 10 N over another 0.5 s and 1.25 m, giving 2.5 m. The 60 free steps leave time for that stop.
  EXPECT_NEAR(part->getPosition().x, 2.5, 0.05);
  EXPECT_NEAR(part->getLinearVelocity().x, 0.0, 1e-6);
  pull(0.0, 30);
  // Half a second more shows that the part is not drawn back towards its starting point.
  EXPECT_NEAR(part->getPosition().x, 2.5, 0.05);
}

TEST_F(Strength, AnAngularVelocityTurnsTheTargetAfterUnlocking) {
  pose->lockAll(false);
  pose->setRelativeAngularVelocity(0, 0, 1);
  scene.step(60);
  double q[4];
  part->getOrientationQuaternion(q);
  // Twice the half angle held in w and z; the magnitudes make the result independent of the
  // quaternion's sign, which works for turns up to pi.
  const double angle = 2.0 * std::atan2(std::fabs(q[3]), std::fabs(q[0]));
  EXPECT_NEAR(angle, 1.0, 0.02);
  // The velocity is not set again, yet the turn goes on from 1 to 2 rad over the next second, so a
  // repeated call neither stops it nor sends it back.
  pose->lockAll(false);
  scene.step(60);
  part->getOrientationQuaternion(q);
  EXPECT_NEAR(2.0 * std::atan2(std::fabs(q[3]), std::fabs(q[0])), 2.0, 0.04);
}

}  // namespace
