// Springs, ropes, winches, double winches and cables through several parts: their settings,
// refusals, geometry, saved states and what a single step does with them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>

#include "Ky/joints/KyDistanceJoint.h"
#include "Ky/drives/KyDoubleWinch.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KySpring.h"
#include "Ky/tools/KySumDistance.h"
#include "Ky/drives/KyWinch.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::kH;
using JointTest::Scene;
using JointTest::Vec;

using LineConstraints = KyTest::LogTest;

// ---- Spring

TEST_F(LineConstraints, SpringStiffnessIsStoredAsComplianceWithRigidAndFreeEnds) {
  // A default spring has neither parts nor a universe, so the setters and getters are checked here
  // on their stored values alone.
  KySpring spring;
  EXPECT_EQ(spring.getStiffness(), DBL_MAX) << "a fresh spring is rigid";
  EXPECT_EQ(spring.getNaturalLength(), 0.0);
  EXPECT_EQ(spring.getControl(KySpring::kDistanceCoordinate), KyConstraint::kControlLocked);
  spring.setStiffness(250.0);
  EXPECT_DOUBLE_EQ(spring.getStiffness(), 250.0);
  // The rigid end has to come back as exactly DBL_MAX, so it is compared with EXPECT_EQ, while
  // 250.0 may lose a last digit in the round trip through its inverse.
  spring.setStiffness(DBL_MAX);
  EXPECT_EQ(spring.getStiffness(), DBL_MAX);
  // 0 is a free spring, not an infinite compliance that poisons the row.
  spring.setStiffness(0.0);
  EXPECT_EQ(spring.getStiffness(), 0.0);
  spring.setDamping(3.0);
  EXPECT_EQ(spring.getDamping(), 3.0);
}

// Two heavy parts 1.1 apart on a spring of natural length 1: the lock row is the spring force.
struct SpringPair {
  // Gravity and damping are both zero, so the spring is the sole force: a stretch of 1.1 - 1.0 =
  // 0.1 times a stiffness of 100 gives 10 N.
  explicit SpringPair(double stiffness) : scene(Vec(0, 0, 0)) {
    a = scene.part(1e4, Vec(0, 0, 0));
    b = scene.part(1e4, Vec(1.1, 0, 0));
    spring = scene.add(new KySpring(a, b, 1.0, stiffness, 0.0));
  }
  Scene scene;
  // These pointers come from the scene's part and add; the struct itself deletes none of them.
  KyPart* a;
  KyPart* b;
  KySpring* spring;
};

TEST_F(LineConstraints, SpringStretchedByATenthPullsWithStiffnessTimesStretch) {
  SpringPair pair(100.0);
  pair.scene.step();
  // The tolerance is tighter than the distance the parts close during the step (about 6e-7 m), so
  // the length expected is the one measured before they moved.
  EXPECT_NEAR(pair.spring->getLength(), 1.1, 1e-9);
  // Heavy parts: the implicit step barely softens the force.
  const double pull = pair.a->getLinearVelocity().x * 1e4 / kH;
  // From rest, one step gives v = F h / m, so v times 1e4 / kH gives the force back. The softening
  // is about k h^2 over the reduced mass, 100 / 3600 / 5000 or 6e-6 of the force, far inside the
  // 0.01 allowed.
  EXPECT_NEAR(pull, 10.0, 0.01);
  EXPECT_NEAR(pair.b->getLinearVelocity().x * 1e4 / kH, -10.0, 0.01);
  // The magnitude is compared because the test leaves the sign convention of the coordinate force
  // open.
  EXPECT_NEAR(std::fabs(pair.spring->getCoordinateForce(KySpring::kDistanceCoordinate)), 10.0, 0.01);
}

TEST_F(LineConstraints, SpringOfStiffnessZeroIsFree) {
  // The pair is still 0.1 beyond its natural length, so velocities of exactly zero after three
  // steps mean the row carried nothing, not that the spring was at rest.
  SpringPair pair(0.0);
  pair.scene.step(3);
  EXPECT_EQ(pair.a->getLinearVelocity().x, 0.0);
  EXPECT_EQ(pair.b->getLinearVelocity().x, 0.0);
  EXPECT_TRUE(std::isfinite(pair.a->getPosition().x));
}

TEST_F(LineConstraints, SpringNaturalLengthFromThePartsAppliesNoForce) {
  Scene scene(Vec(0, 0, 0));
  KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  KyPart* b = scene.part(1.0, Vec(0, 2, 0));
  // Built 0.5 long between parts 2 apart, it would pull with 100 x 1.5 = 150 N if the reset below
  // did not take the gap as the natural length.
  KySpring* spring = scene.add(new KySpring(a, b, 0.5, 100.0, 0.0));
  spring->resetNaturalLength();
  EXPECT_DOUBLE_EQ(spring->getNaturalLength(), 2.0);
  scene.step(5);
  EXPECT_NEAR(b->getLinearVelocity().y, 0.0, 1e-12);

  // The natural length goes with a saved state.
  std::unique_ptr<KyConstraintState> saved(spring->createState());
  // 3.0 differs from both the built length and the saved one, so reading 2.0 afterwards can come
  // from nothing but the restore.
  spring->setNaturalLength(3.0);
  EXPECT_TRUE(spring->restoreState(saved.get()));
  EXPECT_DOUBLE_EQ(spring->getNaturalLength(), 2.0);
}

