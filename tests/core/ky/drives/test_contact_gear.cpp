// The contact gear: where two pitch circles touch, the teeth error as the gears turn, the
// teeth row with backlash and tooth skipping, its settings and messages, and a driven pair.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "Ky/drives/KyContactGear.h"
#include "Ky/joints/KyHinge.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using JointTest::kPi;
using JointTest::Vec;
using Ky::KyContactGear;
using Ky::KyPart;

// Reaches the state the engine keeps to itself.
class Gear : public KyContactGear {
 public:
  using KyContactGear::KyContactGear;
  // These accessors give the tests the protected results of updateKinematic, so the geometry can
  // be checked without running the solver.
  double error() const { return m_teethPositionError; }
  double proximity() const { return m_proximityDistance; }
  void enableProximity() { m_proximityEnabled = true; }
  double rotation(int i) const { return m_rotationAngle[i]; }
  int kinematicCalls = 0;
  // Counts the calls and then does the base class's work, which lets the driven pair show that
  // stepping the scene updates the gear once per step.
  void updateKinematic(double h) override {
    ++kinematicCalls;
    KyContactGear::updateKinematic(h);
  }
};

class ContactGear : public KyTest::LogTest {
 protected:
  // The settings report their refusals at debug level, so the level has to be lowered before a
  // test looks for the messages.
  ContactGear() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }

  // Gear 0 (radius r0) at the origin, gear 1 (radius r1) at (distance, 0, 0), axes along z.
  Gear* pair(double distance, double r0 = 1.0, double r1 = 2.0) {
    g0 = scene.part(1.0, Vec(0, 0, 0));
    g1 = scene.part(1.0, Vec(distance, 0, 0));
    // With the default radii the pitch circles touch at a distance of 3. Each test picks its
    // distance against that sum to get a touching, overlapping or separated pair.
    return scene.add(new Gear(g0, g1, r0, r1, 0, 0, 1, 0, 0, 1));
  }
  // Gear 0 turned about z, then the kinematic update.
  void turnGear0(Gear* gear, double angle) {
    // The quaternion takes half the angle. The orientation is set absolutely, so calls in a row do
    // not add up and a test can move from one angle to another with the same gear.
    g0->setOrientationQuaternion(std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2));
    gear->updateKinematic(0.0);
  }

  JointTest::Scene scene;
  KyPart* g0 = nullptr;
  KyPart* g1 = nullptr;
};

TEST_F(ContactGear, Defaults) {
  Gear gear;
  // One row is for the teeth and one for the proximity, so a harness for this gear needs room for
  // two.
  EXPECT_EQ(gear.getMaxRowCount(), 2);
  // The default constructor leaves the tracked angles at 1; a reset zeroes them.
  EXPECT_EQ(gear.rotation(0), 1.0);
  gear.resetKinematic();
  EXPECT_EQ(gear.rotation(0), 0.0);
  EXPECT_EQ(gear.getRadius(1), 1.0);
  EXPECT_EQ(gear.getStiffness(), DBL_MAX);
  EXPECT_EQ(gear.getMaxForceForward(), DBL_MAX);
}

