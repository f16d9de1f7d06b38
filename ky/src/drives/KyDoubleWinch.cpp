/*
 * Models a line running between two pulleys, keeping a stored line length next to the length
 * measured from the current attachment points. Attachment points are cached in the native record
 * and refreshed by an explicit native call, so measuring code refreshes first and computes
 * afterwards. Record access goes through one checked lookup that yields null for a missing or
 * foreign record, which turns setters into no-ops and makes getters return zero or false. The
 * iteration accuracy is the exception, being one process-wide value shared by all double winches.
 */
#include "Ky/drives/KyDoubleWinch.h"

#include <atomic>
#include <cmath>

#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcTypeTable.h"
#include "ZandcWinches.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyDoubleWinch, KyConstraint)

namespace {

// Read by the step's kinematic phase, written by the host between steps.
std::atomic<int> gLineAttachmentPositionAccuracy{5};

const char* const kSource = "ky/src/KyDoubleWinch";
constexpr int kPulleyCount = 2;

// Unlike a bare cast, this confirms the record's inner type before reinterpreting it. The
// const_cast lets const getters and mutating methods share one lookup, so const methods must keep
// from writing through the result.
ZandDoubleWinchConstraint* pulleys(const ZandBaseConstraint* record) {
  if (!record || record->core.innerType != kZandDoubleWinch) return nullptr;
  return reinterpret_cast<ZandDoubleWinchConstraint*>(const_cast<ZandBaseConstraint*>(record));
}

// The line's current length over all strands.
double currentLength(const ZandDoubleWinchConstraint* w) {
  // Straight distance between the two attachment points, multiplied by the line count. Points that
  // differ by (3, 4, 0) are 5 apart, and with a line count of 2 the result is 10.
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = w->lineAttachments[1][i] - w->lineAttachments[0][i];
    d2 += d * d;
  }
  return std::sqrt(d2) * w->lineCount;
}

}  // namespace

KyDoubleWinch::KyDoubleWinch() : KyConstraint(ZandDoubleWinchCreate(getConstraintPool()), 2) { init(); }

KyDoubleWinch::KyDoubleWinch(KyPart* pulley0, KyPart* pulley1, double radius0, double radius1,
                             const double* position0, const double* position1, const double* primaryAxis0,
                             const double* primaryAxis1, const double* secondaryAxis0, const double* secondaryAxis1)
    : KyConstraint(ZandDoubleWinchCreate(getConstraintPool()), 2) {
  init();
  // If no usable record was created, the remaining setup is skipped.
  if (!pulleys(getZanConstraint())) return;
  KyPart* parts[2] = {pulley0, pulley1};
  const double* positions[2] = {position0, position1};
  const double* primaries[2] = {primaryAxis0, primaryAxis1};
  const double* secondaries[2] = {secondaryAxis0, secondaryAxis1};
  for (int slot = 0; slot < kPulleyCount; ++slot) {
    setPart(slot, parts[slot]);
    if (positions[slot]) setPartAttachmentPosition(slot, positions[slot]);
    // A position or an axis pair passed as null leaves that attachment setting alone. Axes are
    // applied as a pair, so giving just one of the two has no effect.
    if (primaries[slot] && secondaries[slot]) setPartAttachmentAxes(slot, primaries[slot], secondaries[slot]);
  }
  setRadius(0, radius0);
  setRadius(1, radius1);
  // Must come last, since the line length is measured from attachment points that depend on the
  // parts, frames and radii set above.
  resetLineLength();
}

KyDoubleWinch::~KyDoubleWinch() { enable(false); }

void KyDoubleWinch::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameD);
}

void KyDoubleWinch::setRadius(int pulley, double radius) {
  ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w) return;
  if (static_cast<unsigned>(pulley) >= static_cast<unsigned>(kPulleyCount)) {
    KyAssertImplementation(kSource, __LINE__, false, "KyDoubleWinch::setRadius: segment cound must be lower than %d",
                           kPulleyCount);
    return;
  }
  // Stores the radius alone. The cached attachment points and the stored line length keep their
  // values until something refreshes them, as the constructor does with resetLineLength.
  w->radii[pulley] = radius;
}

double KyDoubleWinch::getRadius(int pulley) const {
  const ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w) return 0.0;
  if (static_cast<unsigned>(pulley) >= static_cast<unsigned>(kPulleyCount)) {
    KyAssertImplementation(kSource, __LINE__, false, "KyDoubleWinch::getRadius: segment cound must be lower than %d",
                           kPulleyCount);
    return 0.0;
  }
  return w->radii[pulley];
}

void KyDoubleWinch::setLineCount(double count) {
  ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w) return;
  // The row and the feed divide by it.
  if (!(count > 0.0)) {
    // Zero, negative and NaN counts all end up here, and the previous count stays in force.
    LogDebug("KyDoubleWinch::setLineCount: line count must be > 0.\n");
    return;
  }
  // The count may be fractional, and the stored line length is not rescaled. At a distance of 5,
  // going from 2 to 4 raises the measured length from 10 to 20 while lineLength stays put, so call
  // resetLineLength if the two should agree.
  w->lineCount = count;
}

double KyDoubleWinch::getLineCount() const {
  const ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  return w ? w->lineCount : 0.0;
}

