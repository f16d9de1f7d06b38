// The gear ratio: what it declares, its settings and refusals, its saved positions, the backlash
// dead band, and shafts geared together in a stepped universe.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/drives/KyGearRatio.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyPrismatic.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandcGears.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

const double kUnitZ[3] = {0, 0, 1};

struct Restoring : KyGearRatio {
  static void restore(KyGearRatio* g, KyConstraintState* s) { (g->*(&Restoring::restoreStateImpl))(s); }
};

TEST(GearRatio, FreshDefaults) {
  KyGearRatio gear;
  EXPECT_EQ(gear.getGearRatio(), 1.0);
  EXPECT_EQ(gear.getMaxTorque(), DBL_MAX);
  EXPECT_EQ(gear.getMinTorque(), -DBL_MAX);
  EXPECT_EQ(gear.getUpdateMode(), KyGearRatio::kVelocityOnly);
  EXPECT_TRUE(gear.getMotionAngularFirst());
  EXPECT_TRUE(gear.getMotionAngularSecond());
  EXPECT_FALSE(gear.getEngageMode());
  EXPECT_EQ(gear.getBacklash(), 0.0);
  EXPECT_EQ(gear.getPositionOffsetMeanLifeTime(), 1.0 / 6.0);
  EXPECT_EQ(gear.getPositionError(), 0.0);
  EXPECT_EQ(gear.getDifferential(), 0.0);
}

TEST(GearRatio, TorqueBoundsSwapRatherThanCross) {
  KyGearRatio gear;
  gear.setMinMaxTorque(5, -3);
  EXPECT_EQ(gear.getMinTorque(), -3.0);
  EXPECT_EQ(gear.getMaxTorque(), 5.0);
  gear.setMaxTorque(-10);
  EXPECT_EQ(gear.getMinTorque(), -10.0);
  EXPECT_EQ(gear.getMaxTorque(), -3.0);
  gear.setMinTorque(4);
  EXPECT_EQ(gear.getMinTorque(), -3.0);
  EXPECT_EQ(gear.getMaxTorque(), 4.0);
}

TEST(GearRatio, AxesGoToTheGearAndItsReferenceSlot) {
  KyGearRatio gear;
  const double x[3] = {2, 0, 0}, y[3] = {0, 1, 0};
  gear.setAxis(x);
  gear.setAxis(1, y);
  const double expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int slot = 0; slot < 4; ++slot) {
    double a[3];
    gear.getAxis(slot, a);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], expected[slot][k], 1e-12) << slot;
  }
  gear.setAxis(3, kUnitZ);  // the reference slot alone
  gear.setAxis(4, kUnitZ);  // ignored
  double a[3];
  gear.getAxis(1, a);
  EXPECT_NEAR(a[1], 1.0, 1e-12);
  gear.getAxisRel(3, a);
  EXPECT_NEAR(a[2], 1.0, 1e-12);
}

class GearRatioLog : public KyTest::LogTest {
 protected:
  GearRatioLog() { LogSetLevel(KY_LOG_DEBUG); }
};

