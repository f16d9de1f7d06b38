// The rows of the coordinate, cone, distance, double-hinge, generic, locked, wheel, gear,
// winch, spring, motor and relative-pose builders for hand-placed configurations, and the row
// budget of their worst cases.
#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Ky/drives/KyDoubleWinch.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "KyTestSupport.h"
#include "ZandcConeDistanceJoints.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcGears.h"
#include "ZandcGenericConstraint.h"
#include "ZandcRPRO.h"
#include "ZandcSpringMotor.h"
#include "ZandcWheels.h"
#include "ZandcWinches.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;

// Whether a debug line contains the text.
bool debugMentions(const KyTest::LogCapture& log, const std::string& text) {
  // A substring search rather than a full match, so callers can name just the part of a message
  // that identifies it. An empty capture gives false.
  for (const std::string& line : log.texts(Ky::KY_LOG_DEBUG))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Unit length matters: axisAngle copies the axis into the quaternion unscaled, so a longer one
// would give a quaternion that is no rotation.
const double kZ[3] = {0, 0, 1};
const double kX[3] = {1, 0, 0};
const double kY[3] = {0, 1, 0};

// Two bodies, body 0 turned by `angle` about `axis` and placed at p0, body 1 at p1, with a
// record whose attachments sit at the bodies' origins, frames along the bodies' axes.
struct Pair {
  Scene scene;
  // The index is also the attachment slot: body[s] belongs to slot s of the record.
  ZandBody* body[2];
  ZandBaseConstraint* r = nullptr;

  // With a null axis the quaternion stays the identity and the angle is ignored, so a caller that
  // wants a turn must pass both.
  Pair(ZandConstraintCreator create, const double p0[3] = nullptr, const double* axis = nullptr, double angle = 0.0,
       const double p1[3] = nullptr) {
    double q[4] = {1, 0, 0, 0};
    if (axis) axisAngle(axis, angle, q);
    body[0] = scene.addBody(1.0, 0.4, q, p0);
    body[1] = scene.addBody(1.0, 0.4, nullptr, p1);
    r = scene.addJoint(create, body[0], body[1]);
    for (int s = 0; s < 2; ++s) {
      // Elements 12 to 14 of the column-major transform are the translation, so each attachment
      // lands on its own body's origin. Any offset or turn between the bodies then appears in full
      // as joint error.
      const double* at = body[s]->partTransform + 12;
      ZandConstraintSetAttachmentPosition(r, s, at[0], at[1], at[2]);
      ZandConstraintSetAttachmentAxesRel(r, s, kX, kY);
    }
    scene.link(r);
  }
  // Builds the record's rows into fresh arrays.
  int32_t build(Rows& rows, double h = kH) { return r->rowBuilder(rows.c, &r->core, scene.constants(h)); }
  ZandcCoordinate* coordinates() { return ZandConstraintGetCoordinates(r); }
};

TEST(BuilderRows, HandPlacedConfigurationsGiveTheirErrorsAndBounds) {
  {
    SCOPED_TRACE("linear 3 turned 0.3 about z");
    Pair p(ZandLinear3Create, nullptr, kZ, 0.3);
    Rows rows({p.body[0], p.body[1]});
    ASSERT_EQ(p.build(rows), 3);
    // The error is a sine, not the angle itself: a turn of 0.3 gives 0.2955, which the tolerance
    // of 1e-12 tells apart from 0.3.
    EXPECT_NEAR(rows.c->phi[2], -std::sin(0.3), 1e-12);
  }
  {
    SCOPED_TRACE("distance joint of 1 at 1.2");
    const double far[3] = {1.2, 0, 0};
    Pair p(ZandDistanceJointCreate, far);
    // The cast is valid only because the pair was made by the matching creator; the base record is
    // the start of the typed one.
    reinterpret_cast<ZandDistanceJointConstraint*>(p.r)->distance = 1.0;
    Rows rows({p.body[0], p.body[1]});
    ASSERT_EQ(p.build(rows), 1);
    // The error is the excess length, 1.2 - 1.0 = 0.2. The bounds leave one sign of force, so the
    // joint acts like a rope that can pull the bodies together but not push them apart.
    EXPECT_NEAR(rows.c->phi[0], 0.2, 1e-12);
    EXPECT_EQ(rows.c->lower[0], -DBL_MAX);
    EXPECT_EQ(rows.c->upper[0], 0.0);
  }
  {
    SCOPED_TRACE("distance joint of 1 at 0.8: a force-free row only");
    const double near[3] = {0.8, 0, 0};
    Pair p(ZandDistanceJointCreate, near);
    reinterpret_cast<ZandDistanceJointConstraint*>(p.r)->distance = 1.0;
    Rows rows({p.body[0], p.body[1]});
    // A slack joint still returns one row. Both bounds are zero, so the row can carry no force.
    ASSERT_EQ(p.build(rows), 1);
    EXPECT_EQ(rows.c->lower[0], 0.0);
    EXPECT_EQ(rows.c->upper[0], 0.0);
  }
  for (const double apart : {0.6, 0.4}) {
    SCOPED_TRACE("cone of half angle 0.5, axes " + std::to_string(apart) + " apart");
    Pair p(ZandConeConstraintCreate, nullptr, kZ, apart);
    ZandConeConstraintSetHalfAngle(p.r, 0.5);
    Rows rows({p.body[0], p.body[1]});
    ASSERT_EQ(p.build(rows), 1);
    // Past the limit the error is half angle minus actual angle, 0.5 - 0.6 = -0.1, and the force
    // is one-sided. At 0.4 the axes are inside the cone and nothing acts.
    if (apart > 0.5) {
      EXPECT_NEAR(rows.c->phi[0], -0.1, 1e-12);
      EXPECT_EQ(rows.c->lower[0], 0.0);  // it only pushes the axes together
      EXPECT_EQ(rows.c->upper[0], DBL_MAX);
    } else {
      EXPECT_EQ(rows.c->upper[0], 0.0);  // only the force-free row
    }
  }
  {
    SCOPED_TRACE("locked hinge, frame 1 shifted by 0.1 along x_0");
    const double shifted[3] = {0.1, 0, 0};
    Pair p(ZandHingeCreate, nullptr, nullptr, 0.0, shifted);
    // The lock must come before the build, since the build uses whichever row builder the record
    // holds. The hinge then gives all six rows of a weld.
    ASSERT_EQ(ZandConstraintLockConstraint(p.r), 1);
    Rows rows({p.body[0], p.body[1]});
    ASSERT_EQ(p.build(rows), 6);
    // Body 0 sits at the origin and body 1 at 0.1 along x, so the error is 0 - 0.1 = -0.1 in the
    // first row and zero in the other five.
    EXPECT_NEAR(rows.c->phi[0], -0.1, 1e-12);
    for (int r = 1; r < 6; ++r) EXPECT_NEAR(rows.c->phi[r], 0.0, 1e-12) << r;
    for (int r = 0; r < 6; ++r) EXPECT_TRUE(rows.c->rowMode[r] & kZandcRowWarmStart) << r;
  }
}

TEST(BuilderRows, GearBacklashDeadBand) {
  // With a backlash of 0.1, a turn of 0.05 lies inside the dead band and 0.3 lies 0.2 beyond it.
  // Both update modes must agree on where the band ends.
  for (const double turn : {0.05, 0.3}) {
    for (const int32_t mode : {kZandGearPositionDecay, kZandGearPositionHeld}) {
      SCOPED_TRACE("turn " + std::to_string(turn) + ", mode " + std::to_string(mode));
      Pair p(ZandGearRatioCreate, nullptr, kX, turn);
      ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(p.r);
      g->backlash = 0.1;
      g->updateMode = mode;
      Rows rows({p.body[0], p.body[1]});
      const int32_t n = p.build(rows);
      if (turn < 0.1) {
        // Inside the band the gear returns no row at all, unlike the distance joint and the cone,
        // which return a force-free one.
        EXPECT_EQ(n, 0);
        continue;
      }
      ASSERT_EQ(n, 1);
      EXPECT_EQ(rows.c->upper[0], 0.0);
      EXPECT_EQ(rows.c->lower[0], -DBL_MAX);
      // The same excess of 0.3 - 0.1 = 0.2 goes to different places: held mode reports it as
      // position error, decay mode turns it into a velocity of -0.2 * 6.0 = -1.2.
      if (mode == kZandGearPositionHeld) EXPECT_NEAR(rows.c->phi[0], 0.2, 1e-12);
      else EXPECT_NEAR(rows.c->velocityTerm[0], -0.2 * 6.0, 1e-9);
    }
  }
}

TEST(BuilderRows, DoubleHingeAnglesFollowTheLink) {
  // The link from p_1 to p_0 runs along y of both frames.
  const double above[3] = {0, 1, 0};
  for (const double turn : {0.0, 0.01}) {
    SCOPED_TRACE(turn);
    Scene scene;
    ZandBody* b0 = scene.addBody(1.0, 0.4, nullptr, above);
    ZandBody* b1 = scene.addBody(1.0, 0.4);
    ZandBaseConstraint* r = scene.addJoint(ZandDoubleHingeCreate, b0, b1);
    ZandConstraintSetAttachmentPosition(r, 0, 0, 1, 0);
    scene.link(r);
    ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
    // The checks below read internalPosition of these two coordinates, on which the test sets
    // neither a control nor a limit, so their position update is asked for explicitly.
    c[1].forcePositionUpdate = 1;
    c[2].forcePositionUpdate = 1;
    // Body 1 turns about x_1 with the link fixed.
    double q[4];
    axisAngle(kX, turn, q);
    const double origin[3] = {0, 0, 0};
    // The body is turned only after the record has been set up and linked, so the turn counts as
    // movement of the joint and not as part of its rest pose.
    placeBody(b1, q, origin);
    Rows rows({b0, b1});
    ASSERT_GE(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 4);
    EXPECT_NEAR(c[1].internalPosition, 0.0, 1e-12);
    EXPECT_NEAR(c[2].internalPosition, -turn, 1e-12) << "the wheel coordinate turns against body 1";
    // The link coordinate is the distance between the attachments: from (0, 1, 0) to the origin it
    // is 1, whatever the turn of body 1.
    EXPECT_NEAR(c[0].internalPosition, 1.0, 1e-12);
    EXPECT_TRUE(rows.c->rowMode[0] & kZandcRowControlled) << "row 0 is always the link's row, free or not";
  }
}

// A generic constraint whose update runs a scripted list of equations.
class Scripted : public Ky::KyGenericConstraint {
 public:
  using Ky::KyGenericConstraint::KyGenericConstraint;
  // The lambdas stored here capture locals of the test by reference, so no build may run a script
  // after those locals are gone. An unset script adds no equations.
  std::function<void(ConstraintInternal*)> script;
  int calls = 0;
  double lastKinematic = 0.0;
  // The record's row builder calls this during a build, so expectations inside a script run in the
  // middle of rowBuilder and only if the build reaches the object.
  void update(ConstraintInternal* internal) override {
    ++calls;
    if (script) script(internal);
  }
  void updateKinematic(double h) override { lastKinematic = h; }
};

// The base class supplies `log`, in which the tests look up the messages for refused equations and
// clamped counts.
class GenericRows : public KyTest::LogTest {};

TEST_F(GenericRows, EquationsThatDoNotFitWriteNothing) {
  Scene scene;
  ZandBody* b0 = scene.addBody(1.0, 0.4);
  const double far[3] = {0, 0, 2};
  ZandBody* b1 = scene.addBody(1.0, 0.4, nullptr, far);
  // Room for two parts and six equations, which two spherical constraints of three rows each fill
  // exactly.
  Scripted g(2, 6);
  ZandBaseConstraint* r = g.getZanConstraint();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g.getMaxRowCount(), 6);
  EXPECT_STREQ(g.getClassName(), "KyGenericConstraint");
  EXPECT_TRUE(g.isOfClassType(Ky::KyConstraint::getStaticClassType()));
  // This record comes from the constraint object and not from scene.addJoint, so the test itself
  // sets its world and bodies before linking it.
  r->world = scene.world;
  ZandConstraintSetBodies(r, b0, b1);
  ZandConstraintSetAttachmentPosition(r, 1, 0, 0, 2);
  scene.link(r);
  int results[3] = {};
  g.script = [&](Scripted::ConstraintInternal* c) {
    // Slots from partCount upwards hold null pointers, so a script has to stay below partCount
    // before it dereferences one.
    EXPECT_EQ(c->partCount, 2);
    EXPECT_EQ(c->attachments[2], nullptr);
    EXPECT_EQ(c->attachmentPosRel[5], nullptr);
    // Each call returns the rows it added: 3, then 3, then 0. The distance constraint would be a
    // seventh row, so it is refused whole and the first six stay valid.
    results[0] = c->addSphericalConstraint(-1);
    results[1] = c->addSphericalConstraint(-1);
    results[2] = c->addDistanceConstraint(1.0);
  };
  Rows rows({b0, b1});
  EXPECT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 6);
  EXPECT_EQ(results[0], 3);
  EXPECT_EQ(results[1], 3);
  EXPECT_EQ(results[2], 0);
  EXPECT_TRUE(debugMentions(log, "addDistanceConstraint")) << "the refusal is logged";
  // The attachments are at z = 0 and z = 2, so the third row of the first spherical constraint has
  // the error 0 - 2 = -2.
  EXPECT_NEAR(rows.c->phi[2], -2.0, 1e-12);

  // Slots past the part count and axes outside 0..2 are refused.
  g.script = [&](Scripted::ConstraintInternal* c) {
    EXPECT_EQ(c->addDot1Constraint(0, 3), 0);
    double along = 0.0;
    // Slot 2 is refused because the constraint has two parts, 0 and 1. The next call uses valid
    // slots and is accepted.
    EXPECT_EQ(c->addLinePointDistanceConstraint(2, 0, 0, 1.0, along), 0);
    EXPECT_EQ(c->addLinePointDistanceConstraint(0, 1, 2, 1.0, along), 1);
    EXPECT_NEAR(along, -2.0, 1e-12);
    // Refused calls leave the count alone: of the three calls, only the accepted one is included.
    EXPECT_EQ(c->getRowAdded(), 1);
  };
  // Each build adds to the arrays, so they are emptied first; otherwise row 0 would still be that
  // of the previous build.
  rows.clear();
  EXPECT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 1);

  // An empty update commits one force-free row; the kinematic hook reaches the object.
  g.script = nullptr;
  rows.clear();
  EXPECT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 1);
  EXPECT_EQ(rows.c->upper[0], 0.0);
  r->kinematicUpdate(r, 0.25);
  EXPECT_EQ(g.lastKinematic, 0.25);
}

