// Sweep and prune: sorted endpoint lists, model insertion and removal, and the per-step update.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "broadphase/CxSmallSort.h"
#include "broadphase/CxSmallSortLinks.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/ThreadPool.h"
#include "ZanServices.h"

namespace {

using CxSmallSortLinks::ringInsertAfter;

inline void endpointUnlink(CxSmallSortEndpoint* e) {
  e->previous->next = e->next;
  e->next->previous = e->previous;
  e->next = e->previous = e;
}
inline void endpointInsertBefore(CxSmallSortEndpoint* at, CxSmallSortEndpoint* e) {
  e->next = at;
  e->previous = at->previous;
  at->previous->next = e;
  at->previous = e;
}
inline void endpointInsertAfter(CxSmallSortEndpoint* at, CxSmallSortEndpoint* e) { endpointInsertBefore(at->next, e); }

// Calls f(id) for each set bit of the words, lowest first; the bit b of word w is id firstId + 32 w + b.
template <typename F>
inline void forEachSetBit(const uint32_t* words, uint32_t wordCount, uint32_t firstId, F f) {
  for (uint32_t w = 0; w < wordCount; ++w) {
    uint32_t bits = words[w];
    while (bits) {
      const uint32_t id = firstId + 32 * w + static_cast<uint32_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      f(id);
    }
  }
}

// Boxes apart by value on one of the two axes whose bounds are given (as CxSmallSortEndpoint::other).
inline bool apart(const double* a, const double* b) {
  return a[0] > b[1] || b[0] > a[1] || a[2] > b[3] || b[2] > a[3];
}

// Slots fetched ahead of a walk in memory order.
constexpr size_t kAhead = 6;

inline bool isFar(const double min[3]) { return min[0] == CxSmallSort::kHighest && min[1] == CxSmallSort::kHighest && min[2] == CxSmallSort::kHighest; }

// A bound along gravity that moved by less than this in a step stays where it is. Parts at rest
// jitter by far less (wheels on flat ground: 1e-12 to 1e-10 m a step), and every part resting on
// a level ground ties its lowest bound with the others': each jitter passed half of them (the
// lowest points of 1,024 wheels: 140 endpoints a slide, the broad phase of 256 carts 1.1 ms a
// step against 0.2). Across gravity the ties are a row's or a column's, few; kept there they
// would change the order in which a part sweeping past meets them.
constexpr double kUnmovedBound = 1e-9;

void keepUnmovedBounds(const CxSmallSort& sort, const CxSmallSortModel* r, double min[3], double max[3]) {
  const int a = sort.gravityAxis;
  if (a < 0 || a > 2 || !(sort.axisMask & (1 << a)) || !sort.isLinked(r)) return;
  const double lo = sort.endpointOf(r, 2 * a)->value, hi = sort.endpointOf(r, 2 * a + 1)->value;
  const double keptMin = std::fabs(min[a] - lo) < kUnmovedBound ? lo : min[a];
  const double keptMax = std::fabs(max[a] - hi) < kUnmovedBound ? hi : max[a];
  // A box thinner than that moves whole.
  if (keptMin <= keptMax) {
    min[a] = keptMin;
    max[a] = keptMax;
  }
}

}  // namespace

void CxSmallSortSanitiseBox(double min[3], double max[3]) {
  for (int a = 0; a < 3; ++a) {
    // Written so that a NaN fails the test.
    if (!(min[a] <= max[a])) {
      for (int k = 0; k < 3; ++k) min[k] = max[k] = CxSmallSort::kHighest;
      return;
    }
  }
}

uint32_t CxSmallSort::threadedBoxesPerUnit = 512;

void CxAABBWorkUnit::execute() {
  forEachSetBit(word, static_cast<uint32_t>(wordEnd - word), firstId, [&](uint32_t id) {
    double* box = buffer + 6 * static_cast<uint64_t>(id);
    function(models[id]->model, box, box + 3, dt);
  });
}

void CxSmallSort::boxOf(CxSmallSortModel* r, double min[3], double max[3], double dt) {
  if (aabbFunction) {
    aabbFunction(r->model, min, max, dt);
    CxSmallSortSanitiseBox(min, max);
  } else {
    for (int k = 0; k < 3; ++k) min[k] = max[k] = kHighest;
  }
}

