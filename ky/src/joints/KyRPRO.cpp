/*
 * Holds two parts at a relative position and orientation with six equations, rows 0 to 2 for
 * position and 3 to 5 for orientation. The target quaternion, the relative velocities, the force
 * bounds and the plastic flags are kept in the record. The orientation target can be given
 * directly or derived from the present pose, which needs the parts and attachment quaternions to
 * be in place first. Changes to the target, velocities or bounds wake the bodies.
 */
#include "Ky/joints/KyRPRO.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZanQuaternion.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZandcRPRO.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyRPRO, KyConstraint)

namespace {

// Compared with squared lengths, so the limit on the velocity itself is about 0.000316.
constexpr double kMovingSquared = 1e-7;

// The cast holds because both constructors create the record with ZandRPROCreate; a record of
// another joint must not be passed in. A null pointer stays null.
inline ZandRPROConstraint* rpro(ZandBaseConstraint* record) { return reinterpret_cast<ZandRPROConstraint*>(record); }
inline const ZandRPROConstraint* rpro(const ZandBaseConstraint* record) {
  return reinterpret_cast<const ZandRPROConstraint*>(record);
}

inline double squared(const double v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Columns 0 to 2 of the rotation of q, scaled so that a quaternion of any length gives a rotation.
void rotationOf(const double q[4], double columns[3][3]) {
  const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // A zero quaternion gets a scale of 0, which makes the result the identity instead of dividing
  // by zero. As an example, (2, 0, 0, 2) has n = 8 and s = 0.25, so column 0 becomes (0, 1, 0) and
  // column 1 (-1, 0, 0): a quarter turn about z.
  const double s = n > 0.0 ? 2.0 / n : 0.0;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  columns[0][0] = 1.0 - s * (y * y + z * z);
  columns[0][1] = s * (x * y + w * z);
  columns[0][2] = s * (x * z - w * y);
  columns[1][0] = s * (x * y - w * z);
  columns[1][1] = 1.0 - s * (x * x + z * z);
  columns[1][2] = s * (y * z + w * x);
  columns[2][0] = s * (x * z + w * y);
  columns[2][1] = s * (y * z - w * x);
  columns[2][2] = 1.0 - s * (x * x + y * y);
}

void inverse(const double q[4], double out[4]) {
  const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Dividing the conjugate by the squared length gives a true inverse for any length. For (0, 0,
  // 0, 2), s is 0.25 and the result (0, 0, 0, -0.5), whose product with the input is 1. A zero
  // quaternion yields zero, not the identity.
  const double s = n > 0.0 ? 1.0 / n : 0.0;
  out[0] = q[0] * s;
  out[1] = -q[1] * s;
  out[2] = -q[2] * s;
  out[3] = -q[3] * s;
}

// The orientation of the part the slot's part is merged into, or of the part itself.
void mergedOrientation(const KyPart* part, double q[4]) {
  // Identity is the answer for an empty slot, so a missing part counts as aligned with the world.
  q[0] = 1.0;
  q[1] = q[2] = q[3] = 0.0;
  if (!part) return;
  part->getMergeRoot()->getOrientationQuaternion(q);
}

}  // namespace

KyRPRO::KyRPRO() : KyConstraint(ZandRPROCreate(getConstraintPool()), 2) { init(); }

KyRPRO::KyRPRO(KyPart* part0, KyPart* part1, double x, double y, double z)
    : KyConstraint(ZandRPROCreate(getConstraintPool()), 2) {
  init();
  KyPart* parts[2] = {part0, part1};
  const double primary[3] = {1.0, 0.0, 0.0};
  const double secondary[3] = {0.0, 1.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    setPart(k, parts[k]);
    setPartAttachmentPositionRel(k, 0.0, 0.0, 0.0);
    setPartAttachmentAxesRel(k, primary, secondary);
  }
  if (ZandBaseConstraint* record = getZanConstraint()) ZandConstraintSetPosition(record, x, y, z);
  // This must come last, since it reads both parts and both attachment quaternions. The world
  // position is likewise written after the loop, whose zero offsets would otherwise overwrite it.
  setRelativeQuaternionFromPart();
}

KyRPRO::~KyRPRO() { enable(false); }

void KyRPRO::init() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  addEquation(0, sEquationNameP0);
  addEquation(1, sEquationNameP1);
  addEquation(2, sEquationNameP2);
  addEquation(3, sEquationNameA0);
  addEquation(4, sEquationNameA1);
  addEquation(5, sEquationNameA2);
  // Friction directions turn with part 1.
  for (KyConstraintFriction& friction : record->core.friction) friction.setPartReferenceIndex(1);
}

bool KyRPRO::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Equations and frictions share the same numbers here, 0 to 5. On failure the output is left as
  // it was.
  if (equation < 0 || equation > 5) return false;
  frictionIndex = equation;
  return true;
}