TEST_F(GenericRows, CountsAreClampedAndAnOwnerlessRecordBuildsNothing) {
  {
    // The counts are clamped in the constructor, 0 parts up to 1 and 20 equations down to 16, and
    // each clamp logs its own line.
    Scripted g(0, 20);
    EXPECT_EQ(g.getZanConstraint()->core.bodyCount, 1);
    EXPECT_EQ(g.getMaxRowCount(), 16);
  }
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyGenericConstraint::KyGenericConstraint: part count 0 clamped to 1.\n"));
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KyGenericConstraint::KyGenericConstraint: equation count 20 clamped to 16.\n"));

  Scene scene;
  ZandBody* b0 = scene.addBody(1.0, 0.4);
  // Made directly by the creator, this record has no constraint object behind it. Its builder
  // returns 0 and leaves the arrays untouched, whereas an object with an empty update gives one
  // row.
  ZandBaseConstraint* r = scene.addJoint(ZandGenericConstraintCreate, b0, nullptr);
  scene.link(r);
  Rows rows({b0});
  EXPECT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 0);
  EXPECT_EQ(rows.c->rowCount, 0);
  r->kinematicUpdate(r, kH);  // does nothing
}

TEST(GenericFactors, StrengthFromStiffnessDampingOrLoss) {
  double epsilon[16] = {}, gamma[16] = {};
  uint32_t flags[16] = {};
  Ky::KyGenericConstraint::ConstraintInternalFactors f;
  f.epsilon = epsilon;
  f.gamma = gamma;
  f.flags = flags;
  f.invTimeStep = 60.0;
  // Stiffness k and damping d combine with the step h = 1/60: epsilon is 1 / (h * h * k + h * d) =
  // 1 / (0.0278 + 0.1667) = 5.143, and gamma is 1.667 / (1.667 + 10) = 0.1429.
  f.setStrength(0, 100.0, 10.0);
  const double h = 1.0 / 60.0;
  EXPECT_NEAR(epsilon[0], 1.0 / (h * h * 100.0 + h * 10.0), 1e-9);
  EXPECT_NEAR(gamma[0], 100.0 * h / (100.0 * h + 10.0), 1e-12);
  EXPECT_EQ(flags[0], 40u);
  // Unlimited damping makes the equation rigid in velocity: epsilon is zero, so there is no
  // softness, and gamma is zero, so no position error is corrected.
  f.setStrength(1, 100.0, DBL_MAX);
  EXPECT_EQ(epsilon[1], 0.0);
  EXPECT_EQ(gamma[1], 0.0);
  // The form with two arguments takes a loss, which is scaled by the inverse step: 0.5 * 60 = 30.
  f.setStrength(2, 0.5);
  EXPECT_EQ(epsilon[2], 30.0);
  EXPECT_EQ(flags[2], 48u);
}