void CxSmallSort::slideModel(CxSmallSortModel* r, const double min[3], const double max[3]) {
  if (!isLinked(r)) return;
  const uint32_t id = static_cast<uint32_t>(r->id);
  // Memory order pays once the endpoints outgrow the caches; an inserted box's long slide
  // relinks once and leaves the order to the next reordering.
  const bool trade = !linking && modelTableCount >= kMemoryOrderIds;
  // With every axis counted, boxes apart on another axis by value change no state: most
  // crossings end here.
  const bool quick = axisMask == 7;
  for (int a = 0; a < 3; ++a) {
    if (!(axisMask & (1 << a))) continue;
    // The box is in order on the axis until its min passes its max, and again once its max
    // passes its min.
    inverted = false;
    const int x0 = a == 0 ? 1 : 0, x1 = a == 2 ? 1 : 2;
    const double bounds[4] = {endpointOf(r, 2 * x0)->value, endpointOf(r, 2 * x0 + 1)->value,
                              endpointOf(r, 2 * x1)->value, endpointOf(r, 2 * x1 + 1)->value};
    for (int k = 0; k < 2; ++k) {
      CxSmallSortEndpoint* e = endpointOf(r, 2 * a + k);
      const double v = k ? max[a] : min[a];
      const double old = e->value;
      const uint8_t kind = static_cast<uint8_t>(k);
      // A neighbour passed that is also the neighbour in memory moves into the endpoint's slot,
      // and the endpoint into the neighbour's: the list stays in memory order. The endpoint's
      // `other` and its entry of the table are written once it stops (nothing reads them
      // meanwhile).
      CxSmallSortEndpoint* const base = axisNodes[a];
      uint32_t* const table = slots[a];
      auto shift = [&](CxSmallSortEndpoint* p) {
        e->value = p->value;
        e->ownerId = p->ownerId;
        e->kind = p->kind;
        std::memcpy(e->other, p->other, sizeof(e->other));
        table[2 * static_cast<uint64_t>(p->ownerId) + p->kind] = static_cast<uint32_t>(e - base);
        p->value = old;
        p->ownerId = id;
        p->kind = kind;
        e = p;
      };
      // Each endpoint passed of the other kind is a crossing. Computed without branches: whether
      // a box is apart on another axis is a coin toss, which a branch would mispredict.
      auto visit = [&](const CxSmallSortEndpoint* p, int delta) {
        const double* o = p->other;
        const bool apartByValue = (bounds[0] > o[1]) | (o[0] > bounds[1]) | (bounds[2] > o[3]) | (o[2] > bounds[3]);
        const bool own = p->ownerId == id;
        if ((p->kind != kind) & (own | !apartByValue | !quick | inverted)) {
          if (own)
            inverted = !inverted;
          else
            crossing(id, p, a, k, delta, bounds);
        }
      };
      // While the list is in memory order the next endpoint is the next slot, known without
      // waiting for a load, so the walk runs ahead; a slot out of order ends it, and the rest of
      // the way is walked along the links and the endpoint relinked once.
      if (v < old) {
        const int delta = 1 - 2 * k;
        if (trade)
          while (e != base) {
            CxSmallSortEndpoint* q = e - 1;
            if (e->previous != q || !(q->value > v)) break;
            __builtin_prefetch(reinterpret_cast<const char*>(q) - kAhead * sizeof(CxSmallSortEndpoint), 1);
            visit(q, delta);
            shift(q);
          }
        CxSmallSortEndpoint* p = e->previous;
        if (p->kind != kCxEndpointSentinel && p->value > v) {
          do {
            visit(p, delta);
            p = p->previous;
          } while (p->kind != kCxEndpointSentinel && p->value > v);
          endpointUnlink(e);
          endpointInsertAfter(p, e);
          ++disorder;
        }
      } else if (v > old) {
        const int delta = 2 * k - 1;
        // A max that reaches the value its own min went past goes on past its min, which sits
        // first among the equal values: a flat box left with its max before its min would read
        // as apart from what it touches, while its pairs were counted as if in order.
        auto beyond = [&](const CxSmallSortEndpoint* p) {
          return v > p->value || (k == 1 && inverted && p->value == v);
        };
        if (trade)
          for (;;) {
            CxSmallSortEndpoint* q = e + 1;
            if (e->next != q || !beyond(q)) break;
            __builtin_prefetch(reinterpret_cast<const char*>(q) + kAhead * sizeof(CxSmallSortEndpoint), 1);
            visit(q, delta);
            shift(q);
          }
        CxSmallSortEndpoint* p = e->next;
        if (p->kind != kCxEndpointSentinel && beyond(p)) {
          do {
            visit(p, delta);
            p = p->next;
          } while (p->kind != kCxEndpointSentinel && beyond(p));
          endpointUnlink(e);
          endpointInsertBefore(p, e);
          ++disorder;
        }
      }
      e->value = v;
      table[2 * static_cast<uint64_t>(id) + k] = static_cast<uint32_t>(e - base);
    }
  }
  inverted = false;
  refreshBounds(r);
}

