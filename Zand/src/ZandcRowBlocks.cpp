/*
 * Turns attachment frames into solver rows and coordinate values. A build opens a view on the free
 * rows, computes world frames and lever arms, then calls the row writers, which return how many
 * rows they wrote so that the caller can move its index on. Errors and Jacobians share one sign,
 * slot 0 less slot 1. The coordinate functions read positions and velocities from the same kind of
 * frames, and the last angle stays in the coordinate so that the next reading can be unwrapped
 * against it.
 */
#include "ZandcRowBlocks.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZanMatrix.h"
#include "ZanQuaternion.h"
#include "ZancVec3.h"
#include "ZandBits.h"
#include "ZandcConeDistanceJoints.h"
#include "ZandcTypeTable.h"
#include "ZandsConstraints.h"
#include "ZandcBuilder.h"
#include "ZandcRowWrite.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Column c of a column-major 4x4 frame.
using ZandcBuild::column;

using ZancVec3::dot3;
using ZancVec3::cross3;
using ZandcRowWrite::rowAllowed;
using ZandcRowWrite::separation;
using ZandcRowWrite::setKind;
using ZandcRowWrite::writeJacobian;
using ZandcRowWrite::zeroRowValues;

inline void setUnbounded(ZandcRowView* view, int32_t row) {
  view->lower[row] = -DBL_MAX;
  view->upper[row] = DBL_MAX;
}

inline void negate3(const double a[3], double out[3]) {
  out[0] = -a[0];
  out[1] = -a[1];
  out[2] = -a[2];
}

// The row of the rate of (p_0 - p_1) . u, p_s at lever arm r_s: (u, r_0 x u) and (-u, -(r_1 x u)).
inline void writeLinearRow(double** jacobians, int32_t row, const double u[3], const double r0[3],
                           const double r1[3]) {
  // The angular parts follow from (w x r) . u = w . (r x u). With r0 = (1, 0, 0) and u = (0, 1, 0)
  // the product is (0, 0, 1): turning about z moves the point along y.
  double a0[3], a1[3], nu[3];
  cross3(r0, u, a0);
  cross3(r1, u, a1);
  negate3(a1, a1);
  negate3(u, nu);
  writeJacobian(jacobians, 0, row, u, a0);
  writeJacobian(jacobians, 1, row, nu, a1);
}

// Unwraps angle to within pi of the reference.
double unwrap(double angle, double reference) {
  // All surplus turns go in one step. For angle -3.1 and reference 3.1, n is 0 and one turn is
  // added, giving 3.18; for angle 0 and reference 20, n is 2 and three turns give 18.85.
  if (angle > reference + kPi) {
    const double n = std::trunc((angle - reference - kPi) / kTwoPi);
    angle += -(n + 1.0) * kTwoPi;
  } else if (reference > angle + kPi) {
    const double n = std::trunc((reference - angle - kPi) / kTwoPi);
    angle += (1.0 + n) * kTwoPi;
  }
  return angle;
}


// vec(conj(p) (x) ((0, w) (x) q)): the map M(p) N(q) applied to w.
void orientationRate(const double p[4], const double q[4], const double w[3], double out[3]) {
  // A quaternion changes at half of (0, w) (x) q for a world spin w. The half is left out because
  // the error this rate is paired with is twice the vector part.
  const double pureW[4] = {0.0, w[0], w[1], w[2]};
  double wq[4];
  ZanQuaternionMultiply(pureW, q, wq);
  double pc[4];
  ZanQuaternionConjugate(p, pc);
  double r[4];
  ZanQuaternionMultiply(pc, wq, r);
  out[0] = r[1];
  out[1] = r[2];
  out[2] = r[3];
}

// The three orientation-lock rows before they are written: errors, target velocities and the
// angular Jacobian of slot 0 (slot 1's is its negative), row by row.
struct LockRows {
  double phi[3];
  double target[3];
  double angular[3][3];
};

