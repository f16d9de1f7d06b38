/*
 * Creates two kinds of wheel record and writes their rows: one has suspension, spin and steering
 * coordinates, the other vertical, lateral, steering and pitch coordinates and an optional table
 * that shifts the wheel's frame with its travel. A builder writes the fixed rows first, then the
 * coordinates, and hands the count to Build::finish. A record also leaves a hook on its slot 1
 * body, whose data points at column 1 of the slot 1 frame; from that axis
 * ZandCarWheelSetContactDirections orients the body's contacts.
 */
#include "ZandcWheels.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZanMatrix.h"
#include "ZancVec3.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandcBuilder.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandCarWheelConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "car wheel fits the pool");
static_assert(sizeof(ZandWheelConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "wheel constraint fits the pool");

namespace {

using ZancVec3::cross3;
using ZancVec3::dot3;
using ZandcBuild::Build;
using ZandcBuild::column;
using ZandcBuild::CoordinateSetup;

// Removes the hook a record left on its wheel body.
void releaseHook(ZandBaseConstraint* record) {
  ZandBody* wheel = record->bodies[1];
  // The address of this record's own axis doubles as the mark of ownership: a hook whose data
  // points elsewhere belongs to another owner and stays.
  if (wheel && wheel->contactHookData == record->core.attachmentFrames[1] + 4) {
    wheel->contactHook = nullptr;
    wheel->contactHookData = nullptr;
  }
}

// A wheel's slot 1 follows its body: the hook leaves the old body and comes onto the new one,
// unless that body's hook is another owner's (a part's friction-direction subscriber), which
// stays. A wheel merged into its vehicle shares the vehicle's body and orients nothing there.
void wheelBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot) {
  // releaseHook looks at bodies[1], so it has to run while that still names the old body.
  if (slot == 1) releaseHook(record);
  ZandConstraintOnBodyChanged(record, body, slot);
  if (slot != 1 || !body || body == record->bodies[0]) return;
  if (body->contactHook && body->contactHook != ZandCarWheelSetContactDirections) return;
  body->contactHook = ZandCarWheelSetContactDirections;
  body->contactHookData = record->core.attachmentFrames[1] + 4;
}

// Returns a record to its starting state, outside the world. The hook goes before the state reset,
// because releaseHook finds the wheel through bodies[1].
void resetWheel(ZandBaseConstraint* record) {
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  releaseHook(record);
  record->core.solverBodies[0] = nullptr;
  record->core.solverBodies[1] = nullptr;
  ZandcBuild::reinitCoordinates(record);
  ZandConstraintResetState(record);
}

int32_t setLockParams(ZandcCoordinate* c, double stiffness, double damping, double position) {
  c->control = kZandcControlLocked;
  c->lockMaximumForce = DBL_MAX;
  c->lockMinimumForce = -DBL_MAX;
  c->lockPosition = position;
  // Stiffness is stored as its reciprocal: 20000 becomes 0.00005, DBL_MAX becomes 0 (rigid), and 0
  // becomes DBL_MAX without a division. In that last case the control set above is then changed to
  // free.
  c->lockCompliance = stiffness == DBL_MAX ? 0.0 : (stiffness == 0.0 ? DBL_MAX : 1.0 / stiffness);
  c->lockDamping = damping;
  if (stiffness == 0.0) c->control = kZandcControlFree;
  return 0;
}

// The rows of one coordinate. A single-row angular coordinate, locked and at its limit, keeps
// the limit row alone. A motor on its limit keeps its own row: without it the motor could not
// drive the coordinate off the limit.
int32_t addWheelCoordinate(Build& b, ZandcConstraint* core, int32_t row, ZandcCoordinate* c,
                           const ZandStepConstants* k, bool limitRowAlone) {
  const int32_t n = ZandcAddCoordinateRows(core, &b.view, b.jacobians(), row, c, k, b.frames, b.leverArms);
  if (n != 2 || !limitRowAlone || c->control != kZandcControlLocked) return n;
  // Of two rows the limit row comes first and the lock row second. The lock row is cleared down to
  // its kind and Jacobian because the returned count of 1 lets the next coordinate start at this
  // same row, and it must inherit nothing.
  const int32_t lock = row + 1;
  b.view.phi[lock] = 0.0;
  b.view.velocityTerm[lock] = 0.0;
  b.view.lower[lock] = 0.0;
  b.view.upper[lock] = 0.0;
  b.view.epsilon[lock] = 0.0;
  b.view.gamma[lock] = 0.0;
  b.view.rowMode[lock] = 0;
  std::memset(b.jacobian(0, lock), 0, 6 * sizeof(double));
  std::memset(b.jacobian(1, lock), 0, 6 * sizeof(double));
  c->firstRow = row;
  c->limitRowBefore = 0;
  return 1;
}

// Stores a world axis as column `col` of both slots' frames (each in its body's frame) and
// recomputes column 2 of both.
void storeAxis(ZandBaseConstraint* record, int32_t col, const double axis[3]) {
  for (int32_t s = 0; s < 2; ++s) {
    double* f = record->core.attachmentFrames[s];
    ZandBodyTransformAxisToWorld(nullptr, axis, record->bodies[s], f + 4 * col);
    // Column 2 is column 0 cross column 1, so (0, 0, 1) and (0, 1, 0) give (-1, 0, 0). It has unit
    // length only while the other two are unit and perpendicular.
    cross3(f, f + 4, f + 8);
  }
}

// F1 replaced by the pose the wheel table gives at the current vertical travel.
void applyWheelTable(const ZandWheelConstraint* wheel, Build& b, const ZandcConstraint* core) {
  double t[16] = {};
  t[15] = 1.0;
  // Expresses the slot 1 frame in the axes of slot 0, which makes t[12] the travel along column 0
  // of slot 0. The multiplication at the end undoes this, so a table of zeros leaves the frame
  // where it was, up to rounding.
  ZanMatrix4TMMultiplyByInverse(t, b.frames[1], b.frames[0]);
  // Rounding can push the element slightly past 1, where asin would return NaN.
  const double s = t[2] < -1.0 ? -1.0 : (t[2] > 1.0 ? 1.0 : t[2]);
  const double a2 = -std::asin(s);
  const double ca = std::cos(a2);
  double a1 = 0.0, a3;
  // Near a quarter turn of a2 (within about 0.3 degrees) the other two angles turn about the same
  // line and cannot be told apart, so a1 stays 0 and a3 takes the whole turn.
  if (std::fabs(ca) > 0.005) {
    a1 = std::atan2(-t[6] / ca, t[10] / ca);
    a3 = std::atan2(-t[1] / ca, t[0] / ca);
  } else {
    a3 = std::atan2(t[4], t[5]);
  }
  double values[6] = {t[12], 0.0, 0.0, 0.0, 0.0, 0.0};
  // values[0] is the key and comes back unchanged, so the table never alters the travel itself;
  // entries 1 and 2 offset the position and 3 to 5 the angles.
  ZandcInterpolateWheelTable(wheel->tableRowCount, values, wheel->tableColumns);
  double r[9];
  ZanMatrix3x3FromEulerAngles(r, a1 + values[3], a2 + values[4], a3 + values[5]);
  const double pose[16] = {r[0], r[1], r[2], 0.0, r[3], r[4], r[5], 0.0, r[6], r[7], r[8], 0.0,
                           values[0], t[13] + values[1], t[14] + values[2], 1.0};
  ZanMatrix4TMMultiply(b.frames[1], pose, b.frames[0]);
  const double* body = core->bodyTransforms[1];
  // The attachment point has moved, so its lever arm must follow before a row is written; without
  // a body transform the arm is measured from the origin.
  for (int i = 0; i < 3; ++i) b.leverArms[1][i] = b.frames[1][12 + i] - (body ? body[12 + i] : 0.0);
}

}  // namespace

