/*
 * Lets a constraint be put together row by row. The object takes a pooled record, clamps its part
 * and row counts and registers itself as owner. ConstraintInternal then fills the rows: an add
 * function checks budget and slots, writes at rowAdded and advances it, and returns the rows added
 * or 0 on refusal. setStrength tunes a row afterwards, and getLambda reads a row's force from the
 * record. Most add functions connect slots 0 and 1.
 */
#include "Ky/constraints/KyGenericConstraint.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Ky/constraints/KyConstraintFriction.h"
#include "KyPlatform/KyLog.h"
#include "ZanPool.h"
#include "ZanQuaternion.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandcGenericConstraint.h"
#include "ZandcRowBlocks.h"
#include "ZancVec3.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyGenericConstraint, KyConstraint)

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxParts = 6;
constexpr int kMaxRows = 16;
// The mode bits that addLinePointDistanceConstraint clears before setting its own; 32, raised by
// setStrength, lies outside the mask and survives.
constexpr uint32_t kKindMask = 2u | 4u | 8u | 16u;

// Out-of-range counts are corrected, not refused: with high 6, 0 becomes 1 and 9 becomes 6.
int clampCount(const char* what, int value, int high) {
  const int clamped = value < 1 ? 1 : (value > high ? high : value);
  if (clamped != value)
    LogDebug("KyGenericConstraint::KyGenericConstraint: %s %d clamped to %d.\n", what, value, clamped);
  return clamped;
}

// The row view the row blocks write through, over the factors' arrays.
ZandcRowView rowView(const KyGenericConstraint::ConstraintInternal& c) {
  ZandcRowView view;
  const KyGenericConstraint::ConstraintInternalFactors& f = c.factors;
  view.phi = f.phi;
  view.velocityTerm = f.v0;
  view.lower = f.min;
  view.upper = f.max;
  view.epsilon = f.epsilon;
  view.gamma = f.gamma;
  view.jacobian = f.jacobian;
  view.rowMode = f.flags;
  view.lambda = nullptr;
  view.indexSet = nullptr;
  // The same cap as in fits, so the row blocks and the checks agree on the last row.
  view.rowBudget = c.maxRowCount < kMaxRows ? c.maxRowCount : kMaxRows;
  return view;
}

// Views the frames as one array starting at slot 0's; entry 1 is slot 1's only while the
// transforms lie back to back, sixteen doubles each.
inline const double (*framesOf(const KyGenericConstraint::ConstraintInternal& c))[16] {
  return reinterpret_cast<const double(*)[16]>(c.attachments[0]->data());
}

// The same layout rule for the lever arms, three doubles apart.
inline const double (*leverArmsOf(const KyGenericConstraint::ConstraintInternal& c))[3] {
  return reinterpret_cast<const double(*)[3]>(c.attachmentPosRel[0]);
}

// Points from slot 1 to slot 0; the translation starts at element 12 of a frame stored column by
// column.
inline void separation(const KyGenericConstraint::ConstraintInternal& c, double d[3]) {
  const double* p0 = c.attachments[0]->data() + 12;
  const double* p1 = c.attachments[1]->data() + 12;
  for (int i = 0; i < 3; ++i) d[i] = p0[i] - p1[i];
}

using ZancVec3::cross3;
using ZancVec3::dot3;

inline const double* asArray(const KyMath::Vector3T<double>& v) { return &v.x; }

}  // namespace

// Factors.

void KyGenericConstraint::ConstraintInternalFactors::setStrength(int row, double loss) {
  // Rows set aside but not yet added are accepted too. Give the strength after adding the row,
  // since an add function can rewrite its mode bits.
  if (row < 0 || row >= kMaxRows || row >= rowCount) {
    KyAssertImplementation("ky/src/KyGenericConstraint", __LINE__, false,
                           "KyGenericConstraint::ConstraintInternalFactors::setStrength: invalid row index\n");
    return;
  }
  flags[row] |= 32u | 16u;
  // With a loss of 0.01 and an invTimeStep of 60, epsilon is 0.6.
  epsilon[row] = loss * invTimeStep;
  gamma[row] = 0.0;
}

