/*
 * Creates joints between two bodies and writes their solver rows. Each create function hands its
 * row builder to the record; the builder later opens a Build on the row storage, appends the rows
 * that hold the joint from index 0, and returns the result of finish. The running count n ties the
 * steps together: it is both the number of rows kept so far and the index where the next block
 * starts, so the blocks must stay in order.
 */
#include "ZandcPointJoints.h"

#include <cstring>

#include "KyPlatform/KyLog.h"
#include "ZanQuaternion.h"
#include "ZandcRowBlocks.h"
#include "ZandcRowCommit.h"
#include "ZandcTypeTable.h"
#include "ZandcBuilder.h"

// A pool unit has a fixed size, so a joint type that outgrew it would write past its own unit.
static_assert(sizeof(ZandHingeConstraint) <= static_cast<size_t>(kZandConstraintUnionSize), "hinge fits the pool");
static_assert(sizeof(ZandUniversalConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "universal fits the pool");
static_assert(sizeof(ZandCylindricalConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "cylindrical fits the pool");

namespace {

using ZandcBuild::Build;
using ZandcBuild::column;
using ZandcBuild::CoordinateSetup;

// A null record from createRecord is passed straight on, so each caller must test the result
// before it sets fields of its own type.
ZandBaseConstraint* createJoint(ZanPool* pool, int32_t type, ZandcRowBuilder builder, int32_t maximumRows,
                                const CoordinateSetup* coordinates, int32_t coordinateCount) {
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, type, builder, maximumRows, 2, coordinates, coordinateCount);
  if (record) ZandConstraintResetState(record);
  return record;
}

// Rows that keep the two attachment frames at the same orientation.
int32_t addOrientationLock(Build& b, const ZandcConstraint* core, int32_t row) {
  static const double identity[4] = {1.0, 0.0, 0.0, 0.0};
  static const double still[3] = {0.0, 0.0, 0.0};
  const int32_t relative[2] = {1, 1};
  double attachment[2][4];
  // The attachment frames are relative to the bodies; the flags of 1 in relative make the lock
  // multiply them onto the body orientations. The result is the number of rows written, from 0 to
  // 3.
  ZanQuaternionFromMatrix4TM(attachment[0], core->attachmentFrames[0]);
  ZanQuaternionFromMatrix4TM(attachment[1], core->attachmentFrames[1]);
  return ZandcAddSphericalLockRows(&b.view, b.jacobians(), row, core->bodyVelocities[0], core->bodyVelocities[1],
                                   relative, attachment, core->bodyOrientations[0], core->bodyOrientations[1],
                                   identity, still);
}

// p_1 on the line through p_0 along x_0.
int32_t addLineRows(Build& b, int32_t row) {
  // Only the y and z parts of the separation get rows, so x stays free to slide. With frame 0
  // along the world axes and d = (5, 0.2, 0), the errors are 0.2 and 0, and the 5 counts for
  // nothing.
  double d[3];
  b.separation(d);
  int32_t n = ZandcAddDot2Row(&b.view, b.jacobians(), row, d, column(b.frames[0], 1), b.leverArms, 0);
  n += ZandcAddDot2Row(&b.view, b.jacobians(), row + n, d, column(b.frames[0], 2), b.leverArms, 0);
  return n;
}

// Narrows the stored value to 0, 1 or -1. Types without the field also give -1, which makes
// ZandcAddSphericalRows use world axes.
inline int32_t linearAxisReference(const ZandcConstraint* core) {
  const ZandBaseConstraint* record = ZandcConstraintGetRecord(const_cast<ZandcConstraint*>(core));
  const int32_t reference = ZandJointGetLinearAxisReference(record);
  return reference == 0 || reference == 1 ? reference : -1;
}

// The field lies in the derived part of each struct, so the type stored in the record decides the
// cast. Setter and getter both come through here, and another type with this setting needs its own
// case.
int32_t* referenceField(ZandBaseConstraint* record) {
  switch (record->core.innerType) {
    case kZandBallAndSocket:
      return &reinterpret_cast<ZandBallAndSocketConstraint*>(record)->linearAxisReference;
    case kZandHinge:
      return &reinterpret_cast<ZandHingeConstraint*>(record)->linearAxisReference;
    case kZandUniversal:
      return &reinterpret_cast<ZandUniversalConstraint*>(record)->linearAxisReference;
    case kZandHomokinetic:
      return &reinterpret_cast<ZandHomokineticConstraint*>(record)->linearAxisReference;
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" ZandBaseConstraint* ZandBallAndSocketCreate(ZanPool* pool) {
  ZandBaseConstraint* record = createJoint(pool, kZandBallAndSocket, ZandcBuildBallAndSocketRows, 9, nullptr, 0);
  if (record) reinterpret_cast<ZandBallAndSocketConstraint*>(record)->linearAxisReference = -1;
  return record;
}

extern "C" ZandBaseConstraint* ZandHingeCreate(ZanPool* pool) {
  static const CoordinateSetup angle[1] = {{kZandcCoordinateAngular, 0, 1}};
  ZandBaseConstraint* record = createJoint(pool, kZandHinge, ZandcBuildHingeRows, 13, angle, 1);
  if (!record) return nullptr;
  reinterpret_cast<ZandHingeConstraint*>(record)->linearAxisReference = -1;
  record->core.friction[3].setPartReferenceIndex(1);
  return record;
}

extern "C" ZandBaseConstraint* ZandPrismaticCreate(ZanPool* pool) {
  static const CoordinateSetup slide[1] = {{kZandcCoordinateLinear, 0, 0}};
  ZandBaseConstraint* record = createJoint(pool, kZandPrismatic, ZandcBuildPrismaticRows, 13, slide, 1);
  if (record) record->core.friction[0].setPartReferenceIndex(0);
  return record;
}

extern "C" ZandBaseConstraint* ZandUniversalCreate(ZanPool* pool) {
  static const CoordinateSetup angles[2] = {{kZandcCoordinateAngular, 0, 0}, {kZandcCoordinateAngular, 1, 1}};
  // The count of 2 must agree with the count the universal builder passes to addCoordinates.
  ZandBaseConstraint* record = createJoint(pool, kZandUniversal, ZandcBuildUniversalRows, 14, angles, 2);
  if (!record) return nullptr;
  ZandUniversalConstraint* universal = reinterpret_cast<ZandUniversalConstraint*>(record);
  universal->axesDot = 0.0;
  universal->linearAxisReference = -1;
  // Each pin's friction turns with its own part, so the second pin's axis stays its own as the
  // first pin turns.
  record->core.friction[3].setPartReferenceIndex(0);
  record->core.friction[4].setPartReferenceIndex(1);
  return record;
}

extern "C" ZandBaseConstraint* ZandHomokineticCreate(ZanPool* pool) {
  // While the builder runs, six rows are in use, three for the point and three for the lock,
  // though at most four are kept. The limit of 10 has to cover all six.
  ZandBaseConstraint* record = createJoint(pool, kZandHomokinetic, ZandcBuildHomokineticRows, 10, nullptr, 0);
  if (!record) return nullptr;
  reinterpret_cast<ZandHomokineticConstraint*>(record)->linearAxisReference = -1;
  ZandHomokineticReset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandCylindricalCreate(ZanPool* pool) {
  static const CoordinateSetup axes[2] = {{kZandcCoordinateLinear, 0, 0}, {kZandcCoordinateAngular, 0, 0}};
  ZandBaseConstraint* record = createJoint(pool, kZandCylindrical, ZandcBuildCylindricalRows, 14, axes, 2);
  if (!record) return nullptr;
  record->core.friction[0].setPartReferenceIndex(0);
  record->core.friction[3].setPartReferenceIndex(0);
  return record;
}

extern "C" void ZandHomokineticReset(ZandBaseConstraint* record) {
  // A linked record is taken out of the world first, while its links are still intact, and only
  // then is its state reset.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandConstraintResetState(record);
}

extern "C" void ZandJointSetLinearAxisReference(ZandBaseConstraint* record, int32_t reference) {
  int32_t* field = referenceField(record);
  // A type without the field, or a value outside -1 to 1, is logged and changes nothing: setting 2
  // on a hinge leaves its earlier reference in force.
  if (!field || reference < -1 || reference > 1) {
    Ky::LogDebug("ZandJointSetLinearAxisReference: no linear axis reference %d for type %d.\n", reference,
                 record->core.innerType);
    return;
  }
  *field = reference;
}

extern "C" int32_t ZandJointGetLinearAxisReference(const ZandBaseConstraint* record) {
  // The const_cast only lets the lookup be shared; nothing is written. A result of -1 can mean
  // world axes or a type without this setting.
  const int32_t* field = referenceField(const_cast<ZandBaseConstraint*>(record));
  return field ? *field : -1;
}

extern "C" int32_t ZandcBuildBallAndSocketRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  const int32_t n =
      ZandcAddSphericalRows(&b.view, b.jacobians(), 0, b.frames, b.leverArms, linearAxisReference(core));
  b.warmStart(0, n);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildHingeRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  int32_t n = ZandcAddSphericalRows(&b.view, b.jacobians(), 0, b.frames, b.leverArms, linearAxisReference(core));
  // The axis rows must come before the coordinates: ZandcAddHingeAxisRows may clear the row after
  // its own two, here row 5, and would wipe a coordinate row already there.
  n += ZandcAddHingeAxisRows(core, &b.view, b.jacobians(), n, b.frames);
  n = b.addCoordinates(core, n, 1, k);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildPrismaticRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  // Two line rows and then three lock rows leave sliding along x as the one free motion.
  int32_t n = addLineRows(b, 0);
  n += addOrientationLock(b, core, n);
  n = b.addCoordinates(core, n, 1, k);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildCylindricalRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  int32_t n = addLineRows(b, 0);
  // Using two axis rows in place of the full lock frees the turn about x as well, so the slide and
  // the turn are the two coordinates added next.
  n += ZandcAddHingeAxisRows(core, &b.view, b.jacobians(), n, b.frames);
  n = b.addCoordinates(core, n, 2, k);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildUniversalRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  int32_t n = ZandcAddSphericalRows(&b.view, b.jacobians(), 0, b.frames, b.leverArms, linearAxisReference(core));
  // The cross: x of frame 0 stays perpendicular to y of frame 1.
  n += ZandcAddDot1Row(&b.view, b.jacobians(), n, column(b.frames[0], 0), column(b.frames[1], 1));
  n = b.addCoordinates(core, n, 2, k);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildHomokineticRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  int32_t n = ZandcAddSphericalRows(&b.view, b.jacobians(), 0, b.frames, b.leverArms, linearAxisReference(core));
  // The lock writes its rows in x, y, z order, so the one to keep comes first and a smaller count
  // is enough to drop the others.
  const int32_t lock = addOrientationLock(b, core, n);
  // Of the orientation lock only its row about x of frame 1 stays: both shafts turn at the same
  // speed while they bend freely.
  const int32_t kept = lock > 0 ? 1 : 0;
  // With full room n goes from 3 to 4, and rows 4 and 5 are cleared below. If the lock wrote
  // nothing, kept is 0 and the loop has no rows to clear.
  n += kept;
  b.warmStart(0, n);
  // The lock's other two rows are cleared, so that no unbounded row is left past the committed
  // ones for the next record to inherit.
  for (int32_t r = n; r < n + lock - kept && r < b.view.rowBudget; ++r) {
    b.view.phi[r] = 0.0;
    b.view.velocityTerm[r] = 0.0;
    b.view.lower[r] = 0.0;
    b.view.upper[r] = 0.0;
    b.view.epsilon[r] = 0.0;
    b.view.gamma[r] = 0.0;
    b.view.rowMode[r] = 0;
    std::memset(b.jacobians()[0] + 6 * r, 0, 6 * sizeof(double));
    std::memset(b.jacobians()[1] + 6 * r, 0, 6 * sizeof(double));
  }
  return b.finish(rows, core, n, k);
}