// Generates a setter and getter pair for one record field. Writing a value equal to the stored one
// returns early and skips enableBodies, so repeated identical calls do not touch the bodies.
// Without a record the getter returns Type(), which is 0.0 for double.
#define KY_DOUBLE_WINCH_VALUE(Setter, Getter, Type, field)                                          \
  void KyDoubleWinch::Setter(Type value) {                                                          \
    ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());                                     \
    if (!w || w->field == value) return;                                                            \
    w->field = value;                                                                               \
    enableBodies();                                                                                 \
  }                                                                                                 \
  Type KyDoubleWinch::Getter() const {                                                              \
    const ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());                               \
    return w ? w->field : Type();                                                                   \
  }

KY_DOUBLE_WINCH_VALUE(setMaxForce, getMaxForce, double, maximumForce)
KY_DOUBLE_WINCH_VALUE(setMinForce, getMinForce, double, minimumForce)
KY_DOUBLE_WINCH_VALUE(setLineLengthVelocity, getLineLengthVelocity, double, lineVelocity)
KY_DOUBLE_WINCH_VALUE(setLineLength, getLineLength, double, lineLength)
KY_DOUBLE_WINCH_VALUE(setMinLineLength, getMinLineLength, double, minimumLineLength)
KY_DOUBLE_WINCH_VALUE(setMaxLineLength, getMaxLineLength, double, maximumLineLength)

#undef KY_DOUBLE_WINCH_VALUE

void KyDoubleWinch::setConsiderPulleyLinearVelocity(bool on) {
  if (ZandDoubleWinchConstraint* w = pulleys(getZanConstraint())) w->considerPulleyLinearVelocity = on ? 1 : 0;
}

bool KyDoubleWinch::getConsiderPulleyLinearVelocity() const {
  const ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  return w && w->considerPulleyLinearVelocity;
}

void KyDoubleWinch::recomputeLineAttachment() {
  // Refreshes the cached attachment points and leaves lineLength alone.
  if (ZandDoubleWinchConstraint* w = pulleys(getZanConstraint())) ZandDoubleWinchUpdateLineAttachment(&w->base);
}

// Returns the cached point without recomputing it, so call recomputeLineAttachment first if parts,
// frames or radii have changed. A zero vector also stands for a bad index or a missing record, and
// cannot be told apart from a real point at the origin.
KyDoubleWinch::Vector3 KyDoubleWinch::getLineAttachment(int pulley) const {
  const ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w || static_cast<unsigned>(pulley) >= static_cast<unsigned>(kPulleyCount)) return Vector3(0.0, 0.0, 0.0);
  const double* p = w->lineAttachments[pulley];
  return Vector3(p[0], p[1], p[2]);
}

void KyDoubleWinch::resetLineLength() {
  ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w) return;
  // The refresh has to precede the measurement, otherwise the new length would come from old
  // attachment points. Afterwards the stored length equals the measured one.
  ZandDoubleWinchUpdateLineAttachment(&w->base);
  w->lineLength = currentLength(w);
}

// Reports the measured length and leaves the stored lineLength unchanged, whereas getLineLength
// returns the stored one. It is not const because it rewrites the cached attachment points.
double KyDoubleWinch::updateAndGetCurrentLineLength() {
  ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w) return 0.0;
  ZandDoubleWinchUpdateLineAttachment(&w->base);
  return currentLength(w);
}

void KyDoubleWinch::setLineAttachmentPositionAccuracy(int count) {
  if (count < 1) {
    LogDebug("KyDoubleWinch::setLineAttachmentPositionAccuracy: requires iteration count > 0");
    return;
  }
  // Relaxed ordering is enough because the integer stands alone: no other data is published along
  // with it, and atomicity already prevents torn reads.
  gLineAttachmentPositionAccuracy.store(count, std::memory_order_relaxed);
}

int KyDoubleWinch::getLineAttachmentPositionAccuracy() {
  return gLineAttachmentPositionAccuracy.load(std::memory_order_relaxed);
}

void KyDoubleWinch::_reset() {
  KyConstraint::_reset();
  ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!w) return;
  // Unlinking from the world comes before the native reset, and the record is reclaimed last
  // because the base reset drops its owner.
  if (w->base.previousLink) ZandWorldRemoveConstraint(&w->base);
  ZandDoubleWinchReset(&w->base);
  _reclaimRecord();
}

KyConstraintState* KyDoubleWinch::createStateImpl() const {
  KyDoubleWinchState* state = new KyDoubleWinchState();
  // These getters return 0.0 without a record, so the two values are always assigned. The built
  // length has no getter here and is copied from the record directly, if there is one.
  state->lineLength = getLineLength();
  state->lineLengthVelocity = getLineLengthVelocity();
  if (const ZandDoubleWinchConstraint* w = pulleys(getZanConstraint())) state->builtLineLength = w->builtLineLength;
  return state;
}

void KyDoubleWinch::restoreStateImpl(KyConstraintState* state) {
  const KyDoubleWinchState* own = dynamic_cast<const KyDoubleWinchState*>(state);
  ZandDoubleWinchConstraint* w = pulleys(getZanConstraint());
  if (!own || !w) return;
  // Fields are written directly instead of through the setters, which bypasses their equality test
  // and their enableBodies call.
  w->lineLength = own->lineLength;
  w->lineVelocity = own->lineLengthVelocity;
  w->builtLineLength = own->builtLineLength;
  // Attachment points are not part of the saved state, so they are computed again here.
  ZandDoubleWinchUpdateLineAttachment(&w->base);
}

}  // namespace Ky