TEST(WheelTable, InterpolatesAndExtrapolatesAlongTheEndSegments) {
  // The last two keys are equal, so the segment between them has zero width and an interpolation
  // that divided by it would fail.
  const double keys[3] = {0.0, 1.0, 1.0};
  const double v1[3] = {0.0, 2.0, 5.0};
  const double* table[6] = {keys, v1, v1, v1, v1, v1};
  struct Case {
    int32_t rows;
    double key, expected;
  } cases[] = {{2, 0.5, 1.0}, {2, 2.0, 4.0}, {2, -1.0, -2.0}, {1, 7.0, 0.0}, {0, 0.5, 0.0}, {3, 1.0, 5.0}};
  for (const Case& c : cases) {
    // Element 0 is the key going in and elements 1 to 5 are results. The filler 9 shows that
    // results are overwritten even when the table is empty.
    double values[6] = {c.key, 9, 9, 9, 9, 9};
    ZandcInterpolateWheelTable(c.rows, values, table);
    for (int k = 1; k < 6; ++k) EXPECT_EQ(values[k], c.expected) << c.rows << " rows at key " << c.key;
  }
}

TEST(WheelRows, AZeroTableGivesTheRowsOfNoTable) {
  // Both passes use the same offset pose, first without a table and then with one whose values are
  // zero, so any difference in the rows comes from the table lookup alone.
  const double keys[2] = {-1.0, 1.0};
  const double zeros[2] = {0.0, 0.0};
  const double* table[6] = {keys, zeros, zeros, zeros, zeros, zeros};
  const double p1[3] = {0.2, -0.3, 0.1};
  const double axis[3] = {0.3, 0.5, 0.8};
  // The axis (0.3, 0.5, 0.8) has squared length 0.98, so it is normalised before it goes into a
  // quaternion.
  const double n = std::sqrt(0.09 + 0.25 + 0.64);
  const double unit[3] = {axis[0] / n, axis[1] / n, axis[2] / n};
  double phi[2][16];
  int32_t count[2];
  for (int withTable = 0; withTable < 2; ++withTable) {
    Pair p(ZandWheelConstraintCreate, nullptr, unit, 0.4, p1);
    ZandcCoordinate* c = p.coordinates();
    for (int i = 0; i < 4; ++i) c[i].forcePositionUpdate = 1;
    ZandWheelConstraint* w = reinterpret_cast<ZandWheelConstraint*>(p.r);
    if (withTable) {
      w->tableRowCount = 2;
      // The record keeps plain pointers to the columns, so the arrays must outlive the pair; they
      // are declared outside the loop for the whole test.
      for (int k = 0; k < 6; ++k) w->tableColumns[k] = table[k];
    }
    Rows rows({p.body[0], p.body[1]});
    count[withTable] = p.build(rows);
    // The pair and its rows end with each pass, so the errors are copied out for the comparison
    // after the loop. The copy reads 16 values however many rows were built, and only the first
    // count[0] are compared.
    std::memcpy(phi[withTable], rows.c->phi, sizeof(phi[0]));
  }
  ASSERT_EQ(count[0], count[1]);
  for (int r = 0; r < count[0]; ++r) EXPECT_NEAR(phi[1][r], phi[0][r], 1e-9) << r;
}

