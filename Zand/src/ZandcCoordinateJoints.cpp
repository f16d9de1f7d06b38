/*
 * Creates and resets six kinds of two-body joint and writes their solver rows. Each create call
 * hands the pool a row builder and a row maximum, and the solver data later reaches that builder
 * as rows, core and step. A builder wraps these in a Build, writes the rows that hold the joint's
 * fixed directions, and passes the running row count on to whatever is appended next. The linear
 * joints and the three-axis angular one carry no coordinates, while the two joints with Position3
 * in their names add measured coordinates for the motions left free, which may be limited, locked
 * or motorized.
 */
#include "ZandcCoordinateJoints.h"

#include "ZanQuaternion.h"
#include "ZandcBuilder.h"
#include "ZandcTypeTable.h"

// Records of different types share the pool's one slot size, so a struct that outgrows it must
// stop the build rather than overrun its slot.
static_assert(sizeof(ZandAngular3Constraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "angular 3 fits the pool");
static_assert(sizeof(ZandAngular1Position3Constraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "angular 1 position 3 fits the pool");
static_assert(sizeof(ZandAngular2Position3Constraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "angular 2 position 3 fits the pool");

namespace {

using ZandcBuild::Build;
using ZandcBuild::column;
using ZandcBuild::CoordinateSetup;

// For joints without coordinates, hence the null setup and zero count. Returns null when no record
// could be made, and callers must check before touching the result.
ZandBaseConstraint* createPlain(ZanPool* pool, int32_t type, ZandcRowBuilder builder, int32_t maximumRows) {
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, type, builder, maximumRows, 2, nullptr, 0);
  if (record) ZandConstraintResetState(record);
  return record;
}

// p_0 on the line (rows along y_1 and z_1) or the plane (x_1 only) through p_1, the axes
// turning with slot 1.
int32_t addSlot1Rows(Build& b, int32_t first, int32_t last) {
  double d[3];
  b.separation(d);
  int32_t n = 0;
  // Both bounds are inclusive: (0, 0) gives the x row alone, (1, 2) gives y and z. n is both the
  // count and the next free row, so the rows stay packed from 0.
  for (int32_t axis = first; axis <= last; ++axis)
    n += ZandcAddDot2Row(&b.view, b.jacobians(), n, d, column(b.frames[1], axis), b.leverArms, 1);
  return n;
}

// Every row written so far, friction rows included, is warm-started.
int32_t finishWarm(Build& b, ZandsConstraints* rows, ZandcConstraint* core, int32_t n, const ZandStepConstants* k) {
  // Friction rows start at index n, so the joint's own rows must be written before this; n then
  // covers both for the commit.
  n += ZandcAddFrictionRows(core, &b.view, b.jacobians(), n, b.frames, b.leverArms, k);
  b.warmStart(0, n);
  return ZandcCommitRows(rows, core, &b.view, n, k);
}

}  // namespace

extern "C" ZandBaseConstraint* ZandLinear1Create(ZanPool* pool) {
  return createPlain(pool, kZandLinear1, ZandcBuildLinear1Rows, 7);
}

extern "C" ZandBaseConstraint* ZandLinear2Create(ZanPool* pool) {
  return createPlain(pool, kZandLinear2, ZandcBuildLinear2Rows, 8);
}

extern "C" ZandBaseConstraint* ZandLinear3Create(ZanPool* pool) {
  return createPlain(pool, kZandLinear3, ZandcBuildLinear3Rows, 10);
}

extern "C" ZandBaseConstraint* ZandAngular3Create(ZanPool* pool) {
  ZandBaseConstraint* record = createPlain(pool, kZandAngular3, ZandcBuildAngular3Rows, 9);
  // Starts with rotation locked, so the builder takes the full orientation lock until this flag is
  // set.
  if (record) reinterpret_cast<ZandAngular3Constraint*>(record)->rotationEnabled = 0;
  return record;
}

extern "C" ZandBaseConstraint* ZandAngular1Position3Create(ZanPool* pool) {
  // One turn about x of slot 0, then slides along x, y and z of slot 0. The count passed below and
  // the one in the row builder must both match this table.
  static const CoordinateSetup setup[4] = {{kZandcCoordinateAngular, 0, 0},
                                           {kZandcCoordinateLinear, 0, 0},
                                           {kZandcCoordinateLinear, 1, 0},
                                           {kZandcCoordinateLinear, 2, 0}};
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandAngular1Position3, ZandcBuildAngular1Position3Rows, 14, 2, setup, 4);
  // The reset doubles as the initialiser, so a new record and a reset one start from the same
  // values.
  if (record) ZandAngular1Position3Reset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandAngular2Position3Create(ZanPool* pool) {
  // The second turn is about y of slot 1, the same axis the row builder holds perpendicular to x
  // of slot 0, about which the first turn goes.
  static const CoordinateSetup setup[5] = {{kZandcCoordinateAngular, 0, 0},
                                           {kZandcCoordinateAngular, 1, 1},
                                           {kZandcCoordinateLinear, 0, 0},
                                           {kZandcCoordinateLinear, 1, 0},
                                           {kZandcCoordinateLinear, 2, 0}};
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandAngular2Position3, ZandcBuildAngular2Position3Rows, 16, 2, setup, 5);
  if (record) ZandAngular2Position3Reset(record);
  return record;
}

extern "C" void ZandAngular1Position3Reset(ZandBaseConstraint* record) {
  // A record still linked into a world is taken out first, so resetting a joint in use also
  // removes it from the simulation.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcBuild::reinitCoordinates(record);
  ZandConstraintResetState(record);
  for (int32_t i = 0; i < 4; ++i) record->core.friction[i].setPartReferenceIndex(0);
}

extern "C" void ZandAngular2Position3Reset(ZandBaseConstraint* record) {
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcBuild::reinitCoordinates(record);
  ZandConstraintResetState(record);
  for (int32_t i = 0; i < 4; ++i) record->core.friction[i].setPartReferenceIndex(0);
  record->core.friction[4].setPartReferenceIndex(1);
}

extern "C" int32_t ZandcBuildLinear1Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  Build b(rows, core);
  // One row along x of frame 1: the point may slide within the plane, and turning is left free.
  return finishWarm(b, rows, core, addSlot1Rows(b, 0, 0), static_cast<const ZandStepConstants*>(step));
}

