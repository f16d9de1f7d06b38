// What each standard joint, the generic constraint, the contact gear and the relative-pose
// constraint declare about themselves, in one table: identity, part slots, equations in
// declaration order with their row and friction slot, the friction slots' reference parts, and
// the coordinates with their kind, axis and reference part.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Ky/ConstraintEquation.h"
#include "Ky/KyAngular1Position3.h"
#include "Ky/KyAngular2Position3.h"
#include "Ky/KyAngular3.h"
#include "Ky/KyBallAndSocket.h"
#include "Ky/KyConeConstraint.h"
#include "Ky/KyConstraintFriction.h"
#include "Ky/KyContactGear.h"
#include "Ky/KyCylindrical.h"
#include "Ky/KyDistanceJoint.h"
#include "Ky/KyDoubleHinge.h"
#include "Ky/KyDoubleWinch.h"
#include "Ky/KyGenericConstraint.h"
#include "Ky/KyHomokinetic.h"
#include "Ky/KyLinear1.h"
#include "Ky/KyLinear2.h"
#include "Ky/KyLinear3.h"
#include "Ky/KyMotorConstraint.h"
#include "Ky/KyPrismatic.h"
#include "Ky/KyRPRO.h"
#include "Ky/KyScrewJoint.h"
#include "Ky/KySpring.h"
#include "Ky/KySumDistance.h"
#include "Ky/KyUniversal.h"
#include "Ky/KyWinch.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"

namespace {

using namespace Ky;

// The generic constraint as a host's subclass that writes nothing.
class Generic : public KyGenericConstraint {
 public:
  // Declares no identity of its own, so the table expects the base's id 420 and name
  // "KyGenericConstraint" for it. With an empty body it also has no equations and no coordinates
  // to list.
  void update(ConstraintInternal*) override {}
};

// One expected equation. Its place in the list is the declaration order, which need not follow the
// rows: KyCylindrical declares row 3 before row 2.
struct Equation {
  const char* name;
  // Must stay within 0 to 7, because the test uses it to index an array of eight flags.
  int row;
  // Index into the constraint's six friction slots, independent of the row: KyPrismatic's row 0
  // uses slot 1.
  int friction;  // -1: none
};
struct Coordinate {
  const char* name;
  // The class's own enum value for the coordinate. The test requires it to equal the entry's place
  // in the list, so entries go in enum order.
  int constant;
  KyConstraint::CoordinateTypeEnum kind;
  // Compared with the axisIndex of the inner coordinate; -1 is a valid expectation, used by the
  // spring's distance.
  int axis;
  int referencePart;
};
using IdVector = const KyArray<int>& (*)();
// Filled by position from nested braces, so a field inserted or moved here shifts the meaning of
// the values in the whole table.
struct JointClass {
  // Returns a new object that the caller must delete; the test hands it to a unique_ptr.
  std::function<KyConstraint*()> make;
  IdVector ids;
  IdVector baseIds;  // the ID vector of the class it derives from
  int id;
  const char* name;
  // Expected getMaxPartCount(), the number of part slots and not of parts attached: nothing is
  // attached in this test.
  int parts;
  std::vector<Equation> equations;
  // All six are compared for every class, even for slots that no equation uses, so a class without
  // friction still lists six zeros.
  int frictionReferences[6];  // part reference index of friction slots 0 to 5
  std::vector<Coordinate> coordinates;
};

// Gives every class the same factory signature so that it fits JointClass::make. C needs a default
// constructor, which is why the generic constraint enters through the subclass above.
template <class C>
KyConstraint* make() {
  return new C();
}

constexpr KyConstraint::CoordinateTypeEnum kLinear = KyConstraint::kCoordinateLinear;
constexpr KyConstraint::CoordinateTypeEnum kAngular = KyConstraint::kCoordinateAngular;
constexpr KyConstraint::CoordinateTypeEnum kDistance = KyConstraint::kCoordinateDistance;
constexpr int kNone = -1;

// Equation names shared by the table and compared by content. Where an entry has a friction slot,
// the slot follows the name: positions take 0 to 2 and orientations 3 to 5. The row does not: kA2
// is row 4 in KyPrismatic but row 2 in KyCylindrical.
const char* const kP0 = "Primary axis position";
const char* const kP1 = "Secondary axis position";
const char* const kP2 = "Third axis position";
const char* const kA0 = "Primary axis orientation";
const char* const kA1 = "Secondary axis orientation";
const char* const kA2 = "Third axis orientation";

// Builds the expectations, one entry per class. To read one, take KyUniversal: id 295, two part
// slots, four equations on rows 0 to 3 with the last on friction slot 5, and two angular
// coordinates, the second about axis 1 of part 1.
std::vector<JointClass> jointClasses() {
  // The base of every entry except KyContactGear, which derives from the generic constraint and so
  // has one more id in its chain: 419, 420, then 267.
  const IdVector base = &KyConstraint::getIDVector;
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
       {0, 0, 0, 0, 0, 0},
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
      // Lines. The spring's one coordinate is its distance, locked at the natural length.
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
  };
}