void computeLockRows(const int32_t relative[2], const double relativeQuaternions[2][4], const double* orientation0,
                     const double* orientation1, const double t[4], const double s[3], LockRows* out) {
  static const double identity[4] = {1.0, 0.0, 0.0, 0.0};
  double qa[4], qb[4];
  const double* slotOrientation[2] = {orientation0, orientation1};
  double* q[2] = {qa, qb};
  // A slot without an orientation counts as the world itself, so its attachment quaternion, or the
  // identity, is used as it stands.
  for (int i = 0; i < 2; ++i) {
    if (slotOrientation[i]) {
      if (relative[i]) ZanQuaternionMultiply(slotOrientation[i], relativeQuaternions[i], q[i]);
      else std::memcpy(q[i], slotOrientation[i], sizeof(double) * 4);
    } else {
      std::memcpy(q[i], relative[i] ? relativeQuaternions[i] : identity, sizeof(double) * 4);
    }
  }
  // err is conj(t) (x) conj(qb) (x) qa, slot 0 seen from slot 1 and compared with the wanted
  // orientation t. It is the identity when the target is met.
  double qbc[4], qr[4], tc[4], err[4];
  ZanQuaternionConjugate(qb, qbc);
  ZanQuaternionMultiply(qbc, qa, qr);
  ZanQuaternionConjugate(t, tc);
  ZanQuaternionMultiply(tc, qr, err);
  // For a small turn this is close to the angle: 0.1 radians about x gives err[1] = sin(0.05) =
  // 0.04998 and an error of 0.09996. Changing the sign of qa flips error, Jacobian and target
  // together, so both quaternions of one orientation ask for the same correction.
  for (int n = 0; n < 3; ++n) out->phi[n] = 2.0 * err[1 + n];

  double qbt[4];
  ZanQuaternionMultiply(qb, t, qbt);
  // The rate is linear in w, so feeding in each unit vector yields the Jacobian one column at a
  // time, and angular[n] ends up as the row for error n.
  for (int k = 0; k < 3; ++k) {
    const double e[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
    double col[3];
    orientationRate(qbt, qa, e, col);
    for (int n = 0; n < 3; ++n) out->angular[n][k] = col[n];
  }
  double targets[3];
  // The same map carries the wanted rate into the terms of the rows; with t the identity and no
  // error, the target is s itself.
  orientationRate(t, qr, s, targets);
  for (int n = 0; n < 3; ++n) out->target[n] = targets[n];
}

void writeLockRow(ZandcRowView* view, double** jacobians, int32_t row, const LockRows& rows, int32_t n,
                  const double* velocity0, const double* velocity1) {
  view->phi[row] = rows.phi[n];
  view->velocityTerm[row] = rows.target[n];
  setUnbounded(view, row);
  setKind(view, row, kZandcRowAngular | kZandcRowPosition);
  // A slot without velocities gets no Jacobian here, so its entries must already be zero, as
  // ZandcRowViewBegin leaves them for the slots it is told to clear.
  if (velocity0) writeJacobian(jacobians, 0, row, nullptr, rows.angular[n]);
  if (velocity1) {
    double negative[3];
    negate3(rows.angular[n], negative);
    writeJacobian(jacobians, 1, row, nullptr, negative);
  }
}

// Every field of a row, both Jacobian slots included, set to 0.
void clearRow(ZandcRowView* view, double** jacobians, int32_t row) {
  zeroRowValues(view, row);
  view->rowMode[row] = 0;
  writeJacobian(jacobians, 0, row, nullptr, nullptr);
  writeJacobian(jacobians, 1, row, nullptr, nullptr);
}

}  // namespace

