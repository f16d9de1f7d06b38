#include "Ky/contacts/KyBridge.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "broadphase/CxSmallSort.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/parts/KyPart.h"
#include "contacts/KyHandleCollisionWorkUnit.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/KyTimer.h"
#include "geometry/KyTriListMemProvider.h"
#include "ZancComposite.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancSafeTime.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandContact.h"

namespace Ky {

namespace {

constexpr size_t kDefaultRequestCount = 6;
constexpr const char* kSource = "ky/src/KyBridge";

bool isSensor(int id) { return id == KyUniverse::kResponseSensorTouch || id == KyUniverse::kResponseSensorContact; }

void freeBatch(ZancPairBatch* batch) {
  if (!batch) return;
  ZanMemoryAPI.destroy(batch->pairs);
  ZanMemoryAPI.destroy(batch);
}

// Response time on the engine's counter, a third of the cost of a steady-clock read.
double secondsSince(int64_t start) { return KyTimer::toSeconds(KyTimer::currentTimestamp() - start); }

// Calls f(a, b, entry) once for each distinct response-id combination of the pair, a of model A
// outer, b of model B inner. Entries of the table are marked processed; ids outside the table
// have no entry (null) and are told apart by looking back over the walk.
template <class F>
void forEachCombination(KySymmetricTable2<KyResponsePair>& table, ZancModelPair* pair, F&& f) {
  const ZancModel* A = pair->model[0];
  const ZancModel* B = pair->model[1];
  const size_t n = table.getDimension();
  const size_t na = A->responseIds.size(), nb = B->responseIds.size();
  const uint32_t goneBefore = pair->flags & kZancModelPairGoodbyeDone;
  for (size_t i = 0; i < na; ++i) {
    for (size_t j = 0; j < nb; ++j) {
      // A callback took a model of the pair away (and may have deleted it with its ids).
      if ((pair->flags & kZancModelPairGoodbyeDone) != goneBefore) return;
      const int a = static_cast<int>(A->responseIds[i]);
      const int b = static_cast<int>(B->responseIds[j]);
      KyResponsePair* entry = nullptr;
      if (static_cast<size_t>(a) < n && static_cast<size_t>(b) < n) {
        entry = &table.getEntry(static_cast<size_t>(a), static_cast<size_t>(b));
        if (entry->processed) continue;
        entry->processed = true;
      } else {
        const int lo = std::min(a, b), hi = std::max(a, b);
        bool seen = false;
        for (size_t k = 0; k <= i && !seen; ++k)
          for (size_t l = 0; l < (k == i ? j : nb) && !seen; ++l) {
            const int c = static_cast<int>(A->responseIds[k]), d = static_cast<int>(B->responseIds[l]);
            seen = std::min(c, d) == lo && std::max(c, d) == hi;
          }
        if (seen) continue;
      }
      f(a, b, entry);
    }
  }
}

// Contact pool set up for buffers of contactCount contacts (at least one), bufferCount buffers
// in the first block and two in every later one.
void initContactPool(ZanPool* pool, int64_t contactCount, int32_t bufferCount) {
  constexpr int64_t kMaxContacts = INT32_MAX / static_cast<int64_t>(sizeof(ZancContact));
  const int64_t count = std::min(std::max<int64_t>(contactCount, 1), kMaxContacts);
  ZanPoolRelease(pool);
  ZanPoolInit(pool, bufferCount, static_cast<int32_t>(count * static_cast<int64_t>(sizeof(ZancContact))), 2, 0.0f, 0);
  pool->overflow = 0;
  if (!pool->current_block) LogDebug("Failed resizing pool %s\n", pool->name);
}

// Lends the space the walk's cursor for the walk's length (a walk begun inside it lends its own).
class WalkCursorScope {
 public:
  WalkCursorScope(ZancSpace* space, ZancPairCursor* cursor) : m_space(space), m_outer(space->walkCursor) {
    space->walkCursor = cursor;
  }
  ~WalkCursorScope() { m_space->walkCursor = m_outer; }
  WalkCursorScope(const WalkCursorScope&) = delete;
  WalkCursorScope& operator=(const WalkCursorScope&) = delete;