void KyRPRO::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Unlinking comes before the record's own reset, so that a record still in a world's list is not
  // cleared while linked.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandRPROReset(record);
  _reclaimRecord();
  // The record's reset gives the frictions their common defaults; this joint's turn with part 1.
  for (KyConstraintFriction& friction : record->core.friction) friction.setPartReferenceIndex(1);
}

bool KyRPRO::checkAttachmentSlot(int slot, const char* method) const {
  // A missing record fails this test too, even when the slot is valid. Callers rely on that: after
  // a true result they use the record without a null test of their own.
  if ((slot == 0 || slot == 1) && getZanConstraint()) return true;
  LogDebug("KyRPRO::%s: invalid part index %d.\n", method, slot);
  return false;
}

bool KyRPRO::checkAxes(const double* primary, const double* secondary, const char* method) const {
  if (!primary || !secondary) {
    LogDebug("KyRPRO::%s: null axis.\n", method);
    return false;
  }
  // Both axes go through the check for a primary axis, because neither may be left out: the third
  // direction is computed from the two.
  return KyConstraintArguments::primaryAxis("KyRPRO", method, primary) &&
         KyConstraintArguments::primaryAxis("KyRPRO", method, secondary);
}

// ---- Parts and attachments

void KyRPRO::setPart(int slot, KyPart* part) {
  KyConstraint::setPart(slot, part);
  // With this flag on, the target follows the present pose whenever a part or the attachment axes
  // change, so the joint asks for no turn at that moment. The base call has to come first, as the
  // target is computed from the new part.
  if (m_initialOrientationEquilibrium) setRelativeQuaternionFromPart();
}

void KyRPRO::setPartAttachmentAxes(int slot, const double* primary, const double* secondary) {
  if (!checkAttachmentSlot(slot, "setPartAttachmentAxes") || !checkAxes(primary, secondary, "setPartAttachmentAxes"))
    return;
  double p[3] = {primary[0], primary[1], primary[2]};
  double s[3] = {secondary[0], secondary[1], secondary[2]};
  // Without a part the axes are used unchanged, which treats world and part frames as the same.
  if (const KyPart* part = getPart(slot)) {
    // Into the part's frame: the transpose of its rotation.
    const double* m = part->getTransformPtr();
    // Each group of four values in the matrix starts with one part axis in world coordinates, so a
    // component is the dot product with that axis. For a part turned a quarter about z, the first
    // group is (0, 1, 0), and the world axis (0, 1, 0) becomes (1, 0, 0) in the part.
    for (int c = 0; c < 3; ++c) {
      p[c] = m[4 * c] * primary[0] + m[4 * c + 1] * primary[1] + m[4 * c + 2] * primary[2];
      s[c] = m[4 * c] * secondary[0] + m[4 * c + 1] * secondary[1] + m[4 * c + 2] * secondary[2];
    }
  }
  setPartAttachmentAxesRel(slot, p, s);
  if (m_initialOrientationEquilibrium) setRelativeQuaternionFromPart();
}

void KyRPRO::setPartAttachmentAxesRel(int slot, const double* primary, const double* secondary) {
  if (!checkAttachmentSlot(slot, "setPartAttachmentAxesRel") ||
      !checkAxes(primary, secondary, "setPartAttachmentAxesRel"))
    return;
  // The axes are taken as given: the quaternion of the rotation block absorbs their lengths.
  double rotation[4][4] = {{primary[0], primary[1], primary[2], 0.0},
                           {secondary[0], secondary[1], secondary[2], 0.0},
                           {primary[1] * secondary[2] - primary[2] * secondary[1],
                            primary[2] * secondary[0] - primary[0] * secondary[2],
                            primary[0] * secondary[1] - primary[1] * secondary[0], 0.0},
                           {0.0, 0.0, 0.0, 1.0}};
  setAttachmentRotationRel(slot, rotation);
  if (m_initialOrientationEquilibrium) setRelativeQuaternionFromPart();
}

