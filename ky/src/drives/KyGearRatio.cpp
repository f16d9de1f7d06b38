/*
 * Couples the motion of two parts through a ratio, with side 0 plus ratio times side 1 plus a
 * reference offset as its position error. Slots 0 and 1 hold the gears, and slots 2 and 3 hold
 * what each gear is measured against. The settings live in the solver record: setters write them
 * there and getters read them back, with a default when there is no record. In the position modes
 * the sides are measured into the record, and resetPositions picks the offset that makes the error
 * zero. The constructors fill the slots first and look for prismatic joints last, because that
 * search reads the slots.
 */
#include "Ky/drives/KyGearRatio.h"

#include "Ky/joints/KyPrismatic.h"
#include "Ky/parts/KyPart.h"

#include "constraints/KyConstraintArguments.h"
#include "constraints/KyTorqueBounds.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandcGears.h"

namespace Ky {

namespace {

// The cast relies on the gear record starting with the base record, so it is valid only for a
// record made by ZandGearRatioCreate.
ZandGearRatioConstraint* gear(ZandBaseConstraint* record) { return reinterpret_cast<ZandGearRatioConstraint*>(record); }

const ZandGearRatioConstraint* gear(const ZandBaseConstraint* record) {
  return reinterpret_cast<const ZandGearRatioConstraint*>(record);
}

// Whether a prismatic joint holds `part` to `reference` (null: the world): the part can then
// only travel relative to it, and a turning side would couple nothing.
bool slidesOn(const KyPart* part, const KyPart* reference) {
  // A missing gear has no joints to walk. A null reference is still a real case, and it matches a
  // joint whose other slot is null.
  if (!part) return false;
  for (size_t i = 0; i < part->getConstraintCount(); ++i) {
    const KyPrismatic* slide = dynamic_cast<const KyPrismatic*>(part->getConstraint(i));
    if (!slide) continue;
    const KyPart* a = slide->getPart(0);
    const KyPart* b = slide->getPart(1);
    // The joint may name the two parts in either order, so both are tried. Only a joint directly
    // between them counts: a part that slides on a carrier which slides on the reference is not
    // found.
    if ((a == part && b == reference) || (b == part && a == reference)) return true;
  }
  return false;
}

}  // namespace

KY_DEFINE_CLASS_TYPE(KyGearRatio, KyConstraint)

KyGearRatio::KyGearRatio() : KyConstraint(ZandGearRatioCreate(getConstraintPool()), 4) { init(); }

// Slots 2 and 3 stay without a part here, so both gears are measured against the world and share
// one axis. The attachments sit at the part origins.
KyGearRatio::KyGearRatio(KyPart* part0, KyPart* part1, double ratio, const double* axis)
    : KyConstraint(ZandGearRatioCreate(getConstraintPool()), 4) {
  init();
  setPart(0, part0);
  setPart(1, part1);
  setAxis(axis);
  setGearRatio(ratio);
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
  takeTravelOfSliders();
}

KyGearRatio::KyGearRatio(KyPart* part0, KyPart* part1, KyPart* reference0, KyPart* reference1, const double* axis0,
                         const double* axis1, double ratio)
    : KyConstraint(ZandGearRatioCreate(getConstraintPool()), 4) {
  init();
  setPart(0, part0);
  setPart(1, part1);
  setGearRatio(ratio);
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
  setAxis(0, axis0);
  setAxis(1, axis1);
  // The reference's axis is set again after its part is attached. The earlier setAxis(0, axis0)
  // did write slot 2, but an attachment frame is read relative to the body in its slot, so the
  // world axis has to be stored once more for the new body. The second reference needs the same.
  if (reference0) {
    setPart(2, reference0);
    setAxis(2, axis0);
    setPartAttachmentPositionRel(2, 0.0, 0.0, 0.0);
  }
  if (reference1) {
    setPart(3, reference1);
    setAxis(3, axis1);
    setPartAttachmentPositionRel(3, 0.0, 0.0, 0.0);
  }
  // Comes last because it compares the parts in slots 0 and 1 with those in slots 2 and 3. Run
  // before the references are set, it would test the gears against the world instead.
  takeTravelOfSliders();
}

// Disabled here while the object is still a KyGearRatio; once the base destructor runs, virtual
// calls no longer reach this class.
KyGearRatio::~KyGearRatio() { enable(false); }

// Turns a side from angular to linear when its gear slides on its own reference, slot k + 2 for
// gear k. It looks at the joints present at the time of the call, so a prismatic joint created
// later needs setMotionAngular(k, false) from the caller. A side that is already linear is left
// alone.
void KyGearRatio::takeTravelOfSliders() {
  for (int k = 0; k < 2; ++k) {
    if (!getMotionAngular(k) || !slidesOn(getPart(k), getPart(k + 2))) continue;
    setMotionAngular(k, false);
    LogInfo("KyGearRatio: gear %d slides on a prismatic joint to its reference: its side is a travel.\n", k);
  }
}

void KyGearRatio::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameW0);
}