// ---- Distance joint

TEST_F(LineConstraints, RopeIsSlackWhenShortAndOnlyPullsWhenTaut) {
  struct Case {
    double apart;
    bool pulls;
  };
  // The rope is 1.0 long: at 0.5 apart it has slack to spare, at 1.5 it is overstretched by 0.5
  // and its row has an error to work off.
  for (const Case c : {Case{0.5, false}, Case{1.5, true}}) {
    SCOPED_TRACE(c.apart);
    Scene scene(Vec(0, 0, 0));
    KyPart* a = scene.part(1.0, Vec(0, 0, 0));
    KyPart* b = scene.part(1.0, Vec(c.apart, 0, 0));
    KyDistanceJoint* rope = scene.add(new KyDistanceJoint(a, b, 1.0));
    EXPECT_EQ(rope->getDistance(), 1.0);
    scene.step();
    const double va = a->getLinearVelocity().x;
    const double vb = b->getLinearVelocity().x;
    if (c.pulls) {
      EXPECT_GT(va, 1e-3) << "a is pulled towards b";
      EXPECT_LT(vb, -1e-3);
      // The masses are equal and no outside force acts, so the momentum stays zero and the two
      // velocities must cancel.
      EXPECT_NEAR(va, -vb, 1e-12);
      EXPECT_NE(rope->getConstraintEquationForce(0), 0.0) << "the taut rope's row carried the pull";
    } else {
      // A slack rope must leave no trace, not even a small push, hence the exact zeros for the
      // velocities and the row's force.
      EXPECT_EQ(va, 0.0);
      EXPECT_EQ(vb, 0.0);
      EXPECT_EQ(rope->getConstraintEquationForce(0), 0.0);
    }
  }
}

TEST_F(LineConstraints, RopeDistanceComesBackWithItsState) {
  // Saving and restoring work on a joint that was given no parts and never joined a universe.
  KyDistanceJoint rope;
  rope.setDistance(2.5);
  std::unique_ptr<KyConstraintState> saved(rope.createState());
  rope.setDistance(4.0);
  ASSERT_TRUE(rope.restoreState(saved.get()));
  EXPECT_EQ(rope.getDistance(), 2.5);
}

// ---- Winch

TEST_F(LineConstraints, WinchKeepsPositiveTorquesAndLifetimesOnly) {
  KyWinch winch;
  EXPECT_EQ(winch.getWinchJointRatio(), 1.0);
  EXPECT_EQ(winch.getMaxTorque(), DBL_MAX);
  EXPECT_EQ(winch.getMinTorque(), 0.0);
  EXPECT_TRUE(winch.getPositional());
  EXPECT_TRUE(winch.getMotionAngular());
  EXPECT_DOUBLE_EQ(winch.getPositionOffsetMeanLifeTime(), 1.0 / 6.0);
  EXPECT_EQ(winch.getMaxDistance(), DBL_MAX);

  // The maximum takes values above zero only: after 40, both -5 and 0 leave 40 in force, so a host
  // cannot slacken the winch by setting a maximum torque of 0.
  winch.setMaxTorque(40.0);
  winch.setMaxTorque(-5.0);
  winch.setMaxTorque(0.0);
  EXPECT_EQ(winch.getMaxTorque(), 40.0);
  winch.setMinTorque(2.0);
  winch.setMinTorque(-1.0);
  EXPECT_EQ(winch.getMinTorque(), 2.0);
  // This count has to be read before the lifetime calls below, since the refused lifetime does
  // write a debug message.
  EXPECT_EQ(log.count(eLogLevel::KY_LOG_DEBUG), 0u) << "torques are dropped without a word";

  winch.setPositionOffsetMeanLifeTime(0.5);
  // Unlike a torque, a refused lifetime is reported. The bound named in the message is the time
  // step; the test tries 0, which lies below it for any step.
  winch.setPositionOffsetMeanLifeTime(0.0);
  EXPECT_EQ(winch.getPositionOffsetMeanLifeTime(), 0.5);
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG,
                           "KyWinch::setPositionOffsetMeanLifeTime: positionOffsetMeanLifetime must be larger than "
                           "time step.\n"));

  winch.setMotionAngular(false);
  EXPECT_FALSE(winch.getMotionAngular());
}

