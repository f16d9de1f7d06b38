/*
 * Wraps a solver winch record that ties a drum's turn to the length of a line between two other
 * parts, with an optional reference body. A length can come from the drum or from a stored
 * distance: in positional mode it is (drum position + differential reference) x ratio, so calls
 * that change ratio or mode first work out a new reference that keeps the length. The methods
 * share that one record, fetched through a type check, and do nothing or return a default when it
 * is absent. Parts, axes and ratio must be set before the positions are reset, because the reset
 * measures and divides by them.
 */
#include "Ky/drives/KyWinch.h"

#include <cmath>

#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandcGears.h"
#include "ZandcTypeTable.h"
#include "ZandcWinches.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyWinch, KyConstraint)

namespace {

// Slots 1 and 2, between these, hold the parts at the two ends of the line; its length is measured
// between their attachment points.
constexpr int kDrum = 0;
constexpr int kReference = 3;

// Gives null both for a missing record and for one of another inner type, so a single test in the
// callers covers the two cases. The tag check is what justifies the cast to the larger winch
// struct. The const_cast lets the const getters share this helper, and they must only read through
// the result.
ZandWinchConstraint* winch(const ZandBaseConstraint* record) {
  if (!record || record->core.innerType != kZandWinch) return nullptr;
  return reinterpret_cast<ZandWinchConstraint*>(const_cast<ZandBaseConstraint*>(record));
}

double distanceBetween(const KyConstraint& c, int a, int b) {
  double pa[3], pb[3];
  c.getPartAttachmentPosition(a, pa);
  c.getPartAttachmentPosition(b, pb);
  const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

const char* const kPositionOffsetMessage =
    "KyWinch::setPositionOffsetMeanLifeTime: positionOffsetMeanLifetime must be larger than time step.\n";

}  // namespace

KyWinch::KyWinch() : KyConstraint(ZandWinchCreate(getConstraintPool()), 4) { init(); }

// The three main parts attach at their own origins, and the reference slot stays unset when no
// reference is given. A failed record creation leaves after init, before any slot is touched.
KyWinch::KyWinch(KyPart* drum, KyPart* part1, KyPart* part2, double winchJointRatio, double axisX, double axisY,
                 double axisZ, KyPart* reference)
    : KyConstraint(ZandWinchCreate(getConstraintPool()), 4) {
  init();
  if (!winch(getZanConstraint())) return;
  KyPart* parts[3] = {drum, part1, part2};
  for (int slot = 0; slot < 3; ++slot) {
    setPart(slot, parts[slot]);
    setPartAttachmentPositionRel(slot, 0.0, 0.0, 0.0);
  }
  if (reference) {
    setPart(kReference, reference);
    setPartAttachmentPositionRel(kReference, 0.0, 0.0, 0.0);
  }
  // Comes after the parts are in their slots, and gives the drum and the reference the same axis
  // in one call.
  setAxis(axisX, axisY, axisZ);
  setWinchJointRatio(winchJointRatio);
  // Has to be last: it measures the distance between the attachment points set above and divides
  // it by the ratio.
  resetPositions();
}

// Takes the axes and positions relative to the parts. A null position falls back to the part's
// origin, and a null drum axis leaves the one the record already has.
KyWinch::KyWinch(KyPart* drum, KyPart* part1, KyPart* part2, double winchJointRatio, const double* drumAxisRel,
                 const double* position1Rel, const double* position2Rel, KyPart* reference,
                 const double* referenceAxisRel)
    : KyConstraint(ZandWinchCreate(getConstraintPool()), 4) {
  init();
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  KyPart* parts[3] = {drum, part1, part2};
  for (int slot = 0; slot < 3; ++slot) setPart(slot, parts[slot]);
  if (drumAxisRel) setPartAttachmentAxisRel(kDrum, drumAxisRel);
  const double origin[3] = {0.0, 0.0, 0.0};
  setPartAttachmentPositionRel(1, position1Rel ? position1Rel : origin);
  setPartAttachmentPositionRel(2, position2Rel ? position2Rel : origin);
  if (reference) {
    setPart(kReference, reference);
    setPartAttachmentPositionRel(kReference, origin);
  }
  if (reference && referenceAxisRel) {
    setPartAttachmentAxisRel(kReference, referenceAxisRel);
  } else {
    // The drum's turn is measured about its axis against the reference frame: that frame must
    // share the axis, or the angle is read from two vectors along it and means nothing.
    double axis[3];
    // Read back in world coordinates, which is why the drum and its axis must be in place before
    // this point.
    getAxis(kDrum, &axis[0], &axis[1], &axis[2]);
    ZandConstraintSetAttachmentAxis(&w->base, kReference, axis);
  }
  setWinchJointRatio(winchJointRatio);
  // The length and the drum's reference together, or the first step reads the length from a
  // reference of 0 and reels the load in to it.
  resetPositions();
}

KyWinch::~KyWinch() { enable(false); }

// The winch adds a single equation although it has four part slots. Nothing is added when the
// record could not be created.
void KyWinch::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameD);
}