// ---- Axes

void KyGearRatio::setAxis(const double* axis) {
  // Gives all four slots the same world axis, so any separate axes set earlier for the gears or
  // the references are overwritten.
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyGearRatio", "setAxis", axis) || !record) return;
  for (int slot : {0, 2, 1, 3}) ZandConstraintSetAttachmentAxis(record, slot, axis);
  enableBodies();
}

// Setting a gear's axis also sets its reference's: index 0 writes slots 0 and 2, index 1 writes
// slots 1 and 3. To give a reference an axis of its own, set index 2 or 3 after the gear's, as the
// other order loses it. The unsigned cast lets one comparison reject negative indices too, since
// -1 becomes a very large number.
void KyGearRatio::setAxis(int index, const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyGearRatio", "setAxis", axis) || !record ||
      static_cast<unsigned>(index) > 3u)
    return;
  ZandConstraintSetAttachmentAxis(record, index, axis);
  if (index < 2) ZandConstraintSetAttachmentAxis(record, index + 2, axis);
  enableBodies();
}

void KyGearRatio::setAxisRel(int index, const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyGearRatio", "setAxisRel", axis) || !record ||
      static_cast<unsigned>(index) > 3u)
    return;
  // The local axis is stored first, read back in world coordinates through the part's current
  // pose, and passed to setAxis. That round trip is what carries the axis over to the reference
  // slot, whose body has a different frame.
  setPartAttachmentAxisRel(index, axis);
  double world[3];
  getAxis(index, world);
  setAxis(index, world);
}

// Turns the slot's stored frame into a world axis using the body now in that slot, so the result
// follows the body. The caller provides room for three doubles, and a bad index or a missing
// record fills them with zeros, which is not a usable direction.
void KyGearRatio::getAxis(int index, double* axis) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record || static_cast<unsigned>(index) > 3u) {
    LogDebug("KyGearRatio::getAxis: invalid part index %d.\n", index);
    axis[0] = axis[1] = axis[2] = 0.0;
    return;
  }
  ZandBodyTransformAxisToWorld(record->bodies[index], record->core.attachmentFrames[index], nullptr, axis);
}

void KyGearRatio::getAxisRel(int index, double* axis) const {
  if (!getZanConstraint() || static_cast<unsigned>(index) > 3u) {
    LogDebug("KyGearRatio::getAxisRel: invalid part index %d.\n", index);
    axis[0] = axis[1] = axis[2] = 0.0;
    return;
  }
  // The base call returns both axes of the frame; the secondary one is only scratch space here.
  double secondary[3];
  getPartAttachmentAxesRel(index, axis, secondary);
}

// ---- Ratio and bounds

void KyGearRatio::setGearRatio(double ratio) {
  // The reference offset is left as it was. In a position mode a new ratio therefore shifts the
  // error at once, by the change in ratio times side 1, until resetPositions takes a new zero.
  if (ZandBaseConstraint* record = getZanConstraint()) {
    gear(record)->ratio = ratio;
    enableBodies();
  }
}

double KyGearRatio::getGearRatio() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->ratio : 0.0;
}

void KyGearRatio::setMinMaxTorque(double a, double b) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // The arguments may come in either order: (5, -5) and (-5, 5) both store a minimum of -5 and a
  // maximum of 5.
  gear(record)->minimumTorque = a < b ? a : b;
  gear(record)->maximumTorque = a < b ? b : a;
  enableBodies();
}

void KyGearRatio::setMaxTorque(double torque) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandGearRatioConstraint* g = gear(record);
  // The helper is given both bounds, not just the maximum, because the two form one range.
  setMaximumTorqueBound(g->minimumTorque, g->maximumTorque, torque);
  enableBodies();
}

void KyGearRatio::setMinTorque(double torque) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandGearRatioConstraint* g = gear(record);
  setMinimumTorqueBound(g->minimumTorque, g->maximumTorque, torque);
  enableBodies();
}

double KyGearRatio::getMaxTorque() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->maximumTorque : 0.0;
}

double KyGearRatio::getMinTorque() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->minimumTorque : 0.0;
}

// ---- Differential and positions

void KyGearRatio::updateKinematicNeed() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  const ZandGearRatioConstraint* g = gear(record);
  if (g->updateMode == kZandGearPositionDecay && g->differential != 0.0)
    resetNeedKinematicUpdate(true);
  else if (record->needsKinematicUpdate)
    ZandConstraintSetNeedKinematicUpdate(record, 0);
}