TEST(WheelRows, SuspensionStiffnessGivesTheLock) {
  Scene scene;
  ZandBaseConstraint* r = scene.addJoint(ZandCarWheelCreate, nullptr, nullptr);
  ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
  // Stiffness picks the state of coordinate 0: zero frees it, DBL_MAX locks it rigidly, and a
  // finite value locks it with the compliance 1 / 1000 = 0.001. The last argument becomes the lock
  // position.
  ZandCarWheelSetSuspensionParams(r, 0.0, 5.0, 0.1);
  EXPECT_EQ(c[0].control, kZandcControlFree);
  ZandCarWheelSetSuspensionParams(r, DBL_MAX, 5.0, 0.1);
  EXPECT_EQ(c[0].control, kZandcControlLocked);
  EXPECT_EQ(c[0].lockCompliance, 0.0);
  ZandCarWheelSetSuspensionParams(r, 1000.0, 5.0, 0.1);
  EXPECT_DOUBLE_EQ(c[0].lockCompliance, 0.001);
  EXPECT_EQ(c[0].lockPosition, 0.1);
}

TEST(WheelRows, TheHookGivesContactsTheRollingDirection) {
  Scene scene;
  ZandBody* chassis = scene.addBody(10.0, 1.0);
  ZandBody* wheel = scene.addBody(1.0, 0.4);
  ZandBaseConstraint* r = scene.addJoint(ZandCarWheelCreate, nullptr, nullptr);
  // Setting the bodies is what installs the hook, on the body in slot 1; the chassis in slot 0 is
  // not the one that gets it.
  r->setBodies(r, chassis, wheel);
  ASSERT_EQ(wheel->contactHook, ZandCarWheelSetContactDirections);
  ZandConstraintSetAttachmentAxes(r, 1, kY, kZ);  // the wheel axis (column 1) along world z
  ZandBaseConstraint* ground = scene.addContact(wheel, nullptr);
  ZandBaseConstraint* side = scene.addContact(wheel, nullptr);
  // The two contacts form a chain, and the hook is handed only its head.
  ZandContactFromRecord(ground)->nextContact = side;
  ground->setAxis(ground, 0, 1, 0);
  side->setAxis(side, 0, 0, 1);  // along the wheel axis: left as it was
  wheel->contactHook(wheel, ground);
  const ZandContactConstraint* g = ZandContactFromRecord(ground);
  EXPECT_EQ(g->primaryDirectionGiven, 1);
  // The rolling direction is the contact normal crossed with the wheel axis: (0, 1, 0) x (0, 0, 1)
  // = (1, 0, 0). For the side contact both vectors are parallel, the product vanishes, and no
  // direction is given.
  EXPECT_NEAR(g->primaryDirection[0], 1.0, 1e-12);  // y x z
  EXPECT_EQ(ZandContactFromRecord(side)->primaryDirectionGiven, 0);
  // Replacing the wheel in slot 1 must also clear the hook on the body that leaves, or that body
  // would keep calling into a joint it no longer belongs to.
  r->setBodies(r, chassis, nullptr);
  EXPECT_EQ(wheel->contactHook, nullptr);
}

