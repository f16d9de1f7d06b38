// The hinge and the constraint base under it: life in a universe, the record pool, callbacks,
// geometric stiffness, the "Angular" coordinate's controls, equations, attachments and saved
// states.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/constraints/ConstraintPartAttachment.h"
#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyMemory.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcCoordinate.h"

namespace {

using Ky::KyConstraint;
using Ky::KyConstraintAttachment;
using Ky::KyHinge;
using Ky::KyPart;
using Ky::KyTransform;
using Vec = KyMath::Vector3T<double>;

// The tests below expect this value where nothing finite was accepted: a limit force left at its
// default and an unchanged relaxation stiffness.
const double kLargest = std::numeric_limits<double>::max();
const int kHingeAngle = KyHinge::kAngularCoordinate;

// The fixture owns both parts and the universe, but adds neither part to it; each test that needs
// an enabled hinge adds them itself. Hinges from makeHinge belong to the test and must be deleted
// before the parts go.
class Hinge : public KyTest::LogTest {
 protected:
  Hinge() {
    // The refusals the tests search for are logged at KY_LOG_DEBUG, so the level has to be lowered
    // to debug first.
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
    p = new KyPart(1.0);
    q = new KyPart(2.0);
    p->setPosition(0, 0, 0);
    q->setPosition(1, 0, 0);
  }
  // The parts leave the universe before they are deleted, while the universe, a member, is still
  // alive. Tests that already removed them pass here too, so removePart also gets parts that are
  // no longer inside.
  ~Hinge() override {
    universe.removePart(p);
    universe.removePart(q);
    delete p;
    delete q;
  }
  // The pivot lies halfway between p at x = 0 and q at x = 1, with the axis along world z. Either
  // part may be null, and the caller owns the result.
  KyHinge* makeHinge(KyPart* a, KyPart* b) {
    const double position[3] = {0.5, 0, 0}, axis[3] = {0, 0, 1};
    return new KyHinge(a, b, position, axis);
  }
  // Reads the link from the record itself, so a test can compare it with what isEnabledInternal
  // reports. It dereferences the record and so cannot be used on a hinge that has none.
  static bool linked(const KyConstraint& c) { return c.getZanConstraint()->previousLink != nullptr; }