TEST_F(LineConstraints, WinchAxisSlotsOutsideTheFourAreRefused) {
  Scene scene;
  KyPart* drum = scene.part(1.0, Vec(0, 1, 0));
  KyPart* load = scene.part(1.0, Vec(0, -1, 0));
  // The axis is passed with length 2 on purpose, so that reading back 1 shows it was normalised.
  KyWinch* winch = scene.add(new KyWinch(drum, nullptr, load, 0.5, 0, 0, 2, nullptr));
  double x = 0, y = 0, z = 0;
  winch->getAxis(0, &x, &y, &z);
  EXPECT_NEAR(z, 1.0, 1e-12) << "normalised, in the world";
  winch->getAxis(3, &x, &y, &z);
  EXPECT_NEAR(z, 1.0, 1e-12) << "the reference slot takes the drum's axis";

  // Slot 1 was built without a part, so its axis is read back in world directions just as it was
  // given.
  winch->setAxis(1, 1, 0, 0);
  winch->getAxis(1, &x, &y, &z);
  EXPECT_NEAR(x, 1.0, 1e-12);
  for (const int slot : {-1, 4}) {
    // Clearing per slot makes the count below cover one refused set and one refused get. It also
    // means that after the loop the log holds just the messages for slot 4.
    log.clear();
    winch->setAxis(slot, 0, 1, 0);
    // The outputs start at 7 so that the zeros expected next prove the refused getter wrote them
    // and did not leave the caller's values standing.
    x = y = z = 7.0;
    winch->getAxis(slot, &x, &y, &z);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 0.0);
    EXPECT_EQ(log.count(eLogLevel::KY_LOG_DEBUG), 2u);
  }
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG, "KyWinch::setAxis: invalid part index 4.\n"));
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG, "KyWinch::getAxis: invalid part index 4.\n"));
  // The refused calls changed nothing.
  winch->getAxis(0, &x, &y, &z);
  EXPECT_NEAR(z, 1.0, 1e-12);
}

// A drum held still by a locked hinge to the world, the line from the world origin to a load.
struct HeldDrum {
  explicit HeldDrum(const Vec& gravity = Vec(0, -9.81, 0)) : scene(gravity) {
    drum = scene.part(1.0, Vec(0, 1, 0));
    load = scene.part(1.0, Vec(0, -1, 0));
    const double at[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    hold = scene.add(new KyHinge(drum, nullptr, at, z));
    // Without the lock the load's weight would turn the drum and pay out line, and the lengths
    // measured in the tests would mix that with the differential's share.
    hold->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked);
    // With a ratio of 2 a differential of 0.5 pays out 1 m of line a second, the rate the tests
    // below count on.
    winch = scene.add(new KyWinch(drum, nullptr, load, 2.0, 0, 0, 1, nullptr));
  }
  Scene scene;
  KyPart* drum;
  KyPart* load;
  KyHinge* hold;
  KyWinch* winch;
};

TEST_F(LineConstraints, WinchTakesItsLengthFromThePartsAndKeepsItThroughTheDrum) {
  HeldDrum rig;
  // The line runs from the world origin to the load at y = -1, so its length is 1 and not the 2
  // between drum and load.
  EXPECT_DOUBLE_EQ(rig.winch->getDistance(), 1.0);
  // Measured drum position 0 before any step: (reference + 0) x 2 is the length.
  EXPECT_DOUBLE_EQ(rig.winch->getDifferentialReferencePosition(), 0.5);
  // Length over ratio has no value at a ratio of 0. The reset then takes that quotient as 0, which
  // leaves minus the drum's own reference instead of an infinity or NaN.
  rig.winch->setWinchJointRatio(0.0);
  rig.winch->resetDifferentialPosition();
  EXPECT_EQ(rig.winch->getDifferentialReferencePosition(), -rig.winch->getFirstPartReferencePosition());
}

TEST_F(LineConstraints, PositionalWinchWithDifferentialLengthensByRatioTimesDifferential) {
  HeldDrum rig;
  rig.winch->setDifferential(0.5);
  const double before = rig.winch->getDistance();
  rig.scene.step(60);
  EXPECT_NEAR(rig.winch->getDistance() - before, 1.0, 1e-3) << "0.5 x 2 per second";
  EXPECT_NEAR(rig.drum->getAngularVelocity().z, 0.0, 1e-6) << "the drum stood still";
  EXPECT_NEAR(rig.load->getLinearVelocity().y, -1.0, 1e-2) << "the load goes down with the line";

  // The references and the rate go with a saved state.
  std::unique_ptr<KyConstraintState> saved(rig.winch->createState());
  const double distance = rig.winch->getDistance();
  const double reference = rig.winch->getDifferentialReferencePosition();
  // Thirty more steps pay out another half metre and the differential is then zeroed, so the three
  // values checked after the restore all differ from the saved ones beforehand.
  rig.scene.step(30);
  rig.winch->setDifferential(0.0);
  ASSERT_TRUE(rig.winch->restoreState(saved.get()));
  // Exact equality holds because the saved numbers are put back as they were, not worked out again
  // from the parts.
  EXPECT_EQ(rig.winch->getDistance(), distance);
  EXPECT_EQ(rig.winch->getDifferentialReferencePosition(), reference);
  EXPECT_EQ(rig.winch->getDifferential(), 0.5);
}

