// The record's layout is read by other parts of the engine: its fields keep their order, and the
// world's pool elements hold the largest record.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandcTypeTable.h"
#include "ZanPool.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// One field as the order check sees it: where it starts and how many bytes it takes. The name
// serves the failure message alone.
struct Field {
  const char* name;
  size_t offset;
  size_t size;
};

// A macro, because a member's name can't be passed to a function: #member turns it into text,
// while offsetof and sizeof read the layout without an object of the type.
#define FIELD(Type, member) Field{#member, offsetof(Type, member), sizeof(Type::member)}

// Each field starts at or after the end of the one before it.
void expectInOrder(const std::vector<Field>& fields) {
  // Starts at 1 because each field is compared with its predecessor. The test is "at or after", so
  // padding passes: a 4-byte field at offset 8 ends at 12, and a next field at 16 is fine, while
  // one at 8 fails as swapped or overlapping. Lists of one field or none check nothing.
  for (size_t i = 1; i < fields.size(); ++i)
    EXPECT_GE(fields[i].offset, fields[i - 1].offset + fields[i - 1].size)
        << fields[i].name << " after " << fields[i - 1].name;
}

// The list has to follow the declaration order. A field inserted in the record but not listed here
// shows up as a gap, which the order check accepts, so add new fields to the list as well.
TEST(ConstraintRecordLayout, HeaderFieldsKeepTheirOrder) {
  expectInOrder({FIELD(ZandBaseConstraint, world), FIELD(ZandBaseConstraint, next),
                 FIELD(ZandBaseConstraint, previousLink), FIELD(ZandBaseConstraint, bodies),
                 FIELD(ZandBaseConstraint, bodyNodes), FIELD(ZandBaseConstraint, bodyForces),
                 FIELD(ZandBaseConstraint, bodyTorques), FIELD(ZandBaseConstraint, adaptationMark),
                 FIELD(ZandBaseConstraint, merged), FIELD(ZandBaseConstraint, needsKinematicUpdate),
                 FIELD(ZandBaseConstraint, kinematicIndex), FIELD(ZandBaseConstraint, rowBuilder),
                 FIELD(ZandBaseConstraint, kinematicUpdate), FIELD(ZandBaseConstraint, setBodies),
                 FIELD(ZandBaseConstraint, bodyChanged), FIELD(ZandBaseConstraint, setAxis),
                 FIELD(ZandBaseConstraint, coordinateCount), FIELD(ZandBaseConstraint, owner),
                 FIELD(ZandBaseConstraint, partitionState), FIELD(ZandBaseConstraint, firstPartition),
                 FIELD(ZandBaseConstraint, secondPartition), FIELD(ZandBaseConstraint, coupledGroup),
                 FIELD(ZandBaseConstraint, couplingIterations), FIELD(ZandBaseConstraint, weak),
                 FIELD(ZandBaseConstraint, optimiserMark), FIELD(ZandBaseConstraint, core)});
  // The order check compares neighbours and never looks at where the first field starts, so the
  // zero offset needs its own line.
  EXPECT_EQ(offsetof(ZandBaseConstraint, world), 0u);
  // The core ends the record: the type area follows it.
  EXPECT_EQ(offsetof(ZandBaseConstraint, core) + sizeof(ZandcConstraint), sizeof(ZandBaseConstraint));
  // Exact equality, with no padding allowed: the coordinates begin where the base record ends,
  // which fixes where a base pointer cast to the coordinate record finds them.
  EXPECT_EQ(offsetof(ZandCoordinateConstraint, coordinates), sizeof(ZandBaseConstraint));
}

TEST(ConstraintRecordLayout, CoreFieldsKeepTheirOrder) {
  expectInOrder({FIELD(ZandcConstraint, innerType), FIELD(ZandcConstraint, bodyCount),
                 FIELD(ZandcConstraint, maximumRows), FIELD(ZandcConstraint, attachmentFrames),
                 FIELD(ZandcConstraint, solverBodies), FIELD(ZandcConstraint, bodyTransforms),
                 FIELD(ZandcConstraint, bodyVelocities), FIELD(ZandcConstraint, bodyOrientations),
                 FIELD(ZandcConstraint, relaxationEnabled), FIELD(ZandcConstraint, proportionalFriction),
                 FIELD(ZandcConstraint, friction), FIELD(ZandcConstraint, dominantBody),
                 FIELD(ZandcConstraint, stepDominantBody), FIELD(ZandcConstraint, stepWeakerBody),
                 FIELD(ZandcConstraint, relaxationCompliance), FIELD(ZandcConstraint, relaxationDamping),
                 FIELD(ZandcConstraint, relaxationLoss), FIELD(ZandcConstraint, relaxationMinimumForce),
                 FIELD(ZandcConstraint, relaxationMaximumForce), FIELD(ZandcConstraint, rowSolverIndices),
                 FIELD(ZandcConstraint, rowBoundStates), FIELD(ZandcConstraint, placements),
                 FIELD(ZandcConstraint, rowForces), FIELD(ZandcConstraint, rowVelocities),
                 FIELD(ZandcConstraint, rowPivotCounts), FIELD(ZandcConstraint, lastPartition),
                 FIELD(ZandcConstraint, hasGeometricStiffness), FIELD(ZandcConstraint, geometricStiffnessScales)});
  // As with the header, the order check leaves the first field's own offset open.
  EXPECT_EQ(offsetof(ZandcConstraint, innerType), 0u);
  EXPECT_EQ(sizeof(ZandcConstraint::proportionalFriction), 1u);
  // The array's size divided by one element's size gives the element count, so this pins six
  // friction objects whatever the size of one is.
  EXPECT_EQ(sizeof(ZandcConstraint::friction) / sizeof(Ky::KyConstraintFriction), 6u);
}