TEST(WheelRows, DestroyingTheWheelTakesItsHookAlong) {
  Scene scene;
  ZandBody* chassis = scene.addBody(10.0, 1.0);
  ZandBody* wheel = scene.addBody(1.0, 0.4);
  ZandBaseConstraint* r = scene.addJoint(ZandCarWheelCreate, nullptr, nullptr);
  r->setBodies(r, chassis, wheel);
  ASSERT_EQ(wheel->contactHook, ZandCarWheelSetContactDirections);
  // The body outlives the joint here, so both the hook and its data pointer must be cleared; the
  // record may not be used after this call.
  ZandConstraintDestroy(r);
  EXPECT_EQ(wheel->contactHook, nullptr);
  EXPECT_EQ(wheel->contactHookData, nullptr);
}

TEST(SpringRows, AnInfiniteComplianceIsFree) {
  const double far[3] = {1.5, 0, 0};
  // The largest finite value and true infinity must both count as no spring at all. Infinity is
  // the harder case, as arithmetic on it can yield NaN, hence the check on epsilon.
  for (const double compliance : {DBL_MAX, HUGE_VAL}) {
    Pair p(ZandSpringCreate, far);
    p.coordinates()->lockCompliance = compliance;
    Rows rows({p.body[0], p.body[1]});
    ASSERT_EQ(p.build(rows), 1);
    EXPECT_EQ(rows.c->upper[0], 0.0) << "only the force-free row";
    EXPECT_FALSE(std::isnan(rows.c->epsilon[0]));
  }
  {
    Pair p(ZandSpringCreate, far);
    ZandcCoordinate* c = p.coordinates();
    c->lockCompliance = 0.1;
    c->lockPosition = 1.0;
    c->limitState = kZandcLimitOn;
    c->limit.upper.position = 1.2;
    Rows rows({p.body[0], p.body[1]});
    // The bodies are 1.5 apart. The limit row comes first with 1.5 - 1.2 = 0.3, the lock row
    // second with 1.5 - 1.0 = 0.5, and firstRow = 1 refers to the lock row.
    ASSERT_EQ(p.build(rows), 2) << "a locked spring beyond its limit writes two distance rows";
    EXPECT_NEAR(rows.c->phi[0], 0.3, 1e-12);
    EXPECT_NEAR(rows.c->phi[1], 0.5, 1e-12);
    EXPECT_EQ(c->firstRow, 1);
  }
}