void KyRPRO::setAttachmentRotationRel(int slot, const double rotation[4][4]) {
  if (!checkAttachmentSlot(slot, "setAttachmentRotationRel") ||
      !KyConstraintArguments::rotation("KyRPRO", "setAttachmentRotationRel", rotation ? &rotation[0][0] : nullptr))
    return;
  ZandRPROConstraint* r = rpro(getZanConstraint());
  // The quaternion is the stored form of the attachment. The axes passed on below are rebuilt from
  // it, not copied from the argument, so that the record's quaternion and the base attachment
  // describe the same orientation.
  ZanQuaternionFromMatrix4TM(r->attachmentQuaternions[slot], &rotation[0][0]);
  r->attachmentQuaternionGiven[slot] = 1;
  double columns[3][3];
  rotationOf(r->attachmentQuaternions[slot], columns);
  // The base class must be named here: this class's own setPartAttachmentAxesRel calls
  // setAttachmentRotationRel, so an unqualified call would recurse without end.
  KyConstraint::setPartAttachmentAxesRel(slot, columns[0], columns[1]);
}

void KyRPRO::setAttachmentQuaternionRel(int slot, double w, double x, double y, double z) {
  if (!checkAttachmentSlot(slot, "setAttachmentQuaternionRel") ||
      !KyConstraintArguments::quaternion("KyRPRO", "setAttachmentQuaternionRel", w, x, y, z))
    return;
  ZandRPROConstraint* r = rpro(getZanConstraint());
  const double q[4] = {w, x, y, z};
  // The components are stored without normalising. The axes are still unit length, as rotationOf
  // divides the length out.
  std::memcpy(r->attachmentQuaternions[slot], q, sizeof(q));
  r->attachmentQuaternionGiven[slot] = 1;
  double columns[3][3];
  rotationOf(q, columns);
  KyConstraint::setPartAttachmentAxesRel(slot, columns[0], columns[1]);
}

void KyRPRO::getAttachmentRotationRel(int slot, double rotation[4][4]) const {
  if (!checkAttachmentSlot(slot, "getAttachmentRotationRel")) return;
  double columns[3][3];
  rotationOf(rpro(getZanConstraint())->attachmentQuaternions[slot], columns);
  // Each of the first three rows holds one rotated axis, the same layout that
  // setPartAttachmentAxesRel builds. The fourth row and column are filled as in the identity.
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) rotation[c][k] = c < 3 && k < 3 ? columns[c][k] : (c == k ? 1.0 : 0.0);
}

void KyRPRO::getAttachmentQuaternionRel(int slot, double* w, double* x, double* y, double* z) const {
  // On a bad slot or without a record the outputs are not written, so callers should initialise
  // them. The getter of the relative quaternion differs: it writes zeros when there is no record.
  if (!checkAttachmentSlot(slot, "getAttachmentQuaternionRel")) return;
  const double* q = rpro(getZanConstraint())->attachmentQuaternions[slot];
  *w = q[0];
  *x = q[1];
  *y = q[2];
  *z = q[3];
}

void KyRPRO::setPosition(double x, double y, double z) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record || !KyConstraintArguments::position("KyRPRO", "setPosition", x, y, z)) return;
  enableBodies();
  ZandConstraintSetPosition(record, x, y, z);
}

// ---- Orientation target

void KyRPRO::setRelativeQuaternionFromPart() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  enableBodies();
  ZandRPROConstraint* r = rpro(record);
  // The target is the orientation of attachment 0 seen from attachment 1: inverse(a1) *
  // inverse(p1) * p0 * a0, with p for parts and a for attachments. The order of the factors
  // matters, as quaternion products do not commute. If everything is the identity except p0, the
  // target is simply p0.
  double p0[4], p1[4], a1Inverse[4], p1Inverse[4], w0[4], t[4];
  mergedOrientation(getPart(0), p0);
  mergedOrientation(getPart(1), p1);
  inverse(r->attachmentQuaternions[1], a1Inverse);
  inverse(p1, p1Inverse);
  ZanQuaternionMultiply(p0, r->attachmentQuaternions[0], w0);
  ZanQuaternionMultiply(p1Inverse, w0, t);
  ZanQuaternionMultiply(a1Inverse, t, r->relativeQuaternion);
}

