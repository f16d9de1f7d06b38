// The bridge's narrow phase: per pair the decision whether to run it, the routine, buffer
// growth, filter boxes, safe time, the event, part-pair grouping; serially or in work units on
// the frame's pool.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>

#include <sys/mman.h>

#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/util/KyHybridArray.h"
#include "Ky/contacts/KyIntersectFilter.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsGrid.h"
#include "Ky/particles/KyPsResponse.h"
#include "Ky/responses/KyRigidBodyResponseFunctors.h"
#include "contacts/KyHandleCollisionWorkUnit.h"
#include "responses/KyRigidBodyResponseChain.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "geometry/KyTriListMemProvider.h"
#include "ZancContact.h"
#include "ZancContactSimplify.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancIntersectThreadedData.h"
#include "ZancModel.h"
#include "ZancSafeTime.h"
#include "ZanServices.h"
#include "ZandBody.h"
#include "ZandWorld.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace Ky {

namespace {

constexpr int32_t kGoodbyeListSize = 128;
constexpr int32_t kNoAnswer = 4;  // a grouped pair that needs no answer
// Answers that refill a chain a pool task takes at least: each costs about a microsecond, and a
// task about what a few of them cost.
constexpr size_t kChainAnswersPerTask = 16;
// A kept result's event holds, above this bit, its answer's reach plus one (0: not yet found).
constexpr int32_t kReachShift = 8;

bool simpleShape(int16_t type) {
  return type == kZancPlaneTypeId || type == kZancSphereTypeId || type == kZancBoxTypeId || type == kZancCapsuleTypeId;
}

// A sphere's pairs with simple shapes 1, other pairs of simple shapes (boxes on boxes) 5, any
// pair with a hull, cylinder, mesh, terrain or compound 16. A box resting on a box with its four
// contacts answered cost 1.6 to 2.5 us where a wheel on the ground cost 0.3.
int32_t pairUnits(const ZancModelPair* pair) {
  const int16_t a = pair->model[0]->geometry->typeId, b = pair->model[1]->geometry->typeId;
  if (!simpleShape(a) || !simpleShape(b)) return 16;
  return a == kZancSphereTypeId || b == kZancSphereTypeId ? 1 : 5;
}

struct PendingEntry {
  int32_t index;
  int32_t event;
  uint32_t flagsBefore;  // the pair's flags before this pass touched them
};

int32_t contactCapacity(const ZanPool* pool) {
  return pool->record_size / static_cast<int32_t>(sizeof(ZancContact));
}

KyCollisionGeometry* geometryOf(const ZancModel* model) {
  return static_cast<KyCollisionGeometry*>(model->collisionGeometry);
}

bool answersRigidBodies(const ZancModel* model) {
  for (uint32_t id : model->responseIds)
    if (id == static_cast<uint32_t>(KyUniverse::kResponseRigidBody)) return true;
  return false;
}

// A root body's still counter may be written by a flush on another unit waking it.
bool isAsleep(const ZandBody* body) { return __atomic_load_n(&body->stillCounter, __ATOMIC_RELAXED) == -1; }

// Kinematic and not frozen, with a velocity: an animated part the host drives (or a belt).
bool isMovingAnimated(const ZandBody* body) {
  if (body->controlFlags != kZandBodyKinematic) return false;
  const double* v = body->solver.velocity;
  return v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0 || v[4] != 0.0 || v[5] != 0.0 || v[6] != 0.0;
}

bool wantsSimplification(const ZancModel* model) {
  return model->body && model->body->ownerPart && model->body->ownerPart->getEnableContactSimplification();
}

bool isGrouped(const ZancModelPair* pair) {
  return wantsSimplification(pair->model[0]) || wantsSimplification(pair->model[1]);
}

// Drops the contacts inside the geometry's filter boxes; the last contact takes a dropped one's
// place.
void removeContactsInFilterBoxes(const KyCollisionGeometry* geometry, ZancIntersectResult& result) {
  if (!geometry || !result.contacts || result.contactCount <= 0) return;
  const KyArray<KyOBB>& boxes = geometry->getFilterBoxesAbsolute();
  if (boxes.empty()) return;
  int32_t k = 0;
  while (k < result.contactCount) {
    bool inside = false;
    for (const KyOBB& box : boxes) {
      if (box.contains(result.contacts[k].position)) {
        inside = true;
        break;
      }
    }
    if (inside)
      result.contacts[k] = result.contacts[--result.contactCount];
    else
      ++k;
  }
}

// Pairs are answered in the batch's order, but their nodes, models and contacts lie far apart:
// the node of a pair some places ahead is loaded first, then its models, then what they point
// at, so that none is waited for when its turn comes.
constexpr int32_t kNodeAhead = 32;
constexpr int32_t kModelAhead = 20;
constexpr int32_t kTargetAhead = 10;
constexpr int32_t kPartAhead = 5;
// Kept results are answered after the pass, in order: the head line, which names the pair whose
// loads start earlier still, well ahead; the rest of what the answer reads a few places ahead.
constexpr int32_t kResultHeadAhead = 20;
constexpr int32_t kResultAhead = 3;

inline void prefetchModel(const ZancModel* m) {
  const char* p = reinterpret_cast<const char*>(m);
  for (size_t offset = 0; offset < sizeof(ZancModel); offset += 64) ZanPrefetchLine(p + offset);
}

inline void prefetchTargets(const ZancModel* m) {
  if (m->geometry) ZanPrefetchLine(m->geometry);
  if (m->transform) {
    ZanPrefetchLine(m->transform);
    ZanPrefetchLine(m->transform + 12);
  }
  if (const ZandBody* body = m->body) {
    // What the pair filter reads of the body and its root.
    ZanPrefetchLine(&body->rootBody);
    ZanPrefetchLine(&body->controlFlags);
    ZanPrefetchLine(&body->stillCounter);
    ZanPrefetchLine(&body->ownerPart);
  }
  // Read for every pair with contacts.
  if (const KyCollisionGeometry* g = geometryOf(m)) ZanPrefetchLine(&g->getFilterBoxesAbsolute());
}

// With the body loaded, the head of its part, where the control and merge state are.
inline void prefetchPart(const ZancModel* m) {
  if (!m->body || !m->body->ownerPart) return;
  const char* part = reinterpret_cast<const char*>(m->body->ownerPart);
  for (int offset = 0; offset < 192; offset += 64) ZanPrefetchLine(part + offset);
}

void prefetchAhead(ZancModelPair* const* pairs, int32_t i, int32_t last, bool responses) {
  if (responses) KyRigidBodyResponsePrefetchAhead(i, last, [&](int x) { return pairs[x]; });
  if (i + kNodeAhead < last) {
    ZanPrefetchLine(pairs[i + kNodeAhead]);
    ZanPrefetchLine(reinterpret_cast<const char*>(pairs[i + kNodeAhead]) + sizeof(ZancModelPair) - 1);
  }
  if (i + kModelAhead < last) {
    const ZancModelPair* q = pairs[i + kModelAhead];
    prefetchModel(q->model[0]);
    prefetchModel(q->model[1]);
  }
  if (i + kTargetAhead < last) {
    const ZancModelPair* q = pairs[i + kTargetAhead];
    prefetchTargets(q->model[0]);
    prefetchTargets(q->model[1]);
  }
  if (i + kPartAhead < last) {
    const ZancModelPair* q = pairs[i + kPartAhead];
    prefetchPart(q->model[0]);
    prefetchPart(q->model[1]);
  }
}

void normalise(double v[3]) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n > 0.0) {
    v[0] /= n;
    v[1] /= n;
    v[2] /= n;
  }
}