// Const for the object but not for the record: the side positions stored there are refreshed, so
// pointers into the record see the new values.
void KyGearRatio::measurePositions() const {
  if (ZandBaseConstraint* record = getZanConstraint()) ZandcGearRatioUpdatePositions(&record->core);
}

void KyGearRatio::setDifferential(double differential) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  gear(record)->differential = differential;
  // In the other modes the differential does not decide whether a kinematic update is needed, so
  // the flag is left as it is.
  if (gear(record)->updateMode == kZandGearPositionDecay) updateKinematicNeed();
  enableBodies();
}

double KyGearRatio::getDifferential() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->differential : 0.0;
}

void KyGearRatio::setDifferentialReferencePosition(double position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  gear(record)->differentialReferencePosition = position;
  updateKinematicNeed();
  enableBodies();
}

double KyGearRatio::getDifferentialReferencePosition() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->differentialReferencePosition : 0.0;
}

// Makes the present pose the zero of the position error. With sides at 2.0 and 0.5 and a ratio of
// -3, the sum is 2.0 - 1.5 = 0.5, so the offset becomes -0.5 and getPositionError gives 0. The
// sides must be measured first, or the offset would cancel an old pose; the drift held from before
// is then dropped as well.
void KyGearRatio::resetPositions() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  measurePositions();
  ZandGearRatioConstraint* g = gear(record);
  g->differentialReferencePosition = -(g->sidePositions[0] + g->ratio * g->sidePositions[1]);
  ZandGearRatioForgetDrift(record);
}

// Unlike resetPositions this measures nothing: the stored sides and the offset are simply set to
// zero, whatever the pose is.
void KyGearRatio::resetReferencePositions() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandGearRatioConstraint* g = gear(record);
  g->sidePositions[0] = g->sidePositions[1] = 0.0;
  g->differentialReferencePosition = 0.0;
  updateKinematicNeed();
}

// Returns the side as last stored, without measuring it again; getPositionError is the call that
// refreshes the sides.
double KyGearRatio::getPartReferencePosition(int index) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 1u) {
    LogDebug("KyGearRatio::getPartReferencePosition: Part index must be 0 or 1.\n");
    return 0.0;
  }
  return record ? gear(record)->sidePositions[index] : 0.0;
}

void KyGearRatio::setPartReferencePosition(int index, double position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 1u) {
    LogDebug("KyGearRatio::setPartReferencePosition: Part index must be 0 or 1.\n");
    return;
  }
  if (record) gear(record)->sidePositions[index] = position;
}

double KyGearRatio::getPositionError() const {
  const ZandBaseConstraint* record = getZanConstraint();
  // In the velocity mode no position is held, so the error is zero by definition and the sides are
  // not measured.
  if (!record || gear(record)->updateMode == kZandGearVelocity) return 0.0;
  measurePositions();
  const ZandGearRatioConstraint* g = gear(record);
  return g->sidePositions[0] + g->ratio * g->sidePositions[1] + g->differentialReferencePosition;
}

void KyGearRatio::setUpdateMode(const UpdateMode& mode) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandGearRatioConstraint* g = gear(record);
  // Both position modes start from the current pose, so switching to one does not pull the gears
  // back to an earlier position. The mode is stored before updateKinematicNeed, which reads it.
  // Any other value falls back to the velocity mode.
  if (mode == kPositionRelaxation || mode == kPositionSolver) {
    resetPositions();
    g->updateMode = mode;
    if (mode == kPositionRelaxation) updateKinematicNeed();
  } else {
    g->updateMode = kZandGearVelocity;
    ZandGearRatioForgetDrift(record);
  }
  enableBodies();
}

KyGearRatio::UpdateMode KyGearRatio::getUpdateMode() const {
  const ZandBaseConstraint* record = getZanConstraint();
  // The record stores the mode as a plain number that is cast back here, so the values of
  // UpdateMode and of the record's constants must stay equal.
  return record ? static_cast<UpdateMode>(gear(record)->updateMode) : kVelocityOnly;
}

// ---- Other settings

void KyGearRatio::setBacklash(double backlash) {
  ZandBaseConstraint* record = getZanConstraint();
  // Written as a negated comparison so that NaN is refused along with negative values; zero is
  // accepted.
  if (!(backlash >= 0.0)) {
    LogDebug("KyGearRatio::setBacklash: backlash must be larger of equal to 0.\n");
    return;
  }
  if (!record) return;
  gear(record)->backlash = backlash;
  enableBodies();
}

double KyGearRatio::getBacklash() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->backlash : 0.0;
}

void KyGearRatio::setPositionOffsetMeanLifeTime(double time) {
  ZandBaseConstraint* record = getZanConstraint();
  // Zero, negative values and NaN all fail this test, and the stored time then stays unchanged.
  if (!(time > 0.0)) {
    LogDebug("KyGearRatio::setPositionOffsetMeanLifeTime: positionOffsetMeanLifetime must be larger than time step.\n");
    return;
  }
  if (!record) return;
  gear(record)->positionOffsetMeanLifeTime = time;
  enableBodies();
}