TEST_F(GearRatioLog, RefusedSettingsLogAndChangeNothing) {
  KyGearRatio gear;
  gear.setBacklash(0.0);
  gear.setBacklash(0.2);
  gear.setBacklash(-1.0);
  EXPECT_EQ(gear.getBacklash(), 0.2);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::setBacklash: backlash must be larger of equal to 0.\n"));
  gear.setPositionOffsetMeanLifeTime(0.0);
  EXPECT_EQ(gear.getPositionOffsetMeanLifeTime(), 1.0 / 6.0);
  EXPECT_TRUE(log.contains(
      KY_LOG_DEBUG,
      "KyGearRatio::setPositionOffsetMeanLifeTime: positionOffsetMeanLifetime must be larger than time step.\n"));
  gear.setMotionAngular(2, false);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::setAngular: Part index must be 0 or 1.\n"));
  EXPECT_TRUE(gear.getMotionAngular(2));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::setMotionAngular: Part index must be 0 or 1.\n"));
  EXPECT_EQ(gear.getPartReferencePosition(-1), 0.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::getPartReferencePosition: Part index must be 0 or 1.\n"));
  gear.setPartReferencePosition(2, 1.0);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::setPartReferencePosition: Part index must be 0 or 1.\n"));
  for (int bad : {4, -1}) {
    double a[3] = {9, 9, 9}, r[3] = {9, 9, 9};
    gear.getAxis(bad, a);
    gear.getAxisRel(bad, r);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(a[k], 0.0);
      EXPECT_EQ(r[k], 0.0);
    }
  }
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::getAxis: invalid part index 4.\n"));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyGearRatio::getAxisRel: invalid part index -1.\n"));

  // Engage mode needs two rotations; a translation switches it off.
  gear.setEngageMode(true);
  EXPECT_TRUE(gear.getEngageMode());
  gear.setMotionAngularSecond(false);
  EXPECT_FALSE(gear.getEngageMode());
  gear.setEngageMode(true);
  EXPECT_FALSE(gear.getEngageMode());
  EXPECT_TRUE(log.contains(
      KY_LOG_DEBUG,
      "KyGearRatio::setEngageMode: contact mode is available only if the two gears motion are set to rotation.\n"));

  // An unknown mode is stored as 0, not ignored.
  gear.setUpdateMode(KyGearRatio::kPositionSolver);
  EXPECT_EQ(gear.getUpdateMode(), KyGearRatio::kPositionSolver);
  gear.setUpdateMode(static_cast<KyGearRatio::UpdateMode>(7));
  EXPECT_EQ(gear.getUpdateMode(), KyGearRatio::kVelocityOnly);
  gear.useIndependentReferenceAxes(true);
  const ZandGearRatioConstraint* g = reinterpret_cast<const ZandGearRatioConstraint*>(gear.getZanConstraint());
  EXPECT_EQ(g->referenceFrameSlots[0], 2);
  EXPECT_EQ(g->referenceFrameSlots[1], 3);
}

// Two shafts about z on world hinges at x = 0 and x = 2, unit inertia, no gravity.
struct GearedShafts {
  explicit GearedShafts(double ratio) : scene(Vec(0, 0, 0)) {
    shaft[0] = scene.part(1.0, Vec(0, 0, 0));
    shaft[1] = scene.part(1.0, Vec(2, 0, 0));
    for (int i = 0; i < 2; ++i) {
      const double at[3] = {2.0 * i, 0, 0};
      hinge[i] = scene.add(new KyHinge(shaft[i], nullptr, at, kUnitZ));
    }
    gear = scene.add(new KyGearRatio(shaft[0], shaft[1], ratio, kUnitZ));
  }
  void drive(int i, double speed) {
    hinge[i]->setMotorParameters(KyHinge::kAngularCoordinate, speed, 1e6, 0.0);
    hinge[i]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  }
  void turn(int i, double angle) {
    const double q[4] = {std::cos(angle / 2), 0, 0, std::sin(angle / 2)};
    shaft[i]->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  }
  double speed(int i) const { return shaft[i]->getAngularVelocity().z; }
  Scene scene;
  KyPart* shaft[2] = {};
  KyHinge* hinge[2] = {};
  KyGearRatio* gear = nullptr;
};

TEST(GearRatioPhysics, AShaftDrivenAtTwoTurnsItsPartnerAtMinusOneThroughRatioTwo) {
  GearedShafts s(2.0);
  s.drive(0, 2.0);
  s.scene.step(60);
  EXPECT_NEAR(s.speed(0), 2.0, 1e-3);
  EXPECT_NEAR(s.speed(1), -1.0, 1e-3);
}

