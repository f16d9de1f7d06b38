/*
 * Drives a three-sided differential through one native record with six attachment slots, where
 * slots 0 to 2 carry the sides and slots 3 to 5 carry a second set of frames that can act as their
 * references. Setters write straight into that record, and many then call enableBodies. The record
 * may be null, so methods test for it and fall back to doing nothing or to a fixed return value.
 * Saved state covers the gear ratios and reference positions, while torque bounds, motion kinds
 * and axes are left out of it.
 */
#include "Ky/drives/KyDifferential.h"

#include "Ky/parts/KyPart.h"
#include "constraints/KyConstraintArguments.h"
#include "constraints/KyTorqueBounds.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandcGears.h"

namespace Ky {

namespace {

// The cast has no runtime check of the record's kind. It relies on both constructors building the
// record with ZandDifferentialCreate. A null record stays null, so callers test it before they
// dereference the result.
ZandDifferentialConstraint* differential(ZandBaseConstraint* record) {
  return reinterpret_cast<ZandDifferentialConstraint*>(record);
}

const ZandDifferentialConstraint* differential(const ZandBaseConstraint* record) {
  return reinterpret_cast<const ZandDifferentialConstraint*>(record);
}

}  // namespace

KY_DEFINE_CLASS_TYPE(KyDifferential, KyConstraint)

KyDifferential::KyDifferential() : KyConstraint(ZandDifferentialCreate(getConstraintPool()), 6) { init(); }

// Parts go in first, then the attachment positions at each part's own origin, then the axes. The
// three axes serve both halves of the slots, so slot 0 and slot 3 start out with the same
// direction, as do 1 and 4, and 2 and 5.
KyDifferential::KyDifferential(KyPart* part0, KyPart* part1, KyPart* part2, KyPart* part3, KyPart* part4,
                               KyPart* part5, const double* axis0, const double* axis1, const double* axis2)
    : KyConstraint(ZandDifferentialCreate(getConstraintPool()), 6) {
  init();
  KyPart* parts[6] = {part0, part1, part2, part3, part4, part5};
  for (int slot = 0; slot < 6; ++slot) setPart(slot, parts[slot]);
  for (int slot = 0; slot < 6; ++slot) setPartAttachmentPositionRel(slot, 0.0, 0.0, 0.0);
  const double* axes[3] = {axis0, axis1, axis2};
  for (int k = 0; k < 3; ++k) setAxis(k, axes[k]);
  for (int k = 0; k < 3; ++k) setAxis(k + 3, axes[k]);
}

// Disabling happens here, while this object is still a complete KyDifferential and before the base
// destructor runs.
KyDifferential::~KyDifferential() { enable(false); }

// Both constructors call this after the base is built. With no record there is no equation to
// name, so it leaves early.
void KyDifferential::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameW0);
}

// The assignment is made before the check, so a duplicate third part is reported but kept. Empty
// slots do not count as duplicates, because each comparison first requires a non-null part.
void KyDifferential::setPart(int slot, KyPart* part) {
  KyConstraint::setPart(slot, part);
  const int count = getMaxPartCount();
  if (count < 3) return;
  KyPart* third = m_parts[2];
  if ((m_parts[0] && m_parts[0] == third) || (m_parts[1] && m_parts[1] == third))
    LogDebug(
        "KyDifferential::setPart: constraint %s has its third part set to a part already in use by the constraint, "
        "the constraint might not work correctly.\n",
        getName());
}

// ---- Axes

void KyDifferential::setAxis(int index, const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  // The unsigned cast folds two range checks into one: -1 turns into a huge value and fails the
  // same test as 6. The axis is validated first, so a rejected axis leaves the record untouched.
  if (!KyConstraintArguments::primaryAxis("KyDifferential", "setAxis", axis) || !record ||
      static_cast<unsigned>(index) > 5u)
    return;
  ZandConstraintSetAttachmentAxis(record, index, axis);
  // Setting a side also overwrites its reference slot: index 1 writes slots 1 and 4, while index 4
  // writes slot 4 alone. To give a side a separate reference axis, set the side first and the
  // reference afterwards, or the second call erases the first.
  if (index < 3) ZandConstraintSetAttachmentAxis(record, index + 3, axis);
  enableBodies();
}