double KyGearRatio::getPositionOffsetMeanLifeTime() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? gear(record)->positionOffsetMeanLifeTime : 0.0;
}

void KyGearRatio::setMotionAngular(int index, bool angular) {
  ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 1u) {
    LogDebug("KyGearRatio::setAngular: Part index must be 0 or 1.\n");
    return;
  }
  if (!record) return;
  ZandGearRatioConstraint* g = gear(record);
  g->motionKinds[index] = angular ? kZandMotionAngular : kZandMotionLinear;
  // Meshing needs two turning gears.
  if (!angular) g->engageMode = 0;
  enableBodies();
}

void KyGearRatio::setMotionAngularFirst(bool angular) { setMotionAngular(0, angular); }

void KyGearRatio::setMotionAngularSecond(bool angular) { setMotionAngular(1, angular); }

bool KyGearRatio::getMotionAngular(int index) const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (static_cast<unsigned>(index) > 1u) {
    LogDebug("KyGearRatio::setMotionAngular: Part index must be 0 or 1.\n");
    return true;
  }
  // Without a record a side counts as angular, the same answer as for a bad index.
  return !record || gear(record)->motionKinds[index] == kZandMotionAngular;
}

bool KyGearRatio::getMotionAngularFirst() const { return getMotionAngular(0); }

bool KyGearRatio::getMotionAngularSecond() const { return getMotionAngular(1); }

void KyGearRatio::setEngageMode(bool on) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandGearRatioConstraint* g = gear(record);
  // Only switching on is conditional. Switching off goes through whatever the motion kinds are,
  // and a refused request leaves the mode as it was.
  if (on && (g->motionKinds[0] != kZandMotionAngular || g->motionKinds[1] != kZandMotionAngular)) {
    LogDebug(
        "KyGearRatio::setEngageMode: contact mode is available only if the two gears motion are set to rotation.\n");
    return;
  }
  g->engageMode = on ? kZandGearEngaged : 0;
  enableBodies();
}

bool KyGearRatio::getEngageMode() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record && gear(record)->engageMode == kZandGearEngaged;
}

// Chooses the slot whose frame serves as the reference frame of each side: 2 and 3 when on, the
// gears' own slots 0 and 1 when off. The stored axes are not changed.
void KyGearRatio::useIndependentReferenceAxes(bool on) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  gear(record)->referenceFrameSlots[0] = on ? 2 : 0;
  gear(record)->referenceFrameSlots[1] = on ? 3 : 1;
  enableBodies();
}

// ---- State and reset

KyConstraintState* KyGearRatio::createStateImpl() const {
  // The caller gets a newly allocated state. Mode, backlash, torque bounds and motion kinds are
  // not copied here, so a restore works with whatever values the constraint has by then.
  KyGearRatioState* state = new KyGearRatioState();
  if (const ZandBaseConstraint* record = getZanConstraint()) {
    state->partReferencePosition0 = gear(record)->sidePositions[0];
    state->partReferencePosition1 = gear(record)->sidePositions[1];
    const ZandGearRatioConstraint* g = gear(record);
    state->gearRatio = g->ratio;
    state->differential = g->differential;
    state->differentialReferencePosition = g->differentialReferencePosition;
    state->heldPositions[0] = g->heldPositions[0];
    state->heldPositions[1] = g->heldPositions[1];
    state->heldDifferential = g->heldDifferential;
    state->heldError = g->heldError;
    state->held = g->held;
  }
  return state;
}

void KyGearRatio::restoreStateImpl(KyConstraintState* state) {
  const KyGearRatioState* saved = dynamic_cast<const KyGearRatioState*>(state);
  if (!saved || !getZanConstraint()) return;
  // None of these setters measures the sides, so the saved positions survive them. The held values
  // go straight into the record at the end, so that nothing called here can disturb them.
  setGearRatio(saved->gearRatio);
  setDifferential(saved->differential);
  setDifferentialReferencePosition(saved->differentialReferencePosition);
  setPartReferencePosition(0, saved->partReferencePosition0);
  setPartReferencePosition(1, saved->partReferencePosition1);
  ZandGearRatioConstraint* g = gear(getZanConstraint());
  g->heldPositions[0] = saved->heldPositions[0];
  g->heldPositions[1] = saved->heldPositions[1];
  g->heldDifferential = saved->heldDifferential;
  g->heldError = saved->heldError;
  g->held = saved->held;
}

void KyGearRatio::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A record that is still linked is taken out of the world before its contents are reset.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandGearRatioReset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