void CxSmallSort::prefetchModel(uint32_t id) const {
  // The boxes move in id order, each from a place of its own: its endpoints are fetched while
  // the one before slides.
  if (id >= modelTableCount) return;
  const CxSmallSortModel* r = models[id];
  for (int e = 0; e < 6; ++e) __builtin_prefetch(endpointOf(r, e), 1);
}

void CxSmallSort::refreshBounds(CxSmallSortModel* r) {
  for (int a = 0; a < 3; ++a) {
    const int x0 = a == 0 ? 1 : 0, x1 = a == 2 ? 1 : 2;
    const double bounds[4] = {endpointOf(r, 2 * x0)->value, endpointOf(r, 2 * x0 + 1)->value,
                              endpointOf(r, 2 * x1)->value, endpointOf(r, 2 * x1 + 1)->value};
    for (int k = 0; k < 2; ++k) std::memcpy(endpointOf(r, 2 * a + k)->other, bounds, sizeof(bounds));
  }
}

void CxSmallSort::reorderAxis(int a, CxSmallSortEndpoint* to, uint32_t count) {
  uint32_t i = 0;
  for (CxSmallSortEndpoint* p = axisMin[a].next; p != &axisMax[a]; p = p->next) to[i++] = *p;
  const uint32_t linked = i;
  for (uint32_t id = 0; id < count; ++id)
    for (int k = 0; k < 2; ++k) {
      CxSmallSortEndpoint* e = endpointOf(models[id], 2 * a + k);
      if (e->next == e) to[i++] = *e;
    }
  for (uint32_t j = 0; j < linked; ++j) {
    to[j].previous = j ? &to[j - 1] : &axisMin[a];
    to[j].next = j + 1 < linked ? &to[j + 1] : &axisMax[a];
  }
  axisMin[a].next = linked ? &to[0] : &axisMax[a];
  axisMax[a].previous = linked ? &to[linked - 1] : &axisMin[a];
  for (uint32_t j = linked; j < i; ++j) to[j].next = to[j].previous = &to[j];
  // Slots count from `to`, which the caller makes the axis's array.
  for (uint32_t j = 0; j < i; ++j) slots[a][2 * static_cast<uint64_t>(to[j].ownerId) + to[j].kind] = j;
}

void CxSmallSort::reorderAxisInPlace(int a) {
  CxSmallSortEndpoint* const base = axisNodes[a];
  const uint64_t total = 2 * static_cast<uint64_t>(modelTableCount);
  uint32_t* const rank = reorderRank;
  uint32_t i = 0;
  for (CxSmallSortEndpoint* p = axisMin[a].next; p != &axisMax[a]; p = p->next) rank[p - base] = i++;
  const uint32_t linked = i;
  for (uint64_t s = 0; s < total; ++s)
    if (base[s].next == &base[s]) rank[s] = i++;
  // Each slot's endpoint goes to its rank, cycle by cycle; the links are made anew after.
  for (uint64_t s = 0; s < total; ++s)
    while (rank[s] != s) {
      const uint32_t t = rank[s];
      std::swap(base[s], base[t]);
      std::swap(rank[s], rank[t]);
    }
  for (uint32_t j = 0; j < linked; ++j) {
    base[j].previous = j ? &base[j - 1] : &axisMin[a];
    base[j].next = j + 1 < linked ? &base[j + 1] : &axisMax[a];
  }
  axisMin[a].next = linked ? &base[0] : &axisMax[a];
  axisMax[a].previous = linked ? &base[linked - 1] : &axisMin[a];
  for (uint64_t j = linked; j < total; ++j) base[j].next = base[j].previous = &base[j];
  for (uint64_t j = 0; j < total; ++j) slots[a][2 * static_cast<uint64_t>(base[j].ownerId) + base[j].kind] = static_cast<uint32_t>(j);
}