// The lines of a kept result its answer reads: the head with the contacts, the first group, the
// touching flag and normal.
inline void prefetchResult(const ZancIntersectResult& r) {
  ZanPrefetchLine(&r);
  ZanPrefetchLine(&r.groups[0].surface);
  ZanPrefetchLine(&r.touching);
  if (r.contacts) ZanPrefetchLine(r.contacts);
}

// Before the k-th kept result is answered: what the answers of the results after it read.
inline void prefetchKeptAhead(const ZancIntersectThreadedData& kept, int32_t k) {
  KyRigidBodyResponsePrefetchAhead(k, kept.count, [&](int x) { return kept.results[x].pair; });
  if (k + kResultAhead < kept.count) prefetchResult(kept.results[k + kResultAhead]);
  if (k + kResultHeadAhead < kept.count) ZanPrefetchLine(&kept.results[k + kResultHeadAhead]);
}

// Copies the values of `from` into `to`, keeping to's buffer, capacity and links.
void copyResultKeepingBuffer(ZancIntersectResult& to, const ZancIntersectResult& from) {
  ZancContact* contacts = to.contacts;
  const int32_t capacity = to.contactMaxCount;
  ZanPool* pool = to.contactPool;
  ZancTriangleList* list = to.scratchTriangleList;
  ZancIntersectThreadedData* threaded = to.threadedData;
  void* bridge = to.bridge;
  to = from;
  to.contacts = contacts;
  to.contactMaxCount = capacity;
  to.contactPool = pool;
  to.scratchTriangleList = list;
  to.threadedData = threaded;
  to.bridge = bridge;
  to.contactCount = std::min(from.contactCount, contacts ? capacity : 0);
  if (to.contactCount > 0) std::memcpy(contacts, from.contacts, sizeof(ZancContact) * static_cast<size_t>(to.contactCount));
}

// Gathers R into the part result P.
void mergeIntoPartResult(ZancIntersectResult& P, ZancIntersectResult& R) {
  if (R.safeTime > 0.0 && R.safeTime < P.safeTime) P.safeTime = R.safeTime;
  if (!P.touching) {
    copyResultKeepingBuffer(P, R);
    for (int32_t k = 0; k < P.contactCount; ++k) P.contacts[k].pair = R.pair;
    return;
  }
  if (P.contactCount + R.contactCount > P.contactMaxCount) ZancContactSimplifyResult(&P, nullptr);
  const int32_t room = std::max(0, P.contactMaxCount - P.contactCount);
  const int32_t added = std::min(R.contactCount, P.contacts ? room : 0);
  const bool swap = KyBridge::getRootBody(R.pair->model[0]) != KyBridge::getRootBody(P.pair->model[0]);
  for (int32_t k = 0; k < added; ++k) {
    ZancContact& c = P.contacts[P.contactCount + k];
    c = R.contacts[k];
    c.pair = R.pair;
    if (swap) ZancContactSwap(&c);
  }
  P.contactCount += added;
  const double nAfter = P.contactCount;
  const double nR = R.contactCount;
  for (int d = 0; d < 3; ++d)
    P.contactsNormal[d] = swap ? P.contactsNormal[d] * nAfter - R.contactsNormal[d] * nR
                               : P.contactsNormal[d] * nAfter + R.contactsNormal[d] * nR;
  normalise(P.contactsNormal);
}

}  // namespace

// Work units.