// Velocity mode holds the drift of its positions, but not a slip: a gear that slipped at its
// torque bound while its second shaft was braked does not win the lost turn back once free.
TEST(GearRatioPhysics, VelocityModeForgetsWhatItSlippedAtItsBound) {
  GearedShafts s(1.0);
  s.gear->setMinMaxTorque(-5.0, 5.0);
  s.drive(0, 2.0);
  s.hinge[1]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked);
  s.scene.step(30);
  EXPECT_NEAR(s.speed(0), 2.0, 1e-3);
  EXPECT_NEAR(std::fabs(s.gear->getConstraintEquationForce(0)), 5.0, 1e-9);
  // Free, the second shaft spins up at 5 N m to -2 rad/s and no further.
  s.hinge[1]->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlFree);
  double fastest = 0.0;
  for (int i = 0; i < 60; ++i) {
    s.scene.step();
    fastest = std::fmin(fastest, s.speed(1));
  }
  EXPECT_NEAR(s.speed(1), -2.0, 1e-3);
  EXPECT_GT(fastest, -2.0 - 1e-3);
  // With a differential the hold follows the relation, and keeps it.
  s.gear->setDifferential(0.5);
  s.scene.step(30);
  EXPECT_NEAR(s.speed(0) + s.speed(1), 0.5, 1e-3);
  EXPECT_LT(std::fabs(s.gear->getConstraintEquationForce(0)), 5.0);
}

TEST(GearRatioPhysics, ModeOneFollowsTheDifferentialAndKeepsItsError) {
  GearedShafts s(1.0);
  s.gear->setUpdateMode(KyGearRatio::kPositionRelaxation);
  s.gear->setDifferential(0.5);
  EXPECT_TRUE(s.gear->getZanConstraint()->needsKinematicUpdate);
  s.scene.step(60);
  EXPECT_NEAR(s.speed(0) + s.speed(1), 0.5, 1e-3);
  // Measured after the step that moved the shafts but before the next advance of the
  // reference: one step's worth of differential, and it does not grow.
  const double error = s.gear->getPositionError();
  EXPECT_NEAR(error, 0.5 * JointTest::kH, 1e-4);
  s.scene.step(60);
  EXPECT_NEAR(s.gear->getPositionError(), error, 1e-4);
  // Taken off the advance with the differential, in mode 1.
  s.gear->setDifferential(0.0);
  EXPECT_FALSE(s.gear->getZanConstraint()->needsKinematicUpdate);
}

TEST(GearRatioPhysics, PositionErrorCountsTheTurnOfTheFirstGear) {
  GearedShafts s(2.0);
  s.gear->setUpdateMode(KyGearRatio::kPositionRelaxation);
  EXPECT_EQ(s.gear->getPositionError(), 0.0);
  s.turn(0, 0.5);
  EXPECT_NEAR(s.gear->getPositionError(), 0.5, 1e-9);
  s.turn(1, 0.5);
  EXPECT_NEAR(s.gear->getPositionError(), 1.5, 1e-9);
  s.gear->resetPositions();
  EXPECT_NEAR(s.gear->getPositionError(), 0.0, 1e-12);
  EXPECT_NEAR(s.gear->getDifferentialReferencePosition(), -1.5, 1e-9);
  // The running positions and reference go back and forth through a saved state.
  KyConstraintState* saved = s.gear->createState();
  s.gear->resetReferencePositions();
  EXPECT_EQ(s.gear->getDifferentialReferencePosition(), 0.0);
  EXPECT_EQ(s.gear->getPartReferencePosition(0), 0.0);
  EXPECT_TRUE(s.gear->restoreState(saved));
  EXPECT_NEAR(s.gear->getPartReferencePosition(0), 0.5, 1e-9);
  EXPECT_NEAR(s.gear->getPartReferencePosition(1), 0.5, 1e-9);
  EXPECT_NEAR(s.gear->getDifferentialReferencePosition(), -1.5, 1e-9);
  delete saved;
  // A plain constraint state leaves the positions alone.
  KyConstraintState plain;
  Restoring::restore(s.gear, &plain);
  EXPECT_NEAR(s.gear->getDifferentialReferencePosition(), -1.5, 1e-9);
}