// Only a differential gives the kinematic update work: without one the winch stays off the
// world's kinematic-update list, also after its parts are set again.
TEST_F(LineConstraints, WinchIsOnTheKinematicUpdateListExactlyWhileItHasADifferential) {
  HeldDrum rig;
  const ZandBaseConstraint* record = rig.winch->getZanConstraint();
  // The flag says the winch wants the update and the index says it is on the list, -1 meaning it
  // is not. The lambda holds the record's pointer, so each call reads the current state.
  const auto listed = [record] { return record->needsKinematicUpdate != 0 && record->kinematicIndex != -1; };
  EXPECT_FALSE(listed());
  // Setting a part could register the winch anew, so the listing is checked again after it, here
  // without a differential and below with one.
  rig.winch->setPart(2, rig.load);
  EXPECT_FALSE(listed()) << "setting a part again";
  rig.winch->setDifferential(0.5);
  EXPECT_TRUE(listed());
  rig.winch->setPart(2, rig.load);
  EXPECT_TRUE(listed());
  rig.winch->setDifferential(0.0);
  EXPECT_FALSE(listed());
}

// The differential pays the line out at ratio x differential in either mode, whether the load
// keeps the line taut or, without gravity, the line hangs slack and the parts fall asleep.
TEST_F(LineConstraints, WinchDifferentialPaysOutAtRatioTimesItTautOrSlack) {
  struct Case {
    bool positional;
    bool gravity;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << (c.positional ? "positional" : "rate") << (c.gravity ? ", taut" : ", slack"));
    // The line is built exactly as long as the gap, so without gravity paying out makes slack from
    // the first step and the load has no reason to move.
    HeldDrum rig(c.gravity ? Vec(0, -9.81, 0) : Vec(0, 0, 0));
    rig.winch->setPositional(c.positional);
    rig.winch->setDifferential(0.5);
    const double before = rig.winch->getDistance();
    rig.scene.step(60);
    EXPECT_NEAR(rig.winch->getDistance() - before, 1.0, 1e-3) << "0.5 x 2 per second";
    // Taut, the load sinks as fast as the line grows, 0.5 x 2 = 1 m/s; slack, it stays at rest
    // while the length still grows by the same metre.
    EXPECT_NEAR(rig.load->getLinearVelocity().y, c.gravity ? -1.0 : 0.0, 1e-2);
  }
}

// A slack line left asleep, then reeled in: it shortens at its rate and pulls the load in once
// it is shorter than the gap, in either mode.
TEST_F(LineConstraints, WinchReelingInWakesTheLoadItReaches) {
  for (bool positional : {true, false}) {
    SCOPED_TRACE(positional ? "positional" : "rate");
    HeldDrum rig(Vec(0, 0, 0));
    rig.winch->setPositional(positional);
    rig.winch->setDistance(1.5);  // half a metre of slack
    // The positional length is (reference + drum position) x ratio, so the reference must follow
    // the new length: 1.5 / 2 = 0.75. The old 0.5 stands for a line of 1.0.
    rig.winch->resetDifferentialPosition();
    rig.scene.step(120);
    // The rest of the case says nothing about waking unless the load really slept, so the test
    // stops here if it did not.
    ASSERT_FALSE(rig.load->isDynamicsAwake());
    rig.winch->setDifferential(-0.5);
    // In one second at 1 m/s the line goes from 1.5 to 0.5: the first half second takes up the
    // slack, the second draws the load in from y = -1 to about -0.5.
    rig.scene.step(60);
    EXPECT_NEAR(rig.winch->getDistance(), 0.5, 1e-3);
    EXPECT_TRUE(rig.load->isDynamicsAwake());
    EXPECT_NEAR(rig.load->getLinearVelocity().y, 1.0, 0.02);  // drawn in with the line
    // The bound leaves 0.2 m for the load to lag the line while it is being caught and brought up
    // to speed.
    EXPECT_GT(rig.load->getPosition().y, -0.7);
  }
}

// ---- Double winch

