/*
 * Holds the summed length of a chain of segments through a Zand constraint record, where segment k
 * joins part slot k to slot k + 1. Methods fetch the record through line() on each call, so a
 * missing record turns setters into no-ops and makes getters return zero or false. The chain is
 * described by the part slots together with one line count per segment: getSegmentCount finds
 * where it ends, and insertPart and retrievePart shift parts and counts together. Saved states
 * carry the target distance and its velocity.
 */
#include "Ky/tools/KySumDistance.h"

#include <cmath>

#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcGears.h"
#include "ZandcTypeTable.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KySumDistance, KyConstraint)

const int KySumDistance::kMaxSegmentCount;

namespace {

const char* const kSource = "ky/src/KySumDistance";
// Six slots bound at most five segments, which is why code indexing m_parts[k + 1] for a segment k
// stays in range.
constexpr int kSlotCount = 6;

// The type tag is checked before the cast, so a null record or one of another kind yields null,
// which callers must test. The cast relies on the larger record starting with the base record.
// Const is dropped so that one helper serves both getters and setters.
ZandSumDistanceConstraint* line(const ZandBaseConstraint* record) {
  if (!record || record->core.innerType != kZandSumDistance) return nullptr;
  return reinterpret_cast<ZandSumDistanceConstraint*>(const_cast<ZandBaseConstraint*>(record));
}

double distance3(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

KySumDistance::KySumDistance() : KyConstraint(ZandSumDistanceCreate(getConstraintPool()), kSlotCount) { init(); }

KySumDistance::KySumDistance(double distance, KyPart* part0, KyPart* part1, KyPart* part2)
    : KyConstraint(ZandSumDistanceCreate(getConstraintPool()), kSlotCount) {
  init();
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return;
  // Three parts make two segments, so counts from segment 2 on are zeroed to end the chain there.
  // Counts 0 and 1 keep what ZandSumDistanceCreate gave them.
  for (int k = 2; k < kMaxSegmentCount; ++k) s->lineCounts[k] = 0.0;
  KyPart* parts[3] = {part0, part1, part2};
  for (int slot = 0; slot < 3; ++slot) {
    setPart(slot, parts[slot]);
    setPartAttachmentPositionRel(slot, 0.0, 0.0, 0.0);
  }
  setDistance(distance);
}

KySumDistance::~KySumDistance() { enable(false); }

void KySumDistance::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameD);
}

// The chain ends at the first segment whose count is zero or whose two slots are both empty; one
// empty end is accepted. Later segments are then ignored even if filled in: counts 1, 0, 2 give a
// result of 1.
int KySumDistance::getSegmentCount() const {
  const ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return 0;
  int count = 0;
  while (count < kMaxSegmentCount) {
    const bool empty = !m_parts[static_cast<size_t>(count)] && !m_parts[static_cast<size_t>(count) + 1];
    if (empty || s->lineCounts[count] == 0.0) break;
    ++count;
  }
  return count;
}

double KySumDistance::getCurrentDistance() const {
  const ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return 0.0;
  const int segments = getSegmentCount();
  double sum = 0.0;
  double a[3], b[3];
  // Holds the previous slot's position while b takes the next, so each attachment point is fetched
  // once. With no segments neither array is filled, and neither is read.
  if (segments > 0) getPartAttachmentPosition(0, a);
  for (int k = 0; k < segments; ++k) {
    getPartAttachmentPosition(k + 1, b);
    // A mid point bends the segment: from (0,0,0) over (0,3,0) to (4,3,0) it measures 3 + 4 = 7
    // instead of the straight 5. With a line count of 2 the segment then adds 14 to the sum.
    const double length = s->hasMidPoint[k] ? distance3(a, s->midPoints[k]) + distance3(s->midPoints[k], b)
                                            : distance3(a, b);
    sum += s->lineCounts[k] * length;
    for (int i = 0; i < 3; ++i) a[i] = b[i];
  }
  return sum;
}

double KySumDistance::resetDistance() {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return 0.0;
  const int segments = getSegmentCount();
  double sum = 0.0;
  double a[3], b[3];
  if (segments > 0) getPartAttachmentPosition(0, a);
  for (int k = 0; k < segments; ++k) {
    getPartAttachmentPosition(k + 1, b);
    sum += distance3(a, b);
    for (int i = 0; i < 3; ++i) a[i] = b[i];
  }
  s->distance = sum;
  return sum;
}