// Writes one world axis to both the drum and the reference, since the drum's angle is measured
// between their two frames. An axis that primaryAxis turns down leaves both as they were.
void KyWinch::setAxis(double x, double y, double z) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  const double axis[3] = {x, y, z};
  if (!w || !KyConstraintArguments::primaryAxis("KyWinch", "setAxis", axis)) return;
  ZandConstraintSetAttachmentAxis(&w->base, kDrum, axis);
  ZandConstraintSetAttachmentAxis(&w->base, kReference, axis);
  enableBodies();
}

void KyWinch::setAxis(int slot, double x, double y, double z) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  // The cast turns a negative slot into a huge number, so one comparison rejects both -1 and 4
  // while 0 to 3 pass.
  if (static_cast<unsigned>(slot) > 3u) {
    LogDebug("KyWinch::setAxis: invalid part index %d.\n", slot);
    return;
  }
  const double axis[3] = {x, y, z};
  if (!KyConstraintArguments::primaryAxis("KyWinch", "setAxis", axis)) return;
  ZandConstraintSetAttachmentAxis(&w->base, slot, axis);
  // A new drum axis overwrites the reference axis too. To give the reference an axis of its own,
  // set slot 3 after slot 0, not before.
  if (slot == kDrum) ZandConstraintSetAttachmentAxis(&w->base, kReference, axis);
  enableBodies();
}

// Writes zeros when there is no record or the slot is out of range. Null output pointers are
// skipped, so a caller may ask for one component only.
void KyWinch::getAxis(int slot, double* x, double* y, double* z) const {
  double axis[3] = {0.0, 0.0, 0.0};
  const ZandWinchConstraint* w = winch(getZanConstraint());
  if (w && static_cast<unsigned>(slot) > 3u) LogDebug("KyWinch::getAxis: invalid part index %d.\n", slot);
  else if (w) ZandBodyTransformAxisToWorld(w->base.bodies[slot], w->base.core.attachmentFrames[slot], nullptr, axis);
  if (x) *x = axis[0];
  if (y) *y = axis[1];
  if (z) *z = axis[2];
}

// Changes the rate without changing the length. In the rate mode the ratio is simply replaced; in
// positional mode the reference is solved again for the new ratio. An equal ratio returns early
// and does not enable the bodies.
void KyWinch::setWinchJointRatio(double ratio) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w || w->ratio == ratio) return;
  // Taken before anything changes, so that the difference added to builtSetLength at the end
  // covers exactly what this call altered.
  const double set = ZandWinchSetLength(w);
  if (w->positional) {
    // The length is read from the drum times the ratio: taken as it stands and the reference
    // set again, the line keeps its length and only its rate changes, instead of jumping to the
    // drum's position times the new ratio.
    ZandcWinchResetDifferentialPosition(&w->base.core);
    // Uses the old ratio, so w->ratio must not be assigned before this. With drum position 3,
    // reference 2 and ratio 2 the length is 10. An old ratio of 0 carries no length, so the stored
    // distance is used instead.
    const double length =
        w->ratio != 0.0 ? (w->drumPosition + w->differentialReferencePosition) * w->ratio : w->distance;
    w->distance = length;
    // Continuing with a length of 10 and a new ratio of 4, the reference becomes 10 / 4 - 3 =
    // -0.5, and (3 - 0.5) x 4 is 10 again. A new ratio of 0 cannot be divided by; the reference
    // then cancels the drum position.
    w->differentialReferencePosition = ratio != 0.0 ? length / ratio - w->drumPosition : -w->drumPosition;
  }
  w->ratio = ratio;
  // The line keeps its length: the drum's turn taken in is no lengthening by the host.
  w->builtSetLength += ZandWinchSetLength(w) - set;
  enableBodies();
}