TEST_F(ContactGear, SettingsRefuseWithTheirMessages) {
  Gear gear;
  struct Refusal {
    std::function<void()> call;
    const char* message;
  };
  // The second case has a valid part index but an invalid type, and is refused with the message
  // about the index. The lead angle of 0.9 is beyond pi/4, about 0.785.
  const Refusal refusals[] = {
      {[&] { gear.setGearType(2, KyContactGear::kLinearGear); }, "KyContactGear::setGearType: part index must be 0 or 1."},
      {[&] { gear.setGearType(0, KyContactGear::kInvalidGearType); },
       "KyContactGear::setGearType: part index must be 0 or 1."},
      {[&] { gear.setRadius(0, -1.0); },
       "KyContactGear::setRadius: radius must be larger of equal to 0 and part index 0 or 1.\n"},
      {[&] { gear.setBacklash(-0.1); }, "KyContactGear::setBacklash: backlash must be larger of equal to 0.\n"},
      {[&] { gear.setTeethCount0(-1); }, "KyContactGear::setTeethCount0: count must >= 0.\n"},
      {[&] { gear.setTeethCount1(-1); }, "KyContactGear::setTeethCount1: count must be >= 0.\n"},
      {[&] { gear.setWormGearLeadAngle(0.9); },
       "KyContactGear::setWormGearAngle: angle should be within -KY_PI/4 and KY_PI/4.\n"},
  };
  for (const Refusal& r : refusals) {
    // Cleared for each case, so a message from an earlier call cannot satisfy the next one.
    log.clear();
    r.call();
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, r.message)) << r.message;
  }
  EXPECT_EQ(gear.getGearType(0), KyContactGear::kCircularGear);
  EXPECT_EQ(gear.getRadius(0), 1.0);
  EXPECT_EQ(gear.getBacklash(), 0.0);
  EXPECT_EQ(gear.getTeethCount0(), 0);
  EXPECT_EQ(gear.getWormGearLeadAngle(), 0.0);
  EXPECT_EQ(gear.getGearType(2), KyContactGear::kInvalidGearType);

  gear.setWormGearLeadAngle(0.5);
  EXPECT_EQ(gear.getWormGearLeadAngle(), 0.5);
  // Gear 1 becomes linear first. A worm on side 0 would then leave no circular gear in the pair,
  // so the second change is refused and gear 0 stays circular.
  gear.setGearType(1, KyContactGear::kLinearGear);
  log.clear();
  gear.setGearType(0, KyContactGear::kWormGear);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyContactGear::setGearType: at least one of the gear must be of type circular."));
  EXPECT_EQ(gear.getGearType(0), KyContactGear::kCircularGear);

  log.clear();
  gear.setBacklash(0.1);  // no pitch known yet
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyContactGear::testGearConfiguration: gear back lash exceeds 0.5 * gears teeth distance. "
                           "Please reduce backlash or decrease circular gear teeth count.\n"));
  log.clear();
  gear.setGearType(1, KyContactGear::kCircularGear);
  gear.setTeethCount0(10);
  // The pitch is the circumference divided by the teeth: 2 pi / 10 is 0.628 and 2 pi / 15 is
  // 0.419. The difference of 0.209 is half of the smaller pitch, the worst possible mismatch.
  gear.setTeethCount1(15);  // radii 1 and 1: pitches differ by half a tooth
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyContactGear::testGearConfiguration: gears teeth distance are not matching\n"));
  log.clear();
  gear.getConstraintEquationForce(2);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyContactGear::getConstraintEquationForce: Invalid ConstraintEquationID\n"));
}

TEST_F(ContactGear, WormLeadAngleFromTheGearRatio) {
  Gear gear;
  gear.setGearType(0, KyContactGear::kWormGear);
  gear.setRadius(0, 0.5);
  gear.setRadius(1, 2.0);
  // The tangent of the lead angle is the wheel radius over ratio times worm radius: 2 / (20 * 0.5)
  // = 0.2, an angle of about 0.197.
  gear.computeWormGearLeadAngleFromGearRatio(20.0);
  EXPECT_NEAR(gear.getWormGearLeadAngle(), std::atan(2.0 / (20.0 * 0.5)), 1e-15);
  log.clear();
  gear.computeWormGearLeadAngleFromGearRatio(1.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyContactGear::computeWormGearLeadAngleFromGearRatio: Requires radius and teeth count "
                           "properly set\n"));
  gear.computeWormGearLeadAngleFromGearRatio(2.0);  // tangent 2 is beyond pi/4
  EXPECT_EQ(gear.getWormGearLeadAngle(), 0.0);
  gear.setTeethCount1(40);
  // The 40 teeth of gear 1 take the place of the ratio in the formula, giving a tangent of 0.1.
  // The angle had been reset to 0 just before, so the result comes from this call.
  gear.computeWormGearLeadAngleFromTeethCount(true);
  EXPECT_NEAR(gear.getWormGearLeadAngle(), std::atan(2.0 / (40.0 * 0.5)), 1e-15);
}