HandleCollisionWorkUnit::HandleCollisionWorkUnit(KyBridge* owner, KyBridgeThreadedShared* shared,
                                                 int32_t resultCapacity)
    : bridge(owner) {
  const size_t capacity = static_cast<size_t>(std::max(resultCapacity, 1));
  static_assert(alignof(ZancIntersectResult) >= alignof(int32_t), "the events follow the results");
  m_resultBytes = capacity * (sizeof(ZancIntersectResult) + sizeof(int32_t));
  void* mapped = mmap(nullptr, m_resultBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  m_results = static_cast<ZancIntersectResult*>(mapped);
  threaded.resultMutex = &shared->resultMutex;
  threaded.mutex2 = &shared->mutex2;
  threaded.mutex3 = &shared->mutex3;
  threaded.results = m_results;
  threaded.events = reinterpret_cast<int32_t*>(m_results + capacity);
  threaded.capacity = static_cast<int32_t>(capacity);
}

HandleCollisionWorkUnit::~HandleCollisionWorkUnit() { munmap(m_results, m_resultBytes); }

void HandleCollisionWorkUnit::execute() {
  started = KyTimer::currentTimestamp();
  safeTime = bridge->_handleCollision(first, last, pool, triangleList, &threaded);
  elapsed = KyTimer::currentTimestamp() - started;
}

void HandleCollisionTask::execute() {
  HandleCollisionWorkUnit* const* units = shared->units;
  shared->share.take([units](int32_t k) { units[k]->execute(); });
}

// Pair tests.

ZandBody* KyBridge::getRootBody(const ZancModel* model) {
  ZandBody* body = model ? model->body : nullptr;
  if (!body) return nullptr;
  return body->rootBody ? body->rootBody : body;
}

bool KyBridge::isSamePartPair(const ZancModelPair* p, const ZancModelPair* q) {
  const ZandBody* p0 = getRootBody(p->model[0]);
  const ZandBody* p1 = getRootBody(p->model[1]);
  const ZandBody* q0 = getRootBody(q->model[0]);
  const ZandBody* q1 = getRootBody(q->model[1]);
  return (p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0);
}

bool KyBridge::reachesTravel(const ZancModel* a, const ZancModel* b) {
  if (!(a->travel > 0.0 || b->travel > 0.0) || !a->geometry || !b->geometry) return false;
  // The primitives' routines find contacts out to the pair's threshold, a capsule's only against
  // a box; a capsule against anything else, hulls, meshes and composites' children touch on
  // overlap or within the tolerances alone.
  const int16_t ta = a->geometry->typeId, tb = b->geometry->typeId;
  if (!simpleShape(ta) || !simpleShape(tb)) return false;
  if ((ta == kZancCapsuleTypeId && tb != kZancBoxTypeId) || (tb == kZancCapsuleTypeId && ta != kZancBoxTypeId))
    return false;
  return answersRigidBodies(a) && answersRigidBodies(b);
}

bool KyBridge::isPairIntersectable(const ZancModel* a, const ZancModel* b, bool sensorPairs, bool sensors,
                                   uint32_t animatedFlags) {
  const bool pa = a->geometry && a->geometry->typeId == kZancPsTypeId;
  const bool pb = b->geometry && b->geometry->typeId == kZancPsTypeId;
  if (pa && pb) return false;
  if (pa || pb) {
    const ZancModel* p = pa ? a : b;
    const ZancModel* o = pa ? b : a;
    auto* system = static_cast<KyParticleSystem*>(p->particleSystem);
    if (p->filter && !p->filter->isPairEnabled(system, geometryOf(o))) return false;
    if (o->filter && o->filter != p->filter) return o->filter->isPairEnabled(system, geometryOf(o));
    return true;
  }
  if (a->filter && !a->filter->isPairEnabled(geometryOf(a), geometryOf(b))) return false;
  if (b->filter && b->filter != a->filter && !b->filter->isPairEnabled(geometryOf(a), geometryOf(b))) return false;
  ZandBody* ra = getRootBody(a);
  ZandBody* rb = getRootBody(b);
  if (ra && rb && ra == rb) return false;

  auto singleSensor = [](const ZancModel* m) {
    return m->responseIds.size() == 1 && (m->responseIds[0] == KyUniverse::kResponseSensorTouch ||
                                          m->responseIds[0] == KyUniverse::kResponseSensorContact);
  };
  if (singleSensor(a)) return singleSensor(b) ? sensorPairs : sensors;
  if (singleSensor(b)) return sensors;

  auto autoMergingDynamic = [](const ZandBody* body) {
    const KyPart* part = body ? body->ownerPart : nullptr;
    // The flag first: it is read from the part itself, and mostly off.
    return part && part->isAutoMergeEnabled() && part->getEffectiveControl() == KyPart::kDynamic;
  };
  if (!ra || !rb || autoMergingDynamic(a->body) || autoMergingDynamic(b->body)) return true;
  if (ra->controlFlags == 1 && rb->controlFlags == 1) return false;
  if (!isAsleep(ra) || !isAsleep(rb)) return true;
  // An animated body is never awake, but one the host moves meets what sleeps in its way.
  if (isMovingAnimated(ra) || isMovingAnimated(rb)) return true;
  auto control = [](const ZandBody* root) {
    const KyPart* part = root->ownerPart;
    return part ? part->getEffectiveControl() : KyPart::kStatic;
  };
  const auto ca = control(ra), cb = control(rb);
  const bool animatedDynamic = (ca == KyPart::kAnimated && cb == KyPart::kDynamic) ||
                               (ca == KyPart::kDynamic && cb == KyPart::kAnimated);
  return (animatedFlags & (animatedDynamic ? 2u : 1u)) != 0;
}

// Result hand-over.

void KyBridge::_handleFinalPairResponse(ZancIntersectThreadedData* threaded, ZancIntersectResult& result,
                                        int32_t type) {
  const auto event = static_cast<KyUniverse::eIntersectEventType>(type);
  if (!threaded) {
    _handlePairResponse(result.pair, &result, event);
    return;
  }
  if (m_answersInUnits && answerChainInUnit(threaded, result, type)) return;
  if (threaded->results[threaded->count].contactMaxCount < result.contactCount && !moreContactSpace(threaded, result)) {
    threaded->flushFlags |= 1;
    LogTrace("KyBridge::_handleFinalPairResponse: flushing results as contactMaxCount reached max value\n");
    _handleThreadedPairResponse(threaded);
    if (threaded->results[0].contactMaxCount < result.contactCount) {
      // No room even in an empty buffer (its pool gave none): answer at once.
      threaded->resultMutex->lock();
      _handlePairResponse(result.pair, &result, event);
      threaded->resultMutex->unlock();
      return;
    }
  }
  ZancIntersectResult& slot = threaded->results[threaded->count];
  copyResultKeepingBuffer(slot, result);
  threaded->events[threaded->count] = type;
  ++threaded->count;
  if (threaded->count < threaded->capacity) {
    ZancIntersectResult& next = threaded->results[threaded->count];
    next.contacts = slot.contacts ? slot.contacts + slot.contactCount : nullptr;
    next.contactMaxCount = slot.contactMaxCount - slot.contactCount;
  } else {
    threaded->flushFlags |= 2;
    LogTrace("KyBridge::_handleFinalPairResponse: flushing results as finalResultCount reached max value\n");
    _handleThreadedPairResponse(threaded);
  }
}

void KyBridge::_handleThreadedPairResponse(ZancIntersectThreadedData* threaded) {
  threaded->resultMutex->lock();
  m_beyondAnswered = false;
  for (int32_t k = 0; k < threaded->count; ++k) {
    if (!m_pairsLostInWalk) prefetchKeptAhead(*threaded, k);
    answerKept(threaded->results[k], threaded->events[k], false);
  }
  // The results go back to the buffer: the answers put off are run first.
  runChainAnswers(false);
  threaded->count = 0;
  threaded->resultMutex->unlock();
  if (HandleCollisionWorkUnit* unit = unitOf(threaded)) giveBackMoreContacts(*unit);
}

int32_t KyBridge::reachOf(const ZancIntersectResult& result, int32_t type) const {
  if (!m_responsesEnabled) return kReachWorld;  // counted, nothing answered
  const ZancModelPair* pair = result.pair;
  if (pair->model[0]->responseIds.size() != 1 || pair->model[1]->responseIds.size() != 1) return kReachBeyond;
  const size_t a = pair->model[0]->responseIds[0], b = pair->model[1]->responseIds[0];
  const size_t n = m_responses.getDimension();
  if (a >= n || b >= n) return kReachBeyond;
  if (notificationAllowed() && getIntersectSubscriberList(static_cast<int>(a), static_cast<int>(b),
                                                          static_cast<KyUniverse::eIntersectEventType>(type)))
    return kReachBeyond;
  const KyResponsePair& entry = m_responses.getEntry(a, b);
  if (!entry.active) return kReachWorld;
  // Only the stock rigid-body functor is known to keep to its pair; a host's may not.
  const KyResponseActive& functor = *entry.active;
  if (typeid(functor) != typeid(KyResponseBody_Body)) return kReachBeyond;
  return KyRigidBodyResponseReachOf(pair, &result);
}

bool KyBridge::answersStayInChains() const {
  if (!m_responsesEnabled || (notificationAllowed() && m_hasIntersectSubscribers) ||
      KyPart::_partsAnsweringBeyondContacts() > 0)
    return false;
  // Without particle grids the particle responses meet no pair; any other functor but the
  // rigid-body one is a host's, which may reach anything.
  const bool particles = KyPsGrid::_liveGridCount() > 0;
  const size_t n = m_responses.getDimension();
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a; b < n; ++b) {
      const KyResponsePair& entry = m_responses.getEntry(a, b);
      if (!entry.active) continue;
      const std::type_info& type = typeid(*entry.active);
      if (type == typeid(KyResponseBody_Body)) continue;
      const bool particleResponse = type == typeid(KyPsResponse_KyPS_Body) ||
                                    type == typeid(KyPsResponse_KyPS_Sensor) ||
                                    type == typeid(KyPsResponse_KyPS_Body_Sph) ||
                                    type == typeid(KyPsResponse_KyPS_Body_PB);
      if (particles || !particleResponse) return false;
    }
  }
  return true;
}