TEST(MotorRows, AFreeCoordinateWithoutLimitsWritesNoRow) {
  Pair p(ZandMotorConstraintCreate);
  Rows rows({p.body[0], p.body[1]});
  // The free coordinate contributes nothing, but the build still commits one force-free row. Once
  // the coordinate is motorized, the count is again 1, now with the desired velocity in it.
  ASSERT_EQ(p.build(rows), 1);
  EXPECT_EQ(rows.c->upper[0], 0.0);
  p.coordinates()->control = kZandcControlMotorized;
  p.coordinates()->motorDesiredVelocity = 2.0;
  rows.clear();
  ASSERT_EQ(p.build(rows), 1);
  EXPECT_EQ(rows.c->velocityTerm[0], 2.0);
}

TEST(RPRORows, TargetsMoveWithTheRelativeVelocities) {
  Pair p(ZandRPROCreate);
  ZandRPROConstraint* rp = reinterpret_cast<ZandRPROConstraint*>(p.r);
  Rows rows({p.body[0], p.body[1]});
  ASSERT_EQ(p.build(rows), 6) << "a rigid weld";
  rp->relativeLinearVelocity[1] = 2.0;
  rp->relativeAngularVelocity[2] = 1.0;
  ZandRPROUpdateKinematics(p.r, 0.1);
  // The target moves by velocity times step, 2.0 * 0.1 = 0.2 along y, and is stored in the
  // translation of attachment frame 0.
  EXPECT_NEAR(p.r->core.attachmentFrames[0][13], 0.2, 1e-12);
  // A turn of 1.0 * 0.1 = 0.1 rad has sin(0.05) in its quaternion's z part. The absolute value is
  // taken because q and -q are the same rotation.
  EXPECT_NEAR(std::fabs(rp->relativeQuaternion[3]), std::sin(0.05), 1e-12) << "turned by h about z";
  rows.clear();
  ASSERT_EQ(p.build(rows), 6);
  EXPECT_EQ(rows.c->velocityTerm[1], -2.0);
  rp->relativeLinearVelocity[1] = 1e-4;  // squared length 1e-8: ignored
  ZandRPROUpdateKinematics(p.r, 0.1);
  // The slow velocity would have added 0.00001, well above the tolerance, so an unchanged 0.2
  // shows that the move was skipped.
  EXPECT_NEAR(p.r->core.attachmentFrames[0][13], 0.2, 1e-12);
}

// Every coordinate locked beyond a limit and all six friction objects on: the build stays within
// the record's rows, friction rows giving way, and says so.
class RowBudget : public KyTest::LogTest {};

