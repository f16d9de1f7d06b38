/*
 * Runs collision passes over a space: model pairs are collected in batches, new pairs get the
 * request chosen by their geometries' request ids, and the intersection routines yield touching
 * pairs, contacts and the smallest safe time. Requests and responses sit in symmetric tables, so
 * the order of two ids does not matter. A batch must exist, made by setCollisionPairsMaxCount,
 * before updateTransitions or updateContacts handles pairs. The subscriber methods wrap the base
 * handler and keep counts and flags beside it.
 */
#include "Ky/KyBridge.h"

#include <algorithm>
#include <limits>
#include <new>

#include "CxSmallSort.h"
#include "Ky/KyCollisionGeometry.h"
#include "KyPlatform/KyMemory.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

namespace Ky {

namespace {

// Gives a request table of 6 * 7 / 2 = 21 entries, for ids 0 to 5.
constexpr size_t kDefaultRequestCount = 6;

bool isSensor(int id) { return id == KyUniverse::kResponseSensorTouch || id == KyUniverse::kResponseSensorContact; }

// The pair array goes first, since its pointer is stored in the batch itself.
void freeBatch(ZancPairBatch* batch) {
  if (!batch) return;
  ZanMemoryAPI.destroy(batch->pairs);
  ZanMemoryAPI.destroy(batch);
}

}  // namespace

KyBridge::KyBridge(ZancSpace* space, ZandWorld* world, unsigned contactBufferSize)
    : m_pairRequests(kDefaultRequestCount),
      m_space(space),
      m_world(world),
      m_contactBufferSize(std::max(contactBufferSize, 1u)) {
  // One pool element is a whole contact buffer, which intersectPair borrows for one pair. A
  // requested size of 0 has been raised to 1, so an element has room for at least one contact.
  ZanPoolInit(&m_contactPool, static_cast<int32_t>(m_contactBufferCount),
              static_cast<int32_t>(m_contactBufferSize * sizeof(ZancContact)), 0, 2.0f, 16);
  // Contacts per pair of request ids: sensors and particles want fewer, or none.
  auto req = [this](unsigned i, unsigned j) -> KyCollisionPairRequest& { return *getCollisionPairRequest(i, j); };
  req(0, 0).setGroupMaxCount(1);
  req(0, 1).setGroupMaxCount(4);
  req(0, 5).setGroupMaxCount(4);
  req(1, 1).setGroupMaxCount(4);
  // Later settings override these where entries coincide: (3, 4) is also (4, 3), so its group
  // maximum goes from 3 to 2 in the next loop while its cosine tolerance stays 0.5.
  for (unsigned j = 0; j < kDefaultRequestCount; ++j) {
    req(3, j).setContactMaxCount(2);
    req(3, j).setGroupMaxCount(3);
    req(3, j).setGroupAngleCosineTolerance(0.5);
  }
  req(3, 3).setGroupMaxCount(1);
  req(3, 0).setGroupMaxCount(1);
  for (unsigned j = 0; j < kDefaultRequestCount; ++j) {
    req(4, j).setContactMaxCount(2);
    req(4, j).setGroupMaxCount(2);
  }
  req(4, 4).setGroupMaxCount(1);
  req(4, 4).setContactMaxCount(1);
  req(4, 5).setGroupMaxCount(4);
  req(4, 5).setContactMaxCount(2);
  req(4, 0).setGroupMaxCount(1);
  // Has to stay last: the loops above gave (3, 2) and (4, 2) two contacts, and this brings those
  // shared entries to 0.
  for (unsigned j = 0; j < kDefaultRequestCount; ++j) req(2, j).setContactMaxCount(0);

  m_multithreaded = 1;
  if (m_space) static_cast<CxSmallSort*>(m_space)->multithreaded = 1;
}

KyBridge::~KyBridge() {
  deleteAllUserDynamicsContacts();
  freeBatch(m_batch);
  m_batch = nullptr;
  ZanPoolRelease(&m_contactPool);
}

// The capacity only grows; a count not above the current one is ignored.
void KyBridge::setCollisionPairsMaxCount(unsigned count) {
  if (count <= m_pairMaxCount) return;
  auto* batch = static_cast<ZancPairBatch*>(ZanMemoryAPI.createZeroed(sizeof(ZancPairBatch)));
  auto* pairs =
      batch ? static_cast<ZancModelPair**>(ZanMemoryAPI.createZeroed(sizeof(ZancModelPair*) * count)) : nullptr;
  if (!pairs) {
    if (batch) ZanMemoryAPI.destroy(batch);
    throw std::bad_alloc();
  }
  // The old batch is freed only after both allocations succeeded, so a bad_alloc leaves the bridge
  // with its former batch and capacity.
  freeBatch(m_batch);
  batch->pairs = pairs;
  batch->capacity = count;
  // The active range is split here: updateContacts sets up the pairs from activeBegin to half as
  // new ones, then intersects through activeEnd. A count of 101 gives 50.
  batch->half = static_cast<int32_t>(count / 2);
  ZancPairBatchReset(batch);
  m_batch = batch;
  m_pairMaxCount = count;
}

// Growing keeps the existing entries and fills the new ones with defaults. Shrinking drops the
// highest ids one by one, so going from 5 to 3 removes 4, then 3, and leaves the pairs among 0 to
// 2 unchanged.
bool KyBridge::setResponseCount(size_t count) {
  if (count == m_responses.getDimension()) return true;
  if (count > m_responses.getDimension()) {
    m_responses.grow(count, KyResponsePair());
    return true;
  }
  while (m_responses.getDimension() > count) m_responses.removeRowAndColumn(m_responses.getDimension() - 1);
  return true;
}

bool KyBridge::setCollisionPairRequestCount(size_t count) {
  if (count > m_pairRequests.getDimension()) {
    m_pairRequests.grow(count, KyCollisionPairRequest());
    return true;
  }
  while (m_pairRequests.getDimension() > count) m_pairRequests.removeRowAndColumn(m_pairRequests.getDimension() - 1);
  return true;
}

// A negative id becomes a huge size_t and so fails the table's range check instead of indexing
// before the array.
KyResponsePair* KyBridge::getResponse(int i, int j) {
  return &m_responses.getEntry(static_cast<size_t>(i), static_cast<size_t>(j));
}

const KyResponsePair* KyBridge::getResponse(int i, int j) const {
  return &m_responses.getEntry(static_cast<size_t>(i), static_cast<size_t>(j));
}

// The pointer goes stale when the request count changes, because the table then moves its entries
// into a new array.
KyCollisionPairRequest* KyBridge::getCollisionPairRequest(unsigned i, unsigned j) {
  return &m_pairRequests.getEntry(i, j);
}

const KyCollisionPairRequest* KyBridge::getCollisionPairRequest(unsigned i, unsigned j) const {
  return &m_pairRequests.getEntry(i, j);
}

// Sets up new pairs without intersecting them or touching the contact totals.
void KyBridge::updateTransitions() {
  if (!m_space || !m_batch) return;
  m_space->endChanges();
  ZancPairCursor cursor;
  ZancPairCursorInit(m_space, &cursor);
  int32_t more;
  // The cursor carries the position between rounds, so the pairs need not all fit in one batch.
  do {
    ZancPairBatchReset(m_batch);
    more = ZancSpaceCollectPairs(m_space, &cursor, m_batch);
    for (int32_t i = m_batch->activeBegin; i < m_batch->half; ++i) setUpPair(m_batch->pairs[i]);
  } while (more);
  m_space->beginChanges();
}

void KyBridge::setUpPair(ZancModelPair* pair) {
  auto* g0 = static_cast<KyCollisionGeometry*>(pair->model[0]->collisionGeometry);
  auto* g1 = static_cast<KyCollisionGeometry*>(pair->model[1]->collisionGeometry);
  const size_t n = m_pairRequests.getDimension();
  // A model without a geometry is treated as having request id 0.
  const int r0 = g0 ? g0->getRequestID() : 0;
  const int r1 = g1 ? g1->getRequestID() : 0;
  // Checked here so that an id outside the table takes the plain setup rather than the table's
  // error path. With 6 requests, ids -1 and 6 both go that way.
  if (r0 >= 0 && r1 >= 0 && static_cast<size_t>(r0) < n && static_cast<size_t>(r1) < n) {
    ZancModelPairSetupWithRequest(pair, getCollisionPairRequest(static_cast<unsigned>(r0), static_cast<unsigned>(r1))->getZancRequest());
  } else {
    ZancModelPairSetup(pair);
  }
}

void KyBridge::intersectPair(ZancModelPair* pair) {
  ZancIntersectResult result{};
  ZancScopedContactBuffer buffer(&m_contactPool);
  result.contacts = buffer.get();
  // A pool that gives no buffer leaves the routine no room rather than a null buffer to fill.
  result.contactMaxCount = result.contacts ? static_cast<int32_t>(m_contactBufferSize) : 0;
  result.contactPool = &m_contactPool;
  result.bridge = this;
  ZancModelPairIntersect(pair, &result, pair->model[0]->transform, pair->model[1]->transform);
  // A pair reported as touching but with no contacts has its flag cleared and adds to neither
  // total.
  if (result.touching && result.contactCount > 0) {
    pair->flags |= kZancModelPairTouching;
    ++m_touchingPairCount;
    m_contactCount += static_cast<unsigned>(result.contactCount);
  } else {
    pair->flags &= ~kZancModelPairTouching;
  }
  // Values of zero or below are ignored. Starting from 0.01, reports of 0.004 and 0 leave 0.004.
  if (result.safeTime > 0.0) m_collisionSafeTime = std::min(m_collisionSafeTime, result.safeTime);
}

void KyBridge::updateContacts(double h) {
  m_touchingPairCount = 0;
  m_contactCount = 0;
  // Starting from h caps the result at the step. Without a positive step the largest double stands
  // for no limit yet, so that the first positive safe time replaces it.
  m_collisionSafeTime = h > 0.0 ? h : std::numeric_limits<double>::max();
  if (!m_space || !m_batch) return;
  m_space->endChanges();
  ZancPairCursor cursor;
  ZancPairCursorInit(m_space, &cursor);
  int32_t more;
  do {
    ZancPairBatchReset(m_batch);
    more = ZancSpaceCollectPairs(m_space, &cursor, m_batch);
    // Removed pairs stop touching; new and current pairs run their routines.
    for (int32_t i = m_batch->removedBegin; i < m_batch->removedEnd; ++i)
      m_batch->pairs[i]->flags &= ~kZancModelPairTouching;
    // New pairs take their routines and request first.
    for (int32_t i = m_batch->activeBegin; i < m_batch->half; ++i) setUpPair(m_batch->pairs[i]);
    for (int32_t i = m_batch->activeBegin; i < m_batch->activeEnd; ++i) intersectPair(m_batch->pairs[i]);
  } while (more);
  m_space->beginChanges();
  // No pair gave a limit, so the placeholder is turned into 0 before callers can read it as a
  // time.
  if (m_collisionSafeTime == std::numeric_limits<double>::max()) m_collisionSafeTime = 0.0;
}

// Applies a step of +1 or -1 to the counters a subscription falls under, keeping each flag at 1
// exactly while its count is nonzero. The event type and the sensor test are independent, so one
// subscription can change two counters.
void KyBridge::countSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type, int step) {
  auto apply = [step](uint32_t& count, uint8_t& flag) {
    count = static_cast<uint32_t>(static_cast<int64_t>(count) + step);
    flag = count != 0 ? 1 : 0;
  };
  if (type == kIntersectEventDisabledTouch) apply(m_intersectSubscriberCount, m_hasIntersectSubscribers);
  // Two sensor ids count only as a sensor pair, and one sensor with another id only in the single
  // sensor count; the two never overlap.
  const int sensors = (isSensor(id1) ? 1 : 0) + (isSensor(id2) ? 1 : 0);
  if (sensors == 2) apply(m_sensorPairSubscriberCount, m_hasSensorPairSubscribers);
  if (sensors == 1) apply(m_sensorSubscriberCount, m_hasSensorSubscribers);
}

void KyBridge::addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                      KyUniverse::IntersectSubscriber* subscriber, int priority) {
  KySubscriberListResponseHandler::addIntersectSubscriber(id1, id2, type, subscriber, priority);
  countSubscriber(id1, id2, type, +1);
}

bool KyBridge::removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                         const KyUniverse::IntersectSubscriber* subscriber) {
  const bool removed = KySubscriberListResponseHandler::removeIntersectSubscriber(id1, id2, type, subscriber);
  // Counted down only when the handler really removed something, so that a failed removal cannot
  // unbalance the counts.
  if (removed) countSubscriber(id1, id2, type, -1);
  return removed;
}

void KyBridge::removeAllIntersectSubscriber() {
  deleteContent();
  // Counts and flags are reset together, since the flags are otherwise updated only in
  // countSubscriber.
  m_intersectSubscriberCount = m_sensorPairSubscriberCount = m_sensorSubscriberCount = 0;
  m_hasIntersectSubscribers = m_hasSensorPairSubscribers = m_hasSensorSubscribers = 0;
}

}  // namespace Ky