void CxSmallSort::reorderIfWalked() {
  if (modelTableCount < kMemoryOrderIds || disorder < modelTableCount / 8 + 16) return;
  for (int a = 0; a < 3; ++a) reorderAxisInPlace(a);
  disorder = 0;
}

void CxSmallSort::copyPairStates(CxSmallSortModel* h, CxSmallSortModel* r) {
  const uint32_t ir = static_cast<uint32_t>(r->id), ih = static_cast<uint32_t>(h->id);
  // r sits just before h on every axis: it overlaps h and whatever h overlaps on every axis.
  // Partial counts are read from the lists, so only those pairs change.
  partnersOf(ih, partners);
  size_t count = 0;
  for (uint32_t j : partners)
    if (j != ir && (states.get(ih, j) & kCountMask) == axisCount) partners[count++] = j;
  partners.resize(count);
  partners.insert(std::upper_bound(partners.begin(), partners.end(), ih), ih);
  for (uint32_t j : partners) {
    CxSmallSortModel* other = models[j];
    // A model linked again keeps the pairs that were disabled while it was out.
    const uint8_t disabled = states.get(ir, j) & kDisabled;
    if (!disabled) {
      makePairNode(ir < j ? r : other, ir < j ? other : r);
      states.set(ir, j, static_cast<uint8_t>(axisCount | kPending));
    } else {
      states.set(ir, j, static_cast<uint8_t>(axisCount | disabled));
    }
  }
}

void CxSmallSort::linkModelEndpoints(CxSmallSortModel* r) {
  if (isLinked(r)) return;
  double min[3], max[3];
  boxOf(r, min, max, 0.0);
  linkModelBox(r, min, max);
}

void CxSmallSort::linkModelBox(CxSmallSortModel* r, const double min[3], const double max[3]) {
  reorderIfWalked();
  ++disorder;
  CxSmallSortModel* h = insertionHint;
  // Two far boxes would overlap through a copy; a far box takes the walk.
  if (h && isLinked(h) && !isFar(min)) {
    copyPairStates(h, r);
    for (int a = 0; a < 3; ++a) {
      CxSmallSortEndpoint* lo = endpointOf(r, 2 * a);
      CxSmallSortEndpoint* hi = endpointOf(r, 2 * a + 1);
      lo->value = endpointOf(h, 2 * a)->value;
      endpointInsertBefore(endpointOf(h, 2 * a), lo);
      hi->value = endpointOf(h, 2 * a + 1)->value;
      endpointInsertBefore(endpointOf(h, 2 * a + 1), hi);
    }
    linking = true;
    slideModel(r, min, max);
    linking = false;
    insertionHint = r;
    return;
  }
  bool slide = false;
  // The earlier counted axes only place the endpoints; on the last one, a box met that also
  // overlaps on the others starts a pair.
  const int lastCounted = axisMask & 4 ? 2 : (axisMask & 2 ? 1 : 0);
  const uint32_t ir = static_cast<uint32_t>(r->id);
  for (int a = 0; a < 3; ++a) {
    const bool counted = a == lastCounted;
    CxSmallSortEndpoint* lo = endpointOf(r, 2 * a);
    CxSmallSortEndpoint* hi = endpointOf(r, 2 * a + 1);
    lo->value = min[a];
    hi->value = max[a];
    CxSmallSortEndpoint* node = axisMin[a].next;
    if (node == &axisMax[a]) {
      lo->value = hi->value = kHighest;
      endpointInsertBefore(&axisMax[a], lo);
      endpointInsertBefore(&axisMax[a], hi);
      slide = true;
      continue;
    }
    // The walks stop before an equal value, so boxes touching exactly count as overlapping or
    // not by the order in which they were linked.
    while (node->kind != kCxEndpointSentinel && node->value < min[a]) {
      if (counted && node->kind == kCxEndpointMin && endpointOf(models[node->ownerId], 2 * a + 1)->value >= min[a])
        insertionCrossing(ir, node->ownerId, a);
      node = node->next;
    }
    endpointInsertBefore(node, lo);
    while (node->kind != kCxEndpointSentinel && node->value < max[a]) {
      if (counted && node->kind == kCxEndpointMin) insertionCrossing(ir, node->ownerId, a);
      node = node->next;
    }
    endpointInsertBefore(node, hi);
  }
  if (slide) {
    linking = true;
    slideModel(r, min, max);
    linking = false;
  } else {
    refreshBounds(r);
    insertionHint = r;
  }
}