TEST_F(RowBudget, WorstCasesCommitTheirMaximumRows) {
  const struct {
    ZandConstraintCreator create;
    int32_t rows;
    bool drops;  // asks for more rows than it has
  } cases[] = {{ZandAngular1Position3Create, 14, true}, {ZandAngular2Position3Create, 16, true},
               {ZandDoubleHingeCreate, 8, true},        {ZandWheelConstraintCreate, 14, true},
               {ZandMotorConstraintCreate, 2, true},    {ZandSpringCreate, 7, true},
               {ZandCarWheelCreate, 14, false}};
  for (const auto& c : cases) {
    const double apart[3] = {0.3, 0.2, 0.1};
    Pair p(c.create, apart, kZ, 0.2);
    // The record type is put into the failure message, since all types share the same loop.
    SCOPED_TRACE(p.r->core.innerType);
    ZandcCoordinate* co = p.coordinates();
    for (int32_t i = 0; i < p.r->coordinateCount; ++i) {
      co[i].control = kZandcControlLocked;
      co[i].lockCompliance = 0.0;
      co[i].limitState = kZandcLimitOn;
      // The upper limit lies far below any position of the pair and the coordinate is locked too,
      // so lock and limit ask for rows at the same time.
      co[i].limit.upper.position = -5.0;  // every position is beyond it
      co[i].limit.lower.position = -6.0;
    }
    for (Ky::KyConstraintFriction& f : p.r->core.friction) {
      f.setEnabled(true);
      f.setMaxForce(1.0);
    }
    // The log is emptied for each type, so a message about dropped rows from the previous type
    // cannot satisfy this one's check.
    log.clear();
    // Room for exactly the record's rows, so that a stray row would land outside the arrays.
    Rows rows({p.body[0], p.body[1]}, c.rows);
    EXPECT_EQ(p.build(rows), c.rows);
    EXPECT_EQ(debugMentions(log, "row budget of"), c.drops) << "the dropped friction rows are logged";
  }
}

}  // namespace

namespace {

class DoubleWinchLine : public KyTest::LogTest {};

TEST_F(DoubleWinchLine, TangentPointsAccuracyAndAFixedWorldPulley) {
  EXPECT_EQ(Ky::KyDoubleWinch::getLineAttachmentPositionAccuracy(), 5);
  // A count of zero is refused and logged, and the old value of 5 stays in force.
  Ky::KyDoubleWinch::setLineAttachmentPositionAccuracy(0);
  EXPECT_EQ(Ky::KyDoubleWinch::getLineAttachmentPositionAccuracy(), 5);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KyDoubleWinch::setLineAttachmentPositionAccuracy: requires iteration count > 0"));

  // Pulley 0 on a body at the origin, pulley 1 fixed in the world at (4, 0, 0), both turning
  // about z with radius 1: the line runs between the tops of the two circles.
  Scene scene;
  ZandBody* body = scene.addBody(1.0, 0.4);
  // Slot 1 gets no body, so its attachment and axes are those of a pulley fixed in the world.
  ZandBaseConstraint* r = scene.addJoint(ZandDoubleWinchCreate, body, nullptr);
  const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  ZandConstraintSetAttachmentPosition(r, 1, 4, 0, 0);
  for (int s = 0; s < 2; ++s) ZandConstraintSetAttachmentAxes(r, s, z, x);
  ZandDoubleWinchConstraint* w = reinterpret_cast<ZandDoubleWinchConstraint*>(r);
  ZandDoubleWinchUpdateLineAttachment(r);
  EXPECT_NEAR(w->lineAttachments[0][1], -1.0, 1e-12);
  EXPECT_NEAR(w->lineAttachments[1][0], 4.0, 1e-12);
  EXPECT_NEAR(w->lineAttachments[1][1], -1.0, 1e-12);
  Ky::KyDoubleWinch::setLineAttachmentPositionAccuracy(1);
  // With one radius zero, the true tangent from (4, 0) touches the other circle at x = 0.25, y =
  // -0.968. A single pass aims at the centre instead and gives y = -1.
  w->radii[1] = 0.0;
  ZandDoubleWinchUpdateLineAttachment(r);
  EXPECT_NEAR(w->lineAttachments[0][1], -1.0, 1e-12) << "one pass from the centres";
  EXPECT_NEAR(w->lineAttachments[1][1], 0.0, 1e-12);
  // The accuracy is static and shared by every double winch, so it is put back to 5 for whatever
  // runs next in the process.
  Ky::KyDoubleWinch::setLineAttachmentPositionAccuracy(5);

  // The line velocity feeds the line, the body turning pulley 0 pays out with it.
  w->lineVelocity = 0.5;
  body->solver.velocity[6] = 2.0;
  w->lineLength = 3.0;
  // With this flag off, only the rotation of the pulley counts: 2.0 at radius 1 plus the line's
  // own 0.5 gives 2.5 * 0.1, so the length goes from 3.0 to 3.25.
  w->considerPulleyLinearVelocity = 0;
  ZandDoubleWinchUpdateKinematics(r, 0.1);
  EXPECT_NEAR(w->lineLength, 3.0 + (2.0 + 0.5) * 0.1, 1e-12);

  // A pulley axis along the line stops the refinement.
  log.clear();
  // The line runs along x, and so does this axis now. No tangent point in the pulley's plane can
  // then be derived from the line's direction, so the update logs and gives up.
  ZandConstraintSetAttachmentAxes(r, 0, x, z);
  ZandDoubleWinchUpdateLineAttachment(r);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "ZandDoubleWinchUpdateLineAttachment: cannot update line attachment which are parallel to a "
                           "pulley's rotation axis.\n"));
}

}  // namespace