bool KyBridge::answerChainInUnit(ZancIntersectThreadedData* threaded, ZancIntersectResult& result, int32_t type) {
  if (reachOf(result, type) != kReachChain) return false;
  HandleCollisionWorkUnit* unit = unitOf(threaded);
  if (!unit) return false;
  if (result.touching) {
    ++unit->touchingAnswered;
    unit->contactsAnswered += static_cast<uint32_t>(std::max(result.contactCount, 0));
  }
  // The table's processed marks are left to the walks that read them, each of which clears its
  // pair's first.
  runChainAnswer(chainAnswerOf(result, type));
  return true;
}

void KyBridge::classifyKept(ZancIntersectThreadedData& data) const {
  for (int32_t j = 0; j < data.count; ++j) {
    prefetchKeptAhead(data, j);
    data.events[j] |= (reachOf(data.results[j], data.events[j]) + 1) << kReachShift;
  }
}

void KyBridge::answerKept(ZancIntersectResult& result, int32_t typeAndReach, bool parallel) {
  // Answered when an earlier answer took its model out.
  if (result.pair->flags & kZancModelPairGoodbyeDone) return;
  const int32_t type = typeAndReach & ((1 << kReachShift) - 1);
  const auto event = static_cast<KyUniverse::eIntersectEventType>(type);
  // The reach found ahead holds while no answer that may reach further has run since.
  const int32_t known = (typeAndReach >> kReachShift) - 1;
  const int32_t reach = known >= 0 && !m_beyondAnswered ? known : reachOf(result, type);
  ZancModelPair* pair = result.pair;
  if (reach == kReachChain) {
    // What _handlePairResponse does before the functor: the counts and the pair's flags.
    if (result.touching) {
      ++m_touchingPairCount;
      m_contactCount += static_cast<unsigned>(std::max(result.contactCount, 0));
    }
    _uncheckResponseProcessedFlags(pair);
    const ChainAnswer answer = chainAnswerOf(result, type);
    answer.entry->processed = true;
    m_chainAnswers.push_back(answer);
    return;
  }
  if (reach == kReachBeyond) {
    runChainAnswers(parallel);
    m_beyondAnswered = true;
  }
  _handlePairResponse(pair, &result, event);
}

void KyBridge::runChainAnswers(size_t first, size_t last) {
  for (size_t k = first; k < last; ++k) {
    KyRigidBodyResponsePrefetchAhead(static_cast<int>(k), static_cast<int>(last),
                                     [this](int x) { return m_chainAnswers[static_cast<size_t>(x)].result->pair; });
    runChainAnswer(m_chainAnswers[k]);
  }
}

KyBridge::ChainAnswer KyBridge::chainAnswerOf(ZancIntersectResult& result, int32_t type) {
  const ZancModelPair* pair = result.pair;
  const int32_t a = static_cast<int32_t>(pair->model[0]->responseIds[0]);
  const int32_t b = static_cast<int32_t>(pair->model[1]->responseIds[0]);
  return {&result, &m_responses.getEntry(static_cast<size_t>(a), static_cast<size_t>(b)), type, {a, b}};
}

void KyBridge::runChainAnswer(const ChainAnswer& answer) {
  KyCollisionGeometryPair pairView(answer.result->pair);
  KyIntersectResult view(answer.result, answer.ids[0], answer.ids[1]);
  (*answer.entry->active)(this, &pairView, static_cast<KyUniverse::eIntersectEventType>(answer.event), &view,
                          answer.entry);
}

void KyBridge::runChainAnswers(bool parallel) {
  const size_t n = m_chainAnswers.size();
  if (n == 0) return;
  const int64_t start = KyTimer::currentTimestamp();
  KyPlatform::ThreadPool* const pool = ZanServicesThreadPool(m_world ? m_world->services : nullptr);
  if (parallel && n >= 2 * kChainAnswersPerTask && pool->getThreadCount() > 1) {
    // One pointer captured: the pool's function keeps it without a heap block.
    KyBridge* const self = this;
    pool->run([self] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, self->m_chainAnswers.size(), kChainAnswersPerTask),
                        [self](const tbb::blocked_range<size_t>& r) { self->runChainAnswers(r.begin(), r.end()); });
    });
  } else {
    runChainAnswers(0, n);
  }
  m_chainAnswers.clear();
  m_responseTime[1] += KyTimer::toSeconds(KyTimer::currentTimestamp() - start);
}

HandleCollisionWorkUnit* KyBridge::unitOf(const ZancIntersectThreadedData* threaded) const {
  const size_t k = threaded->threadIndex;
  return k < m_workUnits.size() && &m_workUnits[k]->threaded == threaded ? m_workUnits[k] : nullptr;
}

