// The differential: what it declares, its settings and refusals, the third-part warning, its
// positions, and three shafts coupled in a stepped universe.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cfloat>
#include <cmath>

#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/constraints/KyConstraintController.h"
#include "Ky/drives/KyDifferential.h"
#include "Ky/drives/KyGearRatio.h"
#include "Ky/joints/KyHinge.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandcGears.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

// Shared by the tests as the world z direction, already of unit length, so it can be compared with
// axes read back without rescaling.
const double kZ[3] = {0, 0, 1};

// Views the engine constraint behind the wrapper through its concrete struct, so tests can check
// raw fields the public getters do not expose. The cast is unchecked and holds only because the
// argument is a KyDifferential.
const ZandDifferentialConstraint* inner(const KyDifferential& d) {
  return reinterpret_cast<const ZandDifferentialConstraint*>(d.getZanConstraint());
}

TEST(Differential, FreshDefaultsAndTorqueBounds) {
  KyDifferential d;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.getGearRatio(i), 1.0);
    EXPECT_TRUE(d.getMotionAngular(i));
    // By default each shaft's reference frame is its own slot (0, 1, 2), not one of the separate
    // reference slots 3 to 5.
    EXPECT_EQ(inner(d)->referenceFrameSlots[i], i);
  }
  EXPECT_EQ(d.getMaxTorque(), DBL_MAX);
  EXPECT_EQ(d.getMinTorque(), -DBL_MAX);
  EXPECT_FALSE(d.getPositional());
  EXPECT_EQ(d.getPositionOffsetMeanLifeTime(), 1.0 / 6.0);

  // Either setter may cross the other bound, and the pair then reads back in order. A maximum of
  // -1 still lies above -DBL_MAX, so nothing moves; a minimum of 5 lies above that -1, so the two
  // trade places and read -1 and 5.
  d.setMaxTorque(-1);
  EXPECT_EQ(d.getMinTorque(), -DBL_MAX);
  EXPECT_EQ(d.getMaxTorque(), -1.0);
  d.setMinTorque(5);
  EXPECT_EQ(d.getMinTorque(), -1.0);
  EXPECT_EQ(d.getMaxTorque(), 5.0);
  d.useIndependentReferenceAxes(true);
  // With independent axes, shaft i is measured against slot i + 3, so the shafts use slots 3, 4
  // and 5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inner(d)->referenceFrameSlots[i], i + 3);
  d.setMotionAngular(1, false);
  EXPECT_FALSE(d.getMotionAngular(1));
  EXPECT_EQ(inner(d)->motionKinds[1], kZandMotionLinear);
}

TEST(Differential, AxesGoToTheShaftAndItsReferenceSlot) {
  KyDifferential d;
  const double x[3] = {3, 0, 0};
  for (int i = 0; i < 3; ++i) d.setAxis(i, kZ);
  // Setting a shaft's axis also sets its reference slot, so this turns slots 1 and 4 to x. The
  // call on slot 5 works the other way round: it changes the reference alone and leaves shaft 2 on
  // z. The input has length 3, but the axis reads back with length 1.
  d.setAxis(1, x);
  d.setAxis(5, x);
  d.setAxis(7, x);  // ignored
  for (int slot = 0; slot < 6; ++slot) {
    double a[3], rel[3];
    d.getAxis(slot, a);
    d.getAxisRel(slot, rel);
    const bool alongX = slot == 1 || slot == 4 || slot == 5;
    EXPECT_NEAR(a[0], alongX ? 1.0 : 0.0, 1e-12) << slot;
    EXPECT_NEAR(a[2], alongX ? 0.0 : 1.0, 1e-12) << slot;
    // No parts are attached, so the relative axis must agree with the world one.
    EXPECT_NEAR(rel[0], a[0], 1e-12) << slot;
  }
}

class DifferentialLog : public KyTest::LogTest {
 protected:
  // The refusals are logged at debug level, so the threshold must be that low for the tests to
  // find them.
  DifferentialLog() { LogSetLevel(KY_LOG_DEBUG); }
};