double KyWinch::getWinchJointRatio() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->ratio : 0.0;
}

// The negated comparison turns away NaN as well as zero and negative values, silently keeping the
// old limit. The bodies are enabled only when the limit really changes.
void KyWinch::setMaxTorque(double torque) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w || !(torque > 0.0) || w->maximumTorque == torque) return;
  w->maximumTorque = torque;
  enableBodies();
}

double KyWinch::getMaxTorque() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->maximumTorque : 0.0;
}

// Follows the same rule as setMaxTorque, so the minimum cannot be set to zero through here.
void KyWinch::setMinTorque(double torque) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w || !(torque > 0.0) || w->minimumTorque == torque) return;
  w->minimumTorque = torque;
  enableBodies();
}

double KyWinch::getMinTorque() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->minimumTorque : 0.0;
}

bool KyWinch::_kinematicUpdateWanted() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  // The positional reference advances between steps, and either mode's length goes on
  // following the differential while the drum sleeps.
  return w && w->differential != 0.0;
}

// Brings the record's update flag in line with the differential. Call it after any change that
// _kinematicUpdateWanted depends on, or the record keeps a stale flag.
void KyWinch::updateKinematicNeed() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!winch(record)) return;
  if (_kinematicUpdateWanted())
    resetNeedKinematicUpdate(true);
  else if (record->needsKinematicUpdate)
    ZandConstraintSetNeedKinematicUpdate(record, 0);  // the coordinate rule would keep it listed
}

// Does not enable the bodies; a non-zero differential asks for kinematic updates instead, and zero
// withdraws the request.
void KyWinch::setDifferential(double differential) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  w->differential = differential;
  updateKinematicNeed();
}

double KyWinch::getDifferential() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->differential : 0.0;
}

// Entering positional mode solves the reference from the current distance; leaving it only flips
// the flag. Asking for the mode already in force does not enable the bodies.
void KyWinch::setPositional(bool positional) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  const double set = ZandWinchSetLength(w);
  if (positional && !w->positional) {
    // The rate mode left the drum's measure and the reference behind: taken again, the line keeps
    // the length it has instead of jumping to the one it had when the rate mode began.
    ZandcWinchMeasureDrum(&w->base.core);
    // With distance 10, ratio 2 and a measured drum position of 3 this gives 10 / 2 - 3 = 2, and
    // (2 + 3) x 2 is 10 again. The drum must be measured first, or an old position would be built
    // into the reference.
    w->differentialReferencePosition =
        w->ratio != 0.0 ? w->distance / w->ratio - w->drumPosition : -w->drumPosition;
  }
  // Compared before the flag is overwritten on the next line.
  const bool changed = (w->positional != 0) != positional;
  w->positional = positional ? 1 : 0;
  w->builtSetLength += ZandWinchSetLength(w) - set;
  updateKinematicNeed();
  if (changed) enableBodies();
}

bool KyWinch::getPositional() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w && w->positional;
}

// Stores the distance without rebasing the reference; resetDifferentialPosition does that.
// builtSetLength is left alone too, unlike in a change of ratio or mode. The bodies are enabled
// even when the value is the same.
void KyWinch::setDistance(double distance) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  w->distance = distance;
  enableBodies();
}

double KyWinch::getDistance() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->distance : 0.0;
}

void KyWinch::setMinDistance(double distance) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w || w->minimumDistance == distance) return;
  w->minimumDistance = distance;
  enableBodies();
}

double KyWinch::getMinDistance() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->minimumDistance : 0.0;
}

void KyWinch::setMaxDistance(double distance) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w || w->maximumDistance == distance) return;
  w->maximumDistance = distance;
  enableBodies();
}

double KyWinch::getMaxDistance() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->maximumDistance : 0.0;
}

void KyWinch::setMotionAngular(bool angular) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (w) w->motionKind = angular ? kZandMotionAngular : kZandMotionLinear;
}

// Any kind other than linear reads as angular, and so does a missing record.
bool KyWinch::getMotionAngular() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return !w || w->motionKind != kZandMotionLinear;
}

void KyWinch::useIndependentReferenceAxes(bool on) {
  if (ZandWinchConstraint* w = winch(getZanConstraint())) w->referenceFrameSlot = on ? kReference : 0;
}