// Units of one pass that answered under the lock whenever their contact space ran out would
// answer in the order the threads happen to reach it, and the contacts would be made in a
// different order from run to run. Such a unit takes another buffer of its pool instead; the
// pool keeps the buffers for the next passes.
bool KyBridge::moreContactSpace(ZancIntersectThreadedData* threaded, const ZancIntersectResult& result) {
  HandleCollisionWorkUnit* unit = unitOf(threaded);
  if (!unit || !unit->keepsEveryResult || !unit->pool) return false;
  if (contactCapacity(unit->pool) < result.contactCount) return false;
  auto* contacts = static_cast<ZancContact*>(ZanPoolAlloc(unit->pool));
  if (!contacts) return false;
  unit->moreContacts.push_back(contacts);
  ZancIntersectResult& slot = threaded->results[threaded->count];
  slot.contacts = contacts;
  slot.contactMaxCount = contactCapacity(unit->pool);
  return true;
}

void KyBridge::giveBackMoreContacts(HandleCollisionWorkUnit& unit) {
  for (ZancContact* contacts : unit.moreContacts) ZanPoolFree(unit.pool, contacts);
  unit.moreContacts.clear();
}

// The pass over one range.

double KyBridge::_handleCollision(int first, int last, ZanPool* pool, ZancTriangleList* triangleList,
                                  ZancIntersectThreadedData* threaded) {
  ZancPairBatch* batch = m_batch;
  const bool simplify = m_partContactSimplification != 0;
  const double dtEntry = m_collisionSafeTime;
  double safe = m_collisionSafeTime;
  if (triangleList) triangleList->threadIndex = threaded ? static_cast<int32_t>(threaded->threadIndex) : -1;

  ZancIntersectResult R{}, P{}, F{};
  auto take = [&](ZancIntersectResult& x) {
    x.contactPool = pool;
    x.scratchTriangleList = triangleList;
    x.threadedData = threaded;
    x.bridge = this;
    x.contacts = static_cast<ZancContact*>(ZanPoolAlloc(pool));
    x.contactMaxCount = x.contacts ? contactCapacity(pool) : 0;
  };
  auto give = [&](ZancIntersectResult& x) {
    if (x.contacts) ZanPoolFree(pool, x.contacts);
    x.contacts = nullptr;
    x.contactMaxCount = 0;
  };
  take(R);
  if (simplify) {
    take(P);
    take(F);
    ZancIntersectResultReset(&P);
  }

  KyHybridArray<PendingEntry, 256> pending;
  ZancModelPair* goodbye[kGoodbyeListSize];
  int32_t goodbyeCount = 0;
  bool noContactYet = true;
  int32_t groupStart = first;
  const uint32_t touchBit = kZancModelPairTouching;
  // A pair's touching bit records what its responses were told. With responses off (a silent
  // contact reset) they hear nothing, so the bits stay as they were and the next step reports
  // the begins and ends against what the responses hold.
  const bool trackTouching = m_responsesEnabled != 0;
  auto setTouching = [&](ZancModelPair* pair, bool on) {
    if (!trackTouching) return;
    pair->flags = on ? (pair->flags | touchBit) : (pair->flags & ~touchBit);
  };

  auto closeGroup = [&] {
    if (!noContactYet && P.contactCount > 0) ZancContactSimplifyResult(&P, getCollisionPairRequest(1, 1)->getZancRequest());
    for (const PendingEntry& entry : pending) {
      if (entry.event == kNoAnswer) continue;
      ZancModelPair* pair = batch->pairs[entry.index];
      ZancIntersectResultReset(&F);
      F.pair = pair;
      double normal[3] = {0.0, 0.0, 0.0};
      for (int32_t k = 0; k < P.contactCount && F.contactCount < F.contactMaxCount; ++k) {
        if (P.contacts[k].pair != pair) continue;
        ZancContact& c = F.contacts[F.contactCount++];
        c = P.contacts[k];
        // Contacts gathered in the part pair's order go back in this pair's.
        if (c.model0 != pair->model[0]) ZancContactSwap(&c);
        for (int d = 0; d < 3; ++d) normal[d] += c.normal[d];
      }
      F.touching = F.contactCount > 0 ? 1 : 0;
      if (F.touching) {
        normalise(normal);
        std::memcpy(F.contactsNormal, normal, sizeof(normal));
        F.groupCount = 1;
        F.groups[0].contactCount = F.contactCount;
        F.groups[0].surface = 1.0;
        std::memcpy(F.groups[0].normal, normal, sizeof(normal));
      }
      _handleFinalPairResponse(threaded, F, entry.event);
    }
    pending.resize(0);
    ZancIntersectResultReset(&P);
    noContactYet = true;
  };
  // A restarted group starts from scratch: its pairs get back the touching bits they had.
  auto dropGroup = [&] {
    for (size_t k = pending.size(); k-- > 0;) {
      ZancModelPair* pair = batch->pairs[pending[k].index];
      pair->flags = (pair->flags & ~touchBit) | (pending[k].flagsBefore & touchBit);
    }
    pending.resize(0);
    ZancIntersectResultReset(&P);
    noContactYet = true;
  };
  // Doubles the pool's buffers: every buffer of the pool goes back first.
  auto growBuffers = [&] {
    give(R);
    if (threaded) {
      _handleThreadedPairResponse(threaded);
      if (threaded->results[0].contacts) ZanPoolFree(pool, threaded->results[0].contacts);
      threaded->results[0].contacts = nullptr;
      threaded->results[0].contactMaxCount = 0;
    }
    if (simplify) {
      give(P);
      give(F);
    }
    growPool(pool);
    if (threaded) {
      threaded->results[0].contacts = static_cast<ZancContact*>(ZanPoolAlloc(pool));
      threaded->results[0].contactMaxCount = threaded->results[0].contacts ? contactCapacity(pool) : 0;
    }
    take(R);
    if (simplify) {
      take(P);
      take(F);
    }
  };
  auto canGrow = [&] {
    return contactCapacity(pool) < INT32_MAX / static_cast<int32_t>(sizeof(ZancContact));
  };

  // Answered at once without threads, or by a unit that answers chains itself; else after the
  // pass, where that loop loads them.
  const bool answersHere = (threaded == nullptr || m_answersInUnits) && m_responsesEnabled;
  int32_t i = first;
  // A pair whose model an answer of this walk took out was answered then; its models may be gone.
  auto gone = [](const ZancModelPair* p) { return (p->flags & kZancModelPairGoodbyeDone) != 0; };
  auto samePartPair = [&](const ZancModelPair* p, const ZancModelPair* q) {
    return !gone(p) && !gone(q) && isSamePartPair(p, q);
  };
  while (i < last) {
    if (!m_pairsLostInWalk) prefetchAhead(batch->pairs, i, last, answersHere);
    ZancModelPair* pair = batch->pairs[i];
    if (gone(pair)) {
      ++i;
      continue;
    }
    ZancModel* A = pair->model[0];
    ZancModel* B = pair->model[1];
    bool grouped = false, isFirst = false, isLast = false;
    if (simplify && isGrouped(pair)) {
      isFirst = i == first || !samePartPair(batch->pairs[i - 1], pair);
      isLast = i == last - 1 || !samePartPair(pair, batch->pairs[i + 1]);
      grouped = !(isFirst && isLast);
    }
    if (grouped && isFirst) {
      if (!pending.empty()) closeGroup();
      groupStart = i;
      noContactYet = true;
    }
    // A pair passed over still ends its group.
    auto passOver = [&] {
      if (grouped && isLast) closeGroup();
      ++i;
    };

    if (threaded && pair->handleSerially && pair->handleSerially(pair)) {
      m_deferredMutex.lock();
      m_deferredPairs.push_back(i);
      m_deferredMutex.unlock();
      passOver();
      continue;
    }
    if (A->state != 0 || B->state != 0) {
      if (trackTouching && (pair->flags & touchBit)) {
        pair->flags &= ~touchBit;
        goodbye[goodbyeCount++] = pair;
        if (goodbyeCount == kGoodbyeListSize) {
          _goodbyePairs(goodbye, goodbyeCount, threaded);
          goodbyeCount = 0;
        }
      }
      passOver();
      continue;
    }
    if (dtEntry != 0.0 && !m_space->isModelEnabled(A->spaceId) && !m_space->isModelEnabled(B->spaceId)) {
      passOver();
      continue;
    }
    if (!isPairIntersectable(A, B, m_hasSensorPairSubscribers != 0, m_hasSensorSubscribers != 0,
                             m_animatedCollisionFlags)) {
      if (pair->flags & touchBit) {
        ZandBody* ra = getRootBody(A);
        ZandBody* rb = getRootBody(B);
        const bool keep = ra && rb && (ra == rb || (isAsleep(ra) && isAsleep(rb)));
        if (!keep && trackTouching) {
          ZancIntersectResultReset(&R);
          R.pair = pair;
          pair->flags &= ~touchBit;
          _handleFinalPairResponse(threaded, R, kIntersectEventEnd);
        }
      }
      passOver();
      continue;
    }

    ZancIntersectResultReset(&R);
    R.pair = pair;
    R.contactMaxCount = R.contacts ? contactCapacity(pool) : 0;
    pool->overflow = 0;
    // Contacts across a kinematic part's travel serve the rigid bodies alone: sensors and the
    // host's own queries keep the tolerances. The response marks the contacts the same way.
    if (reachesTravel(A, B)) pair->flags |= kZancModelPairReachesTravel;
    ZancSafeTime(pair, &R, safe);
    pair->flags &= ~kZancModelPairReachesTravel;
    if (R.contactMaxCount > 0 && (R.contactCount >= R.contactMaxCount - 1 || pool->overflow) && canGrow()) {
      growBuffers();
      if (grouped) {
        dropGroup();
        i = groupStart;
        continue;
      }
      if (R.contacts) continue;  // the same pair once more, with room
      // The doubled pool gave no buffer: the pair goes on without contacts.
      R.contactCount = 0;
      R.groupCount = 0;
    }

    const int32_t before = R.contactCount;
    removeContactsInFilterBoxes(geometryOf(A), R);
    removeContactsInFilterBoxes(geometryOf(B), R);
    if (before > 0 && R.contactCount == 0) R.touching = 0;

    if (R.touching && R.safeTime > 0.0 && R.safeTime < safe) {
      safe = R.safeTime;
      if (m_ccd) {
        // Not in contact yet: the frame stops the sub-step at the safe time.
        R.touching = 0;
        R.contactCount = 0;
        R.groupCount = 0;
      }
    }

    const uint32_t flagsBefore = pair->flags;
    if (!grouped) {
      if (R.touching) {
        setTouching(pair, true);
        _handleFinalPairResponse(threaded, R, (flagsBefore & touchBit) ? kIntersectEventContinue : kIntersectEventBegin);
      } else if (flagsBefore & touchBit) {
        setTouching(pair, false);
        _handleFinalPairResponse(threaded, R, kIntersectEventEnd);
      }
      ++i;
      continue;
    }
    if (R.touching) {
      setTouching(pair, true);
      mergeIntoPartResult(P, R);
      pending.push_back({i, (flagsBefore & touchBit) ? kIntersectEventContinue : kIntersectEventBegin, flagsBefore});
      noContactYet = false;
    } else if (!(flagsBefore & touchBit)) {
      pending.push_back({i, kNoAnswer, flagsBefore});
    } else {
      setTouching(pair, false);
      pending.push_back({i, kIntersectEventEnd, flagsBefore});
    }
    if (isLast) closeGroup();
    ++i;
  }
  if (!pending.empty()) closeGroup();
  if (goodbyeCount > 0) _goodbyePairs(goodbye, goodbyeCount, threaded);
  give(R);
  if (simplify) {
    give(P);
    give(F);
  }
  return safe;
}