 private:
  ZancSpace* m_space;
  ZancPairCursor* m_outer;
};

// Collects the space's pairs into the batch, one batch at a time (enabled pairs first when asked),
// and hands each to body with whether another follows. When the pairs overflow the first batch,
// grow may return a batch that holds them all, and the walk starts again with it before any batch
// is handed on. The caller brackets the walk with the space's change state.
template <typename Grow, typename Body>
void forEachPairBatch(ZancSpace* space, ZancPairBatch* batch, bool enabledFirst, Grow&& grow, Body&& body) {
  ZancPairCursor cursor;
  const WalkCursorScope scope(space, &cursor);
  auto collect = [&] {
    ZancPairBatchReset(batch);
    return enabledFirst ? ZancSpaceCollectPairsEnabledFirst(space, &cursor, batch)
                        : ZancSpaceCollectPairs(space, &cursor, batch);
  };
  ZancPairCursorInit(space, &cursor);
  int32_t more = collect();
  if (more) {
    if (ZancPairBatch* grown = grow()) {
      batch = grown;
      ZancPairCursorInit(space, &cursor);
      more = collect();
    }
  }
  body(more);
  while (more) {
    more = collect();
    body(more);
  }
}

template <typename Body>
void forEachPairBatch(ZancSpace* space, ZancPairBatch* batch, bool enabledFirst, Body&& body) {
  forEachPairBatch(space, batch, enabledFirst, [] { return static_cast<ZancPairBatch*>(nullptr); },
                   std::forward<Body>(body));
}

// The batch capacity that holds every pair of the space at once: removed and new pairs share its
// first half, the current ones fill the second.
uint64_t capacityForAllPairs(ZancSpace* space) {
  auto count = [](ZancSpaceListNode* head) {
    uint64_t n = 0;
    for (ZancSpaceListNode* p = head->next; p != head; p = p->next) ++n;
    return n;
  };
  const uint64_t changed = count(space->getRemovedPairs()) + count(space->getNewPairs());
  const uint64_t current = count(space->getCurrentPairs());
  return 2 * std::max(changed, current) + 2;
}

// f(pair) for every pair on the new and current lists, read from the lists themselves: inside a
// walk the batch is the walk's, and the space's change state must stay as the walk set it.
template <typename F>
void forEachListedPair(ZancSpace* space, F&& f) {
  for (ZancSpaceListNode* head : {space->getNewPairs(), space->getCurrentPairs()})
    for (ZancSpaceListNode* node = head->next; node != head;) {
      ZancSpaceListNode* next = node->next;
      f(ZancSpacePairRecordFromNode(node));
      node = next;
    }
}

}  // namespace

// Construction.

KyBridge::KyBridge(ZancSpace* space, ZandWorld* world, unsigned contactBufferSize)
    : m_pairRequests(kDefaultRequestCount), m_space(space), m_world(world) {
  int32_t threads = static_cast<int32_t>(KyFrame::instance()->getThreadPool()->getThreadCount());
  if (threads <= 0) threads = 1;
  m_contactPools.assign(static_cast<size_t>(threads), nullptr);
  m_contactPools[0] = new ZanPool{};
  KyTriListMemProvider::instance().registerClient(this, threads, KyTriListMemProvider::kDefaultTriangleMaxCount);
  for (int32_t k = 0; k < threads; ++k) m_triLists.push_back(KyTriListMemProvider::instance().getTriList(this, k));
  setContactBufferSize(std::max(contactBufferSize, 1u), 2);

  // Contacts per pair of request ids: sensors and particles want fewer, or none.
  auto req = [this](unsigned i, unsigned j) -> KyCollisionPairRequest& { return *getCollisionPairRequest(i, j); };
  req(0, 0).setGroupMaxCount(1);
  req(0, 1).setGroupMaxCount(4);
  req(0, 5).setGroupMaxCount(4);
  req(1, 1).setGroupMaxCount(4);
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
  for (unsigned j = 0; j < kDefaultRequestCount; ++j) req(2, j).setContactMaxCount(0);

  m_multithreaded = 1;
  setBroadPhaseMultithreaded(true);
}

KyBridge::~KyBridge() {
  deleteAllUserDynamicsContacts();
  freeBatch(m_batch);
  m_batch = nullptr;
  for (ZanPool* pool : m_contactPools) {
    if (!pool) continue;
    ZanPoolRelease(pool);
    delete pool;
  }
  KyTriListMemProvider::instance().unregisterClient(this);
  delete m_threadedShared;
  for (HandleCollisionWorkUnit* unit : m_workUnits) delete unit;
}

void KyBridge::setBroadPhaseMultithreaded(bool on) {
  if (m_space) static_cast<CxSmallSort*>(m_space)->multithreaded = on ? 1 : 0;
}

bool KyBridge::getBroadPhaseMultithreaded() const {
  return m_space && static_cast<const CxSmallSort*>(m_space)->multithreaded != 0;
}

void KyBridge::resetSpace() {
  if (m_space) m_space->sortFreeModelIds();
}

ZancTriangleList* KyBridge::_getUserTriangleList(int index) const {
  return index >= 0 && static_cast<size_t>(index) < m_triLists.size() ? m_triLists[static_cast<size_t>(index)]
                                                                       : nullptr;
}

// Pools.

void KyBridge::setContactBufferSize(unsigned contactCount, unsigned bufferCount) {
  ZanPool* pool = m_contactPools[0];
  KyAssertImplementation(kSource, 735, pool->in_use == 0,
                         "KyBridge::setContactBufferSize: some element are still in used\n");
  // A handler that returns from the assertion must not free blocks the step still uses.
  if (pool->in_use != 0) return;
  initContactPool(pool, contactCount, static_cast<int32_t>(std::min(bufferCount, static_cast<unsigned>(INT32_MAX))));
}

unsigned KyBridge::getContactBufferSize() const {
  return static_cast<unsigned>(m_contactPools[0]->record_size / static_cast<int32_t>(sizeof(ZancContact)));
}

unsigned KyBridge::getContactBufferCount() const { return static_cast<unsigned>(m_contactPools[0]->block_count); }

bool KyBridge::growPool(ZanPool* pool) {
  const int64_t contacts = pool->record_size / static_cast<int32_t>(sizeof(ZancContact));
  constexpr int64_t kMaxContacts = INT32_MAX / static_cast<int64_t>(sizeof(ZancContact));
  if (contacts >= kMaxContacts) return false;
  const int64_t doubled = std::min(2 * contacts, kMaxContacts);
  LogDebug(
      "KyBridge::handleCollisions: ContactBuffer size has been increased to %d, the initial buffer size can be set "
      "using KyUniverse::setContactBufferSize.\n",
      static_cast<int>(doubled));
  KyAssertImplementation(kSource, 728, pool->in_use == 0,
                         "KyBridge::setContactBufferSize: some element are still in used\n");
  initContactPool(pool, doubled, pool->block_count);
  return true;
}

ZanPool* KyBridge::contactPool(size_t k) {
  if (k >= m_contactPools.size()) m_contactPools.resize(k + 1, nullptr);
  if (!m_contactPools[k]) {
    auto* pool = new ZanPool{};
    const ZanPool* first = m_contactPools[0];
    initContactPool(pool, first->record_size / static_cast<int32_t>(sizeof(ZancContact)), first->block_count);
    m_contactPools[k] = pool;
  }
  return m_contactPools[k];
}

// Tables.

void KyBridge::setCollisionPairsMaxCount(unsigned count) {
  if (count <= m_pairMaxCount) return;
  // From a callback of a walk or a query the batch is theirs, read on after the callback returns.
  if ((m_space && m_space->walkCursor) || m_queryReadsBatch) {
    m_pendingPairMaxCount = std::max(m_pendingPairMaxCount, count);
    return;
  }
  replaceBatch(count);
}

void KyBridge::replaceBatch(unsigned count) {
  // Ended and new pairs fill one half of a batch, current ones the other: a batch of one pair
  // has a half of none and would never collect a pair.
  count = std::max(count, 2u);
  if (count <= m_pairMaxCount) return;
  auto* batch = static_cast<ZancPairBatch*>(ZanMemoryAPI.createZeroed(sizeof(ZancPairBatch)));
  auto* pairs =
      batch ? static_cast<ZancModelPair**>(ZanMemoryAPI.createZeroed(sizeof(ZancModelPair*) * count)) : nullptr;
  if (!pairs) {
    if (batch) ZanMemoryAPI.destroy(batch);
    throw std::bad_alloc();
  }
  freeBatch(m_batch);
  batch->pairs = pairs;
  batch->capacity = count;
  batch->half = static_cast<int32_t>(count / 2);
  ZancPairBatchReset(batch);
  m_batch = batch;
  m_pairMaxCount = count;
  // Room for every pair the narrow phase may defer, made here rather than in the first step.
  m_deferredPairs.reserve(count);
}

bool KyBridge::setResponseCount(size_t count) {
  if (count == m_responses.getDimension()) return true;
  if (count > m_responses.getDimension()) {
    m_responses.grow(count, KyResponsePair());
    return true;
  }
  while (m_responses.getDimension() > count) m_responses.removeRowAndColumn(m_responses.getDimension() - 1);
  return true;
}

KyResponsePair* KyBridge::getResponse(int i, int j) {
  return &m_responses.getEntry(static_cast<size_t>(i), static_cast<size_t>(j));
}

const KyResponsePair* KyBridge::getResponse(int i, int j) const {
  return &m_responses.getEntry(static_cast<size_t>(i), static_cast<size_t>(j));
}

KyCollisionPairRequest* KyBridge::getCollisionPairRequest(unsigned i, unsigned j) {
  return &m_pairRequests.getEntry(i, j);
}

const KyCollisionPairRequest* KyBridge::getCollisionPairRequest(unsigned i, unsigned j) const {
  return &m_pairRequests.getEntry(i, j);
}

void KyBridge::setCollisionPairRequest(unsigned i, unsigned j, const KyCollisionPairRequest& request) {
  const size_t needed = static_cast<size_t>(std::max(i, j)) + 1;
  if (needed > m_pairRequests.getDimension()) m_pairRequests.grow(needed, KyCollisionPairRequest());
  m_pairRequests.getEntry(i, j) = request;
}

bool KyBridge::setCollisionPairRequestCount(size_t count) {
  const KyCollisionPairRequest copy = m_pairRequests.getEntry(1, 1);
  const size_t old = m_pairRequests.getDimension();
  if (count <= old) return false;
  m_pairRequests.grow(count, copy);
  for (size_t j = old; j < count; ++j) {
    KyCollisionPairRequest& r3 = m_pairRequests.getEntry(3, j);
    r3.setContactMaxCount(2);
    r3.setGroupMaxCount(3);
    r3.setGroupAngleCosineTolerance(0.5);
    KyCollisionPairRequest& r4 = m_pairRequests.getEntry(4, j);
    r4.setContactMaxCount(2);
    r4.setGroupMaxCount(2);
    KyCollisionPairRequest& r0 = m_pairRequests.getEntry(0, j);
    r0.setContactMaxCount(4);
    r0.setGroupMaxCount(4);
    m_pairRequests.getEntry(2, j).setContactMaxCount(0);
  }
  rereadRequests(nullptr);
  return true;
}

KyCollisionPairRequest* KyBridge::requestFor(const ZancModelPair* pair) {
  const size_t n = m_pairRequests.getDimension();
  const uint32_t r0 = pair->model[0]->requestId, r1 = pair->model[1]->requestId;
  if (r0 >= n || r1 >= n) return nullptr;
  return &m_pairRequests.getEntry(r0, r1);
}

void KyBridge::rereadRequests(const ZancModel* model) {
  if (!m_space || !m_batch) return;
  const bool enabled = !model || m_space->isModelEnabled(model->spaceId);
  auto reread = [this, model](ZancModelPair* pair) {
    if (model) {
      const int side = pair->model[0] == model ? 0 : (pair->model[1] == model ? 1 : -1);
      if (side < 0) return;
      // The other geometry must be in a universe too, directly or through its part.
      auto* other = static_cast<KyCollisionGeometry*>(pair->model[1 - side]->collisionGeometry);
      if (other && !other->getUniverse() && !(other->getPart() && other->getPart()->getUniverse())) return;
    }
    if (KyCollisionPairRequest* request = requestFor(pair)) pair->request = request->getZancRequest();
  };
  // From a callback of a walk: the pairs are read where they are listed, the walk's batch left
  // alone. A new pair not yet greeted reads its request again when it is set up.
  if (m_space->walkCursor) {
    forEachListedPair(m_space, [&](ZancSpacePairRecord* record) { reread(&record->pair); });
    return;
  }
  m_space->clearChanging();
  forEachPairBatch(m_space, m_batch, !(model && enabled), [&](int32_t) {
    for (int32_t i = m_batch->half; i < m_batch->activeEnd; ++i) reread(m_batch->pairs[i]);
    if (!enabled)
      for (int32_t i = m_batch->disabledBegin; i < m_batch->end; ++i) reread(m_batch->pairs[i]);
  });
  m_space->setChanging();
}

void KyBridge::updatePairsForNewCollisionGeometryRequest(KyCollisionGeometry* geometry) {
  if (!geometry || !geometry->getZancModel()) return;
  const bool inUniverse = geometry->getUniverse() || (geometry->getPart() && geometry->getPart()->getUniverse());
  if (!inUniverse || geometry->getZancModel()->space != m_space) return;
  rereadRequests(geometry->getZancModel());
}

void KyBridge::updateCompositePairForCollisionGeometryChanged(KyCompositeCollisionGeometry* composite) {
  if (!composite || !m_space || !m_batch) return;
  ZancModel* model = composite->getZancModel();
  if (!model || model->space != m_space) return;
  const bool enabled = m_space->isModelEnabled(model->spaceId);
  auto rebuild = [model](ZancModelPair* pair) {
    if (pair->model[0] != model && pair->model[1] != model) return;
    ZancCompositePairDestroy(pair);
    ZancCompositePairCreate(pair, nullptr);
  };
  if (m_space->walkCursor) {
    // A new pair not yet set up makes its pair data then, from the children of then.
    forEachListedPair(m_space, [&](ZancSpacePairRecord* record) {
      if (record->pair.flags & kZancModelPairGreeted) rebuild(&record->pair);
    });
    return;
  }
  m_space->clearChanging();
  forEachPairBatch(m_space, m_batch, !enabled, [&](int32_t) {
    for (int32_t i = m_batch->half; i < m_batch->activeEnd; ++i) rebuild(m_batch->pairs[i]);
    if (!enabled)
      for (int32_t i = m_batch->disabledBegin; i < m_batch->end; ++i) rebuild(m_batch->pairs[i]);
  });
  m_space->setChanging();
}

// The step.

void KyBridge::updateTransitions() {
  if (!m_space || !m_batch) return;
  // A model taken out from a callback of a walk: the batch is the walk's, so only the pairs the
  // model took with it are answered now; the rest of the change waits for the next step.
  if (m_space->walkCursor) {
    answerPairsLostInWalk();
    return;
  }
  m_space->endChanges();
  forEachPairBatch(m_space, m_batch, false, [&](int32_t) { handleTransitions(); });
  m_space->beginChanges();
}

void KyBridge::updateContacts(double dt) {
  // Asked from a callback of the contact update under way (a reset of the contacts): that walk
  // is the update, and goes on.
  if (m_space && m_batch && m_space->walkCursor) {
    answerPairsLostInWalk();
    return;
  }
  m_touchingPairCount = 0;
  m_contactCount = 0;
  m_collisionSafeTime = dt;
  m_pairsLostInWalk = false;
  if (!m_space || !m_batch) return;
  if (m_pendingPairMaxCount > 0) {
    replaceBatch(m_pendingPairMaxCount);
    m_pendingPairMaxCount = 0;
  }
  if (m_pendingPartContactSimplification >= 0) {
    const bool on = m_pendingPartContactSimplification != 0;
    m_pendingPartContactSimplification = -1;
    switchPartContactSimplification(on);
  }
  m_space->endChanges();
  // A part pair's contacts are simplified together only when all its pairs share one batch, and a
  // batch is sorted on its own: when the pairs overflow it, it grows before any is answered rather
  // than after the step.
  auto grow = [this]() -> ZancPairBatch* {
    if (!m_partContactSimplification) return nullptr;
    const uint64_t needed = capacityForAllPairs(m_space);
    if (needed <= m_pairMaxCount) return nullptr;
    const unsigned count = static_cast<unsigned>(std::min<uint64_t>(needed, INT32_MAX));
    LogDebug("KyBridge::updateContacts: resizing collision pair max count to %d\n", static_cast<int>(count));
    replaceBatch(count);  // before any batch is handed on: the walk takes it from here
    return m_batch;
  };
  unsigned extraBatches = 0;
  forEachPairBatch(m_space, m_batch, m_hasIntersectSubscribers, grow, [&](int32_t more) {
    if (more) ++extraBatches;
    handleTransitions();
    handleCollisions(dt);
  });
  m_space->beginChanges();
  if ((m_partContactSimplification || m_multithreaded) && extraBatches >= 1) {
    const uint64_t grown = static_cast<uint64_t>(extraBatches + 1) * m_pairMaxCount;
    const unsigned count = static_cast<unsigned>(std::min<uint64_t>(grown, INT32_MAX));
    LogDebug("KyBridge::updateContacts: resizing collision pair max count to %d\n", static_cast<int>(count));
    setCollisionPairsMaxCount(count);
  }
}

void KyBridge::setUpNewPair(ZancModelPair* pair) {
  // Request ids beyond the table take the library's default until the table grows.
  KyCollisionPairRequest* request = requestFor(pair);
  pair->request = request ? request->getZancRequest() : gZancDefaultRequest;
  uint32_t swapped = 0;
  ZancInteractionRoutines* routines = ZancModelPairGetInteraction(pair, &swapped);
  pair->intersect = routines ? routines->intersect : nullptr;
  pair->safeTime = routines ? routines->safeTime : nullptr;
  pair->timeOfFirstContact = routines ? routines->timeOfFirstContact : nullptr;
  pair->destroyPairData = routines ? routines->destroyPairData : nullptr;
  pair->handleSerially = routines ? routines->handleSerially : nullptr;
  pair->flags &= ~kZancModelPairGoodbyeDone;
  if (swapped) std::swap(pair->model[0], pair->model[1]);
  if (routines && routines->createPairData) routines->createPairData(pair, routines);
}

void KyBridge::_uncheckResponseProcessedFlags(ZancModelPair* pair) {
  const size_t n = m_responses.getDimension();
  for (uint32_t a : pair->model[0]->responseIds)
    for (uint32_t b : pair->model[1]->responseIds)
      if (a < n && b < n) m_responses.getEntry(a, b).processed = false;
}

void KyBridge::endRemovedPair(ZancModelPair* pair, bool allowed) {
  _uncheckResponseProcessedFlags(pair);
  const bool notify = allowed && (pair->flags & kZancModelPairTouching);
  ZancIntersectResult empty{};
  empty.pair = pair;
  empty.touching = (pair->flags & kZancModelPairTouching) ? 1 : 0;
  KyCollisionGeometryPair view(pair);
  forEachCombination(m_responses, pair, [&](int a, int b, KyResponsePair* entry) {
    if (notify) {
      if (KyIntersectSubscriberList* list =
              getIntersectSubscriberList(a, b, KyUniverse::eIntersectEventType(kIntersectEventEnd))) {
        KyIntersectResult result(&empty, a, b);
        const int64_t start = KyTimer::currentTimestamp();
        list->notifyDisjoint(kIntersectEventEnd, &result);
        m_responseTime[0] += secondsSince(start);
      }
    }
    // The pair goes: what its responses built goes with it, responses on or off.
    if (entry && entry->goodbye) {
      const int64_t start = KyTimer::currentTimestamp();
      (*entry->goodbye)(this, &view, entry);
      m_responseTime[1] += secondsSince(start);
    }
  });
  pair->flags &= ~kZancModelPairTouching;
}

void KyBridge::answerPairsLostInWalk() {
  const bool allowed = notificationAllowed();
  ZancSpaceListNode* head = m_space->getRemovedModelPairs();
  for (ZancSpaceListNode* node = head->next; node != head; node = node->next) {
    ZancModelPair* pair = &ZancSpacePairRecordFromNode(node)->pair;
    if (pair->flags & kZancModelPairGoodbyeDone) continue;
    // Marked first: the walk passes over it from now on, and so does the answer to another
    // removal made from this pair's own answers.
    pair->flags |= kZancModelPairGoodbyeDone;
    m_pairsLostInWalk = true;
    endRemovedPair(pair, allowed);
    if (pair->destroyPairData) pair->destroyPairData(pair);
  }
}

void KyBridge::handleTransitions() {
  ZancPairBatch* batch = m_batch;
  const bool allowed = notificationAllowed();
  for (int32_t i = batch->removedBegin; i < batch->removedEnd; ++i) {
    ZancModelPair* pair = batch->pairs[i];
    if (pair->flags & kZancModelPairGoodbyeDone) continue;
    endRemovedPair(pair, allowed);
  }
  for (int32_t i = batch->removedBegin; i < batch->removedEnd; ++i) {
    ZancModelPair* pair = batch->pairs[i];
    if (pair->flags & kZancModelPairGoodbyeDone) continue;
    pair->flags |= kZancModelPairGoodbyeDone;
    if (pair->destroyPairData) pair->destroyPairData(pair);
  }
  for (int32_t i = batch->activeBegin; i < batch->half; ++i) {
    ZancModelPair* pair = batch->pairs[i];
    if (pair->flags & kZancModelPairGoodbyeDone) continue;  // its model left from an answer above
    setUpNewPair(pair);
    _uncheckResponseProcessedFlags(pair);
    KyCollisionGeometryPair view(pair);
    forEachCombination(m_responses, pair, [&](int, int, KyResponsePair* entry) {
      if (m_responsesEnabled && entry && entry->hello) {
        const int64_t start = KyTimer::currentTimestamp();
        (*entry->hello)(this, &view, entry);
        m_responseTime[1] += secondsSince(start);
      }
    });
    pair->flags |= kZancModelPairGreeted;
  }
}

void KyBridge::_handlePairResponse(ZancModelPair* pair, ZancIntersectResult* result,
                                   KyUniverse::eIntersectEventType type) {
  // Its model was taken out by an answer before it in this walk, which answered the pair then.
  if (pair->flags & kZancModelPairGoodbyeDone) return;
  if (result->touching) {
    ++m_touchingPairCount;
    m_contactCount += static_cast<unsigned>(std::max(result->contactCount, 0));
  }
  if (!m_responsesEnabled) return;
  _uncheckResponseProcessedFlags(pair);
  const bool notify = notificationAllowed();
  KyCollisionGeometryPair pairView(pair);
  forEachCombination(m_responses, pair, [&](int a, int b, KyResponsePair* entry) {
    const bool active = entry && entry->active;
    KyIntersectSubscriberList* list = notify ? getIntersectSubscriberList(a, b, type) : nullptr;
    if (!active && !list) return;  // nobody listens: no view to build
    KyIntersectResult view(result, a, b);
    if (active) {
      const int64_t start = KyTimer::currentTimestamp();
      (*entry->active)(this, &pairView, type, &view, entry);
      m_responseTime[1] += secondsSince(start);
    }
    if (!list) return;
    const int64_t start = KyTimer::currentTimestamp();
    if (type == kIntersectEventEnd)
      list->notifyDisjoint(type, &view);
    else if (entry && entry->notify)
      (*entry->notify)(list, &pairView, type, &view);
    else
      list->notifyIntersect(type, &view, nullptr);
    m_responseTime[0] += secondsSince(start);
  });
}

void KyBridge::_goodbyePairs(ZancModelPair** pairs, int count, ZancIntersectThreadedData* threaded) {
  if (threaded) threaded->resultMutex->lock();
  for (int k = 0; k < count; ++k) {
    ZancModelPair* pair = pairs[k];
    if (pair->flags & kZancModelPairGoodbyeDone) continue;  // answered when its model went
    _uncheckResponseProcessedFlags(pair);
    KyCollisionGeometryPair view(pair);
    forEachCombination(m_responses, pair, [&](int, int, KyResponsePair* entry) {
      if (m_responsesEnabled && entry && entry->goodbye) {
        const int64_t start = KyTimer::currentTimestamp();
        (*entry->goodbye)(this, &view, entry);
        m_responseTime[1] += secondsSince(start);
      }
    });
  }
  if (threaded) threaded->resultMutex->unlock();
}

void KyBridge::reportDisabledPair(ZancModelPair* pair, bool active) {
  _uncheckResponseProcessedFlags(pair);
  ZancIntersectResult empty{};
  empty.pair = pair;
  KyCollisionGeometryPair view(pair);
  const bool notify = notificationAllowed();
  forEachCombination(m_responses, pair, [&](int a, int b, KyResponsePair* entry) {
    if (!active && m_responsesEnabled && entry && entry->goodbye) {
      const int64_t start = KyTimer::currentTimestamp();
      (*entry->goodbye)(this, &view, entry);
      m_responseTime[1] += secondsSince(start);
    }
    if (!notify) return;
    const auto type = active ? kIntersectEventDisabledTouch : kIntersectEventEnd;
    KyIntersectSubscriberList* list = getIntersectSubscriberList(a, b, type);
    if (!list) return;
    KyIntersectResult result(&empty, a, b);
    const int64_t start = KyTimer::currentTimestamp();
    if (active)
      list->notifyIntersect(type, &result, nullptr);
    else
      list->notifyDisjoint(type, &result);
    m_responseTime[0] += secondsSince(start);
  });
}

KyBridge::CGTestEnum KyBridge::detectCollisions(KyCollisionGeometry* geometry, double dt,
                                                KyIntersect::IntersectSubscriber* subscriber) {
  ZancModel* model = geometry ? geometry->getZancModel() : nullptr;
  if (!model || model->state != 0 || !m_batch) return kNoCollision;
  KyCollisionGeometry* top = geometry;
  while (KyCompositeCollisionGeometry* parent = top->getParent()) top = parent;
  ZancModel* topModel = top->getZancModel();

  ZanPool* pool = m_contactPools[0];
  ZancIntersectResult R{};
  R.contactPool = pool;
  R.scratchTriangleList = _getUserTriangleList(0);
  R.bridge = this;
  auto takeBuffer = [&] {
    R.contacts = static_cast<ZancContact*>(ZanPoolAlloc(pool));
    R.contactMaxCount =
        (subscriber && R.contacts) ? pool->record_size / static_cast<int32_t>(sizeof(ZancContact)) : 0;
  };
  auto giveBuffer = [&] {
    if (R.contacts) ZanPoolFree(pool, R.contacts);
    R.contacts = nullptr;
  };
  takeBuffer();
  KyIntersectResult view(&R, -1, -1);
  if (subscriber) subscriber->result = &view;

  CGTestEnum answer = kNoCollision;
  bool stop = false;
  const bool outerQuery = m_queryReadsBatch;
  m_queryReadsBatch = true;
  for (int32_t i = m_batch->activeBegin; i < m_batch->activeEnd && !stop; ++i) {
    ZancModelPair* pair = m_batch->pairs[i];
    if (pair->flags & kZancModelPairGoodbyeDone) continue;  // its model left during the walk
    const int side = pair->model[0] == topModel ? 0 : (pair->model[1] == topModel ? 1 : -1);
    if (side < 0) continue;
    ZancModel* otherModel = pair->model[1 - side];
    if (otherModel->state != 0) continue;
    auto* other = static_cast<KyCollisionGeometry*>(otherModel->collisionGeometry);
    bool standard = true;
    if (subscriber) {
      const auto action = subscriber->collisionFilter(other);
      if (action == KyIntersect::IntersectSubscriber::kTestWithoutFilter) standard = false;
      if (action == KyIntersect::IntersectSubscriber::kSkip) continue;
      if (action == KyIntersect::IntersectSubscriber::kStop) {
        if (answer == kCollisionsFound) answer = kCollisionStopped;
        break;
      }
    }
    if (standard && !isPairIntersectable(pair->model[0], pair->model[1], true, true, 3u)) continue;

    // A child geometry is tested alone against the other model through a pair of its own.
    ZancModelPair temporary{};
    ZancModelPair* tested = pair;
    if (geometry != top) {
      temporary.model[0] = otherModel;
      temporary.model[1] = model;
      temporary.request = pair->request;
      uint32_t swapped = 0;
      ZancInteractionRoutines* routines = ZancModelPairGetInteraction(&temporary, &swapped);
      if (!routines) continue;
      temporary.intersect = routines->intersect;
      temporary.safeTime = routines->safeTime;
      temporary.timeOfFirstContact = routines->timeOfFirstContact;
      temporary.destroyPairData = routines->destroyPairData;
      if (swapped) std::swap(temporary.model[0], temporary.model[1]);
      if (routines->createPairData) routines->createPairData(&temporary, routines);
      tested = &temporary;
    }
    for (;;) {
      ZancIntersectResultReset(&R);
      R.pair = tested;
      pool->overflow = 0;
      ZancSafeTime(tested, &R, dt);
      const bool full = R.contactMaxCount > 0 && (R.contactCount >= R.contactMaxCount - 1 || pool->overflow);
      if (!full) break;
      giveBuffer();
      if (!growPool(pool)) {
        takeBuffer();
        break;
      }
      takeBuffer();
      if (!R.contacts) break;
    }
    if (tested == &temporary && temporary.destroyPairData) temporary.destroyPairData(&temporary);
    if (!R.touching) continue;
    if (!subscriber) {
      answer = kCollisionStopped;
      stop = true;
    } else if (!subscriber->collisionFound(other)) {
      answer = kCollisionStopped;
      stop = true;
    } else {
      answer = kCollisionsFound;
    }
  }
  m_queryReadsBatch = outerQuery;
  if (subscriber) subscriber->result = nullptr;
  giveBuffer();
  return answer;
}

void KyBridge::setEnablePartContactSimplification(bool on) {
  // From a callback of a walk the switch waits for the next contact update, as if made after the
  // step: the contacts of this step stay, and later batches are grouped as the earlier ones.
  if (m_space && m_batch && m_space->walkCursor) {
    m_pendingPartContactSimplification = on ? 1 : 0;
    return;
  }
  m_pendingPartContactSimplification = -1;
  m_partContactSimplification = on ? 1 : 0;
  if (!on || !m_space || !m_batch) return;
  m_space->endChanges();
  unsigned extra = 0;
  forEachPairBatch(m_space, m_batch, true, [&](int32_t more) {
    if (more) ++extra;
    for (int32_t i = m_batch->activeBegin; i < m_batch->activeEnd; ++i) _sayGoodbye(m_batch->pairs[i]);
  });
  if (extra > 0) setCollisionPairsMaxCount(static_cast<unsigned>(std::min<uint64_t>(
                     static_cast<uint64_t>(extra) * m_pairMaxCount, INT32_MAX)));
  m_space->beginChanges();
}

void KyBridge::switchPartContactSimplification(bool on) {
  m_partContactSimplification = on ? 1 : 0;
  if (!on) return;
  // The pairs the walk would answer say goodbye, as a switch between steps has them do; those of
  // this phase's changes wait in their lists for the walk. The batch grows in the walk.
  forEachListedPair(m_space, [&](ZancSpacePairRecord* record) {
    if (m_space->isModelEnabled(record->lowerId) || m_space->isModelEnabled(record->higherId))
      _sayGoodbye(&record->pair);
  });
}

void KyBridge::goodbyeAllPairs() {
  if (!m_space || !m_batch) return;
  m_space->endChanges();
  forEachPairBatch(m_space, m_batch, true, [&](int32_t) {
    const int32_t ranges[3][2] = {{m_batch->removedBegin, m_batch->removedEnd},
                                  {m_batch->activeBegin, m_batch->activeEnd},
                                  {m_batch->disabledBegin, m_batch->end}};
    for (const auto& range : ranges)
      for (int32_t i = range[0]; i < range[1]; ++i) _sayGoodbye(m_batch->pairs[i]);
  });
  m_space->beginChanges();
}

void KyBridge::_sayGoodbye(ZancModelPair* pair) {
  if (!pair->responseData) return;
  _uncheckResponseProcessedFlags(pair);
  KyCollisionGeometryPair view(pair);
  forEachCombination(m_responses, pair, [&](int, int, KyResponsePair* entry) {
    if (entry && entry->goodbye) (*entry->goodbye)(this, &view, entry);
  });
}

template <typename F>
void KyBridge::forEachPairOf(const ZancModel* model, F&& f) {
  // Between steps only: the pass answers its pairs under the ids it finds.
  if (!m_space || !model || model->space != m_space || !m_space->isChanging()) return;
  for (ZancSpaceListNode* head : {m_space->getNewPairs(), m_space->getCurrentPairs()})
    for (ZancSpaceListNode* node = head->next; node != head; node = node->next) {
      ZancModelPair* pair = &ZancSpacePairRecordFromNode(node)->pair;
      // A pair made since the last step is greeted at the next, under the ids of then.
      if (!(pair->flags & kZancModelPairGreeted)) continue;
      if (!pair->model[0] || !pair->model[1] || (pair->model[0] != model && pair->model[1] != model)) continue;
      // Inside a merge group the pair keeps its state, as in the pass: its contacts are the
      // group's until it unmerges.
      const ZandBody* a = getRootBody(pair->model[0]);
      if (a && a == getRootBody(pair->model[1])) continue;
      f(pair);
    }
}

void KyBridge::endPairResponsesOf(const ZancModel* model) {
  const bool allowed = notificationAllowed();
  forEachPairOf(model, [&](ZancModelPair* pair) {
    const bool touching = (pair->flags & kZancModelPairTouching) != 0;
    _uncheckResponseProcessedFlags(pair);
    ZancIntersectResult empty{};
    empty.pair = pair;
    KyCollisionGeometryPair view(pair);
    forEachCombination(m_responses, pair, [&](int a, int b, KyResponsePair* entry) {
      if (allowed && touching) {
        if (KyIntersectSubscriberList* list = getIntersectSubscriberList(a, b, kIntersectEventEnd)) {
          KyIntersectResult result(&empty, a, b);
          list->notifyDisjoint(kIntersectEventEnd, &result);
        }
      }
      if (entry && entry->goodbye) (*entry->goodbye)(this, &view, entry);
    });
    pair->flags &= ~kZancModelPairTouching;
    // A hello may have swapped the request (a touch sensor asks for no contacts).
    KyCollisionPairRequest* request = requestFor(pair);
    pair->request = request ? request->getZancRequest() : gZancDefaultRequest;
    // What the old response held up, or what must now be pushed out, moves again.
    if (touching)
      for (const ZancModel* side : pair->model)
        if (ZandBody* body = getRootBody(side); body && body->world && body->controlFlags == 0 && body->stillCounter == -1)
          ZandBodyWake(body, 1);
  });
}

void KyBridge::beginPairResponsesOf(const ZancModel* model) {
  if (!m_responsesEnabled) return;
  forEachPairOf(model, [&](ZancModelPair* pair) {
    _uncheckResponseProcessedFlags(pair);
    KyCollisionGeometryPair view(pair);
    forEachCombination(m_responses, pair, [&](int, int, KyResponsePair* entry) {
      if (entry && entry->hello) (*entry->hello)(this, &view, entry);
    });
  });
}

// User contacts.

KyDynamicsContact* KyBridge::createUserDynamicsContact(KyPart* part1, KyPart* part2, KyContactMaterial* material,
                                                       const double position[3], const double normal[3],
                                                       double penetration) {
  if (!m_world) return nullptr;
  ZandBaseConstraint* record = ZandContactCreate(m_world);
  if (!record) return nullptr;
  ZandBody* b0 = part1 ? part1->getRootZandBody() : nullptr;
  ZandBody* b1 = part2 ? part2->getRootZandBody() : nullptr;
  record->setBodies(record, b0, b1);
  ZandContactConstraint* contact = ZandContactFromRecord(record);
  contact->originalBodies[0] = part1 ? part1->getZandBody() : nullptr;
  contact->originalBodies[1] = part2 ? part2->getZandBody() : nullptr;
  ZandConstraintPropagateWake(record);
  ZandWorldInsertConstraint(record);
  ZandContactSetNormal(record, normal[0], normal[1], normal[2]);
  ZandContactSetPosition(record, position[0], position[1], position[2]);
  contact->penetration = penetration;
  if (material) ZandContactSetMaterial(record, material, nullptr, nullptr, nullptr, nullptr);
  KyDynamicsContact* view = KyDynamicsContact::fromRecord(record);
  m_userContacts.push_back(view);
  return view;
}

namespace {
void destroyUserContact(KyDynamicsContact* contact) {
  ZandBaseConstraint* record = contact->getZandConstraint();
  ZandConstraintPropagateWake(record);
  ZandWorldRemoveKinematicUpdateConstraint(record);
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandConstraintDestroy(record);
}
}  // namespace

void KyBridge::deleteUserDynamicsContact(KyDynamicsContact* contact) {
  for (size_t i = 0; i < m_userContacts.size(); ++i) {
    if (m_userContacts[i] != contact) continue;
    m_userContacts.erase(m_userContacts.begin() + static_cast<std::ptrdiff_t>(i));
    destroyUserContact(contact);
    return;
  }
}

void KyBridge::deleteAllUserDynamicsContacts() {
  for (KyDynamicsContact* contact : m_userContacts) destroyUserContact(contact);
  m_userContacts.clear();
}

void KyBridge::postUpdate() {
  for (KyDynamicsContact* contact : m_userContacts) {
    ZandBaseConstraint* record = contact->getZandConstraint();
    if (record->previousLink) ZandWorldRemoveConstraint(record);
  }
}

// Subscribers.

void KyBridge::countSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type, int step) {
  auto apply = [step](uint32_t& count, uint8_t& flag) {
    count = static_cast<uint32_t>(static_cast<int64_t>(count) + step);
    flag = count != 0 ? 1 : 0;
  };
  if (type == kIntersectEventDisabledTouch) apply(m_intersectSubscriberCount, m_hasIntersectSubscribers);
  const int sensors = (isSensor(id1) ? 1 : 0) + (isSensor(id2) ? 1 : 0);
  if (sensors == 2) apply(m_sensorPairSubscriberCount, m_hasSensorPairSubscribers);
  if (sensors == 1) apply(m_sensorSubscriberCount, m_hasSensorSubscribers);
}

void KyBridge::addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                      KyUniverse::IntersectSubscriber* subscriber, int priority) {
  // Only an insertion counts: a repeat keeps its place and its count.
  const bool listed = getIntersectSubscriberPriority(id1, id2, type, subscriber) >= 0;
  KySubscriberListResponseHandler::addIntersectSubscriber(id1, id2, type, subscriber, priority);
  if (!listed && getIntersectSubscriberPriority(id1, id2, type, subscriber) >= 0) countSubscriber(id1, id2, type, +1);
}

bool KyBridge::removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                         const KyUniverse::IntersectSubscriber* subscriber) {
  const bool removed = KySubscriberListResponseHandler::removeIntersectSubscriber(id1, id2, type, subscriber);
  if (removed) countSubscriber(id1, id2, type, -1);
  return removed;
}

void KyBridge::removeAllIntersectSubscriber() {
  deleteContent();
  m_intersectSubscriberCount = m_sensorPairSubscriberCount = m_sensorSubscriberCount = 0;
  m_hasIntersectSubscribers = m_hasSensorPairSubscribers = m_hasSensorSubscribers = 0;
}

}  // namespace Ky