extern "C" void ZandcRowViewBegin(ZandcRowView* view, ZandcJacobianScratch* scratch, ZandsConstraints* rows,
                                  int32_t maximumRows, int32_t slots) {
  // Row 0 of the view is the first free row of the shared arrays, so builders count from 0. The
  // Jacobians go to the scratch and are all that is cleared here; the other fields keep old values
  // until a writer sets them.
  const int32_t first = rows->rowCount;
  view->phi = rows->phi + first;
  view->velocityTerm = rows->velocityTerm + first;
  view->lower = rows->lower + first;
  view->upper = rows->upper + first;
  view->epsilon = rows->epsilon + first;
  view->gamma = rows->gamma + first;
  view->jacobian = scratch->slots;
  view->rowMode = rows->rowMode + first;
  view->lambda = rows->lambda + first;
  view->indexSet = rows->indexSet + first;
  // The tightest limit wins: with a maximum of 13, a capacity of 100 and 95 rows in use, at most 5
  // may be written. The budget is never negative, because the clearing below turns it into a size.
  int32_t budget = maximumRows < kZandConstraintMaxRows ? maximumRows : kZandConstraintMaxRows;
  const int32_t room = rows->rowCapacity - first;
  if (room < budget) budget = room;
  view->rowBudget = budget > 0 ? budget : 0;
  // Only the rows a build may write are cleared: a one-row builder clears one row per slot, a
  // two-body record two slots.
  const int32_t cleared = slots < 0 ? 0 : (slots > kZandConstraintMaxBodies ? kZandConstraintMaxBodies : slots);
  for (int32_t i = 0; i < kZandConstraintMaxBodies; ++i) {
    scratch->slots[i] = scratch->rows[i];
    if (i < cleared) std::memset(scratch->rows[i], 0, sizeof(double) * 6 * static_cast<size_t>(view->rowBudget));
  }
}

extern "C" void ZandcComputeAttachmentFrames(const ZandcConstraint* core, double frames[][16],
                                             double leverArms[][3]) {
  // Entries past bodyCount stay unset, so code that reads slots 0 and 1 needs a record with two
  // bodies.
  for (int32_t i = 0; i < core->bodyCount && i < kZandConstraintMaxBodies; ++i) {
    const double* transform = core->bodyTransforms[i];
    if (transform) {
      ZanMatrix4TMMultiply(frames[i], core->attachmentFrames[i], transform);
      // Elements 12 to 14 hold the translation, so the lever arm runs from the origin of the body
      // transform to the attachment point, in world axes.
      for (int k = 0; k < 3; ++k) leverArms[i][k] = frames[i][12 + k] - transform[12 + k];
    } else {
      // Without a body transform the attachment frame is already in world space, and the arm
      // starts at the world origin.
      std::memcpy(frames[i], core->attachmentFrames[i], sizeof(double) * 16);
      for (int k = 0; k < 3; ++k) leverArms[i][k] = frames[i][12 + k];
    }
  }
}

extern "C" void ZandcComputeWorldFrames(const ZandcConstraint* core, double frames[][16]) {
  for (int32_t i = 0; i < core->bodyCount && i < kZandConstraintMaxBodies; ++i) {
    const double* transform = core->bodyTransforms[i];
    if (transform) ZanMatrix4TMMultiply(frames[i], core->attachmentFrames[i], transform);
    else std::memcpy(frames[i], core->attachmentFrames[i], sizeof(double) * 16);
  }
}

namespace {

// The axes an angle is read from: a of the other slot, b and e of the reference slot.
void angleAxes(const ZandcCoordinate* coordinate, const double frames[][16], const double** a, const double** b,
               const double** e) {
  // The tables step through the axes in a circle. For axis 0 and slot 0, a is y of frame 1, b and
  // e are z and y of frame 0; for slot 1, a is z of frame 0, b and e are y and z of frame 1. The
  // swap keeps the sign: either way the angle grows as slot 0 turns positively about the axis
  // relative to slot 1.
  static const int32_t next[3] = {1, 2, 0};
  static const int32_t previous[3] = {2, 0, 1};
  const int32_t s = coordinate->referenceSlot;
  const int32_t m = coordinate->axisIndex;
  const double* fo = frames[1 - s];
  const double* fs = frames[s];
  if (s == 0) {
    *a = column(fo, next[m]);
    *b = column(fs, previous[m]);
    *e = column(fs, next[m]);
  } else {
    *a = column(fo, previous[m]);
    *b = column(fs, next[m]);
    *e = column(fs, previous[m]);
  }
}

}  // namespace