extern "C" ZandBaseConstraint* ZandCarWheelCreate(ZanPool* pool) {
  // The order here fixes the coordinate indices: entry 0 is the linear one that
  // ZandCarWheelSetSuspensionParams writes.
  static const CoordinateSetup setup[3] = {
      {kZandcCoordinateLinear, 0, 0}, {kZandcCoordinateAngular, 1, 1}, {kZandcCoordinateAngular, 0, 0}};
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, kZandCarWheel, ZandcBuildCarWheelRows, 14, 2, setup, 3);
  if (!record) return nullptr;
  record->setBodies = ZandCarWheelSetBodies;
  record->bodyChanged = wheelBodyChanged;
  ZandCarWheelReset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandWheelConstraintCreate(ZanPool* pool) {
  static const CoordinateSetup setup[4] = {{kZandcCoordinateLinear, 0, 0},
                                           {kZandcCoordinateLinear, 1, 0},
                                           {kZandcCoordinateAngular, 0, 0},
                                           {kZandcCoordinateAngular, 1, 1}};
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandWheelConstraint, ZandcBuildWheelConstraintRows, 14, 2, setup, 4);
  if (!record) return nullptr;
  record->setBodies = ZandCarWheelSetBodies;
  record->bodyChanged = wheelBodyChanged;
  ZandWheelConstraint* wheel = reinterpret_cast<ZandWheelConstraint*>(record);
  // A count of 0 makes the builder skip the table, so the null columns are not read.
  wheel->tableRowCount = 0;
  for (const double*& c : wheel->tableColumns) c = nullptr;
  ZandWheelConstraintReset(record);
  return record;
}