void KyGenericConstraint::ConstraintInternalFactors::setStrength(int row, double stiffness, double damping) {
  if (row < 0 || row >= kMaxRows || row >= rowCount) {
    KyAssertImplementation("ky/src/KyGenericConstraint", __LINE__, false,
                           "KyGenericConstraint::ConstraintInternalFactors::setStrength: invalid row index\n");
    return;
  }
  flags[row] |= 32u | 8u;
  if (!(stiffness > 0.0)) {
    // No stiffness (or NaN) would give 0 x infinity; the row is left without force instead.
    min[row] = 0.0;
    max[row] = 0.0;
    epsilon[row] = 0.0;
    gamma[row] = 0.0;
    return;
  }
  // The limit of the formula below for growing damping, taken without computing the huge product.
  if (damping == DBL_MAX) {
    epsilon[row] = 0.0;
    gamma[row] = 0.0;
    return;
  }
  // With h = invTimeStep this equals epsilon = h * h / (stiffness + damping * h) and gamma =
  // stiffness / (stiffness + damping * h). For h 60, stiffness 1200 and damping 20, g is 0.5,
  // epsilon 1.5 and gamma 0.5.
  const double g = 1.0 / (damping * invTimeStep / stiffness + 1.0);
  epsilon[row] = invTimeStep * invTimeStep / stiffness * g;
  gamma[row] = g;
}

// ConstraintInternal.

KyGenericConstraint::ConstraintInternal::ConstraintInternal(ZandBaseConstraint* record, int parts, int maxRows,
                                                            double invTimeStep)
    : partCount(parts), maxRowCount(maxRows), constraint(record) {
  factors.invTimeStep = invTimeStep;
  // The row arrays end with the rows the world set aside for this constraint.
  factors.rowCount = maxRows < 0 ? 0 : (maxRows < kMaxRows ? maxRows : kMaxRows);
}

// Returns a reference into the frame itself, so writing through it changes the attachment. Columns
// 0 to 2 are the axes; neither index is checked here.
KyGenericConstraint::ConstraintInternal::Vector3& KyGenericConstraint::ConstraintInternal::getAttachmentAxis(int i,
                                                                                                            int j) {
  return *reinterpret_cast<Vector3*>(attachments[i]->data() + 4 * j);
}

const KyGenericConstraint::ConstraintInternal::Vector3& KyGenericConstraint::ConstraintInternal::getAttachmentAxis(
    int i, int j) const {
  return *reinterpret_cast<const Vector3*>(attachments[i]->data() + 4 * j);
}

// Callers ask before they write, so a refused block leaves no partial rows. With 14 of 16 rows
// used, 2 more fit and 3 do not.
bool KyGenericConstraint::ConstraintInternal::fits(int n, const char* operation) const {
  const int budget = maxRowCount < kMaxRows ? maxRowCount : kMaxRows;
  if (rowAdded >= 0 && rowAdded + n <= budget) return true;
  LogDebug("KyGenericConstraint::ConstraintInternal::%s: %d rows do not fit after row %d of %d.\n", operation, n,
           rowAdded, budget);
  return false;
}

// A slot inside partCount must also hold a frame, since the callers dereference it.
bool KyGenericConstraint::ConstraintInternal::validSlot(int slot, const char* operation) const {
  if (slot >= 0 && slot < partCount && slot < kMaxParts && attachments[slot]) return true;
  LogDebug("KyGenericConstraint::ConstraintInternal::%s: no attachment %d of %d.\n", operation, slot, partCount);
  return false;
}

// A negative frame is allowed and handed on as -1; any other must be a valid slot.
int KyGenericConstraint::ConstraintInternal::addSphericalConstraint(int frame) {
  if (!fits(3, "addSphericalConstraint") || !validSlot(0, "addSphericalConstraint") ||
      !validSlot(1, "addSphericalConstraint") || (frame >= 0 && !validSlot(frame, "addSphericalConstraint")))
    return 0;
  ZandcRowView view = rowView(*this);
  const int n = ZandcAddSphericalRows(&view, factors.jacobian, rowAdded, framesOf(*this), leverArmsOf(*this),
                                      frame < 0 ? -1 : frame);
  rowAdded += n;
  return n;
}

int KyGenericConstraint::ConstraintInternal::addDot2Constraint(const Vector3& sep, int frame, int axis) {
  if (axis < 0 || axis > 2) {
    LogDebug("KyGenericConstraint::ConstraintInternal::addDot2Constraint: no axis %d.\n", axis);
    return 0;
  }
  if (!validSlot(frame, "addDot2Constraint")) return 0;
  return addDot2Constraint(sep, frame, getAttachmentAxis(frame, axis));
}