extern "C" double ZandcCoordinateMeasureAngle(ZandcCoordinate* coordinate, const double frames[][16]) {
  const double *a, *b, *e;
  angleAxes(coordinate, frames, &a, &b, &e);
  // The old value is saved before it is replaced because the unwrap needs it as reference. Each
  // call moves startPosition on, so a second call for the same pose loses the earlier start.
  coordinate->startPosition = coordinate->internalPosition;
  const double angle = -std::atan2(dot3(a, b), dot3(a, e));
  coordinate->internalPosition = unwrap(angle, coordinate->startPosition);
  return coordinate->internalPosition;
}

extern "C" void ZandcCoordinateAngleRateAxis(const ZandcConstraint* core, const ZandcCoordinate* coordinate,
                                             const double frames[][16], double g[3]) {
  const double* u = column(frames[coordinate->referenceSlot], coordinate->axisIndex);
  for (int i = 0; i < 3; ++i) g[i] = u[i];
  // The other joints hold the two parts' axes together, and the angle turns about the axis. The
  // motor constraint leaves them free to swing apart (a ball joint's twist), and then the angle,
  // -atan2(a . b, a . e), changes along another direction: a row along the axis would drive, and a
  // lock correct, some other motion than the angle's.
  if (core->innerType != kZandMotor) return;
  const double *a, *b, *e;
  angleAxes(coordinate, frames, &a, &b, &e);
  const double p = dot3(a, b), q = dot3(a, e);
  const double n = p * p + q * q;
  // Written as a negated test so that a NaN also returns here, with g still set to the axis.
  if (!(n > 1e-12)) return;  // a along the axis: the angle has no value to follow
  // d(angle)/dt = (w_s - w_o) . a x (q b - p e) / n.
  const double sign = coordinate->referenceSlot == 0 ? 1.0 / n : -1.0 / n;
  const double c[3] = {q * b[0] - p * e[0], q * b[1] - p * e[1], q * b[2] - p * e[2]};
  cross3(a, c, g);
  for (int i = 0; i < 3; ++i) g[i] *= sign;
}

extern "C" double ZandcUnwrapAngle(double reference, const double a[3], const double b[3], const double e[3]) {
  // Here b is the zero direction and e lies a quarter turn on, so the two trade places compared
  // with ZandcCoordinateMeasureAngle.
  return unwrap(std::atan2(dot3(a, e), dot3(a, b)), reference);
}

extern "C" double ZandcMeasureAngleAxes(ZandcCoordinate* coordinate, const double a[3], const double b[3],
                                        const double e[3]) {
  coordinate->startPosition = coordinate->internalPosition;
  coordinate->internalPosition = ZandcUnwrapAngle(coordinate->startPosition, a, b, e);
  return coordinate->internalPosition;
}

extern "C" double ZandcLinearAxisVelocity(const ZandcConstraint* core, const double u[3],
                                          const double leverArms[][3]) {
  double result = 0.0;
  // Compares the attachment points, not the body origins, so each spin adds w x r. A slot without
  // velocities counts as standing still. The result scales with the length of u, which need not be
  // 1.
  for (int32_t i = 0; i < 2; ++i) {
    const double* v = core->bodyVelocities[i];
    if (!v) continue;
    double wr[3];
    cross3(v + 4, leverArms[i], wr);
    const double point[3] = {v[0] + wr[0], v[1] + wr[1], v[2] + wr[2]};
    result += (i == 0 ? 1.0 : -1.0) * dot3(point, u);
  }
  return result;
}

extern "C" double ZandcAngularAxisVelocity(const ZandcConstraint* core, const double u[3]) {
  double result = 0.0;
  if (core->bodyVelocities[0]) result += dot3(core->bodyVelocities[0] + 4, u);
  if (core->bodyVelocities[1]) result -= dot3(core->bodyVelocities[1] + 4, u);
  return result;
}