void KyDifferential::setAxisRel(int index, const double* axis) {
  if (!KyConstraintArguments::primaryAxis("KyDifferential", "setAxisRel", axis) || !getZanConstraint() ||
      static_cast<unsigned>(index) > 5u)
    return;
  // The relative axis is stored first, then read back in world form and passed to setAxis. The
  // round trip gives relative input the same mirroring into slot index + 3 and the same
  // enableBodies call.
  setPartAttachmentAxisRel(index, axis);
  double world[3];
  getAxis(index, world);
  setAxis(index, world);
}

void KyDifferential::getAxis(int index, double* axis) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record || static_cast<unsigned>(index) > 5u) {
    // Callers often use the output array without checking for failure, so it is filled with zeros
    // here instead of being left uninitialised. A missing record takes this path too, even when
    // the index is valid.
    LogDebug("KyDifferential::getAxis: invalid part index %d.\n", index);
    axis[0] = axis[1] = axis[2] = 0.0;
    return;
  }
  ZandBodyTransformAxisToWorld(record->bodies[index], record->core.attachmentFrames[index], nullptr, axis);
}

void KyDifferential::getAxisRel(int index, double* axis) const {
  if (!getZanConstraint() || static_cast<unsigned>(index) > 5u) {
    LogDebug("KyDifferential::getAxisRel: invalid part index %d.\n", index);
    axis[0] = axis[1] = axis[2] = 0.0;
    return;
  }
  // The base call returns two axes at once; the secondary one is dropped.
  double secondary[3];
  getPartAttachmentAxesRel(index, axis, secondary);
}

// ---- Ratios and bounds

void KyDifferential::setGearRatios(double r0, double r1, double r2) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  double* r = differential(record)->gearRatios;
  r[0] = r0;
  r[1] = r1;
  r[2] = r2;
  enableBodies();
}

double KyDifferential::getGearRatio(int index) const {
  const ZandBaseConstraint* record = getZanConstraint();
  // The index is tested before the record, so a bad index is logged even when there is no record
  // to read.
  if (static_cast<unsigned>(index) > 2u) {
    LogDebug("KyDifferential::getGearRatio: invalid index %d.\n", index);
    return 0.0;
  }
  return record ? differential(record)->gearRatios[index] : 0.0;
}

void KyDifferential::setMaxTorque(double torque) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandDifferentialConstraint* d = differential(record);
  // The shared helper takes both stored bounds in the order minimum, maximum, followed by the new
  // value. setMinTorque passes the same order to its own helper, so keep the two calls aligned
  // when editing.
  setMaximumTorqueBound(d->minimumTorque, d->maximumTorque, torque);
  enableBodies();
}

void KyDifferential::setMinTorque(double torque) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandDifferentialConstraint* d = differential(record);
  setMinimumTorqueBound(d->minimumTorque, d->maximumTorque, torque);
  enableBodies();
}

double KyDifferential::getMaxTorque() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? differential(record)->maximumTorque : 0.0;
}

double KyDifferential::getMinTorque() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? differential(record)->minimumTorque : 0.0;
}

// ---- Motions and positions

void KyDifferential::setMotionAngular(int index, bool angular) {
  ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 2u) {
    LogDebug("KyDifferential::setMotionAngular: Part index must be 0, 1 or 2.\n");
    return;
  }
  if (!record) return;
  differential(record)->motionKinds[index] = angular ? kZandMotionAngular : kZandMotionLinear;
  enableBodies();
}

bool KyDifferential::getMotionAngular(int index) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 2u) {
    LogDebug("KyDifferential::getMotionAngular: Part index must be 0 , 1 or 2.\n");
    return true;
  }
  // Angular is the fallback answer, given for a missing record as well as for a bad index. A true
  // result therefore does not prove that a record exists.
  return !record || differential(record)->motionKinds[index] == kZandMotionAngular;
}

void KyDifferential::setPositional(bool on) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  differential(record)->positional = on ? 1 : 0;
  enableBodies();
}