// The batch.

namespace {

// Pairs of one part pair side by side; within one, those with dynamics contacts first.
bool comparePartPairs(const ZancModelPair* p, const ZancModelPair* q) {
  // Pairs a model took out of the space during the walk go last, unread: the model may be gone.
  const bool pGone = (p->flags & kZancModelPairGoodbyeDone) != 0;
  const bool qGone = (q->flags & kZancModelPairGoodbyeDone) != 0;
  if (pGone || qGone) return !pGone && qGone;
  const ZandBody* p0 = KyBridge::getRootBody(p->model[0]);
  const ZandBody* p1 = KyBridge::getRootBody(p->model[1]);
  const ZandBody* q0 = KyBridge::getRootBody(q->model[0]);
  const ZandBody* q1 = KyBridge::getRootBody(q->model[1]);
  const auto pHi = std::max(p0, p1), pLo = std::min(p0, p1);
  const auto qHi = std::max(q0, q1), qLo = std::min(q0, q1);
  if (pHi == qHi && pLo == qLo) return p->responseData != nullptr && q->responseData == nullptr;
  if (pHi != qHi) return pHi < qHi;
  return pLo < qLo;
}

}  // namespace

void KyBridge::handleCollisions(double dt) {
  m_deferredPairs.clear();
  if (m_deferredPairs.capacity() < m_pairMaxCount) m_deferredPairs.reserve(m_pairMaxCount);
  m_collisionSafeTime = dt;
  m_ccd = KyFrame::instance()->getContinuousCollisionDetection() ? 1 : 0;
  ZancPairBatch* batch = m_batch;
  if (m_partContactSimplification)
    std::sort(batch->pairs + batch->activeBegin, batch->pairs + batch->activeEnd, comparePartPairs);
  const int32_t count = batch->activeEnd - batch->activeBegin;
  if (!m_multithreaded || !threadsPay(count)) {
    if (count > 0)
      m_collisionSafeTime = _handleCollision(batch->activeBegin, batch->activeEnd, m_contactPools[0],
                                             _getUserTriangleList(0), nullptr);
  } else {
    threadedPass(count);
  }
  reportDisabledPairs();
}