extern "C" double ZandcCoordinateGetVelocity(const ZandcConstraint* core, ZandcCoordinate* coordinate) {
  // The zero is stored as well, so that no earlier velocity lingers in the coordinate.
  if (!core->solverBodies[0] && !core->solverBodies[1]) {
    coordinate->velocity = 0.0;
    return 0.0;
  }
  double frames[kZandConstraintMaxBodies][16];
  double leverArms[kZandConstraintMaxBodies][3];
  ZandcComputeAttachmentFrames(core, frames, leverArms);
  const double* u = column(frames[coordinate->referenceSlot], coordinate->axisIndex);
  double velocity;
  switch (coordinate->kind) {
    case kZandcCoordinateLinear:
      velocity = ZandcLinearAxisVelocity(core, u, leverArms);
      break;
    case kZandcCoordinateAngular:
      if (core->innerType == kZandDoubleHinge) {
        // The double hinge's angles are the link's direction in a part's frame: their rate is the
        // link's turn less that part's.
        static const int32_t next[3] = {1, 2, 0};
        static const int32_t previous[3] = {2, 0, 1};
        const int32_t s = coordinate->referenceSlot;
        const int32_t m = coordinate->axisIndex;
        double d[3];
        separation(frames, d);
        velocity =
            ZandcLinkAngleRate(core, s, column(frames[s], previous[m]), column(frames[s], next[m]), leverArms, d);
      } else {
        double g[3];
        ZandcCoordinateAngleRateAxis(core, coordinate, frames, g);
        velocity = ZandcAngularAxisVelocity(core, g);
      }
      break;
    case kZandcCoordinateDistance: {
      double d[3];
      separation(frames, d);
      const double d2 = dot3(d, d);
      // The rate of a length is the rate of d along d, divided by that length. Below a length of
      // 1e-7 there is no usable direction and the rate is taken as 0.
      velocity = d2 > 1e-14 ? ZandcLinearAxisVelocity(core, d, leverArms) / std::sqrt(d2) : 0.0;
      break;
    }
    default:
      return 0.0;
  }
  coordinate->velocity = velocity;
  return velocity;
}

extern "C" double ZandcCoordinateLinearValue(const ZandcConstraint* core, ZandcCoordinate* coordinate) {
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(core, frames);
  double d[3];
  separation(frames, d);
  // The value is signed, positive when the point of slot 0 lies ahead of that of slot 1 along the
  // axis. It cannot wrap, so startPosition is not touched.
  coordinate->internalPosition = dot3(d, column(frames[coordinate->referenceSlot], coordinate->axisIndex));
  return coordinate->internalPosition;
}

extern "C" double ZandcCoordinateDistanceValue(const ZandcConstraint* core, ZandcCoordinate* coordinate) {
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(core, frames);
  double d[3];
  separation(frames, d);
  coordinate->internalPosition = std::sqrt(dot3(d, d));
  return coordinate->internalPosition;
}

extern "C" double ZandcCoordinateAngularValue(const ZandcConstraint* core, ZandcCoordinate* coordinate) {
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(core, frames);
  // The double hinge measures the direction of its link in the reference slot's frame.
  if (core->innerType == 24) {
    static const int32_t next[3] = {1, 2, 0};
    static const int32_t previous[3] = {2, 0, 1};
    double d[3];
    separation(frames, d);
    const double d2 = dot3(d, d);
    // Coincident points give the link no direction; world x stands in and the division is skipped.
    double n[3] = {1.0, 0.0, 0.0};
    if (d2 > 0.0) {
      const double length = std::sqrt(d2);
      for (int i = 0; i < 3; ++i) n[i] = d[i] / length;
    }
    const double* f = frames[coordinate->referenceSlot];
    const int32_t m = coordinate->axisIndex;
    // The angle is 0 when the link lies along the next axis and pi / 2 along the previous one; for
    // axis 0 these are y and z.
    return ZandcMeasureAngleAxes(coordinate, n, column(f, next[m]), column(f, previous[m]));
  }
  return ZandcCoordinateMeasureAngle(coordinate, frames);
}