extern "C" int32_t ZandcBuildLinear2Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  Build b(rows, core);
  // Two rows, along y and z of frame 1, leave the slide along x and the turning free.
  return finishWarm(b, rows, core, addSlot1Rows(b, 1, 2), static_cast<const ZandStepConstants*>(step));
}

extern "C" int32_t ZandcBuildLinear3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  Build b(rows, core);
  int32_t n = addSlot1Rows(b, 1, 2);
  // y of frame 0 stays perpendicular to x of frame 1.
  n += ZandcAddDot1Row(&b.view, b.jacobians(), n, column(b.frames[0], 1), column(b.frames[1], 0));
  return finishWarm(b, rows, core, n, static_cast<const ZandStepConstants*>(step));
}

extern "C" int32_t ZandcBuildAngular3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  const ZandAngular3Constraint* a3 = reinterpret_cast<const ZandAngular3Constraint*>(ZandcConstraintGetRecord(core));
  int32_t n;
  // The flag picks between two sets of rows: hinge axis rows, which leave a turn about the hinge
  // free, or a lock on the whole relative orientation.
  if (a3->rotationEnabled) {
    n = ZandcAddHingeAxisRows(core, &b.view, b.jacobians(), 0, b.frames);
  } else {
    // The lock's target is no turn between the two attachment frames and no relative spin. The
    // quaternion has its real part first.
    static const double identity[4] = {1.0, 0.0, 0.0, 0.0};
    static const double still[3] = {0.0, 0.0, 0.0};
    const int32_t relative[2] = {1, 1};
    double attachment[2][4];
    ZanQuaternionFromMatrix4TM(attachment[0], core->attachmentFrames[0]);
    ZanQuaternionFromMatrix4TM(attachment[1], core->attachmentFrames[1]);
    n = ZandcAddSphericalLockRows(&b.view, b.jacobians(), 0, core->bodyVelocities[0], core->bodyVelocities[1],
                                  relative, attachment, core->bodyOrientations[0], core->bodyOrientations[1],
                                  identity, still);
  }
  if (n > 0) b.setKind(0, kZandcRowAngular | kZandcRowPosition);
  b.warmStart(0, n);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildAngular1Position3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  const int32_t n = ZandcAddHingeAxisRows(core, &b.view, b.jacobians(), 0, b.frames);
  // The coordinates' rows follow the hinge rows, and the resulting count goes to finish. A
  // coordinate with no limit, lock, motor or forced update adds no row, while one on its limit and
  // also locked can add two. There is no warmStart call here, since coordinate rows set their own
  // warm-start flag.
  return b.finish(rows, core, b.addCoordinates(core, n, 4, k), k);
}

extern "C" int32_t ZandcBuildAngular2Position3Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  // x of frame 0 stays perpendicular to y of frame 1: the two turns are about crossed axes.
  const int32_t n = ZandcAddDot1Row(&b.view, b.jacobians(), 0, column(b.frames[0], 0), column(b.frames[1], 1));
  // The 5 must equal the number of setup entries given at creation.
  return b.finish(rows, core, b.addCoordinates(core, n, 5, k), k);
}