// axis may be any direction, not only a frame column. Any frame but 0 is passed on as 1.
int KyGenericConstraint::ConstraintInternal::addDot2Constraint(const Vector3& sep, int frame, const Vector3& axis) {
  if (!fits(1, "addDot2Constraint") || !validSlot(0, "addDot2Constraint") || !validSlot(1, "addDot2Constraint"))
    return 0;
  ZandcRowView view = rowView(*this);
  const int n = ZandcAddDot2Row(&view, factors.jacobian, rowAdded, asArray(sep), asArray(axis), leverArmsOf(*this),
                                frame == 0 ? 0 : 1);
  rowAdded += n;
  return n;
}

// Takes axis j0 from slot 0 and axis j1 from slot 1.
int KyGenericConstraint::ConstraintInternal::addDot1Constraint(int j0, int j1) {
  if (j0 < 0 || j0 > 2 || j1 < 0 || j1 > 2) {
    LogDebug("KyGenericConstraint::ConstraintInternal::addDot1Constraint: no axes %d and %d.\n", j0, j1);
    return 0;
  }
  if (!fits(1, "addDot1Constraint") || !validSlot(0, "addDot1Constraint") || !validSlot(1, "addDot1Constraint"))
    return 0;
  ZandcRowView view = rowView(*this);
  const int n = ZandcAddDot1Row(&view, factors.jacobian, rowAdded, asArray(getAttachmentAxis(0, j0)),
                                asArray(getAttachmentAxis(1, j1)));
  rowAdded += n;
  return n;
}

int KyGenericConstraint::ConstraintInternal::addSphericalLock() {
  return addSphericalLock(KyMath::QuaternionT<double>(1.0, 0.0, 0.0, 0.0), Vector3(0.0, 0.0, 0.0));
}

int KyGenericConstraint::ConstraintInternal::addSphericalLock(const KyMath::QuaternionT<double>& q,
                                                              const Vector3& w) {
  if (!fits(3, "addSphericalLock") || !validSlot(0, "addSphericalLock") || !validSlot(1, "addSphericalLock") ||
      !constraint)
    return 0;
  // Orientations and velocities come from the record, not from attachments, so a record is needed
  // as well as both slots; without one the function returns 0 and logs nothing.
  const ZandcConstraint& core = constraint->core;
  const int32_t relative[2] = {1, 1};
  double attachment[2][4];
  ZanQuaternionFromMatrix4TM(attachment[0], core.attachmentFrames[0]);
  ZanQuaternionFromMatrix4TM(attachment[1], core.attachmentFrames[1]);
  const double t[4] = {q.w, q.x, q.y, q.z};
  ZandcRowView view = rowView(*this);
  const int n = ZandcAddSphericalLockRows(&view, factors.jacobian, rowAdded, core.bodyVelocities[0],
                                          core.bodyVelocities[1], relative, attachment, core.bodyOrientations[0],
                                          core.bodyOrientations[1], t, asArray(w));
  rowAdded += n;
  return n;
}

// Adds one purely rotational row, which measures the angular velocity of slot 0 minus that of slot
// 1 along axis; a longer axis scales it. phi and v0 are not written, so they keep what the row
// held.
int KyGenericConstraint::ConstraintInternal::addAxialRow(const Vector3& axis) {
  if (!fits(1, "addAxialRow") || !validSlot(0, "addAxialRow") || !validSlot(1, "addAxialRow")) return 0;
  const int r = rowAdded;
  double* j0 = getJacobianRow(0, r);
  double* j1 = getJacobianRow(1, r);
  const double* u = asArray(axis);
  for (int i = 0; i < 3; ++i) {
    j0[i] = 0.0;
    j1[i] = 0.0;
    j0[3 + i] = u[i];
    j1[3 + i] = -u[i];
  }
  factors.min[r] = -DBL_MAX;
  factors.max[r] = DBL_MAX;
  factors.flags[r] = (factors.flags[r] & ~2u) | 4u;
  ++rowAdded;
  return 1;
}

int KyGenericConstraint::ConstraintInternal::addDistanceConstraint(double distance) {
  if (!fits(1, "addDistanceConstraint") || !validSlot(0, "addDistanceConstraint") ||
      !validSlot(1, "addDistanceConstraint"))
    return 0;
  double d[3];
  separation(*this, d);
  ZandcRowView view = rowView(*this);
  const int n = ZandcAddDistanceRow(&view, factors.jacobian, rowAdded, d, leverArmsOf(*this), distance, 1);
  rowAdded += n;
  return n;
}