TEST_F(ContactGear, ParallelGearsEngageWhereThePitchCirclesTouch) {
  Gear* gear = pair(3.0);
  EXPECT_TRUE(gear->getGearsConnected());
  const Vec contact = gear->getLastContactPosition();
  // The contact lies one radius of gear 0 along the line between the centres, at x = 1.
  EXPECT_NEAR((contact - Vec(1, 0, 0)).norm(), 0.0, 1e-12);
  EXPECT_NEAR(gear->error(), 0.0, 1e-15);
  turnGear0(gear, 0.1);
  // The error is an arc length on the pitch circle: 0.1 rad at radius 1. Gear 1, with radius 2,
  // needs only 0.05 rad to make up the same arc.
  EXPECT_NEAR(std::fabs(gear->error()), 0.1, 1e-12);
  // Gear 1 turning back by half that angle meshes again.
  g1->setOrientationQuaternion(std::cos(-0.025), 0.0, 0.0, std::sin(-0.025));
  gear->updateKinematic(0.0);
  EXPECT_NEAR(gear->error(), 0.0, 1e-12);
  // Meshing on past a full revolution keeps counting without error.
  for (int k = 1; k <= 20; ++k) {
    // The angle grows to 8.1 rad, beyond a full turn of 6.283. Each update moves gear 0 by just
    // 0.4 rad, so the tracked angle can carry on where an orientation alone would wrap round.
    const double angle = 0.1 + 0.4 * k;
    g0->setOrientationQuaternion(std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2));
    g1->setOrientationQuaternion(std::cos(-angle / 4), 0.0, 0.0, std::sin(-angle / 4));
    gear->updateKinematic(0.0);
  }
  EXPECT_NEAR(gear->error(), 0.0, 1e-9);
  EXPECT_GT(std::fabs(gear->rotation(0)), 2.0 * kPi);
  // A jump larger than both radii takes the reference anew.
  g1->setOrientationQuaternion(1.0, 0.0, 0.0, 0.0);
  // Gear 1 snaps back from -4.05 rad. At radius 2 that is an arc of 8.1, or about 4.5 if taken the
  // short way round, larger than both radii in either case.
  gear->updateKinematic(0.0);
  EXPECT_EQ(gear->error(), 0.0);
}

// A rack along x under a gear of radius 1: turning the gear by an angle moves the teeth by the
// arc, and the rack travelling that arc meshes again.
TEST_F(ContactGear, ARackTravelsTheArcOfItsGear) {
  g0 = scene.part(1.0, Vec(0, 0, 0));
  g1 = scene.part(1.0, Vec(0, -1, 0));
  // The last three numbers are the rack's direction of travel, not a rotation axis, and its radius
  // is 0. The pair is built as circular, so the type is set next and the kinematics are then reset
  // to measure the rack afresh.
  Gear* gear = scene.add(new Gear(g0, g1, 1.0, 0.0, 0, 0, 1, 1, 0, 0));
  gear->setGearType(1, KyContactGear::kLinearGear);
  gear->resetKinematic();
  ASSERT_TRUE(gear->getGearsConnected());
  EXPECT_NEAR((gear->getLastContactPosition() - Vec(0, -1, 0)).norm(), 0.0, 1e-12);
  turnGear0(gear, 0.1);
  EXPECT_NEAR(std::fabs(gear->error()), 0.1, 1e-12);
  // Turning by +0.1 about z moves the lowest point of the gear towards +x, so the rack has to
  // follow in that direction.
  g1->setPosition(0.1, -1.0, 0.0);
  gear->updateKinematic(0.0);
  EXPECT_NEAR(gear->error(), 0.0, 1e-12);
}