void CxSmallSort::linkPendingModels() {
  if (!buildPending())
    for (const CxPendingLink& p : pendingLinks)
      if (!isLinked(models[p.id])) linkModelBox(models[p.id], p.min, p.max);
  // A run of a build's size is not kept.
  if (pendingLinks.capacity() > 4096)
    std::vector<CxPendingLink>().swap(pendingLinks);
  else
    pendingLinks.clear();
}

void CxSmallSort::unlinkModelEndpoints(CxSmallSortModel* r, bool keepDisabled) {
  insertionHint = nullptr;
  const bool linked = isLinked(r);
  if (linked) {
    for (int e = 0; e < 6; ++e) endpointUnlink(endpointOf(r, e));
    ++disorder;
  }
  const uint32_t ir = static_cast<uint32_t>(r->id);
  CxSmallSortPairLink* release = changing ? &pairHash.released : &pairHash.heldBack;
  // Ascending partners, as the pairs were always released.
  partnersOf(ir, partners);
  for (uint32_t j : partners) {
    const uint8_t s = states.get(ir, j);
    if (linked && ((s & kCountMask) == axisCount || (s & kPending))) {
      // Also a pair that stopped overlapping in this phase: its model is going, so it is
      // reported as a model loss and its node does not outlive the record's id.
      CxSmallSortPairNode* n = hashFind(keyOf(ir, j), true);
      if (n) {
        hashUnbucket(n);
        ringInsertAfter(release->bucketPrevious, &n->bucket);
        moveRecord(&removedModelPairs, &n->record.link);
      }
    }
    states.set(ir, j, keepDisabled ? (s & kDisabled) : 0);
  }
}

int32_t CxSmallSort::insertModel(ZancModel* model, bool isStatic) {
  if (freeIdCount == 0) {
    linkPending();
    const uint64_t doubled = static_cast<uint64_t>(modelTableCount) * 2;
    growModels(doubled > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(doubled));
    if (freeIdCount == 0) return -1;
  }
  const uint32_t id = freeIds[--freeIdCount];
  activeModels.set(id);
  if (static_cast<int32_t>(id) > highestActiveId) highestActiveId = static_cast<int32_t>(id);
  CxSmallSortModel* r = models[id];
  r->id = static_cast<int32_t>(id);
  r->model = model;
  setModelEnabled(static_cast<int32_t>(id), true);
  for (int e = 0; e < 6; ++e) {
    endpointOf(r, e)->ownerId = id;
    endpointOf(r, e)->kind = static_cast<uint8_t>(e & 1);
  }
  if (!isStatic) {
    // A long run of insertions is linked as one batch when something next reads the lists.
    if (!pendingLinks.empty() || insertRun >= batchAfter) {
      CxPendingLink p;
      p.id = id;
      boxOf(r, p.min, p.max, 0.0);
      pendingLinks.push_back(p);
    } else {
      linkModelEndpoints(r);
    }
    if (insertRun < 0xFFFFFFFFu) ++insertRun;
  }
  return static_cast<int32_t>(id);
}

bool CxSmallSort::removeModel(int32_t id) {
  linkPending();
  if (!isValidModelId(id)) return true;
  CxSmallSortModel* r = models[id];
  setModelEnabled(id, false);
  // Pair states are cleared while the id still counts as active elsewhere; its own bit goes
  // first so it is skipped.
  activeModels.clear(static_cast<uint32_t>(id));
  unlinkModelEndpoints(r, false);
  freeIds[freeIdCount++] = static_cast<uint32_t>(id);
  r->id = -1;
  r->model = nullptr;
  while (highestActiveId > 0 && !activeModels.test(static_cast<uint32_t>(highestActiveId))) --highestActiveId;
  return true;
}