// Keeps a point at a distance from a line with one row along the perpendicular between them. For a
// line along x through the origin, a point at (3, 4, 0) and distance 2, along is 3, n is (0, 1,
// 0), length is 4 and phi is 2. The axis must have unit length for these to be true lengths. along
// is written only when the checks pass.
int KyGenericConstraint::ConstraintInternal::addLinePointDistanceConstraint(unsigned pointSlot, unsigned lineSlot,
                                                                            unsigned axis, double distance,
                                                                            double& along) {
  const char* name = "addLinePointDistanceConstraint";
  if (axis > 2 || pointSlot == lineSlot) {
    LogDebug("KyGenericConstraint::ConstraintInternal::%s: no axis %u or one slot %u for both.\n", name, axis,
             pointSlot);
    return 0;
  }
  if (!fits(1, name) || !validSlot(static_cast<int>(pointSlot), name) || !validSlot(static_cast<int>(lineSlot), name))
    return 0;
  const double* p = attachments[pointSlot]->data() + 12;
  const double* q = attachments[lineSlot]->data() + 12;
  const double* a = attachments[lineSlot]->data() + 4 * axis;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = p[i] - q[i];
  const double s = dot3(a, d);
  along = s;
  double n[3];
  for (int i = 0; i < 3; ++i) n[i] = d[i] - s * a[i];
  const double length = std::sqrt(dot3(n, n));
  // On the line itself there is no perpendicular; a fixed unit vector avoids dividing by zero, and
  // phi is then -distance.
  if (length > 0.0) {
    for (double& c : n) c /= length;
  } else {
    n[0] = 1.0;
    n[1] = 0.0;
    n[2] = 0.0;
  }
  const int r = rowAdded;
  double* jp = getJacobianRow(static_cast<int>(pointSlot), r);
  double* jq = getJacobianRow(static_cast<int>(lineSlot), r);
  const double* rp = asArray(*attachmentPosRel[pointSlot]);
  const double* rq = asArray(*attachmentPosRel[lineSlot]);
  double leverQ[3];
  // The line's body is acted on at the foot of the perpendicular, s along the axis from the frame
  // origin, not at that origin.
  for (int i = 0; i < 3; ++i) leverQ[i] = rq[i] + s * a[i];
  double ap[3], aq[3];
  cross3(rp, n, ap);
  cross3(n, leverQ, aq);
  for (int i = 0; i < 3; ++i) {
    jp[i] = n[i];
    jp[3 + i] = ap[i];
    jq[i] = -n[i];
    jq[3 + i] = aq[i];
  }
  factors.phi[r] = length - distance;
  factors.min[r] = -DBL_MAX;
  factors.max[r] = DBL_MAX;
  factors.flags[r] = (factors.flags[r] & ~kKindMask) | 2u | 8u;
  ++rowAdded;
  return 1;
}

// The separation runs from slot 1 to slot 0 for either frame, so the choice of frame changes the
// axis but not the order of subtraction. Slots and axis are not checked here.
double KyGenericConstraint::ConstraintInternal::getLinearPosition(int frame, int axis) const {
  double d[3];
  separation(*this, d);
  return dot3(d, attachments[frame]->data() + 4 * axis);
}

// Measures the turn about axis between slots 0 and 1 and unwinds it to within pi of reference, so
// a turn can be followed past one revolution when the last angle is passed in. frame must be 0 or
// 1 and axis 0 to 2, as they index the tables unchecked.
double KyGenericConstraint::ConstraintInternal::getAngularPosition(int frame, int axis, double reference) const {
  // The second half swaps u and w against the first, which cancels the sign change from exchanging
  // own and other: slot 1 turned +90 degrees about the axis from slot 0 gives -pi/2 for both
  // frames.
  static const int u[6] = {2, 0, 1, 1, 2, 0};
  static const int w[6] = {1, 2, 0, 2, 0, 1};
  const int m = 3 * frame + axis;
  const double* own = attachments[frame]->data();
  const double* other = attachments[1 - frame]->data();
  const double* ow = other + 4 * w[m];
  double angle = -std::atan2(dot3(ow, own + 4 * u[m]), dot3(ow, own + 4 * w[m]));
  if (angle > reference + kPi) {
    const double n = std::trunc((angle - reference - kPi) / (2.0 * kPi));
    angle -= (n + 1.0) * 2.0 * kPi;
  } else if (angle < reference - kPi) {
    // For reference 10 and a raw angle of -3, n is trunc(1.57) = 1, so two turns are added and the
    // result is 9.57.
    const double n = std::trunc((reference - angle - kPi) / (2.0 * kPi));
    angle += (n + 1.0) * 2.0 * kPi;
  }
  return angle;
}

