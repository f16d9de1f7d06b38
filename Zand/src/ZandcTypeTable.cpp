/*
 * Maps a constraint type number to its create function, its row builder and two counts. The table
 * is constant and indexed by position, so an entry's place is its type number, and other files
 * reach it through ZandcGetTypeInfo. For the spring, motor and wheel types the counts equal the
 * row maximum and the number of coordinates that their create functions pass on.
 */
#include "ZandcTypeTable.h"

#include "ZandcConeDistanceJoints.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcGears.h"
#include "ZandcGenericConstraint.h"
#include "ZandcPointJoints.h"
#include "ZandcRPRO.h"
#include "ZandcSpringMotor.h"
#include "ZandcWheels.h"
#include "ZandcWinches.h"

namespace {

// Inserting an entry in the middle renumbers those after it. Entry 14, the spring, reads 7 rows
// and 1 coordinate. Entries 5 and 6 have a builder but no create function, and 17, 26 and 30 have
// neither, so test a pointer before calling through it.
const ZandcTypeInfo kTypes[kZandConstraintTypeCount] = {
    {ZandBallAndSocketCreate, ZandcBuildBallAndSocketRows, 9, 0},
    {ZandHingeCreate, ZandcBuildHingeRows, 13, 1},
    {ZandPrismaticCreate, ZandcBuildPrismaticRows, 13, 1},
    {ZandCarWheelCreate, ZandcBuildCarWheelRows, 14, 3},
    {ZandWheelConstraintCreate, ZandcBuildWheelConstraintRows, 14, 4},
    {nullptr, ZandcAddContact, 6, 0},
    {nullptr, ZandcBuildType6Rows, -1, 0},
    {ZandRPROCreate, ZandcBuildRPRORows, 12, 0},
    {ZandUniversalCreate, ZandcBuildUniversalRows, 14, 2},
    {ZandHomokineticCreate, ZandcBuildHomokineticRows, 10, 0},
    {ZandLinear1Create, ZandcBuildLinear1Rows, 7, 0},
    {ZandLinear2Create, ZandcBuildLinear2Rows, 8, 0},
    {ZandLinear3Create, ZandcBuildLinear3Rows, 10, 0},
    {ZandAngular3Create, ZandcBuildAngular3Rows, 9, 0},
    {ZandSpringCreate, ZandcBuildSpringRows, 7, 1},
    {ZandConeConstraintCreate, ZandcBuildConeConstraintRows, 7, 0},
    {ZandGearRatioCreate, ZandcBuildGearRatioRows, 1, 0},
    {nullptr, nullptr, -1, 0},
    {ZandScrewJointCreate, ZandcBuildScrewJointRows, 1, 0},
    {ZandWinchCreate, ZandcBuildWinchRows, 2, 0},
    {ZandDoubleWinchCreate, ZandcBuildDoubleWinchRows, 1, 0},
    {ZandSumDistanceCreate, ZandcBuildSumDistanceRows, 1, 0},
    {ZandCylindricalCreate, ZandcBuildCylindricalRows, 14, 2},
    {ZandDistanceJointCreate, ZandcBuildDistanceJointRows, 7, 0},
    {ZandDoubleHingeCreate, ZandcBuildDoubleHingeRows, 8, 3},
    {ZandDifferentialCreate, ZandcBuildDifferentialRows, 1, 0},
    {nullptr, nullptr, -1, 0},
    {ZandAngular1Position3Create, ZandcBuildAngular1Position3Rows, 14, 4},
    {ZandAngular2Position3Create, ZandcBuildAngular2Position3Rows, 16, 5},
    {ZandMotorConstraintCreate, ZandcBuildMotorConstraintRows, 2, 1},
    {nullptr, nullptr, -1, 0},
    {ZandGenericConstraintCreate, ZandcBuildGenericConstraintRows, 13, 0},
};

}  // namespace

extern "C" const ZandcTypeInfo* ZandcGetTypeInfo(int32_t type) {
  // A number outside the table gives null, while an empty entry still gives a valid pointer.
  if (type < 0 || type >= kZandConstraintTypeCount) return nullptr;
  return &kTypes[type];
}