void CxSmallSort::setModelInactive(int32_t id, bool inactive) {
  linkPending();
  if (!isValidModelId(id)) return;
  CxSmallSortModel* r = models[id];
  if (inactive) {
    if (isLinked(r)) unlinkModelEndpoints(r, true);
  } else {
    linkModelEndpoints(r);
  }
}

bool CxSmallSort::updateModel(int32_t id, double dt) {
  linkPending();
  if (!aabbFunction || !isValidModelId(id)) return false;
  // From a callback of a pair walk the lists are the walk's: no phase of its own, and the pairs
  // the slide starts or ends wait in the pending lists for the next phase.
  const bool ownPhase = walkCursor == nullptr;
  if (ownPhase) beginChanges();
  double min[3], max[3];
  boxOf(models[id], min, max, dt);
  slideModel(models[id], min, max);
  if (ownPhase) endChanges();
  return true;
}

bool CxSmallSort::pathUpdateModel(int32_t id, double dt, bool force) {
  linkPending();
  if (!isValidModelId(id)) return false;
  // As updateModel: a walk under way keeps its phase.
  if (!walkCursor) beginChanges();
  CxSmallSortModel* r = models[id];
  if (r->enabled || force) {
    double min[3], max[3];
    boxOf(r, min, max, dt);
    slideModel(r, min, max);
  }
  return true;
}

bool CxSmallSort::update(double dt) {
  linkPending();
  if (!aabbFunction) return false;
  const uint32_t lastWord = static_cast<uint32_t>(highestActiveId) / 32;
  const uint32_t inUse = modelCapacity - freeIdCount;
  if (!multithreaded || inUse <= 128) {
    forEachSetBit(updatedModels.words, lastWord + 1, 0, [&](uint32_t id) {
      prefetchModel(id + 1);
      double min[3], max[3];
      boxOf(models[id], min, max, dt);
      keepUnmovedBounds(*this, models[id], min, max);
      slideModel(models[id], min, max);
    });
    reorderIfWalked();
    return true;
  }

  // All boxes first, then the slides: the box pass streams through the models, and the slides
  // find their boxes in the buffer, also on one thread. The pool takes the boxes only with two
  // units' worth of them.
  KyPlatform::ThreadPool* const pool = ZanServicesThreadPool(services);
  const uint32_t units = std::max<uint32_t>(
      1, std::min({pool->getThreadCount(), inUse / std::max<uint32_t>(threadedBoxesPerUnit, 1),
                   static_cast<uint32_t>(highestActiveId) / 32}));
  if (units != workUnits.size()) {
    for (KyPlatform::ThreadPool::WorkUnit* u : workUnits) delete u;
    workUnits.clear();
    for (uint32_t k = 0; k < units; ++k) workUnits.push_back(new CxAABBWorkUnit());
  }
  const uint64_t ids = 32ull * (lastWord + 1);
  if (ids > boxBufferCount) {
    ZanMemoryAPI.destroy(boxBuffer);
    boxBuffer = static_cast<double*>(ZanMemoryAPI.create(sizeof(double) * 6 * ids));
    boxBufferCount = ids;
  }
  const uint32_t perUnit = (static_cast<uint32_t>(highestActiveId) / units) / 32;
  for (uint32_t k = 0; k < units; ++k) {
    CxAABBWorkUnit* u = static_cast<CxAABBWorkUnit*>(workUnits[k]);
    const uint32_t first = k * perUnit;
    const uint32_t end = (k + 1 == units) ? lastWord + 1 : (k + 1) * perUnit;
    u->firstId = 32 * first;
    u->word = updatedModels.words + first;
    u->wordEnd = updatedModels.words + end;
    u->function = aabbFunction;
    u->buffer = boxBuffer;
    u->models = models;
    u->dt = dt;
  }
  if (units == 1) {
    workUnits.front()->execute();
  } else {
    pool->execute(workUnits);
  }
  forEachSetBit(updatedModels.words, lastWord + 1, 0, [&](uint32_t id) {
    prefetchModel(id + 1);
    double* box = boxBuffer + 6 * static_cast<uint64_t>(id);
    CxSmallSortSanitiseBox(box, box + 3);
    keepUnmovedBounds(*this, models[id], box, box + 3);
    slideModel(models[id], box, box + 3);
  });
  reorderIfWalked();
  return true;
}