extern "C" int32_t ZandcAddSphericalRows(ZandcRowView* view, double** jacobians, int32_t row,
                                         const double frames[][16], const double leverArms[][3],
                                         int32_t referenceSlot) {
  double d[3];
  separation(frames, d);
  // The axes of a slot turn with it, so those rows need the extra terms of ZandcAddDot2Row. World
  // axes stay put and work with the plain lever arms.
  if (referenceSlot >= 0) {
    int32_t written = 0;
    for (int32_t n = 0; n < 3; ++n)
      written += ZandcAddDot2Row(view, jacobians, row + n, d, column(frames[referenceSlot], n), leverArms,
                                 referenceSlot);
    return written;
  }
  int32_t written = 0;
  for (int32_t n = 0; n < 3; ++n) {
    const int32_t r = row + n;
    // Stopping at the first refused row keeps the returned count free of gaps.
    if (!rowAllowed(view, r, "ZandcAddSphericalRows")) break;
    const double e[3] = {n == 0 ? 1.0 : 0.0, n == 1 ? 1.0 : 0.0, n == 2 ? 1.0 : 0.0};
    writeLinearRow(jacobians, r, e, leverArms[0], leverArms[1]);
    view->phi[r] = d[n];
    setUnbounded(view, r);
    setKind(view, r, kZandcRowLinear | kZandcRowPosition);
    ++written;
  }
  return written;
}

extern "C" int32_t ZandcAddDot1Row(ZandcRowView* view, double** jacobians, int32_t row, const double a[3],
                                   const double b[3]) {
  if (!rowAllowed(view, row, "ZandcAddDot1Row")) return 0;
  // The rate of a . b is (w0 - w1) . (a x b) only if a turns with slot 0 and b with slot 1, so
  // callers must pass them in that order. The row is strongest at a right angle and fades to zero
  // as the axes become parallel.
  double axb[3], negative[3];
  cross3(a, b, axb);
  negate3(axb, negative);
  writeJacobian(jacobians, 0, row, nullptr, axb);
  writeJacobian(jacobians, 1, row, nullptr, negative);
  view->phi[row] = dot3(a, b);
  setUnbounded(view, row);
  setKind(view, row, kZandcRowAngular | kZandcRowPosition);
  return 1;
}

extern "C" int32_t ZandcAddDot2Row(ZandcRowView* view, double** jacobians, int32_t row, const double d[3],
                                   const double u[3], const double leverArms[][3], int32_t referenceSlot) {
  if (!rowAllowed(view, row, "ZandcAddDot2Row")) return 0;
  // The extra d terms make the row the exact rate of d . u with u turning with its slot.
  double r0[3], r1[3];
  // Shifting the arm of the reference slot by d makes it end at the point of the other slot: r0 =
  // (3, 0, 0) with d = (1, 0, 0) becomes (2, 0, 0). Any reference other than 0 counts as slot 1
  // here, so -1 for world axes must be handled before the call, as ZandcAddSphericalRows does.
  for (int i = 0; i < 3; ++i) {
    r0[i] = leverArms[0][i] - (referenceSlot == 0 ? d[i] : 0.0);
    r1[i] = leverArms[1][i] + (referenceSlot != 0 ? d[i] : 0.0);
  }
  writeLinearRow(jacobians, row, u, r0, r1);
  view->phi[row] = dot3(d, u);
  setUnbounded(view, row);
  setKind(view, row, kZandcRowLinear | kZandcRowPosition);
  return 1;
}