TEST(GearRatioPhysics, APinionDrivesARackAlongItsAxis) {
  GearedShafts s(2.0);
  // The second part slides along x on a world prismatic joint instead of turning.
  s.scene.universe->removeConstraint(s.hinge[1]);
  const double at[3] = {2, 0, 0}, x[3] = {1, 0, 0};
  KyPrismatic* slide = s.scene.add(new KyPrismatic(s.shaft[1], nullptr, at, x));
  s.gear->setAxis(1, x);
  s.gear->setMotionAngularSecond(false);
  EXPECT_FALSE(s.gear->getMotionAngularSecond());
  s.drive(0, 2.0);
  s.scene.step(60);
  // 2 rad/s + 2 * v = 0.
  EXPECT_NEAR(s.shaft[1]->getLinearVelocity().x, -1.0, 1e-3);
  EXPECT_NEAR(slide->getCoordinateVelocity(KyPrismatic::kLinearCoordinate), -1.0, 1e-3);
}

TEST(GearRatioPhysics, AGearOnASpinningCarrierCouplesItsMotionRelativeToTheCarrier) {
  Scene scene(Vec(0, 0, 0));
  KyPart* carrier = scene.part(1.0, Vec(0, 0, 0));
  KyPart* planet = scene.part(1.0, Vec(1, 0, 0));
  KyPart* held = scene.part(1.0, Vec(3, 0, 0));
  const double origin[3] = {0, 0, 0}, onCarrier[3] = {1, 0, 0}, away[3] = {3, 0, 0};
  KyHinge* drive = scene.add(new KyHinge(carrier, nullptr, origin, kUnitZ));
  drive->setMotorParameters(KyHinge::kAngularCoordinate, 1.0, 1e6, 0.0);
  drive->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
  scene.add(new KyHinge(planet, carrier, onCarrier, kUnitZ));
  KyHinge* stop = scene.add(new KyHinge(held, nullptr, away, kUnitZ));
  stop->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked);
  KyGearRatio* gear = scene.add(new KyGearRatio(planet, held, carrier, nullptr, kUnitZ, kUnitZ, 1.0));
  EXPECT_EQ(gear->getPart(2), carrier);
  EXPECT_EQ(gear->getPart(3), nullptr);
  scene.step(60);
  // Still relative to the carrier, so it turns with it.
  EXPECT_NEAR(carrier->getAngularVelocity().z, 1.0, 1e-3);
  EXPECT_NEAR(planet->getAngularVelocity().z, 1.0, 1e-3);
  EXPECT_NEAR(held->getAngularVelocity().z, 0.0, 1e-3);
}

// Free shafts in mode 1 with backlash 0.1: inside the play no row acts; past it the correction
// uses the error beyond the play, pushing one way only.
TEST(GearRatioPhysics, BacklashLeavesTheGearsFreeInsideThePlay) {
  GearedShafts s(1.0);
  s.gear->setBacklash(0.1);
  s.gear->setUpdateMode(KyGearRatio::kPositionRelaxation);
  s.turn(0, 0.05);
  s.scene.step();
  EXPECT_NEAR(s.gear->getPositionError(), 0.05, 1e-9);
  EXPECT_EQ(s.speed(0), 0.0);
  EXPECT_EQ(s.speed(1), 0.0);
  EXPECT_EQ(s.gear->getConstraintEquationForce(0), 0.0);

  s.turn(0, 0.3);
  s.scene.step();
  // Target relative velocity -(0.3 - 0.1) / (1/6), shared by the two equal shafts.
  EXPECT_NEAR(s.speed(0) + s.speed(1), -0.2 * 6.0, 1e-6);
  EXPECT_LT(s.gear->getConstraintEquationForce(0), 0.0);  // upper bound 0
}

}  // namespace
