/*
 * Ties a constraint's type number to the functions that make and build it. A caller looks the
 * number up with ZandcGetTypeInfo, takes a record from the pool through the creator, and the row
 * builder later turns that record into solver rows. One pool serves records of different structs,
 * so its element size is worked out here as the largest of them; sizeof needs each full
 * definition, hence the headers of the joint families.
 */
#pragma once
// The inner constraint types: for each number its creator, row builder, maximum rows and
// coordinate count. Contacts are made by the world (no creator here); type 6 is reached only by
// unlocking.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandContact.h"
#include "ZandcConeDistanceJoints.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcGears.h"
#include "ZandcGenericConstraint.h"
#include "ZandcPointJoints.h"
#include "ZandcRPRO.h"
#include "ZandcSpringMotor.h"
#include "ZandcWheels.h"
#include "ZandcWinches.h"

// The values serve as lookup numbers, so changing one means moving its table entry too. 17, 26 and
// 30 have no enumerator.
enum ZandConstraintType : int32_t {
  kZandBallAndSocket = 0,
  kZandHinge = 1,
  kZandPrismatic = 2,
  kZandCarWheel = 3,
  kZandWheelConstraint = 4,
  kZandContact = 5,
  kZandType6 = 6,  // reached only by unlocking
  kZandRPRO = 7,
  kZandUniversal = 8,
  kZandHomokinetic = 9,
  kZandLinear1 = 10,
  kZandLinear2 = 11,
  kZandLinear3 = 12,
  kZandAngular3 = 13,
  kZandSpring = 14,
  kZandCone = 15,
  kZandGearRatio = 16,
  kZandScrewJoint = 18,
  kZandWinch = 19,
  kZandDoubleWinch = 20,
  kZandSumDistance = 21,
  kZandCylindrical = 22,
  kZandDistanceJoint = 23,
  kZandDoubleHinge = 24,
  kZandDifferential = 25,
  kZandAngular1Position3 = 27,
  kZandAngular2Position3 = 28,
  kZandMotor = 29,
  kZandGenericConstraint = 31,
  // One past the highest number, so it bounds a lookup rather than counting the types: 31 is in
  // range, 32 is not.
  kZandConstraintTypeCount = 32,
};

typedef ZandBaseConstraint* (*ZandConstraintCreator)(ZanPool* pool);

struct ZandcTypeInfo {
  // A null creator does not mark an unused number: contacts and type 6 have row builders but no
  // creator. Test build to learn whether a type exists.
  ZandConstraintCreator create;  // null: none
  ZandcRowBuilder build;         // null: no type of that number
  // A live record can hold another maximum, since the generic constraint's public constructor sets
  // its own; the row view caps its budget at 16.
  int32_t maximumRows;           // -1: none
  int32_t coordinateCount;
};

// Null for a number outside 0 to 31.
KY_CORE_C_API const ZandcTypeInfo* ZandcGetTypeInfo(int32_t type);

// The element size of the world's constraint pool, known at compile time: the largest record of
// any inner type. Each type's source asserts that its record fits.
constexpr size_t ZandcLargestOf(size_t a) { return a; }
// Peels off the first size and compares it with the largest of the rest. The one-argument overload
// ends the recursion and must be declared before this template, or the last call would not find
// it.
template <typename... Rest>
constexpr size_t ZandcLargestOf(size_t a, Rest... rest) {
  // For sizes 8, 24 and 16, the inner call on 24 and 16 gives 24; then 8 > 24 fails and 24 is
  // returned.
  return a > ZandcLargestOf(rest...) ? a : ZandcLargestOf(rest...);
}
// A record larger than this would not fit its pool element, so a new record struct belongs in this
// list. Growing the largest struct enlarges the element for every type.
constexpr int32_t kZandConstraintUnionSize = static_cast<int32_t>(ZandcLargestOf(
    sizeof(ZandBaseConstraint), sizeof(ZandCoordinateConstraint), sizeof(ZandContactConstraint),
    sizeof(ZandBallAndSocketConstraint),
    sizeof(ZandHingeConstraint), sizeof(ZandPrismaticConstraint), sizeof(ZandUniversalConstraint),
    sizeof(ZandHomokineticConstraint), sizeof(ZandCylindricalConstraint), sizeof(ZandAngular3Constraint),
    sizeof(ZandAngular1Position3Constraint), sizeof(ZandAngular2Position3Constraint),
    sizeof(ZandConeConstraint), sizeof(ZandDistanceJointConstraint), sizeof(ZandDoubleHingeConstraint),
    sizeof(ZandGenericConstraint),
    sizeof(ZandCarWheelConstraint), sizeof(ZandWheelConstraint),
    sizeof(ZandGearRatioConstraint), sizeof(ZandScrewJointConstraint), sizeof(ZandDifferentialConstraint),
    sizeof(ZandSumDistanceConstraint), sizeof(ZandWinchConstraint), sizeof(ZandDoubleWinchConstraint),
    sizeof(ZandSpringConstraint), sizeof(ZandMotorConstraint), sizeof(ZandRPROConstraint)));

// Row builders of every type, and of a locked record.
KY_CORE_C_API int32_t ZandcBuildBallAndSocketRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildHingeRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildPrismaticRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildCarWheelRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildWheelConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcAddContact(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildType6Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
// With plastic deformation on, a build also changes the record: its targets become the current
// relative pose.
KY_CORE_C_API int32_t ZandcBuildRPRORows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildUniversalRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildHomokineticRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildLinear1Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildLinear2Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildLinear3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildAngular3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildSpringRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildConeConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
// In velocity mode the rows depend on the previous build as well as the current frames, through
// the held positions and error.
KY_CORE_C_API int32_t ZandcBuildGearRatioRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildScrewJointRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildWinchRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildDoubleWinchRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
// The constrained length is weighted: segments of 3 and 4 with line counts 1 and 2 give 1 x 3 + 2
// x 4 = 11.
KY_CORE_C_API int32_t ZandcBuildSumDistanceRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildCylindricalRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildDistanceJointRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildDoubleHingeRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildDifferentialRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildAngular1Position3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildAngular2Position3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildMotorConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
KY_CORE_C_API int32_t ZandcBuildGenericConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
// Chosen by the record's lock state rather than its type, so it has no number in the enum.
KY_CORE_C_API int32_t ZandcBuildLockedRows(ZandsConstraints* rows, ZandcConstraint* core, void* step);