// Runs the same checks on a fresh, unattached instance of each class. A failed EXPECT lets the run
// go on, but a failed ASSERT leaves the whole test, so the classes after it in the table are not
// checked.
TEST(JointMetadata, EveryClassDeclaresItsIdentityEquationsFrictionAndCoordinates) {
  const std::vector<JointClass> classes = jointClasses();
  // Catches an entry dropped from the table; a new entry needs this number raised.
  EXPECT_EQ(classes.size(), 23u);
  ASSERT_GE(KyConstraint::getIDVector().size(), 1u);
  EXPECT_EQ(KyConstraint::getIDVector()[0], 267);
  for (const JointClass& j : classes) {
    SCOPED_TRACE(j.name);
    const std::unique_ptr<KyConstraint> c(j.make());

    EXPECT_STREQ(c->getClassName(), j.name);
    EXPECT_TRUE(c->isOfExactClassType(j.id));
    // The exact test must refuse the base id 267, while isOfClassType below accepts it because it
    // covers the whole chain.
    EXPECT_FALSE(c->isOfExactClassType(267));
    EXPECT_EQ(c->getExactClassType(), j.id);
    EXPECT_TRUE(c->isOfClassType(267));
    // Its own number first, then its base's vector.
    const KyArray<int>& ids = j.ids();
    const KyArray<int>& baseIds = j.baseIds();
    // Has to hold before the loop below, which reads ids[k + 1] for each base entry.
    ASSERT_EQ(ids.size(), baseIds.size() + 1);
    EXPECT_EQ(ids[0], j.id);
    for (size_t k = 0; k < baseIds.size(); ++k) EXPECT_EQ(ids[k + 1], baseIds[k]) << k;
    EXPECT_EQ(c->getMaxPartCount(), j.parts);

    ASSERT_EQ(c->getConstraintEquationCount(), j.equations.size());
    // The addresses of these slots are compared below, so a lookup must return the constraint's
    // own slot and not an equal copy.
    const KyConstraintFriction* slots = c->getZanConstraint()->core.friction;
    bool isEquationRow[8] = {};
    for (size_t k = 0; k < j.equations.size(); ++k) {
      const Equation& e = j.equations[k];
      EXPECT_STREQ(c->getConstraintEquations()[k]->getName(), e.name) << k;
      EXPECT_EQ(c->getConstraintEquations()[k]->getIndex(), e.row) << k;
      // Looked up by row and not by k: KyDoubleHinge's first equation sits on row 1. An equation
      // without friction must give null.
      EXPECT_EQ(c->getConstraintEquationFriction(e.row), e.friction == kNone ? nullptr : &slots[e.friction]) << k;
      isEquationRow[e.row] = true;
    }
    // Every other row, and any row out of range, has no equation friction.
    for (int row = -1; row < 8; ++row) {
      // The sign is tested first so that row -1 never indexes the flags. For KyPrismatic, with
      // equations on rows 0 to 4, this checks -1, 5, 6 and 7.
      if (row < 0 || !isEquationRow[row]) {
        EXPECT_EQ(c->getConstraintEquationFriction(row), nullptr) << row;
      }
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(slots[k].getPartReferenceIndex(), j.frictionReferences[k]) << k;

    ASSERT_EQ(c->getCoordinateCount(), static_cast<int>(j.coordinates.size()));
    // Only the axis is read from the inner coordinates; name, kind and reference part go through
    // the constraint's own accessors.
    const ZandcCoordinate* inner = ZandConstraintGetCoordinates(c->getZanConstraint());
    for (size_t k = 0; k < j.coordinates.size(); ++k) {
      const Coordinate& x = j.coordinates[k];
      SCOPED_TRACE(x.name);
      // Ties the two ways of indexing together: the name is read at k, the other properties at the
      // enum value.
      EXPECT_EQ(x.constant, static_cast<int>(k));
      EXPECT_STREQ(c->getConstraintCoordinates()[k]->getName(), x.name);
      EXPECT_EQ(c->getCoordinateType(x.constant), x.kind);
      EXPECT_EQ(inner[x.constant].axisIndex, x.axis);
      EXPECT_EQ(c->getCoordinateReferencePartIndex(x.constant), x.referencePart);
    }
  }
}

}  // namespace