void KyRPRO::setRelativeQuaternion(double w, double x, double y, double z) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record || !KyConstraintArguments::quaternion("KyRPRO", "setRelativeQuaternion", w, x, y, z)) return;
  enableBodies();
  // Stored as given, without normalising, so the getter returns the same four numbers.
  double* q = rpro(record)->relativeQuaternion;
  q[0] = w;
  q[1] = x;
  q[2] = y;
  q[3] = z;
}

void KyRPRO::getRelativeQuaternion(double* w, double* x, double* y, double* z) const {
  const ZandBaseConstraint* record = getZanConstraint();
  const double* q = record ? rpro(record)->relativeQuaternion : nullptr;
  *w = q ? q[0] : 0.0;
  *x = q ? q[1] : 0.0;
  *y = q ? q[2] : 0.0;
  *z = q ? q[3] : 0.0;
}

// ---- Velocities

void KyRPRO::updateKinematicNeed() {
  ZandRPROConstraint* r = rpro(getZanConstraint());
  // Both velocities are examined on each call, so clearing one does not drop the update while the
  // other still counts. A linear velocity of (0.0004, 0, 0) squares to 1.6e-7 and turns it on;
  // (0.0003, 0, 0) gives 9e-8 and does not. The record must exist, which both callers check first.
  const bool moving = squared(r->relativeLinearVelocity) > kMovingSquared || squared(r->relativeAngularVelocity) > kMovingSquared;
  ZandConstraintSetNeedKinematicUpdate(getZanConstraint(), moving ? 1 : 0);
}

void KyRPRO::setRelativeLinearVelocity(double x, double y, double z) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  enableBodies();
  double* v = rpro(record)->relativeLinearVelocity;
  v[0] = x;
  v[1] = y;
  v[2] = z;
  // The flag is worked out from the stored values, so this has to follow the assignments.
  updateKinematicNeed();
}

void KyRPRO::setRelativeAngularVelocity(double x, double y, double z) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  enableBodies();
  double* v = rpro(record)->relativeAngularVelocity;
  v[0] = x;
  v[1] = y;
  v[2] = z;
  updateKinematicNeed();
}

void KyRPRO::getRelativeLinearVelocity(double* x, double* y, double* z) const {
  const ZandBaseConstraint* record = getZanConstraint();
  const double* v = record ? rpro(record)->relativeLinearVelocity : nullptr;
  *x = v ? v[0] : 0.0;
  *y = v ? v[1] : 0.0;
  *z = v ? v[2] : 0.0;
}

void KyRPRO::getRelativeAngularVelocity(double* x, double* y, double* z) const {
  const ZandBaseConstraint* record = getZanConstraint();
  const double* v = record ? rpro(record)->relativeAngularVelocity : nullptr;
  *x = v ? v[0] : 0.0;
  *y = v ? v[1] : 0.0;
  *z = v ? v[2] : 0.0;
}

// ---- Strength: the rows' stored force bounds, applied when the rows are committed.

void KyRPRO::setBounds(int firstRow, const double upper[3], const double lower[3]) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  enableBodies();
  ZandcConstraint& core = record->core;
  for (int j = 0; j < 3; ++j) {
    // The first row is 0 for the linear bounds and 3 for the angular ones, so three consecutive
    // rows are written and the other three keep their bounds. Setting the enabled flag here means
    // that giving a bound also puts it in use.
    core.relaxationMinimumForce[firstRow + j] = lower[j];
    core.relaxationMaximumForce[firstRow + j] = upper[j];
    core.relaxationEnabled[firstRow + j] = 1;
  }
}

void KyRPRO::getBounds(int firstRow, bool upper, double* x, double* y, double* z) const {
  const ZandBaseConstraint* record = getZanConstraint();
  // All three output pointers are written in every case, with zeros when there is no record, so
  // none may be null.
  double* out[3] = {x, y, z};
  for (int j = 0; j < 3; ++j)
    *out[j] = !record ? 0.0
                      : (upper ? record->core.relaxationMaximumForce[firstRow + j]
                               : record->core.relaxationMinimumForce[firstRow + j]);
}

