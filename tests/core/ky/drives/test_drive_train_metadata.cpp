// What the lines, gears and wheels and the constraint controllers declare about themselves, in
// one table of two sections: the nine constraint classes (identity, part slots, equations with
// their row and friction slot, friction reference parts, coordinates in list order with their
// index, kind, axis and reference part), then the six controller classes, which are no
// constraints (identity chains ending in 268, and the fresh unbound state).
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <vector>

#include "Ky/drives/KyCarWheel.h"
#include "Ky/constraints/KyConstraintController.h"
#include "Ky/drives/KyDifferential.h"
#include "Ky/joints/KyDistanceJoint.h"
#include "Ky/drives/KyDoubleWinch.h"
#include "Ky/drives/KyGearRatio.h"
#include "Ky/joints/KySpring.h"
#include "Ky/tools/KySumDistance.h"
#include "Ky/drives/KyWheelConstraint.h"
#include "Ky/drives/KyWinch.h"
#include "../fixtures/constraint_metadata.h"

namespace {

using namespace Ky;
using namespace ConstraintMetadata;

// The abstract base with nothing of its own but the event: its identity is the base's.
class BareController : public KyConstraintController {
 public:
  void notifyEvent(int, double) override {}
};

struct ControllerClass {
  std::function<KyConstraintController*()> make;
  IdVector ids;
  int (*staticType)();
  std::vector<int> idVector;
};

std::vector<int> toVector(const KyArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

TEST(DriveTrainMetadata, ConstraintsAndControllersDeclareTheirIdentityEquationsAndCoordinates) {
  const IdVector base = &KyConstraint::getIDVector;
  const ConstraintClass constraints[] = {
      // The spring's one coordinate is its distance, locked at the natural length; no row.
      {make<KySpring>, &KySpring::getIDVector, base, 294, "KySpring", 2,
       {},
       {0, 0, 0, 0, 0, 0},
       {{"Distance", KySpring::kDistanceCoordinate, kDistance, -1, 0}}},
      {make<KyDistanceJoint>, &KyDistanceJoint::getIDVector, base, 285, "KyDistanceJoint", 2,
       {{"Distance", 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyWinch>, &KyWinch::getIDVector, base, 297, "KyWinch", 4,
       {{"Distance", 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyDoubleWinch>, &KyDoubleWinch::getIDVector, base, 417, "KyDoubleWinch", 2,
       {{"Distance", 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KySumDistance>, &KySumDistance::getIDVector, base, 418, "KySumDistance", 6,
       {{"Distance", 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyGearRatio>, &KyGearRatio::getIDVector, base, 287, "KyGearRatio", 4,
       {{kW0, 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyDifferential>, &KyDifferential::getIDVector, base, 284, "KyDifferential", 6,
       {{kW0, 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      // Listed in the order Suspension, Steering, Wheel; each keeps its own index. The spin, and
      // the friction about it (slot 4), turn with the wheel part.
      {make<KyCarWheel>, &KyCarWheel::getIDVector, base, 282, "KyCarWheel", 2,
       {{kP1, 0, 1}, {kP2, 1, 2}, {kA2, 2, 5}},
       {0, 0, 0, 0, 1, 0},
       {{"Suspension", 0, kLinear, 0, 0}, {"Steering", 2, kAngular, 0, 0}, {"Wheel", 1, kAngular, 1, 1}}},
      // Longitudinal (row 1) and roll (row 2) only; the pitch is the wheel's spin.
      {make<KyWheelConstraint>, &KyWheelConstraint::getIDVector, base, 296, "KyWheelConstraint", 2,
       {{kP2, 1, 2}, {kA2, 2, 5}},
       {0, 0, 0, 0, 1, 0},
       {{"Vertical", 0, kLinear, 0, 0},
        {"Lateral", 1, kLinear, 1, 0},
        {"Steering", 2, kAngular, 0, 0},
        {"Pitch", 3, kAngular, 1, 1}}},
  };
  for (const ConstraintClass& c : constraints) expectDeclares(c);
  EXPECT_EQ(KyCarWheel::kSuspensionCoordinate, 0);
  EXPECT_EQ(KyCarWheel::kWheelCoordinate, 1);
  EXPECT_EQ(KyCarWheel::kSteeringCoordinate, 2);
  EXPECT_EQ(KyWheelConstraint::kVerticalCoordinate, 0);
  EXPECT_EQ(KyWheelConstraint::kLateralCoordinate, 1);
  EXPECT_EQ(KyWheelConstraint::kSteeringCoordinate, 2);
  EXPECT_EQ(KyWheelConstraint::kPitchCoordinate, 3);

  const ControllerClass controllers[] = {
      {[] { return new BareController(); }, &KyConstraintController::getIDVector,
       &KyConstraintController::getStaticClassType, {268}},
      {[] { return new KyMotorForceController(1.0, false); }, &KyMotorForceController::getIDVector,
       &KyMotorForceController::getStaticClassType, {409, 268}},
      {[] { return new KyMotorController(1.0, false); }, &KyMotorController::getIDVector,
       &KyMotorController::getStaticClassType, {269, 268}},
      {[] { return new KyLockController(1.0); }, &KyLockController::getIDVector,
       &KyLockController::getStaticClassType, {270, 268}},
      {[] { return new KyLockVelocityController(1.0); }, &KyLockVelocityController::getIDVector,
       &KyLockVelocityController::getStaticClassType, {271, 268}},
      {[] { return new KyLimitMotorController(); }, &KyLimitMotorController::getIDVector,
       &KyLimitMotorController::getStaticClassType, {272, 268}},
  };
  for (const ControllerClass& row : controllers) {
    const int id = row.idVector.front();
    SCOPED_TRACE(id);
    const std::unique_ptr<KyConstraintController> c(row.make());
    EXPECT_EQ(toVector(row.ids()), row.idVector);
    EXPECT_EQ(row.staticType(), id);
    EXPECT_EQ(c->getExactClassType(), id);
    EXPECT_TRUE(c->isOfExactClassType(id));
    EXPECT_EQ(c->isOfExactClassType(268), id == 268);
    EXPECT_TRUE(c->isOfClassType(268));
    EXPECT_TRUE(c->isOfClassType(id));
    EXPECT_FALSE(c->isOfClassType(267));  // not a constraint
    // Fresh: unbound, value 0, step 1, unbounded.
    EXPECT_EQ(c->getConstraint(), nullptr);
    EXPECT_EQ(c->getCoordinate(), 0);
    EXPECT_EQ(c->getValue(), 0.0);
    EXPECT_EQ(c->getStep(), 1.0);
    EXPECT_EQ(c->getMinimum(), -DBL_MAX);
    EXPECT_EQ(c->getMaximum(), DBL_MAX);
  }
}

}  // namespace