TEST_F(DifferentialLog, RefusedSettingsLogAndChangeNothing) {
  KyDifferential d;
  d.setPositionOffsetMeanLifeTime(-1.0);
  EXPECT_EQ(d.getPositionOffsetMeanLifeTime(), 1.0 / 6.0);
  EXPECT_TRUE(log.contains(
      KY_LOG_DEBUG,
      "KyDifferential::setPositionOffsetMeanLifeTime: positionOffsetMeanLifetime must be larger than time step.\n"));
  d.setMotionAngular(3, false);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::setMotionAngular: Part index must be 0, 1 or 2.\n"));
  // An out-of-range read still returns a value: true here, and 0 for the reference position and
  // the gear ratio below.
  EXPECT_TRUE(d.getMotionAngular(3));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::getMotionAngular: Part index must be 0 , 1 or 2.\n"));
  EXPECT_EQ(d.getPartReferencePosition(-1), 0.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::getPartReferencePosition: Part index must be 0, 1 or 2.\n"));
  d.setPartReferencePosition(3, 1.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::setPartReferencePosition: Part index must be 0, 1 or 2.\n"));
  EXPECT_EQ(d.getGearRatio(3), 0.0);
  EXPECT_EQ(d.getGearRatio(-1), 0.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::getGearRatio: invalid index 3.\n"));
  // The nines prove that a refused read overwrites the output with zero instead of leaving it
  // untouched. The value is put back before the second call, which would otherwise pass on the
  // first call's zero.
  double a[3] = {9, 9, 9};
  d.getAxis(6, a);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::getAxis: invalid part index 6.\n"));
  a[0] = 9;
  d.getAxisRel(-1, a);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyDifferential::getAxisRel: invalid part index -1.\n"));
}

TEST_F(DifferentialLog, AThirdShaftAlreadyInUseWarnsAfterEachLaterPartButIsSet) {
  KyPart shaft(1.0), other(1.0);
  KyDifferential d(&shaft, &other, &shaft, nullptr, nullptr, nullptr, kZ, kZ, kZ);
  d.setName("diff");
  size_t warnings = 0;
  // The constraint is named only after construction, so these messages are matched by their start
  // and end, without relying on the name between them.
  for (const std::string& text : log.texts(KY_LOG_DEBUG))
    warnings += text.find("KyDifferential::setPart: constraint ") == 0 &&
                text.find("has its third part set to a part already in use by the constraint, the constraint might "
                          "not work correctly.\n") != std::string::npos;
  // The duplicate exists from slot 2 on, so setting slots 2, 3, 4 and 5 gives one warning each.
  EXPECT_EQ(warnings, 4u);
  EXPECT_EQ(d.getPart(2), &shaft);
  log.clear();
  d.setPart(2, &other);  // now the same as part 1
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG,
                           "KyDifferential::setPart: constraint diff has its third part set to a part already in use "
                           "by the constraint, the constraint might not work correctly.\n"));
  // The parts are locals too, so the differential lets go of them before any destructor runs.
  for (int slot = 0; slot < 3; ++slot) d.setPart(slot, nullptr);
}

// Three shafts about z on world hinges, unit inertia, no gravity, coupled by a differential.
struct Shafts {
  Shafts() : scene(Vec(0, 0, 0)) {
    for (int i = 0; i < 3; ++i) {
      shaft[i] = scene.part(1.0, Vec(2.0 * i, 0, 0));
      // Each hinge sits at its own shaft's centre, so a shaft can spin without swinging round an
      // offset pivot.
      const double at[3] = {2.0 * i, 0, 0};
      hinge[i] = scene.add(new KyHinge(shaft[i], nullptr, at, kZ));
    }
    diff = scene.add(new KyDifferential(shaft[0], shaft[1], shaft[2], nullptr, nullptr, nullptr, kZ, kZ, kZ));
  }
  double speed(int i) const { return shaft[i]->getAngularVelocity().z; }
  Scene scene;
  KyPart* shaft[3] = {};
  KyHinge* hinge[3] = {};
  KyDifferential* diff = nullptr;
};

TEST(DifferentialPhysics, AHeldAxleSendsTheWholeInputToTheOther) {
  Shafts s;
  // The weighted speeds must sum to zero: 1 x 2 - 0.5 x 0 - 0.5 x w = 0 gives w = 4 for the free
  // axle.
  s.diff->setGearRatios(1, -0.5, -0.5);
  s.hinge[0]->setMotorParameters(KyHinge::kAngularCoordinate, 2.0, 1e6, 0.0);
  s.hinge[0]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  s.hinge[1]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked);
  s.scene.step(60);
  EXPECT_NEAR(s.speed(0), 2.0, 1e-3);
  EXPECT_NEAR(s.speed(1), 0.0, 1e-3);
  EXPECT_NEAR(s.speed(2), 4.0, 1e-3);
}

TEST(DifferentialPhysics, FreeAxlesShareTheInputEqually) {
  Shafts s;
  s.diff->setGearRatios(1, -0.5, -0.5);
  s.hinge[0]->setMotorParameters(KyHinge::kAngularCoordinate, 2.0, 1e6, 0.0);
  s.hinge[0]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  s.scene.step(60);
  // The coupling alone fixes only the sum of the axle speeds, at 4. The even split comes from
  // equal weights acting on equal inertias that start at rest.
  EXPECT_NEAR(s.speed(1), 2.0, 1e-3);
  EXPECT_NEAR(s.speed(2), 2.0, 1e-3);
}