TEST_F(ContactGear, GearsApartAreDisengaged) {
  Gear* gear = pair(3.2);
  EXPECT_FALSE(gear->getGearsConnected());
  EXPECT_EQ(gear->getConstraintEquationForce(0), 0.0);
  JointTest::RowHarness rows(2);
  gear->update(&rows.internal);
  // With a gap of 0.2 the gear adds no row at all, so separated gears cost the solver nothing.
  EXPECT_EQ(rows.internal.rowAdded, 0);
}

TEST_F(ContactGear, BacklashLeavesADeadBand) {
  Gear* gear = pair(3.0);
  gear->setBacklash(0.1);
  struct Case {
    double turn;
    int rows;
    double error;
    double lower, upper;
  };
  // Within 0.1 either way the teeth do not touch and no row is added. Beyond that the row carries
  // the excess only, 0.15 - 0.1 = 0.05, and its bounds allow force in one direction, since a
  // single tooth flank is in contact.
  const Case cases[] = {
      {0.05, 0, 0.0, 0.0, 0.0},
      {0.15, 1, 0.05, -DBL_MAX, 0.0},
      {-0.15, 1, -0.05, 0.0, DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turn);
    turnGear0(gear, c.turn);
    // The tracked error keeps the full turn; the backlash is taken off only when the row is built.
    ASSERT_NEAR(gear->error(), c.turn, 1e-12);
    JointTest::RowHarness rows(2);
    gear->update(&rows.internal);
    ASSERT_EQ(rows.internal.rowAdded, c.rows);
    if (!c.rows) continue;
    EXPECT_NEAR(rows.phi[0], c.error, 1e-12);
    EXPECT_EQ(rows.lower[0], c.lower);
    EXPECT_EQ(rows.upper[0], c.upper);
  }
}

TEST_F(ContactGear, RowWithoutBacklashAndItsStrength) {
  Gear* gear = pair(3.0);
  gear->setMaxForceForward(20.0);
  gear->setMaxForceReverse(30.0);
  turnGear0(gear, 0.01);
  JointTest::RowHarness rows(2);
  gear->update(&rows.internal);
  ASSERT_EQ(rows.internal.rowAdded, 1);
  EXPECT_NEAR(rows.phi[0], 0.01, 1e-12);
  // The forward limit becomes the lower bound with its sign changed, and the reverse limit becomes
  // the upper bound.
  EXPECT_EQ(rows.lower[0], -20.0);
  EXPECT_EQ(rows.upper[0], 30.0);
  EXPECT_EQ(rows.v0[0], 0.0);
  EXPECT_EQ(rows.flags[0] & 32u, 0u);
  // The row acts at the contact point along the normal.
  const double* origin = rows.frames[0].data() + 12;
  // Elements 12 to 14 of the frame are its origin. The centres lie along x, so the teeth push
  // along the tangent y, which the Jacobian entry below confirms.
  EXPECT_NEAR((Vec(origin[0], origin[1], origin[2]) - Vec(1, 0, 0)).norm(), 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(rows.jacobianRows[0][1]), 1.0, 1e-12);

  // No stiffness: the row is left free rather than given NaN.
  gear->setStiffness(0.0);
  JointTest::RowHarness soft(2);
  gear->update(&soft.internal);
  ASSERT_EQ(soft.internal.rowAdded, 1);
  EXPECT_EQ(soft.flags[0] & (32u | 8u), 32u | 8u);
  EXPECT_EQ(soft.epsilon[0], 0.0);
  EXPECT_EQ(soft.lower[0], 0.0);
  EXPECT_EQ(soft.upper[0], 0.0);
}