// Enables the bodies even when the value is unchanged, unlike the macro-made setters below, which
// return early on an equal value.
void KySumDistance::setDistance(double distance) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return;
  s->distance = distance;
  enableBodies();
}

double KySumDistance::getDistance() const {
  const ZandSumDistanceConstraint* s = line(getZanConstraint());
  return s ? s->distance : 0.0;
}

// A refused value leaves the stored time as it was. The test is negated so that NaN, for which
// every comparison is false, is refused along with zero and negatives.
void KySumDistance::setResponseTime(double time) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return;
  // The row's velocity target divides by it.
  if (!(time > 0.0)) {
    LogDebug("KySumDistance::setResponseTime: response time must be > 0.\n");
    return;
  }
  s->responseTime = time;
}

double KySumDistance::getResponseTime() const {
  const ZandSumDistanceConstraint* s = line(getZanConstraint());
  return s ? s->responseTime : 0.0;
}

// Generates a setter and getter pair for one record field. Setting the value already stored
// returns before enableBodies, so repeating a setting each step does not keep enabling the bodies.
#define KY_SUM_DISTANCE_VALUE(Setter, Getter, field)                                                \
  void KySumDistance::Setter(double value) {                                                        \
    ZandSumDistanceConstraint* s = line(getZanConstraint());                                        \
    if (!s || s->field == value) return;                                                            \
    s->field = value;                                                                               \
    enableBodies();                                                                                 \
  }                                                                                                 \
  double KySumDistance::Getter() const {                                                            \
    const ZandSumDistanceConstraint* s = line(getZanConstraint());                                  \
    return s ? s->field : 0.0;                                                                      \
  }

KY_SUM_DISTANCE_VALUE(setMinDistance, getMinDistance, minimumDistance)
KY_SUM_DISTANCE_VALUE(setMaxDistance, getMaxDistance, maximumDistance)
KY_SUM_DISTANCE_VALUE(setMaxForce, getMaxForce, maximumForce)
KY_SUM_DISTANCE_VALUE(setMinForce, getMinForce, minimumForce)
KY_SUM_DISTANCE_VALUE(setDistanceVelocity, getDistanceVelocity, distanceVelocity)

#undef KY_SUM_DISTANCE_VALUE

bool KySumDistance::checkSegment(int segment, int sourceLine, const char* message) const {
  // The unsigned comparison covers both ends of the range: -1 becomes a huge value and fails just
  // as kMaxSegmentCount does.
  if (static_cast<unsigned>(segment) < static_cast<unsigned>(kMaxSegmentCount)) return true;
  KyAssertImplementation(kSource, static_cast<uint32_t>(sourceLine), false, message, kMaxSegmentCount);
  return false;
}

// A count of zero does more than weight the segment by nothing: getSegmentCount stops there,
// cutting off the segments behind it.
void KySumDistance::_setLineCount(int segment, double count) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s || !checkSegment(segment, __LINE__, "KySumDistance::_setLineCount: segment count must be lower than %d"))
    return;
  s->lineCounts[segment] = count;
}

double KySumDistance::_getLineCount(int segment) const {
  const ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s || !checkSegment(segment, __LINE__, "KySumDistance::_getLineCount: segment count must be lower than %d"))
    return 0.0;
  return s->lineCounts[segment];
}

void KySumDistance::addSegmentMidPoint(int segment, const Vector3& point) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s ||
      !checkSegment(segment, __LINE__, "KySumDistance::addSegmentMidPoint: segment cound must be lower than %d"))
    return;
  // The point must be in the same frame as the attachment positions, because getCurrentDistance
  // measures straight between them. A segment has room for one mid point, so a second call
  // replaces the first.
  s->midPoints[segment][0] = point.x;
  s->midPoints[segment][1] = point.y;
  s->midPoints[segment][2] = point.z;
  s->hasMidPoint[segment] = 1;
}

void KySumDistance::removeSegmentMidPoint(int segment) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s ||
      !checkSegment(segment, __LINE__, "KySumDistance::removeSegmentMidPoint: segment cound must be lower than %d"))
    return;
  // Just the flag is cleared; the coordinates stay in the record.
  s->hasMidPoint[segment] = 0;
}