TEST(DifferentialPhysics, PositionalModeKeepsTheShaftsInPhase) {
  Shafts s;
  s.diff->setGearRatios(1, -0.5, -0.5);
  s.diff->setPositional(true);
  s.diff->resetPositions();
  // The differential's own reference is the constant term of the position law, so it joins the
  // weighted shaft references in a sum that must vanish before the first step.
  double sum = s.diff->getDifferentialReferencePosition();
  for (int i = 0; i < 3; ++i) sum += s.diff->getGearRatio(i) * s.diff->getPartReferencePosition(i);
  EXPECT_NEAR(sum, 0.0, 1e-12);
  // Shaft 0 driven, shaft 1 held: after 1 s the weighted positions still cancel.
  s.hinge[0]->setMotorParameters(KyHinge::kAngularCoordinate, 1.0, 1e6, 0.0);
  s.hinge[0]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  s.hinge[1]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked);
  s.scene.step(60);
  // Angles are read from the hinges, independently of the differential's own position bookkeeping.
  // Shaft 1 is locked near 0 and drops out, so 1 rad on shaft 0 calls for 2 rad on shaft 2.
  const double a0 = s.hinge[0]->getCoordinateCurrentPosition(KyHinge::kAngularCoordinate);
  const double a2 = s.hinge[2]->getCoordinateCurrentPosition(KyHinge::kAngularCoordinate);
  EXPECT_NEAR(a0, 1.0, 1e-2);
  EXPECT_NEAR(a0 - 0.5 * a2, 0.0, 1e-3);
  // This clears all four references to exactly 0, although shafts 0 and 2 have turned by now.
  s.diff->resetReferencePositions();
  EXPECT_EQ(s.diff->getDifferentialReferencePosition(), 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.diff->getPartReferencePosition(i), 0.0);
}

}  // namespace

namespace {

// Input shaft, differential, two axles, the second axle geared to a fourth shaft that tracks its
// phase; the input's motor is driven by controller events while the universe steps.
TEST(DriveTrain, StepsAndEventsAllocateNothingOnceWarm) {
  Shafts s;
  s.diff->setGearRatios(1, -0.5, -0.5);
  s.diff->setPositional(true);
  KyPart* wheel = s.scene.part(1.0, Vec(6, 0, 0));
  const double at[3] = {6, 0, 0};
  s.scene.add(new KyHinge(wheel, nullptr, at, kZ));
  KyGearRatio* gear = s.scene.add(new KyGearRatio(s.shaft[2], wheel, 2.0, kZ));
  gear->setUpdateMode(KyGearRatio::kPositionRelaxation);
  gear->setDifferential(0.1);
  KyMotorController throttle(1e3, false);
  throttle.init(s.hinge[0], 0.25, -3.0, 3.0, KyHinge::kAngularCoordinate);
  KyLockVelocityController brake(1e6);  // a still lock where the axle stands
  brake.init(s.hinge[1], 0.1, -1.0, 1.0, KyHinge::kAngularCoordinate);
  throttle.notifyEvent(KyConstraintController::kEventIncrease, 0);
  // Warming up must come before both counters start, or first-time growth would be counted as a
  // steady-state allocation.
  s.scene.step(30);  // pools and lists reach their size

  KyTest::MemoryApiCounter table;
  // The events change the drive, so the run cannot be retried: it runs on this thread alone and
  // only this thread's calls count (a pool worker waking late allocates on its own).
  tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  for (int n = 0; n < 60; ++n) {
    if (n % 10 == 0) throttle.notifyEvent(KyConstraintController::kEventIncrease, 0);
    // The brake's first event falls inside the counted run, so engaging a lock on a moving axle
    // has to be free of allocations too.
    if (n == 30) brake.notifyEvent(KyConstraintController::kEventZero, 0);
    s.scene.step();
  }
  // Counting stops before the remaining checks, so whatever they allocate stays out of the total.
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(table.allocations(), 0u);
  // The drive still obeys both couplings: the held axle passes the input to the other, which
  // turns the wheel through the gear.
  EXPECT_NEAR(s.speed(0) - 0.5 * s.speed(1) - 0.5 * s.speed(2), 0.0, 1e-6);
  EXPECT_NEAR(s.speed(1), 0.0, 1e-3);
  // With the input at 1.75 and axle 1 held, axle 2 turns at 3.5. The gear keeps 3.5 + 2w at its
  // differential of 0.1, so the wheel turns backwards at -1.7.
  EXPECT_NEAR(s.speed(2) + 2.0 * wheel->getAngularVelocity().z, 0.1, 1e-3);
  // One increase before the warm-up and six in the loop (n = 0, 10, 20, 30, 40, 50) make seven
  // steps of 0.25, or 1.75, which stays below the limit of 3.
  EXPECT_NEAR(s.hinge[0]->getMotorDesiredVelocity(KyHinge::kAngularCoordinate), 1.75, 1e-6);
}

}  // namespace