bool KyDifferential::getPositional() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record && differential(record)->positional == 1;
}

void KyDifferential::useIndependentReferenceAxes(bool on) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // Chooses which frame each side is measured against. When on, sides 0, 1 and 2 refer to slots 3,
  // 4 and 5; when off, each side refers to its own slot.
  for (int k = 0; k < 3; ++k) differential(record)->referenceFrameSlots[k] = on ? k + 3 : k;
  enableBodies();
}

void KyDifferential::setPositionOffsetMeanLifeTime(double time) {
  ZandBaseConstraint* record = getZanConstraint();
  // Written as a negated comparison so that NaN is rejected along with zero and negative values.
  // The stored lifetime then stays as it was.
  if (!(time > 0.0)) {
    LogDebug(
        "KyDifferential::setPositionOffsetMeanLifeTime: positionOffsetMeanLifetime must be larger than time step.\n");
    return;
  }
  if (!record) return;
  differential(record)->positionOffsetMeanLifeTime = time;
  enableBodies();
}

double KyDifferential::getPositionOffsetMeanLifeTime() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? differential(record)->positionOffsetMeanLifeTime : 0.0;
}

void KyDifferential::resetPositions() {
  if (ZandBaseConstraint* record = getZanConstraint()) ZandDifferentialResetPositions(record);
}

// Zeroes the three side positions and the differential's reference directly in the record, whereas
// resetPositions hands the work to the native library.
void KyDifferential::resetReferencePositions() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandDifferentialConstraint* d = differential(record);
  for (double& p : d->sidePositions) p = 0.0;
  d->differentialReferencePosition = 0.0;
}

double KyDifferential::getPartReferencePosition(int index) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 2u) {
    LogDebug("KyDifferential::getPartReferencePosition: Part index must be 0, 1 or 2.\n");
    return 0.0;
  }
  return record ? differential(record)->sidePositions[index] : 0.0;
}

void KyDifferential::setPartReferencePosition(int index, double position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 2u) {
    LogDebug("KyDifferential::setPartReferencePosition: Part index must be 0, 1 or 2.\n");
    return;
  }
  // Stores the value without calling enableBodies, unlike setDifferentialReferencePosition. When
  // restoring state, the calls before and after this one make up for that.
  if (record) differential(record)->sidePositions[index] = position;
}

void KyDifferential::setDifferentialReferencePosition(double position) {
  if (ZandBaseConstraint* record = getZanConstraint()) {
    differential(record)->differentialReferencePosition = position;
    enableBodies();
  }
}

double KyDifferential::getDifferentialReferencePosition() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? differential(record)->differentialReferencePosition : 0.0;
}

// ---- State and reset

KyConstraintState* KyDifferential::createStateImpl() const {
  // The state is a new heap object and no pointer to it is kept here. Without a record it is still
  // returned, holding whatever its constructor gave it.
  KyDifferentialState* state = new KyDifferentialState();
  if (const ZandBaseConstraint* record = getZanConstraint()) {
    const ZandDifferentialConstraint* d = differential(record);
    for (int k = 0; k < 3; ++k) {
      state->gearRatios[k] = d->gearRatios[k];
      state->partReferencePositions[k] = d->sidePositions[k];
    }
    state->differentialReferencePosition = d->differentialReferencePosition;
  }
  return state;
}

void KyDifferential::restoreStateImpl(KyConstraintState* state) {
  const KyDifferentialState* saved = dynamic_cast<const KyDifferentialState*>(state);
  // The dynamic cast gives null for a null state or one saved by another constraint type, and both
  // are ignored without changing the record.
  if (!saved || !getZanConstraint()) return;
  setGearRatios(saved->gearRatios[0], saved->gearRatios[1], saved->gearRatios[2]);
  for (int k = 0; k < 3; ++k) setPartReferencePosition(k, saved->partReferencePositions[k]);
  setDifferentialReferencePosition(saved->differentialReferencePosition);
}

void KyDifferential::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A non-null previousLink is taken to mean that the record is linked into a world, so it is
  // removed before the native reset rewrites it.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandDifferentialReset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
