// What each standard joint, the generic constraint, the contact gear and the relative-pose
// constraint declare about themselves, in one table: identity, part slots, equations in
// declaration order with their row and friction slot, the friction slots' reference parts, and
// the coordinates with their kind, axis and reference part. The lines, gears and wheels have
// their table with the controllers in test_drive_train_metadata.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/joints/KyAngular1Position3.h"
#include "Ky/joints/KyAngular2Position3.h"
#include "Ky/joints/KyAngular3.h"
#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyConeConstraint.h"
#include "Ky/drives/KyContactGear.h"
#include "Ky/joints/KyCylindrical.h"
#include "Ky/joints/KyDoubleHinge.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "Ky/joints/KyHomokinetic.h"
#include "Ky/joints/KyLinear1.h"
#include "Ky/joints/KyLinear2.h"
#include "Ky/joints/KyLinear3.h"
#include "Ky/constraints/KyMotorConstraint.h"
#include "Ky/joints/KyPrismatic.h"
#include "Ky/joints/KyRPRO.h"
#include "Ky/joints/KyScrewJoint.h"
#include "Ky/joints/KyUniversal.h"
#include "../fixtures/constraint_metadata.h"

namespace {

using namespace Ky;
using namespace ConstraintMetadata;

// The generic constraint as a host's subclass that writes nothing.
class Generic : public KyGenericConstraint {
 public:
  // The table reads declarations and takes no simulation step, so there are no equations to fill
  // in here.
  void update(ConstraintInternal*) override {}
};

// Builds the expected declarations, one row a class: factory, ID function, parent's ID function,
// own ID, name, number of part slots, equations, the reference part of each of six friction slots,
// and coordinates. An equation is its name, row and friction slot, with kNone where it has no
// slot; a coordinate is its name, index, kind, axis and reference part. A new joint needs a row
// here and a new count in the test below.
std::vector<ConstraintClass> jointClasses() {
  // Holds the function, not its result, so a row can name its parent's ID vector. KyContactGear is
  // the exception to this shared parent: it derives from the generic constraint and names that one
  // instead.
  const IdVector base = &KyConstraint::getIDVector;
  // Equations stand in declaration order, which need not be row order: KyCylindrical declares kA1
  // before kA2, yet kA1 takes row 3 and kA2 row 2. Where an equation has a friction slot, the slot
  // follows the direction and not the row: kP0 to kP2 use 0 to 2, kA0 to kA2 use 3 to 5. So
  // KyPrismatic's kP1 is row 0 with slot 1. A coordinate's reference part is separate from the
  // friction's: KyDoubleHinge's Wheel refers to part 1 while its six friction entries are all 0.
  // Sorting a row's entries would change what it expects.
  return {
      {make<KyPrismatic>, &KyPrismatic::getIDVector, base, 292, "KyPrismatic", 2,
       {{kP1, 0, 1}, {kP2, 1, 2}, {kA0, 2, 3}, {kA1, 3, 4}, {kA2, 4, 5}},
       {0, 0, 0, 0, 0, 0},
       {{"Linear", KyPrismatic::kLinearCoordinate, kLinear, 0, 0}}},
      {make<KyCylindrical>, &KyCylindrical::getIDVector, base, 283, "KyCylindrical", 2,
       {{kP1, 0, 1}, {kP2, 1, 2}, {kA1, 3, 4}, {kA2, 2, 5}},
       {0, 0, 0, 0, 0, 0},
       {{"Linear", KyCylindrical::kLinearCoordinate, kLinear, 0, 0},
        {"Angular", KyCylindrical::kAngularCoordinate, kAngular, 0, 0}}},
      {make<KyScrewJoint>, &KyScrewJoint::getIDVector, base, 293, "KyScrewJoint", 4,
       {{"ScrewJoint equation", 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyBallAndSocket>, &KyBallAndSocket::getIDVector, base, 280, "KyBallAndSocket", 2,
       {{kP0, 0, 0}, {kP1, 1, 1}, {kP2, 2, 2}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyUniversal>, &KyUniversal::getIDVector, base, 295, "KyUniversal", 2,
       {{kP0, 0, 0}, {kP1, 1, 1}, {kP2, 2, 2}, {kA2, 3, 5}},
       {0, 0, 0, 0, 1, 0},
       {{"Angular0", KyUniversal::kAngularCoordinate0, kAngular, 0, 0},
        {"Angular1", KyUniversal::kAngularCoordinate1, kAngular, 1, 1}}},
      {make<KyHomokinetic>, &KyHomokinetic::getIDVector, base, 387, "KyHomokinetic", 2,
       {{kP0, 0, 0}, {kP1, 1, 1}, {kP2, 2, 2}, {kA0, 3, 3}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyDoubleHinge>, &KyDoubleHinge::getIDVector, base, 286, "KyDoubleHinge", 2,
       {{kP0, 1, kNone}, {kA1, 3, kNone}, {kA2, 2, kNone}},
       {0, 0, 0, 0, 0, 0},
       {{"Distance", KyDoubleHinge::kDistanceCoordinate, kDistance, 0, 0},
        {"Torsion", KyDoubleHinge::kTorsionCoordinate, kAngular, 0, 0},
        {"Wheel", KyDoubleHinge::kWheelCoordinate, kAngular, 0, 1}}},
      {make<KyAngular1Position3>, &KyAngular1Position3::getIDVector, base, 388, "KyAngular1Position3", 2,
       {{kA1, 0, 4}, {kA2, 1, 5}},
       {0, 0, 0, 0, 0, 0},
       {{"Angular", KyAngular1Position3::kAngularCoordinate, kAngular, 0, 0},
        {"Linear0", KyAngular1Position3::kLinearCoordinate0, kLinear, 0, 0},
        {"Linear1", KyAngular1Position3::kLinearCoordinate1, kLinear, 1, 0},
        {"Linear2", KyAngular1Position3::kLinearCoordinate2, kLinear, 2, 0}}},
      // The second turn is about part 1's axis, so is its friction (slot 4).
      {make<KyAngular2Position3>, &KyAngular2Position3::getIDVector, base, 389, "KyAngular2Position3", 2,
       {{kA2, 0, 5}},
       {0, 0, 0, 0, 1, 0},
       {{"Angular0", KyAngular2Position3::kAngularCoordinate0, kAngular, 0, 0},
        {"Angular1", KyAngular2Position3::kAngularCoordinate1, kAngular, 1, 1},
        {"Linear0", KyAngular2Position3::kLinearCoordinate0, kLinear, 0, 0},
        {"Linear1", KyAngular2Position3::kLinearCoordinate1, kLinear, 1, 0},
        {"Linear2", KyAngular2Position3::kLinearCoordinate2, kLinear, 2, 0}}},
      {make<KyAngular3>, &KyAngular3::getIDVector, base, 279, "KyAngular3", 2,
       {{kA0, 0, kNone}, {kA1, 1, kNone}, {kA2, 2, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyLinear1>, &KyLinear1::getIDVector, base, 289, "KyLinear1", 2, {{kP0, 0, kNone}}, {0, 0, 0, 0, 0, 0}, {}},
      {make<KyLinear2>, &KyLinear2::getIDVector, base, 290, "KyLinear2", 2,
       {{kP1, 0, kNone}, {kP2, 1, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyLinear3>, &KyLinear3::getIDVector, base, 291, "KyLinear3", 2,
       {{kP1, 0, kNone}, {kP2, 1, kNone}, {kA0, 2, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyConeConstraint>, &KyConeConstraint::getIDVector, base, 281, "KyConeConstraint", 2,
       {{kA0, 0, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyMotorConstraint>, &KyMotorConstraint::getIDVector, base, 407, "KyMotorConstraint", 2,
       {},
       {0, 0, 0, 0, 0, 0},
       {{"Coordinate", KyMotorConstraint::kCoordinate, kAngular, 0, 0}}},
      {make<Generic>, &KyGenericConstraint::getIDVector, base, 420, "KyGenericConstraint", 2,
       {},
       {0, 0, 0, 0, 0, 0},
       {}},
      {make<KyContactGear>, &KyContactGear::getIDVector, &KyGenericConstraint::getIDVector, 419, "KyContactGear", 2,
       {{"Constraint Teeth Contact", 0, kNone}, {"Proximity Contact", 1, kNone}},
       {0, 0, 0, 0, 0, 0},
       {}},
      // Every friction turns with part 1, the part the pose is held against.
      {make<KyRPRO>, &KyRPRO::getIDVector, base, 298, "KyRPRO", 2,
       {{kP0, 0, 0}, {kP1, 1, 1}, {kP2, 2, 2}, {kA0, 3, 3}, {kA1, 4, 4}, {kA2, 5, 5}},
       {1, 1, 1, 1, 1, 1},
       {}},
  };
}

// Checks the table's size and the root class first, then hands each row to expectDeclares, which
// compares a class with what the row says of it. The IDs, names, rows and slots are written out as
// literals, so renumbering or reordering a declaration in a joint shows up here as a mismatch.
TEST(JointMetadata, EveryClassDeclaresItsIdentityEquationsFrictionAndCoordinates) {
  const std::vector<ConstraintClass> classes = jointClasses();
  // Guards the table itself: a row dropped by mistake would otherwise just leave its class
  // unchecked. A wrong count is reported but does not stop the test, so the rows present are still
  // compared.
  EXPECT_EQ(classes.size(), 18u);
  // This one must be fatal, since the next line reads element 0, which an empty vector does not
  // have.
  ASSERT_GE(KyConstraint::getIDVector().size(), 1u);
  // KyConstraint has no row of its own, being the parent the rows refer to, so its ID is checked
  // here: it stands first in its own vector.
  EXPECT_EQ(KyConstraint::getIDVector()[0], 267);
  for (const ConstraintClass& j : classes) expectDeclares(j);
}

}  // namespace