void KyRPRO::setLinearStrength(double x, double y, double z) {
  // One value per axis gives a symmetric range: an x of 10 lets row 0 carry from -10 to 10. Use
  // the bounds variant when the two directions differ.
  const double upper[3] = {x, y, z}, lower[3] = {-x, -y, -z};
  setBounds(0, upper, lower);
}

void KyRPRO::setAngularStrength(double x, double y, double z) {
  const double upper[3] = {x, y, z}, lower[3] = {-x, -y, -z};
  setBounds(3, upper, lower);
}

void KyRPRO::setLinearStrengthBounds(double ux, double uy, double uz, double lx, double ly, double lz) {
  const double upper[3] = {ux, uy, uz}, lower[3] = {lx, ly, lz};
  setBounds(0, upper, lower);
}

void KyRPRO::setAngularStrengthBounds(double ux, double uy, double uz, double lx, double ly, double lz) {
  const double upper[3] = {ux, uy, uz}, lower[3] = {lx, ly, lz};
  setBounds(3, upper, lower);
}

void KyRPRO::getLinearStrengthUpper(double* x, double* y, double* z) const { getBounds(0, true, x, y, z); }
void KyRPRO::getLinearStrengthLower(double* x, double* y, double* z) const { getBounds(0, false, x, y, z); }
void KyRPRO::getAngularStrengthUpper(double* x, double* y, double* z) const { getBounds(3, true, x, y, z); }
void KyRPRO::getAngularStrengthLower(double* x, double* y, double* z) const { getBounds(3, false, x, y, z); }

// ---- Plastic deformation

void KyRPRO::setPlasticDeformationEnable(bool on) {
  setLinearPlasticDeformationEnable(on);
  setAngularPlasticDeformationEnable(on);
}

bool KyRPRO::getPlasticDeformationEnable() const {
  // True needs both flags. With the linear one on and the angular one off this returns false, so a
  // false result does not mean that both are off.
  return getLinearPlasticDeformationEnable() && getAngularPlasticDeformationEnable();
}

void KyRPRO::setLinearPlasticDeformationEnable(bool on) {
  if (ZandBaseConstraint* record = getZanConstraint()) rpro(record)->linearPlasticDeformation = on ? 1 : 0;
}

bool KyRPRO::getLinearPlasticDeformationEnable() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record && rpro(record)->linearPlasticDeformation;
}

void KyRPRO::setAngularPlasticDeformationEnable(bool on) {
  if (ZandBaseConstraint* record = getZanConstraint()) rpro(record)->angularPlasticDeformation = on ? 1 : 0;
}

bool KyRPRO::getAngularPlasticDeformationEnable() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record && rpro(record)->angularPlasticDeformation;
}

// ---- State

KyConstraintState* KyRPRO::createStateImpl() const {
  // The state is allocated here and handed to the caller as a raw pointer. It holds the
  // orientation target; velocities, bounds and plastic flags are not copied into it.
  KyRPROState* state = new KyRPROState();
  if (const ZandBaseConstraint* record = getZanConstraint())
    std::memcpy(state->relativeQuaternion, rpro(record)->relativeQuaternion, sizeof(state->relativeQuaternion));
  return state;
}

void KyRPRO::restoreStateImpl(KyConstraintState* state) {
  const KyRPROState* own = dynamic_cast<const KyRPROState*>(state);
  ZandBaseConstraint* record = getZanConstraint();
  // The dynamic cast gives null for a null state or one from another kind of joint, and nothing is
  // changed then.
  if (!own || !record) return;
  bool zero = true;
  // Four components within 1e-7 of zero do not describe a rotation, so such a state is skipped and
  // the present target stays. The identity (1, 0, 0, 0) fails the test at its first component and
  // is restored.
  for (double c : own->relativeQuaternion) zero = zero && std::fabs(c) <= 1e-7;
  if (zero) return;
  enableBodies();
  std::memcpy(rpro(record)->relativeQuaternion, own->relativeQuaternion, sizeof(own->relativeQuaternion));
}

}  // namespace Ky