// Writes to standard output, and shows the Jacobians of slots 0 and 1 only.
void KyGenericConstraint::ConstraintInternal::printRows() const {
  for (int r = 0; r < rowAdded; ++r)
    std::printf("row %d: phi=%.3f v0=%.3f min=%g max=%g\n", r, factors.phi[r], factors.v0[r], factors.min[r],
                factors.max[r]);
  for (int r = 0; r < rowAdded; ++r) {
    for (int b = 0; b < 2; ++b) {
      const double* g = getJacobianRow(b, r);
      std::printf("row %d, b %d G=%.3f %.3f %.3f %.3f %.3f %.3f\n", r, b, g[0], g[1], g[2], g[3], g[4], g[5]);
    }
  }
}

// The constraint.

KyGenericConstraint::KyGenericConstraint(int partCount, int maxRowCount)
    : KyConstraint(ZandGenericConstraintCreate(getConstraintPool()), clampCount("part count", partCount, kMaxParts)) {
  ZandBaseConstraint* record = getZanConstraint();
  // Without a record the object still exists, so the methods below that read the record test for
  // null.
  if (!record) return;
  ZandGenericConstraintSetOwner(record, this);
  record->core.bodyCount = static_cast<int32_t>(m_attachments.size());
  record->core.maximumRows = clampCount("equation count", maxRowCount, kMaxRows);
}

KyGenericConstraint::~KyGenericConstraint() {
  // Runs first, while the record still knows its owner.
  enable(false);
  // The builder can no longer reach this object; the base gives the record back.
  if (ZandBaseConstraint* record = getZanConstraint(); record && record->core.innerType != -1)
    ZandGenericConstraintSetOwner(record, nullptr);
}

void KyGenericConstraint::updateKinematic(double) {}

void KyGenericConstraint::resetKinematic() {}

int KyGenericConstraint::getMaxRowCount() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? record->core.maximumRows : 0;
}

int KyGenericConstraint::addConstraintEquationDefinition(const char* name) {
  const int index = static_cast<int>(getConstraintEquationCount());
  addEquation(index, name);
  return index;
}

// Gives the orientation of attachment 0 as seen from attachment 1: body times frame for each, then
// the conjugate of the second times the first. Equal orientations give the identity.
void KyGenericConstraint::getAttachmentRelativeQuaternion(KyMath::QuaternionT<double>& q) const {
  static const double identity[4] = {1.0, 0.0, 0.0, 0.0};
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record) {
    q = KyMath::QuaternionT<double>(1.0, 0.0, 0.0, 0.0);
    return;
  }
  double w[2][4];
  for (int k = 0; k < 2; ++k) {
    double frame[4];
    ZanQuaternionFromMatrix4TM(frame, record->core.attachmentFrames[k]);
    // Without a body the frame is taken as already in world axes.
    const double* body = record->bodies[k] ? record->bodies[k]->solver.orientation : identity;
    ZanQuaternionMultiply(body, frame, w[k]);
  }
  double conj1[4], out[4];
  ZanQuaternionConjugate(w[1], conj1);
  ZanQuaternionMultiply(conj1, w[0], out);
  q = KyMath::QuaternionT<double>(out[0], out[1], out[2], out[3]);
}

void KyGenericConstraint::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Unlinked before the reset, while previousLink still tells whether the world holds the record.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  // Part count, row budget and the back reference survive the record's reset.
  ZandConstraintResetState(record);
  _reclaimRecord();
}

// Reports no friction for any equation and leaves the index argument unwritten.
bool KyGenericConstraint::getConstraintEquationFrictionIndex(int, int&) const { return false; }

double KyGenericConstraint::getLambda(int row) const {
  const ZandBaseConstraint* record = getZanConstraint();
  // Bounded by kMaxRows, not by the rows in use, so an unused row returns whatever the record
  // holds.
  if (!record || row < 0 || row >= kMaxRows) return 0.0;
  return record->core.rowForces[row];
}

}  // namespace Ky