TEST_F(ContactGear, AnOverloadedToothSkipsByOnePitch) {
  // Pitch 2 pi r0 / 12 = 0.5.
  const double r0 = 3.0 / kPi;
  Gear* gear = pair(3.0, r0, 3.0 - r0);
  gear->setTeethCount0(12);
  gear->setStiffness(1000.0);
  const double ref = gear->getRefPosition();
  // Dividing by the radius makes the arc exactly 0.3. That is more than half of the 0.5 pitch, so
  // the next tooth is nearer than the present one.
  turnGear0(gear, 0.3 / r0);
  EXPECT_NEAR(std::fabs(gear->error()), 0.3, 1e-12);
  // The skip moves the reference by a whole pitch but leaves the error of this update at 0.3. The
  // following update measures from the new reference: 0.3 - 0.5 has the size 0.2.
  EXPECT_NEAR(std::fabs(gear->getRefPosition() - ref), 0.5, 1e-12);
  gear->updateKinematic(0.0);
  EXPECT_NEAR(std::fabs(gear->error()), 0.2, 1e-12);

  // The state holds the reference.
  Ky::KyConstraintState* state = gear->createState();
  const double saved = gear->getRefPosition();
  // Any value different from the saved one will do here, so that the restore has something to
  // undo. The state belongs to the caller and is deleted at the end.
  gear->setRefPosition(7.0);
  EXPECT_TRUE(gear->restoreState(state));
  EXPECT_EQ(gear->getRefPosition(), saved);
  delete state;
}

TEST_F(ContactGear, ProximityRowPushesOnly) {
  Gear* gear = pair(2.9);
  gear->enableProximity();
  // The proximity is switched on after the gear was built, so another update is needed before the
  // distance is available.
  gear->updateKinematic(0.0);
  ASSERT_TRUE(gear->getGearsConnected());
  EXPECT_NEAR(gear->proximity(), -0.1, 1e-12);
  JointTest::RowHarness rows(2);
  gear->update(&rows.internal);
  ASSERT_EQ(rows.internal.rowAdded, 2);
  // The centres are 0.1 closer than the radii allow, hence the negative distance. A lower bound of
  // 0 lets the row push the gears apart but never pull them together.
  EXPECT_NEAR(rows.phi[1], -0.1, 1e-12);
  EXPECT_EQ(rows.lower[1], 0.0);
  EXPECT_EQ(rows.upper[1], DBL_MAX);
}

// Radii 1 and 2 on hinges, gear 0 driven at 2 rad/s.
TEST_F(ContactGear, ADrivenGearTurnsItsMateAtTheRatio) {
  // The last values match m r^2 / 2 for discs of mass 1 with radii 1 and 2.
  g0 = scene.part(1.0, Vec(0, 0, 0), Vec(0.5, 0.5, 0.5));
  g1 = scene.part(1.0, Vec(3, 0, 0), Vec(2, 2, 2));
  const double axis[3] = {0, 0, 1};
  const double at0[3] = {0, 0, 0}, at1[3] = {3, 0, 0};
  // A hinge with no second part holds the gear to the world, so each gear keeps only its rotation
  // about z and the teeth are the sole link between them.
  Ky::KyHinge* drive = scene.add(new Ky::KyHinge(g0, nullptr, at0, axis));
  scene.add(new Ky::KyHinge(g1, nullptr, at1, axis));
  drive->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 2.0, 1000.0, 0.0);
  ASSERT_TRUE(drive->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized));
  Gear* gear = scene.add(new Gear(g0, g1, 1.0, 2.0, 0, 0, 1, 0, 0, 1));
  scene.step(60);
  EXPECT_NEAR(g0->getAngularVelocity().z, 2.0, 1e-3);
  // Equal speeds at the teeth mean that twice the radius turns at half the rate, and gears meshing
  // from outside turn in opposite senses: -2 * 1 / 2 = -1.
  EXPECT_NEAR(g1->getAngularVelocity().z, -1.0, 1e-3);
  EXPECT_GT(std::fabs(gear->getConstraintEquationForce(0)), 0.0);
  EXPECT_EQ(gear->kinematicCalls, 60);
  // Unlocking recomputes the kinematic need; the pair still tracks its teeth every step.
  gear->lockAll(false);
  scene.step(30);
  // The count goes on from 60, so it must grow by exactly one for each of the 30 further steps.
  EXPECT_EQ(gear->kinematicCalls, 90);
  EXPECT_NEAR(g1->getAngularVelocity().z, -1.0, 1e-3);
}

}  // namespace