void KyWinch::setPositionOffsetMeanLifeTime(double time) {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  // Zero, negative and NaN times are logged and the earlier value stays. restoreStateImpl passes
  // through this check as well.
  if (!(time > 0.0)) {
    LogDebug("%s", kPositionOffsetMessage);
    return;
  }
  w->positionOffsetMeanLifeTime = time;
}

double KyWinch::getPositionOffsetMeanLifeTime() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->positionOffsetMeanLifeTime : 0.0;
}

// A raw write that does not adjust the reference: in positional mode at ratio 2, moving the drum
// position from 3 to 4 adds 2 to the length.
void KyWinch::setFirstPartReferencePosition(double position) {
  if (ZandWinchConstraint* w = winch(getZanConstraint())) w->drumPosition = position;
}

double KyWinch::getFirstPartReferencePosition() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->drumPosition : 0.0;
}

void KyWinch::setDifferentialReferencePosition(double position) {
  if (ZandWinchConstraint* w = winch(getZanConstraint())) w->differentialReferencePosition = position;
}

double KyWinch::getDifferentialReferencePosition() const {
  const ZandWinchConstraint* w = winch(getZanConstraint());
  return w ? w->differentialReferencePosition : 0.0;
}

// The distance is measured first because resetDifferentialPosition derives the reference from it.
// In the other order the reference would match the old length.
void KyWinch::resetPositions() {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  w->distance = distanceBetween(*this, 1, 2);
  enableBodies();
  resetDifferentialPosition();
}

void KyWinch::resetDifferentialPosition() {
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  // Runs before the assignment below, so that the assignment has the last word on the reference.
  // For distance 10, ratio 2 and drum position 0 the reference ends up as 5.
  ZandcWinchResetDifferentialPosition(&w->base.core);
  // (differential reference + drum position) x ratio is the length.
  w->differentialReferencePosition =
      w->ratio != 0.0 ? w->distance / w->ratio - w->drumPosition : -w->drumPosition;
}

void KyWinch::_reset() {
  KyConstraint::_reset();
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!w) return;
  // A set previousLink marks a record still in the world's list; it is unlinked before the reset
  // so that the reset does not work on a linked record.
  if (w->base.previousLink) ZandWorldRemoveConstraint(&w->base);
  ZandWinchReset(&w->base);
  _reclaimRecord();
}

// Hands a newly allocated state to the caller and keeps no pointer to it. Torque and distance
// limits, motion kind and reference frame slot are not copied here, so a restore leaves those as
// they are.
KyConstraintState* KyWinch::createStateImpl() const {
  KyWinchState* state = new KyWinchState();
  if (const ZandWinchConstraint* w = winch(getZanConstraint())) {
    state->distance = w->distance;
    state->firstPartReferencePosition = w->drumPosition;
    state->differentialReferencePosition = w->differentialReferencePosition;
    state->differential = w->differential;
    state->positionOffsetMeanLifeTime = w->positionOffsetMeanLifeTime;
    state->winchJointRatio = w->ratio;
    state->positional = w->positional != 0;
    state->builtSetLength = w->builtSetLength;
  }
  return state;
}

void KyWinch::restoreStateImpl(KyConstraintState* state) {
  // A null state or one of another constraint type gives null here, and the winch is then left
  // untouched.
  const KyWinchState* own = dynamic_cast<const KyWinchState*>(state);
  ZandWinchConstraint* w = winch(getZanConstraint());
  if (!own || !w) return;
  // Set as saved, without the re-basing of a switch of mode: the references below are the saved ones.
  w->ratio = own->winchJointRatio;
  w->positional = own->positional ? 1 : 0;
  // Goes through the setter because it also enables the bodies.
  setDistance(own->distance);
  w->drumPosition = own->firstPartReferencePosition;
  w->differentialReferencePosition = own->differentialReferencePosition;
  // The setter also refreshes the kinematic update flag, which a direct write would leave as it
  // was.
  setDifferential(own->differential);
  setPositionOffsetMeanLifeTime(own->positionOffsetMeanLifeTime);
  // Still the saved value at the end, because the ratio and mode were written directly; their
  // setters would have shifted it.
  w->builtSetLength = own->builtSetLength;
}

}  // namespace Ky