extern "C" int32_t ZandcAddDistanceRow(ZandcRowView* view, double** jacobians, int32_t row, const double d[3],
                                       const double leverArms[][3], double targetDistance, int32_t writeError) {
  if (!rowAllowed(view, row, "ZandcAddDistanceRow")) return 0;
  const double d2 = dot3(d, d);
  double length = 0.0;
  double n[3] = {1.0, 0.0, 0.0};
  if (d2 > 0.0) {
    length = std::sqrt(d2);
    for (int i = 0; i < 3; ++i) n[i] = d[i] / length;
  }
  // The direction n turns at right angles to d, which adds nothing to the rate of the length, so
  // the plain lever arms are exact.
  writeLinearRow(jacobians, row, n, leverArms[0], leverArms[1]);
  setKind(view, row, kZandcRowLinear | kZandcRowPosition);
  // Without writeError the error and bounds are left to the caller. With it, a length of 1.2
  // against a target of 1 gives an error of 0.2.
  if (writeError) {
    view->phi[row] = length - targetDistance;
    setUnbounded(view, row);
  }
  return 1;
}

extern "C" int32_t ZandcAddSphericalLockRows(ZandcRowView* view, double** jacobians, int32_t row,
                                             const double* velocity0, const double* velocity1,
                                             const int32_t relative[2], const double relativeQuaternions[2][4],
                                             const double* orientation0, const double* orientation1,
                                             const double t[4], const double s[3]) {
  LockRows rows;
  computeLockRows(relative, relativeQuaternions, orientation0, orientation1, t, s, &rows);
  int32_t written = 0;
  for (int32_t n = 0; n < 3; ++n) {
    if (!rowAllowed(view, row + n, "ZandcAddSphericalLockRows")) break;
    writeLockRow(view, jacobians, row + n, rows, n, velocity0, velocity1);
    ++written;
  }
  return written;
}

extern "C" int32_t ZandcAddHingeAxisRows(const ZandcConstraint* core, ZandcRowView* view, double** jacobians,
                                         int32_t row, const double frames[][16]) {
  const ZandsBody* b0 = core->solverBodies[0];
  const ZandsBody* b1 = core->solverBodies[1];
  const uint32_t spin = ZandBit(kZandsBodyFastSpinAxisBit);
  // Turning about x does not move x, so testing x of frame 0 against y and z of frame 1 gives rows
  // that do not change with the spin of body 0. If both bodies carry the flag, slot 0 decides.
  if (b0 && (b0->flags & spin)) {
    const int32_t first = ZandcAddDot1Row(view, jacobians, row, column(frames[0], 0), column(frames[1], 1));
    return first + ZandcAddDot1Row(view, jacobians, row + 1, column(frames[0], 0), column(frames[1], 2));
  }
  // The mirror case uses x of frame 1, yet the first vector still comes from frame 0, as
  // ZandcAddDot1Row needs.
  if (b1 && (b1->flags & spin)) {
    const int32_t first = ZandcAddDot1Row(view, jacobians, row, column(frames[0], 1), column(frames[1], 0));
    return first + ZandcAddDot1Row(view, jacobians, row + 1, column(frames[0], 2), column(frames[1], 0));
  }
  // The orientation lock without its row about x: its last two rows move down one, and the
  // third row the lock would have filled is left clear, never holding an earlier builder's data.
  static const double identity[4] = {1.0, 0.0, 0.0, 0.0};
  static const double still[3] = {0.0, 0.0, 0.0};
  const int32_t relative[2] = {1, 1};
  double attachment[2][4];
  ZanQuaternionFromMatrix4TM(attachment[0], core->attachmentFrames[0]);
  ZanQuaternionFromMatrix4TM(attachment[1], core->attachmentFrames[1]);
  LockRows rows;
  computeLockRows(relative, attachment, core->bodyOrientations[0], core->bodyOrientations[1], identity, still, &rows);
  int32_t written = 0;
  for (int32_t n = 1; n < 3; ++n) {
    const int32_t r = row + n - 1;
    if (!rowAllowed(view, r, "ZandcAddHingeAxisRows")) break;
    writeLockRow(view, jacobians, r, rows, n, core->bodyVelocities[0], core->bodyVelocities[1]);
    ++written;
  }
  // Whatever else belongs in row + 2 must be written after this call, or the clearing erases it.
  // The test keeps the clearing inside the rows this build may write.
  if (row + 2 < view->rowBudget) clearRow(view, jacobians, row + 2);
  return written;
}