TEST_F(LineConstraints, DoubleWinchRefusesBadRadiusIndicesAndLineCounts) {
  KyDoubleWinch winch;
  EXPECT_EQ(winch.getFirstRadius(), 1.0);
  EXPECT_EQ(winch.getSecondRadius(), 1.0);
  EXPECT_EQ(winch.getLineCount(), 1.0);
  EXPECT_EQ(winch.getMaxForce(), DBL_MAX);
  EXPECT_TRUE(winch.getConsiderPulleyLinearVelocity());
  winch.setSecondRadius(0.25);
  EXPECT_EQ(winch.getRadius(1), 0.25);

  winch.setRadius(2, 5.0);
  EXPECT_EQ(winch.getRadius(2), 0.0);
  winch.setRadius(-1, 5.0);
  EXPECT_EQ(winch.getRadius(0), 1.0);
  EXPECT_EQ(winch.getRadius(1), 0.25);
  // The three errors are the refused set and get at index 2 and the refused set at -1; the valid
  // reads in between log nothing.
  EXPECT_EQ(log.count(eLogLevel::KY_LOG_ERROR), 3u);
  bool reported = false;
  // The text is matched letter for letter as part of the message, so it has to change together
  // with the library's wording.
  for (const std::string& text : log.texts(eLogLevel::KY_LOG_ERROR))
    reported = reported ||
               text.find("KyDoubleWinch::setRadius: segment cound must be lower than 2") != std::string::npos;
  EXPECT_TRUE(reported);

  // A line count of 0 or less would divide the length by zero.
  winch.setLineCount(3.0);
  winch.setLineCount(0.0);
  winch.setLineCount(-2.0);
  EXPECT_EQ(winch.getLineCount(), 3.0);
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG, "KyDoubleWinch::setLineCount: line count must be > 0.\n"));

  // The accuracy is static, shared by all double winches and not tied to this one, and asking for
  // 0 must leave 5 in force.
  KyDoubleWinch::setLineAttachmentPositionAccuracy(0);
  EXPECT_EQ(KyDoubleWinch::getLineAttachmentPositionAccuracy(), 5);
}