extern "C" void ZandCarWheelReset(ZandBaseConstraint* record) {
  resetWheel(record);
  // Friction objects 0 to 2 act along, and 3 to 5 about, the columns of the slot chosen here.
  // Object 4 thus works about column 1 of slot 1, the wheel's own axis, while 0 and 3 use column 0
  // of slot 0.
  record->core.friction[0].setPartReferenceIndex(0);
  record->core.friction[3].setPartReferenceIndex(0);
  record->core.friction[4].setPartReferenceIndex(1);
  ZandCarWheelConstraint* wheel = reinterpret_cast<ZandCarWheelConstraint*>(record);
  wheel->transversalOffset = 0.0;
  wheel->longitudinalOffset = 0.0;
}

extern "C" void ZandWheelConstraintReset(ZandBaseConstraint* record) {
  resetWheel(record);
  record->core.friction[0].setPartReferenceIndex(0);
  record->core.friction[1].setPartReferenceIndex(0);
  record->core.friction[3].setPartReferenceIndex(0);
  record->core.friction[4].setPartReferenceIndex(1);
}

extern "C" void ZandCarWheelSetBodies(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1) {
  if (record->bodies[1]) {
    record->bodies[1]->contactHook = nullptr;
    record->bodies[1]->contactHookData = nullptr;
  }
  ZandConstraintBodyChanged changed = record->bodyChanged ? record->bodyChanged : ZandConstraintOnBodyChanged;
  // Slot 0 goes first because wheelBodyChanged compares the slot 1 body with bodies[0].
  changed(record, body0, 0);
  changed(record, body1, 1);
  if (body1) {
    body1->contactHook = ZandCarWheelSetContactDirections;
    body1->contactHookData = record->core.attachmentFrames[1] + 4;
  }
}

extern "C" void ZandCarWheelSetContactDirections(ZandBody* body, ZandBaseConstraint* firstContact) {
  const double* axis = static_cast<const double*>(body->contactHookData);
  if (!axis) return;
  const double* t = body->partTransform;
  double w[3];
  // Only the rotation columns are applied, since a direction has no position. The axis is read
  // through the pointer on each call, so a changed frame needs no new hook.
  for (int i = 0; i < 3; ++i) w[i] = t[i] * axis[0] + t[4 + i] * axis[1] + t[8 + i] * axis[2];
  for (ZandBaseConstraint* c = firstContact; c; c = ZandContactFromRecord(c)->nextContact) {
    ZandContactConstraint* contact = ZandContactFromRecord(c);
    double q[3];
    cross3(contact->normal, w, q);
    const double q2 = dot3(q, q);
    // For unit vectors q2 is the squared sine of the angle between normal and axis, so a contact
    // within about 18 degrees of the axis keeps its direction. With normal (0, 0, 1) and axis (0,
    // 1, 0) the result is (-1, 0, 0).
    if (!(q2 > 0.1)) continue;
    const double length = std::sqrt(q2);
    for (int i = 0; i < 3; ++i) contact->primaryDirection[i] = q[i] / length;
    contact->primaryDirectionGiven = 1;
  }
}

extern "C" int32_t ZandCarWheelSetSuspensionParams(ZandBaseConstraint* record, double stiffness, double damping,
                                                   double position) {
  return setLockParams(&ZandConstraintGetCoordinates(record)[0], stiffness, damping, position);
}

extern "C" int32_t ZandWheelConstraintSetLateralParams(ZandBaseConstraint* record, double stiffness, double damping,
                                                       double position) {
  return setLockParams(&ZandConstraintGetCoordinates(record)[1], stiffness, damping, position);
}

extern "C" int32_t ZandWheelConstraintSetYawParams(ZandBaseConstraint* record, double stiffness, double damping,
                                                   double position) {
  return setLockParams(&ZandConstraintGetCoordinates(record)[2], stiffness, damping, position);
}

extern "C" void ZandWheelConstraintSetAttachmentPosition(ZandBaseConstraint* record, double x, double y, double z) {
  for (int32_t s = 0; s < 2; ++s) {
    ZandConstraintSetAttachmentPosition(record, s, x, y, z);
    record->core.attachmentFrames[s][15] = 1.0;
  }
}