bool KySumDistance::getSegmentMidPoint(int segment, Vector3* point) const {
  const ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s ||
      !checkSegment(segment, __LINE__, "KySumDistance::getSegmentMidPoint: segment cound must be lower than %d"))
    return false;
  // The stored coordinates are written out even when the segment has no active mid point, so
  // callers must go by the return value. A null pointer merely asks whether there is one.
  if (point) point->set(s->midPoints[segment][0], s->midPoints[segment][1], s->midPoints[segment][2]);
  return s->hasMidPoint[segment] != 0;
}

void KySumDistance::movePart(int from, int to) {
  KyPart* part = m_parts[static_cast<size_t>(from)];
  double position[3];
  getPartAttachmentPositionRel(from, position);
  // Emptied first, so the part is never held twice.
  setPart(from, nullptr);
  setPart(to, part);
  setPartAttachmentPositionRel(to, position);
}

void KySumDistance::insertPart(int slot, KyPart* part, const double* positionRel) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return;
  if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kSlotCount)) {
    LogDebug("KySumDistance::insertPart: invalid part index %d.\n", slot);
    return;
  }
  if (slot < kSlotCount - 2) {
    // Runs from the back so that each part moves into a slot already vacated. Inserting at slot 1
    // into A, C with counts 1, 2, 0 gives A, new, C with counts 1, 2, 2: the count at the
    // insertion slot also stays, so the new segment starts with a copy of it. If slot 4 is filled,
    // its part replaces whatever slot 5 held.
    for (int k = kSlotCount - 2; k >= slot; --k) {
      if (m_parts[static_cast<size_t>(k)]) movePart(k, k + 1);
      // Segment 4's count has nowhere to go.
      if (k + 1 < kMaxSegmentCount) s->lineCounts[k + 1] = s->lineCounts[k];
    }
  }
  setPart(slot, part);
  const double origin[3] = {0.0, 0.0, 0.0};
  setPartAttachmentPositionRel(slot, positionRel ? positionRel : origin);
}

void KySumDistance::retrievePart(int slot) {
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return;
  if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kSlotCount)) {
    LogDebug("KySumDistance::retrievePart: invalid part index %d.\n", slot);
    return;
  }
  setPart(slot, nullptr);
  // Runs from the front, opposite to insertPart, so each part moves into the slot just emptied.
  // Taking B out of A, B, C with counts 1, 2, 3 leaves A, C with counts starting 1, 3.
  for (int k = slot; k < kSlotCount - 1; ++k) {
    if (m_parts[static_cast<size_t>(k) + 1]) movePart(k + 1, k);
    if (k + 1 < kMaxSegmentCount) s->lineCounts[k] = s->lineCounts[k + 1];
  }
}

void KySumDistance::retrievePart(KyPart* part) {
  // Without this test a null part would match the first empty slot and shift the chain.
  if (!part) return;
  for (int k = 0; k < kSlotCount; ++k) {
    if (m_parts[static_cast<size_t>(k)] == part) {
      retrievePart(k);
      return;
    }
  }
}

void KySumDistance::_reset() {
  KyConstraint::_reset();
  ZandSumDistanceConstraint* s = line(getZanConstraint());
  if (!s) return;
  // A record still linked into a world is taken out before its fields are reset, while its links
  // are still in place.
  if (s->base.previousLink) ZandWorldRemoveConstraint(&s->base);
  ZandSumDistanceReset(&s->base);
  _reclaimRecord();
}

KyConstraintState* KySumDistance::createStateImpl() const {
  KySumDistanceState* state = new KySumDistanceState();
  state->distance = getDistance();
  state->distanceVelocity = getDistanceVelocity();
  return state;
}

void KySumDistance::restoreStateImpl(KyConstraintState* state) {
  const KySumDistanceState* own = dynamic_cast<const KySumDistanceState*>(state);
  if (!own) return;
  // The velocity goes first because its setter may return early; setDistance then enables the
  // bodies in either case.
  setDistanceVelocity(own->distanceVelocity);
  setDistance(own->distance);
}

}  // namespace Ky