void KyBridge::reportDisabledPairs() {
  if (!mayHaveSubscribers() || !m_hasIntersectSubscribers) return;
  ZancPairBatch* batch = m_batch;
  for (int32_t i = batch->disabledBegin; i < batch->end; ++i) {
    ZancModelPair* pair = batch->pairs[i];
    if (!(pair->flags & kZancModelPairTouching) || (pair->flags & kZancModelPairGoodbyeDone)) continue;
    const bool active = pair->model[0]->state == 0 && pair->model[1]->state == 0;
    if (!active && m_responsesEnabled) pair->flags &= ~kZancModelPairTouching;
    reportDisabledPair(pair, active);
  }
}

void KyBridge::prepareThreads(size_t t) {
  if (!m_threadedShared) {
    LogTrace("KyBridge::handleCollisions running in threaded mode.\n");  // below the default level
    m_threadedShared = new KyBridgeThreadedShared;
  }
  // The pool's thread count may have grown since construction: one pool and one list per unit.
  if (m_contactPools.size() < t) m_contactPools.resize(t, nullptr);
  if (m_triLists.size() < t) {
    KyTriListMemProvider& provider = KyTriListMemProvider::instance();
    provider.unregisterClient(this);
    provider.registerClient(this, static_cast<int>(t), KyTriListMemProvider::kDefaultTriangleMaxCount);
    m_triLists.clear();
    for (size_t k = 0; k < t; ++k) m_triLists.push_back(provider.getTriList(this, static_cast<int>(k)));
  }
  if (m_chainAnswers.capacity() < 2ull * m_pairMaxCount) m_chainAnswers.reserve(2ull * m_pairMaxCount);
  if (m_pairCostSums.capacity() < m_pairMaxCount) m_pairCostSums.reserve(m_pairMaxCount);
  if (m_workUnits.size() != t) {
    for (HandleCollisionWorkUnit* unit : m_workUnits) delete unit;
    m_workUnits.clear();
    const int32_t capacity = static_cast<int32_t>((2ull * m_pairMaxCount) / t);
    for (size_t k = 0; k < t; ++k) m_workUnits.push_back(new HandleCollisionWorkUnit(this, m_threadedShared, capacity));
    m_runList.reserve(t);
    m_threadedShared->tasks.resize(t);
    for (HandleCollisionTask& task : m_threadedShared->tasks) task.shared = m_threadedShared;
  }
}

// A unit is a few tenths of a microsecond with its answer, more on a pool thread, which reads
// what other threads wrote; the pool's threads wake late. Shared by cost: 64 carts (320 pairs,
// 576 units) took 0.087 ms threaded where they take 0.149 alone on 2 threads, 0.083 for 0.16 on
// 4; 16 carts (144 units) 0.038 for 0.036 on 2, 0.043 for 0.044 on 4.
int32_t KyBridge::narrowPassUnits = 150;

bool KyBridge::threadsPay(int32_t count) const {
  const KyPlatform::ThreadPool* threadPool = ZanServicesThreadPool(m_world ? m_world->services : nullptr);
  const int64_t t = std::min<int64_t>(static_cast<int64_t>(threadPool->getThreadCount()), count);
  if (count < 9 || t < 2) return false;
  // The records the units write are read by the solve of a partition the calling thread runs: one
  // that held most rows last step takes them from the pool threads' caches, which costs about
  // what the units saved (a pile of 210 boxes stepped slower on 2 threads than on one).
  if (narrowPassUnits > 1 && m_world && m_world->rowsSolvedOnCaller) return false;
  // The pool takes (t - 1) / t of the work off this thread. Every pair is a unit at least and 16
  // at most, so only batches between those bounds are weighed, and enough ends the walk.
  const ZancPairBatch* batch = m_batch;
  const int64_t enough = (static_cast<int64_t>(std::max(narrowPassUnits, 1)) * t + t - 2) / (t - 1);
  if (count >= enough) return true;
  if (16 * static_cast<int64_t>(count) < enough) return false;
  int64_t units = 0;
  for (int32_t i = batch->activeBegin; i < batch->activeEnd && units < enough; ++i) {
    const ZancModelPair* pair = batch->pairs[i];
    // Its model left from an answer of an earlier batch, and may be deleted.
    if (!(pair->flags & kZancModelPairGoodbyeDone)) units += pairUnits(pair);
  }
  return units >= enough;
}