TEST_F(LineConstraints, DoubleWinchLineLeavesEachPulleyAtItsTangent) {
  Scene scene(Vec(0, 0, 0));
  KyPart* p0 = scene.part(1.0, Vec(0, 0, 0));
  KyPart* p1 = scene.part(1.0, Vec(4, 0, 0));
  const double c0[3] = {0, 0, 0}, c1[3] = {4, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  KyDoubleWinch* winch = scene.add(new KyDoubleWinch(p0, p1, 1.0, 1.0, c0, c1, z, z, x, x));
  // The count is raised after construction, when the line length had already been taken with one
  // strand. That is why the stored length below is 4 while the current one is 2 x 4 = 8.
  winch->setLineCount(2.0);
  // Equal radii: the line runs parallel to the centre line, one radius off it.
  const KyDoubleWinch::Vector3 a0 = winch->getLineAttachment(0);
  const KyDoubleWinch::Vector3 a1 = winch->getLineAttachment(1);
  // Either side of the pulleys is accepted, but the next check wants both ends on the same side,
  // so the line may not cross between them.
  EXPECT_NEAR(std::fabs(a0.y), 1.0, 1e-9);
  EXPECT_NEAR(a0.y, a1.y, 1e-9);
  EXPECT_NEAR(a0.x, 0.0, 1e-9);
  EXPECT_NEAR(a1.x, 4.0, 1e-9);
  EXPECT_NEAR(winch->getLineLength(), 4.0, 1e-9) << "one strand when it was taken";
  // Despite its name this call leaves the stored line length alone; resetLineLength is what makes
  // 8 the length the winch holds.
  EXPECT_NEAR(winch->updateAndGetCurrentLineLength(), 8.0, 1e-9);
  EXPECT_NEAR(winch->getLineLength(), 4.0, 1e-9) << "not stored";
  winch->resetLineLength();
  EXPECT_NEAR(winch->getLineLength(), 8.0, 1e-9);

  std::unique_ptr<KyConstraintState> saved(winch->createState());
  winch->setLineLength(1.0);
  ASSERT_TRUE(winch->restoreState(saved.get()));
  EXPECT_NEAR(winch->getLineLength(), 8.0, 1e-9);
}

// ---- Sum distance

// Exposes the protected line counts, as a host subclass would.
class Cable : public KySumDistance {
 public:
  using KySumDistance::KySumDistance;
  using KySumDistance::_getLineCount;
  using KySumDistance::_setLineCount;
};

struct ThreeParts {
  // The parts form an L with two sides of length 1, so the cable built 2.0 long is neither slack
  // nor stretched while both counts are 1.
  ThreeParts() : scene(Vec(0, 0, 0)) {
    parts[0] = scene.part(1.0, Vec(0, 0, 0));
    parts[1] = scene.part(1.0, Vec(1, 0, 0));
    parts[2] = scene.part(1.0, Vec(1, 1, 0));
    cable = scene.add(new Cable(2.0, parts[0], parts[1], parts[2]));
  }
  Scene scene;
  KyPart* parts[3];
  Cable* cable;
};

TEST_F(LineConstraints, CableLengthWeighsSegmentsByLineCountAndBendsThroughMidPoints) {
  ThreeParts line;
  Cable& cable = *line.cable;
  EXPECT_EQ(cable.getSegmentCount(), 2);
  EXPECT_EQ(cable.getDistance(), 2.0);
  cable._setLineCount(1, 2.0);
  // Segment 0 counts once and segment 1 twice: 1 x 1 + 2 x 1 = 3.
  EXPECT_DOUBLE_EQ(cable.getCurrentDistance(), 3.0);
  // Plain lengths, without the counts.
  EXPECT_DOUBLE_EQ(cable.resetDistance(), 2.0);
  // The reset stores what it returns, so the target is now 2.0 against a weighted length of 3.0. A
  // caller who wants the weighted length as target has to set it from getCurrentDistance.
  EXPECT_DOUBLE_EQ(cable.getDistance(), 2.0);

  cable.addSegmentMidPoint(0, KySumDistance::Vector3(0.5, 1, 0));
  KySumDistance::Vector3 mid;
  ASSERT_TRUE(cable.getSegmentMidPoint(0, &mid));
  EXPECT_EQ(mid.y, 1.0);
  // From (0, 0) over (0.5, 1) to (1, 0) makes two legs of sqrt(0.25 + 1) each, about 2.236
  // together; segment 1 adds its 2 x 1, so 4.236 in all.
  EXPECT_DOUBLE_EQ(cable.getCurrentDistance(), 2.0 * std::sqrt(1.25) + 2.0);
  EXPECT_DOUBLE_EQ(cable.resetDistance(), 2.0) << "mid points are not counted either";
  cable.removeSegmentMidPoint(0);
  // A null output is allowed, which lets a caller just ask whether a mid point exists.
  EXPECT_FALSE(cable.getSegmentMidPoint(0, nullptr));
  EXPECT_DOUBLE_EQ(cable.getCurrentDistance(), 3.0);

  // A count of 0 ends the line.
  cable._setLineCount(0, 0.0);
  // Segment 1 still has its count of 2, but counting stops at the first segment with none, so it
  // no longer adds to the length either.
  EXPECT_EQ(cable.getSegmentCount(), 0);
  EXPECT_EQ(cable.getCurrentDistance(), 0.0);
}

TEST_F(LineConstraints, CableRefusesSegmentsSlotsAndResponseTimesOutOfRange) {
  ThreeParts line;
  Cable& cable = *line.cable;
  cable._setLineCount(5, 3.0);
  EXPECT_EQ(cable._getLineCount(5), 0.0);
  cable.addSegmentMidPoint(7, KySumDistance::Vector3(1, 1, 1));
  cable.removeSegmentMidPoint(-1);
  EXPECT_FALSE(cable.getSegmentMidPoint(5, nullptr));
  // Setting and reading the count, adding and removing a mid point, and asking for one each log a
  // single error, five in all.
  EXPECT_EQ(log.count(eLogLevel::KY_LOG_ERROR), 5u);
  for (const char* text : {"KySumDistance::_setLineCount: segment count must be lower than 5",
                           "KySumDistance::addSegmentMidPoint: segment cound must be lower than 5",
                           "KySumDistance::removeSegmentMidPoint: segment cound must be lower than 5",
                           "KySumDistance::getSegmentMidPoint: segment cound must be lower than 5"}) {
    bool found = false;
    for (const std::string& t : log.texts(eLogLevel::KY_LOG_ERROR)) found = found || t.find(text) != std::string::npos;
    EXPECT_TRUE(found) << text;
  }

  cable.setResponseTime(0.5);
  cable.setResponseTime(0.0);
  cable.setResponseTime(-1.0);
  EXPECT_EQ(cable.getResponseTime(), 0.5);
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG, "KySumDistance::setResponseTime: response time must be > 0.\n"));

  // Six slots: a seventh, or a negative one, would write past them.
  cable.insertPart(6, line.parts[0], nullptr);
  cable.insertPart(-1, line.parts[0], nullptr);
  // A refused retrieve must not shift the slots; the loops at the end would show a moved part or a
  // stray one.
  cable.retrievePart(6);
  cable.retrievePart(-3);
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG, "KySumDistance::insertPart: invalid part index 6.\n"));
  EXPECT_TRUE(log.contains(eLogLevel::KY_LOG_DEBUG, "KySumDistance::retrievePart: invalid part index -3.\n"));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(cable.getPart(k), line.parts[k]);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(cable.getPart(k), nullptr);
}