namespace {

TEST(KinematicUpdates, TargetsMoveAndStopWhereTheySay) {
  Scene scene;
  {
    ZandBaseConstraint* r = scene.addJoint(ZandSumDistanceCreate, nullptr, nullptr);
    ZandSumDistanceConstraint* s = reinterpret_cast<ZandSumDistanceConstraint*>(r);
    s->distanceVelocity = 1.0;
    s->maximumDistance = 0.25;
    // Ten steps of 0.1 at velocity 1.0 would add 1.0 in total, far past the maximum. The value is
    // set to the limit itself, which is why an exact comparison holds.
    for (int i = 0; i < 10; ++i) r->kinematicUpdate(r, 0.1);
    EXPECT_EQ(s->distance, 0.25) << "stops at the maximum";
  }
  {
    ZandBaseConstraint* r = scene.addJoint(ZandGearRatioCreate, nullptr, nullptr);
    ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(r);
    g->differential = 0.3;
    r->kinematicUpdate(r, 0.5);
    EXPECT_EQ(g->differentialReferencePosition, 0.0) << "mode 0 keeps its reference";
    g->updateMode = kZandGearPositionDecay;
    r->kinematicUpdate(r, 0.5);
    // The gear's reference runs against its differential, -0.3 * 0.5 = -0.15, while the winch
    // below moves with it, 2.0 * 0.5 = 1.0.
    EXPECT_DOUBLE_EQ(g->differentialReferencePosition, -0.15);
  }
  {
    ZandBaseConstraint* r = scene.addJoint(ZandWinchCreate, nullptr, nullptr);
    ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(r);
    w->differential = 2.0;
    r->kinematicUpdate(r, 0.5);
    EXPECT_DOUBLE_EQ(w->differentialReferencePosition, 1.0);
  }
}

TEST(DifferentialRows, PositionalTargetAndItsReset) {
  Scene scene;
  double q[4];
  axisAngle(kX, 0.2, q);
  ZandBody* b0 = scene.addBody(1.0, 0.4, q);
  ZandBody* b1 = scene.addBody(1.0, 0.4);
  ZandBaseConstraint* r = scene.addJoint(ZandDifferentialCreate, b0, b1);
  ZandConstraintSetAttachmentAxesRel(r, 0, kX, kY);
  scene.link(r);
  ZandDifferentialConstraint* d = reinterpret_cast<ZandDifferentialConstraint*>(r);
  d->differentialReferencePosition = 5.0;
  Rows rows({b0, b1});
  ASSERT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 1);
  EXPECT_EQ(rows.c->velocityTerm[0], 0.0) << "without the positional flag";
  d->positional = 1;
  rows.clear();
  ASSERT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 1);
  // The target is the sum of the current angle and the reference: -(0.2 + 5.0) * 6.0 = -31.2.
  // Without the flag the same reference had no effect.
  EXPECT_NEAR(rows.c->velocityTerm[0], -(0.2 + 5.0) * 6.0, 1e-9);
  // The reset makes the present pose the new zero, so the term vanishes although the body is still
  // turned by 0.2.
  ZandDifferentialResetPositions(r);
  rows.clear();
  ASSERT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 1);
  EXPECT_NEAR(rows.c->velocityTerm[0], 0.0, 1e-12);
}

TEST(LockedRows, EveryLockableNewTypeWeldsWithSixRows) {
  for (ZandConstraintCreator create :
       {ZandLinear1Create, ZandLinear2Create, ZandLinear3Create, ZandAngular3Create, ZandAngular1Position3Create,
        ZandAngular2Position3Create, ZandConeConstraintCreate, ZandDistanceJointCreate, ZandDoubleHingeCreate,
        ZandCarWheelCreate, ZandWheelConstraintCreate, ZandSpringCreate}) {
    Scene scene;
    ZandBody* b0 = scene.addBody(1.0, 0.4);
    ZandBody* b1 = scene.addBody(1.0, 0.4);
    ZandBaseConstraint* r = scene.addJoint(create, b0, b1);
    SCOPED_TRACE(r->core.innerType);
    scene.link(r);
    // Locking swaps the row builder, so each type gives six rows whatever its own count is, and
    // unlocking must restore the builder registered for that type.
    ASSERT_EQ(ZandConstraintLockConstraint(r), 1);
    Rows rows({b0, b1});
    EXPECT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 6);
    ZandConstraintUnlockConstraint(r);
    EXPECT_EQ(r->rowBuilder, ZandcGetTypeInfo(r->core.innerType)->build);
  }
}

}  // namespace