void KyBridge::threadedPass(int32_t count) {
  // The pool the world is lent: the frame's, or the host's own.
  KyPlatform::ThreadPool* const threadPool = ZanServicesThreadPool(m_world ? m_world->services : nullptr);
  const size_t t = std::max<size_t>(1, threadPool->getThreadCount());
  prepareThreads(t);
  ZancPairBatch* batch = m_batch;
  const int32_t m = std::min(count, static_cast<int32_t>(t));
  m_answersInUnits = m > 1 && answersStayInChains();
  // The units share the pairs by their cost, not their number: a box on a box costs several
  // spheres on the ground, and the batch may hold the dear pairs together. Each unit's share of the
  // cost follows the speeds the units kept (balanceUnits): on 4 threads the narrow phase of 64
  // carts ended 20 % sooner with them, of 20 pyramids 8 %, their step 6 and 1.5 %.
  m_pairCostSums.resize(static_cast<size_t>(count));
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ZancModelPair* pair = batch->pairs[batch->activeBegin + i];
    sum += (pair->flags & kZancModelPairGoodbyeDone) ? 1 : pairUnits(pair);
    m_pairCostSums[static_cast<size_t>(i)] = sum;
  }
  if (m_unitShares.size() != static_cast<size_t>(m)) m_unitShares.assign(static_cast<size_t>(m), 1.0 / m);
  int32_t s = batch->activeBegin;
  double upTo = 0.0;
  m_runList.clear();
  for (int32_t k = 0; k < m; ++k) {
    HandleCollisionWorkUnit* unit = m_workUnits[static_cast<size_t>(k)];
    unit->first = s;
    upTo += m_unitShares[static_cast<size_t>(k)];
    const int32_t share = static_cast<int32_t>(std::min(1.0, upTo) * sum);
    const int32_t end = static_cast<int32_t>(
        std::lower_bound(m_pairCostSums.begin(), m_pairCostSums.end(), share) - m_pairCostSums.begin());
    int32_t last = std::max(s, std::min(batch->activeBegin + end + 1, batch->activeEnd));
    // A part group is never split; pairs that are not grouped may be.
    if (m_partContactSimplification)
      while (last > s && last < batch->activeEnd && !(batch->pairs[last]->flags & kZancModelPairGoodbyeDone) &&
             !(batch->pairs[last - 1]->flags & kZancModelPairGoodbyeDone) && isGrouped(batch->pairs[last]) &&
             isSamePartPair(batch->pairs[last - 1], batch->pairs[last]))
        ++last;
    if (k == m - 1) last = batch->activeEnd;
    unit->last = last;
    s = last;
    unit->threaded.count = 0;
    unit->threaded.flushFlags = 0;
    unit->threaded.threadIndex = static_cast<uint32_t>(k);
    unit->keepsEveryResult = m > 1;
    unit->touchingAnswered = 0;
    unit->contactsAnswered = 0;
    unit->pool = contactPool(static_cast<size_t>(k));
    unit->triangleList = m_triLists[static_cast<size_t>(k)];
    ZancIntersectResult& first = unit->threaded.results[0];
    first.contacts = static_cast<ZancContact*>(ZanPoolAlloc(unit->pool));
    first.contactMaxCount = first.contacts ? contactCapacity(unit->pool) : 0;
    unit->safeTime = m_collisionSafeTime;
    m_runList.push_back(&m_threadedShared->tasks[static_cast<size_t>(k)]);
  }
  m_threadedShared->units = m_workUnits.data();
  m_threadedShared->share.open(0, m);
  const int64_t passStart = KyTimer::currentTimestamp();
  threadPool->execute(m_runList);
  balanceUnits(m, passStart);

  // What each kept result's answer reaches, found on the pool: every unit has ended, and
  // nothing is answered meanwhile.
  m_answersInUnits = false;
  int32_t kept = 0;
  for (int32_t k = 0; k < m; ++k) {
    const HandleCollisionWorkUnit* unit = m_workUnits[static_cast<size_t>(k)];
    kept += unit->threaded.count;
    m_touchingPairCount += unit->touchingAnswered;
    m_contactCount += unit->contactsAnswered;
  }
  if (m > 1 && kept >= static_cast<int32_t>(2 * kChainAnswersPerTask)) {
    const KyBridge* const self = this;
    threadPool->run([self, m] {
      tbb::parallel_for(0, m, [self](int32_t k) { self->classifyKept(self->m_workUnits[static_cast<size_t>(k)]->threaded); });
    });
  }
  m_beyondAnswered = false;
  double safe = m_collisionSafeTime;
  for (int32_t k = 0; k < m; ++k) {
    ZancIntersectThreadedData& data = m_workUnits[static_cast<size_t>(k)]->threaded;
    for (int32_t j = 0; j < data.count; ++j) {
      // What the serial walk reads: the result and its pair's models.
      if (j + kResultAhead < data.count && !m_pairsLostInWalk) {
        ZanPrefetchLine(&data.results[j + kResultAhead]);
        KyRigidBodyResponsePrefetchModels(data.results[j + kResultAhead].pair);
      }
      answerKept(data.results[j], data.events[j], true);
    }
  }
  // Before any result's buffer goes back.
  runChainAnswers(true);
  for (int32_t k = 0; k < m; ++k) {
    HandleCollisionWorkUnit* unit = m_workUnits[static_cast<size_t>(k)];
    ZancIntersectThreadedData& data = unit->threaded;
    data.count = 0;
    giveBackMoreContacts(*unit);
    if (data.results[0].contacts) ZanPoolFree(unit->pool, data.results[0].contacts);
    data.results[0].contacts = nullptr;
    data.results[0].contactMaxCount = 0;
    safe = std::min(safe, unit->safeTime);
    data.flushFlags = 0;
  }
  m_collisionSafeTime = safe;
  std::sort(m_deferredPairs.begin(), m_deferredPairs.end());
  for (int index : m_deferredPairs)
    m_collisionSafeTime =
        std::min(m_collisionSafeTime, _handleCollision(index, index + 1, m_contactPools[0], _getUserTriangleList(0), nullptr));
}

// The next pass's shares. A unit's cost over its time on it is its speed; the shares that would end
// every unit together, each starting as late as it did, give unit k speed x (end - start), and the
// shares move halfway towards them. Which unit answers a pair does not change what it answers, so
// the split may follow the clock. A share stays within half and one and a half of the even one,
// so that one slow pass (a thread taken away) moves them only so far.
void KyBridge::balanceUnits(int32_t m, int64_t passStart) {
  if (m < 2 || m > kMaxBalancedUnits) return;
  double speeds[kMaxBalancedUnits], starts[kMaxBalancedUnits];
  double cost = 0.0, speed = 0.0, weighted = 0.0;
  const int32_t begin = m_batch->activeBegin;
  for (int32_t k = 0; k < m; ++k) {
    const HandleCollisionWorkUnit* unit = m_workUnits[static_cast<size_t>(k)];
    const int32_t before = unit->first > begin ? m_pairCostSums[static_cast<size_t>(unit->first - begin - 1)] : 0;
    const int32_t through = unit->last > begin ? m_pairCostSums[static_cast<size_t>(unit->last - begin - 1)] : 0;
    if (through <= before || unit->elapsed <= 0) return;
    speeds[k] = static_cast<double>(through - before) / static_cast<double>(unit->elapsed);
    starts[k] = static_cast<double>(std::max<int64_t>(unit->started - passStart, 0));
    cost += through - before;
    speed += speeds[k];
    weighted += speeds[k] * starts[k];
  }
  const double end = (cost + weighted) / speed;
  const double even = 1.0 / m;
  double sum = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    const double target = std::max(speeds[k] * (end - starts[k]), 0.0) / cost;
    double& share = m_unitShares[static_cast<size_t>(k)];
    share = std::min(std::max(0.5 * (share + target), 0.5 * even), 1.5 * even);
    sum += share;
  }
  for (double& share : m_unitShares) share /= sum;
}

void KyBridge::getWorkUnitRange(size_t k, int* first, int* last) const {
  if (k >= m_workUnits.size()) return;
  if (first) *first = m_workUnits[k]->first;
  if (last) *last = m_workUnits[k]->last;
}

}  // namespace Ky