TEST_F(LineConstraints, InsertingAndRetrievingShiftSlotsAttachmentsAndLineCounts) {
  ThreeParts line;
  Cable& cable = *line.cable;
  // The offset of 0.25 on slot 2 and the count of 2 on segment 1 serve as marks, so the test can
  // follow where the insertion and the removals carry them.
  cable.setPartAttachmentPositionRel(2, 0.0, 0.25, 0.0);
  cable._setLineCount(1, 2.0);
  KyPart* extra = line.scene.part(1.0, Vec(0.5, 0, 0));
  const double at[3] = {0.1, 0, 0};
  // Inserting at 1 moves slots 1 and 2 up to 2 and 3, and the count of segment 1 up to segment 2.
  cable.insertPart(1, extra, at);
  EXPECT_EQ(cable.getPart(0), line.parts[0]);
  EXPECT_EQ(cable.getPart(1), extra);
  EXPECT_EQ(cable.getPart(2), line.parts[1]);
  EXPECT_EQ(cable.getPart(3), line.parts[2]);
  EXPECT_EQ(cable.getPart(4), nullptr);
  double p[3];
  cable.getPartAttachmentPositionRel(1, p);
  EXPECT_EQ(p[0], 0.1);
  cable.getPartAttachmentPositionRel(3, p);
  EXPECT_EQ(p[1], 0.25) << "the attachment moved with its part";
  EXPECT_EQ(cable._getLineCount(2), 2.0) << "the count moved with its segment";
  EXPECT_EQ(cable.getSegmentCount(), 3);

  cable.retrievePart(extra);
  // Retrieving the extra part by pointer has already closed the gap, so slot 1 now holds the
  // original middle part and this call removes that one.
  cable.retrievePart(1);
  EXPECT_EQ(cable.getPart(0), line.parts[0]);
  EXPECT_EQ(cable.getPart(1), line.parts[2]);
  EXPECT_EQ(cable.getPart(2), nullptr);
  EXPECT_EQ(cable.getPart(3), nullptr);
  cable.getPartAttachmentPositionRel(1, p);
  EXPECT_EQ(p[1], 0.25);
  EXPECT_EQ(cable.getSegmentCount(), 1);
  // Segment 0 took segment 1's count, then segment 1's (0) as the parts moved down.
  EXPECT_EQ(cable._getLineCount(0), 1.0);
  // The line now runs from (0, 0) to the last part at (1, 1), whose attachment sits 0.25 higher:
  // the square root of 1 + 1.5625, about 1.601.
  EXPECT_DOUBLE_EQ(cable.getCurrentDistance(), std::sqrt(1.0 + 1.25 * 1.25));
}

TEST_F(LineConstraints, CableTargetMovesAtItsVelocityAndStopsAtTheMaximum) {
  ThreeParts line;
  Cable& cable = *line.cable;
  // The parts lie 2 apart along the cable, far beyond a target near 1, so with any force allowed
  // it would haul them in.
  cable.setMaxForce(0.0);  // no pull: only the target moves
  cable.setDistance(0.95);
  cable.setMaxDistance(1.0);
  cable.setDistanceVelocity(0.1);
  line.scene.step(30);
  // Thirty steps of 1/60 s at 0.1 m/s add 0.05, which brings the target just to its maximum; the
  // tolerance covers the rounding summed over the steps.
  EXPECT_NEAR(cable.getDistance(), 0.95 + 0.05, 1e-12);
  line.scene.step(60);
  // With 60 more steps the target would reach 1.1 unclamped, and a clamped one equals the limit
  // exactly, so no tolerance is needed.
  EXPECT_EQ(cable.getDistance(), 1.0);
  cable.setDistanceVelocity(-0.1);
  cable.setMinDistance(0.9);
  // Going from 1.0 down to 0.9 takes 60 steps, so for the other 60 the target is held at its
  // minimum.
  line.scene.step(120);
  EXPECT_EQ(cable.getDistance(), 0.9);

  std::unique_ptr<KyConstraintState> saved(cable.createState());
  cable.setDistance(4.0);
  ASSERT_TRUE(cable.restoreState(saved.get()));
  EXPECT_EQ(cable.getDistance(), 0.9);
}

// ---- Reset

template <class Joint>
struct Resetting : Joint {
  // C++ lets a derived class take the address of an inherited protected member only when it is
  // named through that derived class. No Resetting object is ever made: the constraint is cast to
  // Joint, its real base, and the pointer is applied to that.
  static void reset(KyConstraint* c) { (static_cast<Joint*>(c)->*(&Resetting::_reset))(); }
};