// The limit counts as one block in this list. Its inside is checked separately below.
TEST(ConstraintRecordLayout, CoordinateFieldsKeepTheirOrder) {
  expectInOrder({FIELD(ZandcCoordinate, limitExcess), FIELD(ZandcCoordinate, internalPosition),
                 FIELD(ZandcCoordinate, lockPosition), FIELD(ZandcCoordinate, lockVelocity),
                 FIELD(ZandcCoordinate, lockCompliance), FIELD(ZandcCoordinate, lockDamping),
                 FIELD(ZandcCoordinate, lockMaximumForce), FIELD(ZandcCoordinate, lockMinimumForce),
                 FIELD(ZandcCoordinate, startPosition), FIELD(ZandcCoordinate, positionOffset),
                 FIELD(ZandcCoordinate, velocity), FIELD(ZandcCoordinate, limit),
                 FIELD(ZandcCoordinate, motorDesiredVelocity), FIELD(ZandcCoordinate, motorMaximumForce),
                 FIELD(ZandcCoordinate, motorMinimumForce), FIELD(ZandcCoordinate, motorLoss),
                 FIELD(ZandcCoordinate, control), FIELD(ZandcCoordinate, limitState), FIELD(ZandcCoordinate, kind),
                 FIELD(ZandcCoordinate, axisIndex), FIELD(ZandcCoordinate, referenceSlot),
                 FIELD(ZandcCoordinate, firstRow), FIELD(ZandcCoordinate, forcePositionUpdate),
                 FIELD(ZandcCoordinate, motorStopAtLock), FIELD(ZandcCoordinate, lockPlastic)});
  // Exactly one single limit lies before the upper one, so the pair is packed without a gap.
  EXPECT_EQ(offsetof(ZandcLimit, upper), sizeof(ZandcSingleLimit));
  // Fixes the size of one limit at six doubles, so an added member or padding fails here.
  EXPECT_EQ(sizeof(ZandcSingleLimit), 6 * sizeof(double));
}

TEST(ConstraintRecordLayout, ThePoolElementHoldsEveryRecord) {
  // The size is available from a function and from a global. Both must agree, since the pool check
  // below relies on the same number.
  const int32_t size = getZandConstraintUnionSize();
  EXPECT_EQ(gZandConstraintUnionSize, size);
  EXPECT_GE(size, static_cast<int32_t>(sizeof(ZandBaseConstraint)));
  EXPECT_GE(size, static_cast<int32_t>(sizeof(ZandCoordinateConstraint)));
  ZandWorld* world = ZandWorldCreate();
  EXPECT_EQ(world->constraintPool.record_size, size);
  // The distance between elements may exceed the record size but must not fall below it, or
  // neighbouring records would overlap. These are EXPECT checks, so a failure still reaches the
  // destroy call.
  EXPECT_GE(world->constraintPool.stride, size);
  ZandWorldDestroy(world);
}

TEST(ConstraintRecordLayout, TheTypeTableNamesEachTypesRowsAndCoordinates) {
  struct Expected {
    int32_t type, rows, coordinates;
  };
  // A sample of the table, each entry being type, rows, coordinates: {3, 14, 3} says type 3 has at
  // most 14 rows and has 3 coordinates.
  for (const Expected& e : {Expected{0, 9, 0}, Expected{1, 13, 1}, Expected{3, 14, 3}, Expected{5, 6, 0},
                            Expected{16, 1, 0}, Expected{24, 8, 3}, Expected{28, 16, 5}, Expected{31, 13, 0}}) {
    const ZandcTypeInfo* info = ZandcGetTypeInfo(e.type);
    // ASSERT rather than EXPECT, because the next lines read through the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->maximumRows, e.rows) << e.type;
    EXPECT_EQ(info->coordinateCount, e.coordinates) << e.type;
    EXPECT_NE(info->build, nullptr) << e.type;
  }
  // These indexes have a table entry but no row builder, so a non-null info does not promise a
  // usable build pointer.
  for (int32_t none : {17, 26, 30}) EXPECT_EQ(ZandcGetTypeInfo(none)->build, nullptr);
  EXPECT_EQ(ZandcGetTypeInfo(6)->build, ZandcBuildType6Rows);
  // The indexes just outside the table on both sides give null: 31 was answered above, 32 is not.
  EXPECT_EQ(ZandcGetTypeInfo(-1), nullptr);
  EXPECT_EQ(ZandcGetTypeInfo(32), nullptr);
  // Every coordinate area fits the largest one.
  for (int32_t t = 0; t < kZandConstraintTypeCount; ++t)
    EXPECT_LE(ZandcGetTypeInfo(t)->coordinateCount, kZandConstraintMaxCoordinates);
}