extern "C" void ZandWheelConstraintSetPrimaryAxis(ZandBaseConstraint* record, double x, double y, double z) {
  double axis[3] = {x, y, z};
  ZancVec3Normalize(axis);
  storeAxis(record, 0, axis);
}

extern "C" void ZandWheelConstraintSetSecondaryAxis(ZandBaseConstraint* record, double x, double y, double z) {
  double axis[3] = {x, y, z};
  ZancVec3Normalize(axis);
  // This also rewrites the column that the contact hook's data points at.
  storeAxis(record, 1, axis);
  if (record->bodies[1]) ZandBodySetSpinAxis(record->bodies[1], axis);
}

extern "C" void ZandcInterpolateWheelTable(int32_t rowCount, double values[6], const double* const table[6]) {
  for (int c = 1; c < 6; ++c) values[c] = 0.0;
  if (rowCount <= 0 || !table[0]) return;
  if (rowCount == 1) {
    for (int c = 1; c < 6; ++c) values[c] = table[c] ? table[c][0] : 0.0;
    return;
  }
  const double key = values[0];
  const double* keys = table[0];
  // Finds the segment around the key, which needs ascending keys. With keys 0, 0.1, 0.2 and key
  // 0.15, i ends at 2 and the fraction is 0.5, so column values 2 and 4 give 3. Keys outside the
  // range extend the first or last segment in a straight line: 0.3 gives 6.
  int32_t i = 1;
  while (i < rowCount - 1 && !(key < keys[i])) ++i;
  const double width = keys[i] - keys[i - 1];
  for (int c = 1; c < 6; ++c) {
    if (!table[c]) continue;
    const double v0 = table[c][i - 1];
    const double v1 = table[c][i];
    // A segment of zero width gives its upper row.
    values[c] = width != 0.0 ? v0 + (key - keys[i - 1]) / width * (v1 - v0) : v1;
  }
}

extern "C" int32_t ZandcBuildCarWheelRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  double d[3];
  b.separation(d);
  // Rows against columns 1 and 2 of slot 0 leave the wheel's point free along column 0 alone,
  // which the suspension governs. The third row ties column 0 of slot 0 to the wheel's axis.
  // Adding the returned counts closes the gap when a row is not written.
  int32_t n = ZandcAddDot2Row(&b.view, b.jacobians(), 0, d, column(b.frames[0], 1), b.leverArms, 0);
  n += ZandcAddDot2Row(&b.view, b.jacobians(), n, d, column(b.frames[0], 2), b.leverArms, 0);
  n += ZandcAddDot1Row(&b.view, b.jacobians(), n, column(b.frames[0], 0), column(b.frames[1], 1));
  // Called before the coordinates are added, so that the range covers the fixed rows alone.
  b.warmStart(0, n);
  ZandcCoordinate* c = ZandcConstraintGetCoordinates(core);
  n += addWheelCoordinate(b, core, n, &c[kZandCarWheelSuspension], k, false);
  n += addWheelCoordinate(b, core, n, &c[kZandCarWheelSpin], k, true);
  n += addWheelCoordinate(b, core, n, &c[kZandCarWheelSteering], k, false);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildWheelConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  const ZandWheelConstraint* wheel = reinterpret_cast<const ZandWheelConstraint*>(ZandcConstraintGetRecord(core));
  // Has to come before the separation is taken, as it moves the slot 1 frame and its lever arm.
  if (wheel->tableRowCount > 0) applyWheelTable(wheel, b, core);
  double d[3];
  b.separation(d);
  // Only column 2 is held here; movement along columns 0 and 1 belongs to the vertical and lateral
  // coordinates.
  int32_t n = ZandcAddDot2Row(&b.view, b.jacobians(), 0, d, column(b.frames[0], 2), b.leverArms, 0);
  n += ZandcAddDot1Row(&b.view, b.jacobians(), n, column(b.frames[0], 0), column(b.frames[1], 1));
  b.warmStart(0, n);
  ZandcCoordinate* c = ZandcConstraintGetCoordinates(core);
  n += addWheelCoordinate(b, core, n, &c[kZandWheelVertical], k, false);
  n += addWheelCoordinate(b, core, n, &c[kZandWheelLateral], k, false);
  n += addWheelCoordinate(b, core, n, &c[kZandWheelSteering], k, true);
  n += addWheelCoordinate(b, core, n, &c[kZandWheelPitch], k, false);
  return b.finish(rows, core, n, k);
}