TEST_F(LineConstraints, ResetDetachesThePartsAndRestoresEveryDefault) {
  struct Case {
    const char* name;
    // The maker returns a joint that no scene knows yet; the loop at the end adds it and so
    // decides when it joins the universe.
    std::function<KyConstraint*(KyPart*, KyPart*)> make;
    void (*reset)(KyConstraint*);
    std::function<void(KyConstraint*)> expectDefaults;
  };
  const Case cases[] = {
      {"spring", [](KyPart* a, KyPart* b) { return new KySpring(a, b, 2.0, 50.0, 3.0); }, &Resetting<KySpring>::reset,
       [](KyConstraint* c) {
         const KySpring* s = static_cast<KySpring*>(c);
         EXPECT_EQ(s->getNaturalLength(), 0.0);
         EXPECT_EQ(s->getStiffness(), DBL_MAX);
         EXPECT_EQ(s->getDamping(), 0.0);
         EXPECT_EQ(s->getControl(0), KyConstraint::kControlLocked);
         EXPECT_EQ(s->getCoordinateType(0), KyConstraint::kCoordinateDistance);
       }},
      {"rope", [](KyPart* a, KyPart* b) { return new KyDistanceJoint(a, b, 2.0); },
       &Resetting<KyDistanceJoint>::reset,
       [](KyConstraint* c) { EXPECT_EQ(static_cast<KyDistanceJoint*>(c)->getDistance(), 0.0); }},
      {"winch",
       [](KyPart* a, KyPart* b) {
         // The settings are deliberately moved off their defaults, since a reset that did nothing
         // would otherwise pass the checks that follow.
         KyWinch* w = new KyWinch(a, nullptr, b, 3.0, 0, 0, 1, nullptr);
         w->setDifferential(0.5);
         w->setMaxTorque(7.0);
         w->setPositional(false);
         w->setMotionAngular(false);
         return w;
       },
       &Resetting<KyWinch>::reset,
       [](KyConstraint* c) {
         const KyWinch* w = static_cast<KyWinch*>(c);
         EXPECT_EQ(w->getWinchJointRatio(), 1.0);
         EXPECT_EQ(w->getDifferential(), 0.0);
         EXPECT_EQ(w->getMaxTorque(), DBL_MAX);
         EXPECT_TRUE(w->getPositional());
         EXPECT_TRUE(w->getMotionAngular());
         EXPECT_EQ(w->getDistance(), 0.0);
         EXPECT_EQ(w->getDifferentialReferencePosition(), 0.0);
       }},
      {"double winch",
       [](KyPart* a, KyPart* b) {
         const double c0[3] = {0, 0, 0}, c1[3] = {3, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
         KyDoubleWinch* w = new KyDoubleWinch(a, b, 0.5, 0.25, c0, c1, z, z, x, x);
         w->setLineCount(2.0);
         w->setConsiderPulleyLinearVelocity(false);
         return w;
       },
       &Resetting<KyDoubleWinch>::reset,
       [](KyConstraint* c) {
         const KyDoubleWinch* w = static_cast<KyDoubleWinch*>(c);
         EXPECT_EQ(w->getFirstRadius(), 1.0);
         EXPECT_EQ(w->getSecondRadius(), 1.0);
         EXPECT_EQ(w->getLineCount(), 1.0);
         EXPECT_EQ(w->getLineLength(), 0.0);
         EXPECT_TRUE(w->getConsiderPulleyLinearVelocity());
       }},
      {"cable",
       [](KyPart* a, KyPart* b) {
         // A Cable is made although the reset is that of KySumDistance, because the check below
         // casts back to Cable to read the line counts.
         KySumDistance* s = new Cable(4.0, a, b, nullptr);
         s->setResponseTime(1.0);
         s->setDistanceVelocity(0.3);
         s->addSegmentMidPoint(1, KySumDistance::Vector3(1, 1, 1));
         return s;
       },
       &Resetting<KySumDistance>::reset,
       [](KyConstraint* c) {
         Cable* s = static_cast<Cable*>(c);
         EXPECT_EQ(s->getDistance(), 0.0);
         EXPECT_DOUBLE_EQ(s->getResponseTime(), 1.0 / 6.0);
         EXPECT_EQ(s->getDistanceVelocity(), 0.0);
         EXPECT_FALSE(s->getSegmentMidPoint(1, nullptr));
         for (int k = 0; k < KySumDistance::kMaxSegmentCount; ++k) EXPECT_EQ(s->_getLineCount(k), 1.0) << k;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    KyPart* a = scene.part(1.0, Vec(0, 0, 0));
    KyPart* b = scene.part(1.0, Vec(3, 0, 0));
    KyConstraint* joint = scene.add(c.make(a, b));
    // One step is taken first so that the reset meets a joint the solver has already worked with,
    // not just a freshly built one.
    scene.step();
    c.reset(joint);
    // The slots are walked up to the joint's own maximum, so slots that were empty from the start
    // are checked along with those that held a part.
    for (int k = 0; k < joint->getMaxPartCount(); ++k) EXPECT_EQ(joint->getPart(k), nullptr) << k;
    EXPECT_EQ(joint->getZanConstraint()->owner, joint) << "the record points back";
    c.expectDefaults(joint);
  }
}

}  // namespace