TEST(ConstraintRecordLayout, EveryTypesRecordFitsThePoolElement) {
  // Cast to size_t so the comparisons with sizeof below don't mix signed and unsigned values.
  const size_t element = static_cast<size_t>(kZandConstraintUnionSize);
  // Kept by hand: a new record type needs a line here for its size to be checked by name.
  const struct {
    const char* name;
    size_t size;
  } records[] = {{"contact", sizeof(ZandContactConstraint)},
                 {"ball and socket", sizeof(ZandBallAndSocketConstraint)},
                 {"hinge", sizeof(ZandHingeConstraint)},
                 {"prismatic", sizeof(ZandPrismaticConstraint)},
                 {"universal", sizeof(ZandUniversalConstraint)},
                 {"homokinetic", sizeof(ZandHomokineticConstraint)},
                 {"cylindrical", sizeof(ZandCylindricalConstraint)},
                 {"angular 3", sizeof(ZandAngular3Constraint)},
                 {"angular 1 position 3", sizeof(ZandAngular1Position3Constraint)},
                 {"angular 2 position 3", sizeof(ZandAngular2Position3Constraint)},
                 {"cone", sizeof(ZandConeConstraint)},
                 {"distance joint", sizeof(ZandDistanceJointConstraint)},
                 {"double hinge", sizeof(ZandDoubleHingeConstraint)},
                 {"generic", sizeof(ZandGenericConstraint)},
                 {"car wheel", sizeof(ZandCarWheelConstraint)},
                 {"wheel constraint", sizeof(ZandWheelConstraint)},
                 {"gear ratio", sizeof(ZandGearRatioConstraint)},
                 {"screw joint", sizeof(ZandScrewJointConstraint)},
                 {"differential", sizeof(ZandDifferentialConstraint)},
                 {"sum of distances", sizeof(ZandSumDistanceConstraint)},
                 {"winch", sizeof(ZandWinchConstraint)},
                 {"double winch", sizeof(ZandDoubleWinchConstraint)},
                 {"spring", sizeof(ZandSpringConstraint)},
                 {"motor", sizeof(ZandMotorConstraint)},
                 {"relative pose", sizeof(ZandRPROConstraint)}};
  size_t largest = 0;
  for (const auto& r : records) {
    EXPECT_LE(r.size, element) << r.name;
    largest = r.size > largest ? r.size : largest;
  }
  // The loop alone would accept an oversized element, so the size must equal the maximum exactly.
  // The plain coordinate record joins here because it is not in the list: if the largest listed
  // record had 900 bytes and the coordinate record 1000, the element would have to be 1000.
  EXPECT_EQ(largest > sizeof(ZandCoordinateConstraint) ? largest : sizeof(ZandCoordinateConstraint), element)
      << "the element is no larger than the largest record";
}

TEST(ConstraintRecordLayout, EveryCreatorMakesItsTypesRecord) {
  ZanPool pool;
  // A pool of the test's own, with elements of the union size, so one pool can serve the creators
  // of all the types.
  ZanPoolInit(&pool, 8, kZandConstraintUnionSize, 0, 2.0f, 16);
  int32_t created = 0;
  for (int32_t t = 0; t < kZandConstraintTypeCount; ++t) {
    const ZandcTypeInfo* info = ZandcGetTypeInfo(t);
    // Types without a creator are skipped silently. The count after the loop keeps a lost creator
    // from going unnoticed.
    if (!info->create) continue;
    ZandBaseConstraint* r = info->create(&pool);
    ASSERT_NE(r, nullptr) << t;
    EXPECT_EQ(r->core.innerType, t);
    EXPECT_EQ(r->core.maximumRows, info->maximumRows) << t;
    EXPECT_EQ(r->coordinateCount, info->coordinateCount) << t;
    // The record starts with the table's builder, the same one that unlocking a record is expected
    // to bring back.
    EXPECT_EQ(r->rowBuilder, info->build) << t;
    // Given back within the pass, so the loop holds one element at a time. The record must not be
    // read after this.
    ZanPoolFree(&pool, r);
    ++created;
  }
  // Changes when a type gains or loses its creator, so adjust it together with the table.
  EXPECT_EQ(created, 27) << "every type but the contact and type 6";
  ZanPoolRelease(&pool);
}

}  // namespace