  Ky::KyUniverse universe;
  KyPart* p;
  KyPart* q;
};

// Separates the wish, isEnabled, from the effect, isEnabledInternal. The effect needs a universe,
// at least one part, and every attached part inside that universe; the record is linked exactly
// when it holds.
TEST_F(Hinge, LifeCycleInAndOutOfAUniverse) {
  struct Case {
    const char* name;
    bool inUniverse;
    bool pIn, qIn;
    bool slot0, slot1;
    bool enabled;
  };
  // An empty slot does not block the hinge, but a filled slot whose part is outside does: "slot 1
  // empty" ends enabled, while "q outside" differs only in slot 1 holding q and ends disabled.
  const Case cases[] = {
      {"outside a universe", false, true, true, true, true, false},
      {"p and q in the universe", true, true, true, true, true, true},
      {"q outside", true, true, false, true, true, false},
      {"slot 1 empty", true, true, false, true, false, true},
      {"no part", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pIn) universe.addPart(p);
    if (c.qIn) universe.addPart(q);
    // The hinge lives for one round only, so its destructor must let go of parts and universe
    // before the next case reuses them.
    KyHinge hinge;
    hinge.setPart(0, c.slot0 ? p : nullptr);
    hinge.setPart(1, c.slot1 ? q : nullptr);
    if (c.inUniverse) universe.addConstraint(&hinge);
    hinge.enable(true);
    EXPECT_TRUE(hinge.isEnabled());
    EXPECT_EQ(hinge.isEnabledInternal(), c.enabled);
    EXPECT_EQ(linked(hinge), hinge.isEnabledInternal());
    hinge.enable(false);
    EXPECT_FALSE(hinge.isEnabledInternal());
    EXPECT_FALSE(linked(hinge));
    // Asks again after a disable, to show that the round trip gives the same answer as the first
    // request.
    hinge.enable(true);
    EXPECT_EQ(linked(hinge), c.enabled);
    // Both parts are taken out while the hinge still refers to them, and also in cases that did
    // not add them, so that each case starts from an empty universe.
    universe.removePart(p);
    universe.removePart(q);
  }
  // Four of the five cases put p in slot 0; a count of zero shows that each destroyed hinge took
  // itself off the part's list.
  EXPECT_EQ(p->getConstraintCount(), 0u);

  // Joining a universe later links the record; leaving it unlinks.
  universe.addPart(p);
  universe.addPart(q);
  KyHinge* hinge = makeHinge(p, q);
  // No enable call follows in this half: a hinge built with parts already wishes to be enabled, so
  // joining the universe is enough to link it.
  EXPECT_FALSE(hinge->isEnabledInternal());
  universe.addConstraint(hinge);
  EXPECT_TRUE(linked(*hinge));
  universe.removeConstraint(hinge);
  EXPECT_FALSE(linked(*hinge));
  EXPECT_EQ(hinge->getZanConstraint()->world, nullptr);
  universe.addConstraint(hinge);
  delete hinge;  // leaves the universe with its record
  EXPECT_EQ(universe.getZandWorld()->linkedConstraintCount, 0);
  EXPECT_EQ(p->getConstraintCount(), 0u);
  universe.removePart(p);
  universe.removePart(q);
}

// Ids come from one counter shared by all constraints, so a, b and c are consecutive although b
// belongs to another hinge. Callbacks run in the order of registration, before the destructor
// takes anything apart.
TEST_F(Hinge, CallbacksRunFirstWithIdsRunningOnAcrossConstraints) {
  universe.addPart(p);
  universe.addPart(q);
  KyHinge* first = makeHinge(p, q);
  KyHinge* second = makeHinge(p, q);
  universe.addConstraint(first);
  std::string heard;
  // The plus sign is written only if the hinge is still in its universe when the callback runs;
  // the callback for c checks in the same way that slot 1 still holds q.
  const int a = first->registerDestructionCallback([&] { heard += first->getUniverse() ? "a+" : "a-"; });
  const int b = second->registerDestructionCallback([&] { heard += "b"; });
  const int c = first->registerDestructionCallback([&] { heard += first->getPart(1) == q ? "c+" : "c-"; });
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  // An empty function is refused with 0, which therefore cannot be mistaken for a registration.
  EXPECT_EQ(first->registerDestructionCallback(std::function<void()>()), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyConstraint::registerDestructionCallback: empty callback.\n"));
  EXPECT_EQ(second->registerDestructionCallback([] {}), c + 1);  // the refusal used no id
  second->unregisterDestructionCallback(b);
  // The second call passes an id that is already gone and must do nothing. With b removed,
  // deleting second adds nothing to what was heard.
  second->unregisterDestructionCallback(b);
  delete first;
  delete second;
  EXPECT_EQ(heard, "a+c+");
  universe.removePart(p);
  universe.removePart(q);
}

// A memory table whose allocations above 64 KB fail.
class RefusingLargeBlocks {
 public:
  // The replacements are captureless lambdas, which can reach only static data, so the saved table
  // is kept in s_saved for them and in saved_ for the destructor. A request of exactly 65536 bytes
  // still succeeds; 65537 gives null.
  RefusingLargeBlocks() : saved_(ZanMemoryAPI) {
    s_saved = saved_;
    ZanMemoryAPI.create = [](uint64_t n) { return n > 65536 ? nullptr : s_saved.create(n); };
    ZanMemoryAPI.createZeroed = [](uint64_t n) { return n > 65536 ? nullptr : s_saved.createZeroed(n); };
  }
  // Puts the whole table back. A hinge declared after this object in the same scope is destroyed
  // first, while the replacements are still in place.
  ~RefusingLargeBlocks() { ZanMemoryAPI = saved_; }

 private:
  static ZanMemoryAPIType s_saved;
  ZanMemoryAPIType saved_;
};
ZanMemoryAPIType RefusingLargeBlocks::s_saved;

// This test needs no other hinge alive: a pool kept by one would supply the record, and the
// allocation meant to fail would not happen. Without the fixture, the logged error arrives as a
// std::runtime_error.
TEST(HingePool, TheLastConstraintFreesThePoolAndAFailedRecordIsReported) {
  {
    KyTest::MemoryApiCounter counter;
    { KyHinge only; }
    EXPECT_GE(counter.destroys(), 1u);  // the pool's block went back
  }
  {
    // The refusal works because creating the pool needs a block above 64 KB, and the hinge before
    // this one has already given its pool back.
    RefusingLargeBlocks refusing;
    try {
      KyHinge failing;
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      // Searches for the message inside what() instead of comparing whole strings, so text around
      // it does not matter.
      EXPECT_NE(std::string(e.what()).find(
                    "KyConstraint::KyConstraint: Cannot create internal memory for the constraint.\n"),
                std::string::npos);
    }
  }
  // Declared outside the inner block so that it is still counting when the hinge is destroyed and
  // the pool is freed.
  KyTest::MemoryApiCounter counter;
  {
    KyHinge later;
    EXPECT_NE(later.getZanConstraint(), nullptr);
    EXPECT_GE(counter.creates(), 1u);  // a fresh pool
  }
  // An exception leaving a constructor means the object's destructor never runs, so the failed
  // hinge has to be uncounted on the way out. Were it still counted, this pool would stay
  // allocated and no destroy would be seen.
  EXPECT_GE(counter.destroys(), 1u);  // the failed one was counted out: this was the last
}

// With the fixture the error handler returns, so the constructor finishes without a record. Each
// call then has to cope with the null: counts are 0, and setting a part or enabling has no effect.
TEST_F(Hinge, ANullRecordUnderAReturningHandlerLeavesAnInertConstraint) {
  RefusingLargeBlocks refusing;
  KyHinge inert;
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyConstraint::KyConstraint: Cannot create internal memory for the constraint.\n"));
  EXPECT_EQ(inert.getZanConstraint(), nullptr);
  EXPECT_EQ(inert.getMaxPartCount(), 0);
  inert.setPart(0, p);
  inert.enable(true);
  EXPECT_FALSE(inert.isEnabledInternal());
  EXPECT_EQ(inert.getCoordinateCount(), 0);
}

// Index 0 of the scales holds the linear factor and index 1 the angular one, for each of the 16
// rows. Logarithmic scaling changes only the angular factor, using the row forces present at the
// time of the call.
TEST_F(Hinge, GeometricStiffnessParameters) {
  KyHinge hinge;
  ZandcConstraint& core = hinge.getZanConstraint()->core;
  EXPECT_TRUE(hinge.isGeometricStiffnessSupported());
  hinge.enableGeometricStiffness(true);
  EXPECT_TRUE(hinge.isGeometricStiffnessEnabled());
  // The row forces are still zero, so there is no logarithm to use and the angular scale falls to
  // its floor of 0.1.
  hinge.setGeometricStiffnessParams(1e-4, 1.0, 1.0, Ky::GeometricStiffness::kScalingLogarithmic);
  for (int r = 0; r < 16; ++r) {
    EXPECT_DOUBLE_EQ(core.geometricStiffnessScales[1][r], 0.1) << r;
    EXPECT_EQ(core.geometricStiffnessScales[0][r], 1.0) << r;
  }
  // The force is negative on purpose, as its magnitude is what counts. ln(1e8) is about 18.42;
  // divided by 4 and less 4 that leaves about 0.605, and the angular factor 2.0 makes it about
  // 1.21.
  core.rowForces[2] = -1e8;
  hinge.setGeometricStiffnessParams(1e-4, 0.5, 2.0, Ky::GeometricStiffness::kScalingLogarithmic);
  EXPECT_NEAR(core.geometricStiffnessScales[1][2], 2.0 * (std::log(1e8) / 4.0 - 4.0), 1e-9);
  EXPECT_EQ(core.geometricStiffnessScales[0][2], 0.5);
  // a = 1 divides by 0: a large multiplier gives the floor, never infinity.
  core.rowForces[3] = 100.0;
  hinge.setGeometricStiffnessParams(1.0, 1.0, 1.0, Ky::GeometricStiffness::kScalingLogarithmic);
  EXPECT_DOUBLE_EQ(core.geometricStiffnessScales[1][3], 0.1);
  // Constant scaling stores both factors as given and ignores the row forces.
  hinge.setGeometricStiffnessParams(1.0, 3.0, 4.0, Ky::GeometricStiffness::kScalingConstant);
  EXPECT_EQ(core.geometricStiffnessScales[0][7], 3.0);
  EXPECT_EQ(core.geometricStiffnessScales[1][7], 4.0);
  // The value 2 is no known scaling type, so the call leaves the scales of the previous one, 3 and
  // 4.
  hinge.setGeometricStiffnessParams(1.0, 5.0, 6.0, static_cast<Ky::GeometricStiffness::ScalingType>(2));
  EXPECT_EQ(core.geometricStiffnessScales[0][7], 3.0);
}

TEST_F(Hinge, TheAngularCoordinate) {
  KyHinge hinge;
  // The name is needed later, where the limit message must show it in brackets.
  hinge.setName("door");
  EXPECT_EQ(hinge.getCoordinateCount(), 1);
  EXPECT_EQ(hinge.getCoordinateType(kHingeAngle), KyConstraint::kCoordinateAngular);
  EXPECT_EQ(hinge.getCoordinateReferencePartIndex(kHingeAngle), 1);
  EXPECT_EQ(std::string(hinge.getConstraintCoordinates()[0]->getName()), "Angular");

  // Motor: the setter orders the range; a NaN range frees; the same mode again changes nothing.
  hinge.setMotorMinimumAndMaximumForce(kHingeAngle, 5, -5);
  EXPECT_TRUE(hinge.setControl(kHingeAngle, KyConstraint::kControlMotorized));
  EXPECT_TRUE(hinge.isMotorized(kHingeAngle));
  EXPECT_FALSE(hinge.setControl(kHingeAngle, KyConstraint::kControlMotorized));
  hinge.setMotorMinimumAndMaximumForce(kHingeAngle, std::nan(""), 1);
  // Returns true although the coordinate was already motorized: the NaN range turns the request
  // into free, and that is a change of mode.
  EXPECT_TRUE(hinge.setControl(kHingeAngle, KyConstraint::kControlMotorized));
  EXPECT_EQ(hinge.getControl(kHingeAngle), KyConstraint::kControlFree);

  // Lock: public 2 is inner 1.
  EXPECT_TRUE(hinge.setControl(kHingeAngle, KyConstraint::kControlLocked));
  EXPECT_EQ(hinge.getControl(kHingeAngle), KyConstraint::kControlLocked);
  EXPECT_EQ(ZandConstraintGetCoordinates(hinge.getZanConstraint())[0].control, 1);
  hinge.setLockMinimumAndMaximumForce(kHingeAngle, -5, 5);
  // A minimum of 10 lies above the maximum of 5, so the two are put in order again and the range
  // becomes 5 to 10, not 10 to 5.
  hinge.setLockMinimumForce(kHingeAngle, 10);
  double lo = 0, hi = 0;
  hinge.getLockMinimumAndMaximumForce(kHingeAngle, &lo, &hi);
  EXPECT_EQ(lo, 5.0);
  EXPECT_EQ(hi, 10.0);
  // The default stiffness reads back as the largest double. Zero is a value of its own and is
  // kept, not replaced by the default.
  hinge.setLockStiffness(kHingeAngle, KyConstraint::sDefaultStiffness);
  EXPECT_EQ(hinge.getLockStiffness(kHingeAngle), 1.7976931348623157e308);
  hinge.setLockStiffness(kHingeAngle, 0);
  EXPECT_EQ(hinge.getLockStiffness(kHingeAngle), 0.0);
  hinge.setLockStiffness(kHingeAngle, 4.0);
  EXPECT_EQ(hinge.getLockStiffness(kHingeAngle), 4.0);

  // Limits.
  hinge.setLimitMaximumForce(kHingeAngle, KyConstraint::kLimitLower, 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyConstraint::setLimitMaximumForce: max force must be > 0 for constraint [door].\n"));
  EXPECT_EQ(hinge.getLimitMaximumForce(kHingeAngle, KyConstraint::kLimitLower), kLargest);
  // Restitution is clamped to the range 0 to 1 rather than refused: 1.5 becomes 1 and -0.2 becomes
  // 0.
  hinge.setLimitRestitution(kHingeAngle, KyConstraint::kLimitUpper, 1.5);
  EXPECT_EQ(hinge.getLimitRestitution(kHingeAngle, KyConstraint::kLimitUpper), 1.0);
  hinge.setLimitRestitution(kHingeAngle, KyConstraint::kLimitUpper, -0.2);
  EXPECT_EQ(hinge.getLimitRestitution(kHingeAngle, KyConstraint::kLimitUpper), 0.0);
  hinge.setLimitPositions(kHingeAngle, -0.5, 0.25);
  EXPECT_FALSE(hinge.isLimitReached(kHingeAngle, KyConstraint::kLimitUpper, 1.0));  // inactive
  hinge.setLimitsActive(kHingeAngle, true);
  // Places the coordinate exactly on its upper limit, a distance of 0. The comparison with the
  // tolerance is strict, so 1e-9 reports the limit as reached and 0.0 does not.
  hinge.setCoordinateInternalPosition(kHingeAngle, 0.25);
  EXPECT_TRUE(hinge.isLimitReached(kHingeAngle, KyConstraint::kLimitUpper, 1e-9));
  EXPECT_FALSE(hinge.isLimitReached(kHingeAngle, KyConstraint::kLimitUpper, 0.0));
  EXPECT_EQ(hinge.getCoordinateCurrentPosition(kHingeAngle), 0.25);  // the stored one while limited

  // Relaxation with zero stiffness keeps the values and still enables.
  hinge.setRelaxationParameters(3, 0, 7, 8, true);
  EXPECT_TRUE(hinge.getRelaxationEnabled(3));
  EXPECT_EQ(hinge.getRelaxationDamping(3), 0.0);
  EXPECT_EQ(hinge.getRelaxationStiffness(3), kLargest);

  // Row flags.
  hinge.getZanConstraint()->core.rowBoundStates[1] = 0x08;
  hinge.getZanConstraint()->core.rowBoundStates[2] = 0x20;
  hinge.getZanConstraint()->core.rowBoundStates[4] = 0x04;
  EXPECT_EQ(hinge.complianceOverride(1), 1);
  EXPECT_EQ(hinge.complianceOverride(2), -1);
  EXPECT_EQ(hinge.forceLimitReached(4), -1);

  // Indices out of range are refused with a message and no effect.
  log.clear();
  // The hinge has one coordinate, so index 1 is the first bad one; likewise 16 for the equation
  // rows and 2 for the part slots. Getters answer with a neutral value: free, 0 or null.
  EXPECT_FALSE(hinge.setControl(1, KyConstraint::kControlLocked));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyConstraint::setControl: invalid coordinate index 1.\n"));
  EXPECT_EQ(hinge.getControl(-1), KyConstraint::kControlFree);
  EXPECT_EQ(hinge.getLockPosition(7), 0.0);
  EXPECT_EQ(hinge.getConstraintEquationForce(16), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyConstraint::getConstraintEquationForce: invalid equation index 16.\n"));
  EXPECT_EQ(hinge.getPart(2), nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyConstraint::getPart: invalid part index 2.\n"));
  hinge.setPart(-1, p);
  EXPECT_EQ(p->getConstraintCount(), 0u);
}

TEST_F(Hinge, ForcesAndFrictionOfTheLastStepAreReadFromTheRows) {
  KyHinge hinge;
  ZandcConstraint& core = hinge.getZanConstraint()->core;
  ZandcCoordinate& c = ZandConstraintGetCoordinates(hinge.getZanConstraint())[0];
  // Forces are planted in the rows directly, so no step has to be simulated. Row 6 stands for the
  // lock and row 5 for the limit.
  core.rowForces[5] = 3.0;
  core.rowForces[6] = 4.0;
  c.firstRow = 6;
  EXPECT_EQ(hinge.getCoordinateForce(kHingeAngle), 0.0);  // free
  hinge.setControl(kHingeAngle, KyConstraint::kControlLocked);
  EXPECT_EQ(hinge.getCoordinateForce(kHingeAngle), 4.0);
  c.limitState = kZandcLimitEnforced;
  // The limit row is the one just before firstRow, so row 5 adds its 3 to the lock's 4 in row 6
  // and the coordinate force becomes 7.
  c.limitRowBefore = 1;  // as the build marks the limit row it wrote before the lock's
  EXPECT_EQ(hinge.getCoordinateForce(kHingeAngle), 7.0);  // lock and limit rows

  Ky::KyConstraintFriction* angular = hinge.getCoordinateFriction(kHingeAngle);
  // The record keeps the linear frictions in slots 0 to 2 and the angular ones from slot 3, so the
  // hinge angle, angular axis 0, uses slot 3.
  ASSERT_EQ(angular, &core.friction[3]);
  EXPECT_EQ(angular->getPartReferenceIndex(), 1);
  angular->setLastStepRow(5);
  // A row has been assigned, but without a maximum force the friction counts as off and its row is
  // not read.
  EXPECT_EQ(hinge.getCoordinateFrictionForceLastFrame(kHingeAngle), 0.0);  // no maximum force
  angular->setMaxForce(2.0);
  EXPECT_EQ(hinge.getCoordinateFrictionForceLastFrame(kHingeAngle), 3.0);
  EXPECT_EQ(hinge.getFrictionForceLastFrame(0, false), 3.0);
  EXPECT_EQ(hinge.getFriction(2, true), &core.friction[2]);
  // A bad axis is an assertion; under a handler that returns, nothing is handed out.
  EXPECT_EQ(hinge.getFriction(3, true), nullptr);
  EXPECT_EQ(hinge.getFrictionForceLastFrame(-1, false), 0.0);
  // One error for each of the two bad axes, and none from the valid calls before them.
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 2u);
}

TEST_F(Hinge, EquationsFrictionAndReset) {
  universe.addPart(p);
  universe.addPart(q);
  KyHinge* hinge = makeHinge(p, q);
  universe.addConstraint(hinge);
  ASSERT_EQ(hinge->getConstraintEquationCount(), 5u);
  const char* names[] = {"Primary axis position", "Secondary axis position", "Third axis position",
                         "Secondary axis orientation", "Third axis orientation"};
  // The last two entries are swapped: the secondary axis orientation sits in row 4 and the third
  // in row 3, so an equation's place in the list is not its row.
  const int rows[] = {0, 1, 2, 4, 3};
  for (int k = 0; k < 5; ++k) {
    EXPECT_STREQ(hinge->getConstraintEquations()[k]->getName(), names[k]);
    EXPECT_EQ(hinge->getConstraintEquations()[k]->getIndex(), rows[k]);
  }
  // The odd starting value makes a write visible: a refused index must return false and leave the
  // output alone.
  int slot = -7;
  // Read as a row, 3 is the third axis orientation, which is angular axis 2 and so friction slot 3
  // + 2 = 5. Row 4, the secondary axis, gives slot 4.
  EXPECT_TRUE(hinge->getConstraintEquationFrictionIndex(3, slot));
  EXPECT_EQ(slot, 5);
  EXPECT_TRUE(hinge->getConstraintEquationFrictionIndex(4, slot));
  EXPECT_EQ(slot, 4);
  slot = -7;
  EXPECT_FALSE(hinge->getConstraintEquationFrictionIndex(5, slot));
  EXPECT_FALSE(hinge->getConstraintEquationFrictionIndex(-1, slot));
  EXPECT_EQ(slot, -7);
  EXPECT_EQ(hinge->getConstraintEquationFriction(3), &hinge->getZanConstraint()->core.friction[5]);
  EXPECT_EQ(hinge->getConstraintEquationFrictionPivotCount(9), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyConstraint::getConstraintEquationFrictionPivotCount: invalid coordinate for constraint [].\n"));

  EXPECT_EQ(hinge->getLinearAxisReferencePartIndex(), KyHinge::kLinearAxisReferenceWorld);
  hinge->setLinearAxisReferencePartIndex(KyHinge::kLinearAxisReferencePart1);
  // An unknown value is logged and dropped, so the reference stays at part 1.
  hinge->setLinearAxisReferencePartIndex(static_cast<KyHinge::LinearAxisReferencePartIndex>(2));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyHinge::setLinearAxisReferencePartIndex: invalid index 2.\n"));
  EXPECT_EQ(hinge->getLinearAxisReferencePartIndex(), KyHinge::kLinearAxisReferencePart1);

  // After the reset the record answers to the hinge again: a friction setter wakes its parts.
  struct Resetting : KyHinge {
    // A protected member can be named only through the derived class, but the member pointer
    // obtained that way also works on a plain KyHinge. No Resetting object is created.
    static void reset(KyHinge* h) { (h->*(&Resetting::_reset))(); }
  };
  Resetting::reset(hinge);
  EXPECT_EQ(hinge->getPart(0), nullptr);
  EXPECT_EQ(hinge->getLinearAxisReferencePartIndex(), KyHinge::kLinearAxisReferencePart1);
  EXPECT_EQ(hinge->getZanConstraint()->owner, hinge);
  // The reset frees the coordinate's controls but keeps it the angle about slot 1's axis.
  EXPECT_EQ(hinge->getCoordinateType(KyHinge::kAngularCoordinate), KyConstraint::kCoordinateAngular);
  EXPECT_EQ(hinge->getCoordinateReferencePartIndex(KyHinge::kAngularCoordinate), 1);
  // Giving the parts back is enough to enable the hinge, which shows that the reset kept it in the
  // universe.
  hinge->setParts(p, q);
  ASSERT_TRUE(hinge->isEnabledInternal());
  // Both bodies are put to sleep first, so that a stillCounter other than -1 can only come from
  // the friction setter waking them.
  ZandBodySleep(p->getZandBody(), 0);
  ZandBodySleep(q->getZandBody(), 0);
  hinge->getFriction(0, false)->setMaxForce(1.0);
  EXPECT_NE(p->getZandBody()->stillCounter, -1);
  delete hinge;
  universe.removePart(p);
  universe.removePart(q);
}

TEST_F(Hinge, AttachmentsInEveryFrame) {
  KyTransform turn = KyTransform::createIdentity();
  turn.setRotation(Vec(0, 1, 0), Vec(-1, 0, 0), Vec(0, 0, 1));  // a quarter turn about z
  turn.setTranslation(Vec(1, 0, 0));
  q->setTransform(turn);
  // Slot 1 is filled after construction, so its position and axis have to be given separately, in
  // world coordinates, through the turned frame of q.
  KyHinge* hinge = makeHinge(p, nullptr);
  hinge->setPart(1, q);
  const double position[3] = {0.5, 0, 0}, axis[3] = {0, 0, 1};
  hinge->setPartAttachmentPosition(1, position);
  hinge->setPartAttachmentAxis(1, axis);

  double world[3], rel[3], primary[3], secondary[3];
  hinge->getPartAttachmentPosition(1, world);
  EXPECT_NEAR(world[0], 0.5, 1e-12);
  hinge->getPartAttachmentPositionRel(1, rel);
  // World (0.5, 0, 0) lies 0.5 along the part's y axis, which points along world -x.
  EXPECT_NEAR(rel[0], 0.0, 1e-12);
  EXPECT_NEAR(rel[1], 0.5, 1e-12);
  hinge->getPartAttachmentAxesRel(1, primary, secondary);
  EXPECT_NEAR(primary[2], 1.0, 1e-12);

  // A fresh slot's attachment describes its frame.
  KyConstraintAttachment a;
  hinge->getAttachment(0, &a);
  EXPECT_EQ(a.getType(), KyConstraintAttachment::kAttachmentPart);
  EXPECT_EQ(a.getPart(), p);
  // p sits unrotated at the origin, so its own frame and the world's agree and x is 0.5 in both.
  KyTransform t = KyTransform::createIdentity();
  a.getTransform(t);
  EXPECT_NEAR(t.data()[12], 0.5, 1e-12);
  EXPECT_NEAR(t.data()[2], 1.0, 1e-12);  // primary axis along z
  hinge->setPart(1, nullptr);
  // The same attachment object is reused, so the type must change from part to world when a slot
  // without a part is read.
  KyHinge empty;
  empty.getAttachment(1, &a);
  EXPECT_EQ(a.getType(), KyConstraintAttachment::kAttachmentWorld);

  // The part attachment: a perpendicular secondary axis is kept, another one is made so.
  Ky::ConstraintPartAttachment* slot0 = hinge->getPartAttachments()[0];
  const Vec s0 = slot0->getSecondaryAxisRel();
  // Takes from z its component along s0, which leaves a vector perpendicular to s0; the secondary
  // axis then has no reason to move.
  slot0->setPrimaryAxisRel(Vec(0, 0, 1).cross(s0).cross(s0) * -1.0);  // perpendicular to s0
  EXPECT_NEAR((slot0->getSecondaryAxisRel() - s0).norm(), 0.0, 1e-12);
  // The primary axis is stored as given, and the secondary one gives way to stay perpendicular to
  // it.
  slot0->setPrimaryAxisRel(Vec(1, 1, 0) * (1 / std::sqrt(2.0)));
  EXPECT_NEAR(slot0->getSecondaryAxisRel().dot(slot0->getPrimaryAxisRel()), 0.0, 1e-12);
  EXPECT_NEAR(slot0->getPrimaryAxisRel().x, 1 / std::sqrt(2.0), 1e-12);
  delete hinge;
}

TEST_F(Hinge, SavedStatesRestoreTheirSettings) {
  universe.addPart(p);
  universe.addPart(q);
  KyHinge* hinge = makeHinge(p, q);
  universe.addConstraint(hinge);
  hinge->setLockParameters(kHingeAngle, 0.3, 10, KyConstraint::sDefaultStiffness, 0, 0);
  hinge->setControl(kHingeAngle, KyConstraint::kControlLocked);
  hinge->setLimitPositions(kHingeAngle, -1, 1);
  hinge->setLimitsActive(kHingeAngle, true);
  // Disabled before saving, so the enabled flag is part of what the state must bring back.
  hinge->enable(false);
  Ky::KyConstraintState* state = hinge->createState();
  ASSERT_EQ(state->coordinates.size(), 1u);
  ASSERT_EQ(state->attachments.size(), 2u);
  EXPECT_EQ(state->coordinates[0].control, KyConstraint::kControlLocked);

  hinge->enable(true);
  hinge->setLockPosition(kHingeAngle, 0.9);
  hinge->setLimitPositions(kHingeAngle, -2, 2);
  // A NaN bound leaves the lock without a valid range, and the coordinate ends up free after the
  // restore although the state holds locked.
  hinge->setLockMaximumForce(kHingeAngle, std::nan(""));  // breaks the lock range
  const double moved[3] = {0, 0, 3};
  hinge->setPartAttachmentPosition(0, moved);
  // A leftover force that the restore must clear. The output array starts with ones, so the 0 read
  // back was really written.
  hinge->getZanConstraint()->bodyForces[0][1] = 5.0;
  EXPECT_TRUE(hinge->restoreState(state));
  EXPECT_FALSE(hinge->isEnabled());
  EXPECT_EQ(hinge->getControl(kHingeAngle), KyConstraint::kControlFree);
  EXPECT_EQ(hinge->getLockPosition(kHingeAngle), 0.3);
  EXPECT_EQ(hinge->getLimitPosition(kHingeAngle, KyConstraint::kLimitUpper), 1.0);
  double force[3] = {1, 1, 1}, at[3];
  hinge->getPartForce(0, force);
  EXPECT_EQ(force[1], 0.0);
  hinge->getPartAttachmentPosition(0, at);
  EXPECT_NEAR(at[0], 0.5, 1e-12);
  EXPECT_NEAR(at[2], 0.0, 1e-12);

  // A state that does not fit is refused whole.
  state->coordinates.clear();
  hinge->enable(true);
  EXPECT_FALSE(hinge->restoreState(state));
  EXPECT_TRUE(hinge->isEnabled());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyConstraint::restoreState: the state does not fit this constraint.\n"));
  EXPECT_FALSE(hinge->restoreState(nullptr));
  // The state is a separate object owned by the caller and is not deleted with the hinge.
  delete state;
  delete hinge;
  universe.removePart(p);
  universe.removePart(q);
}

TEST_F(Hinge, ClassIdentity) {
  KyHinge hinge;
  // The class answers to its own id, 288, and to 267, the id of a base; the exact query accepts no
  // base id.
  EXPECT_TRUE(hinge.isOfClassType(288));
  EXPECT_TRUE(hinge.isOfClassType(267));
  EXPECT_FALSE(hinge.isOfExactClassType(267));
  EXPECT_STREQ(hinge.getClassName(), "KyHinge");
  EXPECT_EQ(hinge.getPartCount(), 0);
}

}  // namespace
