#pragma once
// Incremental sweep and prune over up to three sorted axes. Every pair of ids has a 4-bit state
// (overlap count, disabled, pending), kept sparsely: the count is stored only when the boxes
// overlap on every counted axis, and a partial count is read from the lists' order. Every
// reported pair has a node in a hash, taken from preallocated blocks through a free stack. A
// long run of insertions is linked as one batch by sorting (CxSmallSortBuild.cpp), giving the
// lists that one-by-one insertion gives.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "broadphase/CxSmallSortPairStates.h"
#include "KyPlatform/ThreadPool.h"
#include "ZancBlockList.h"
#include "ZancSpace.h"

struct CxSmallSortModel;

enum : uint8_t { kCxEndpointMin = 0, kCxEndpointMax = 1, kCxEndpointSentinel = 255 };

// Endpoints live in one array per axis, in the lists' order as far as slides keep it (and put
// back in it now and then), so that a walk along a list reads memory in order; one is a cache
// line.
struct CxSmallSortEndpoint {
  CxSmallSortEndpoint* next;
  CxSmallSortEndpoint* previous;
  double value;
  uint32_t ownerId;  // the owner's id (none for sentinels)
  uint8_t kind;
  // The owner's min and max on the two other axes, lower axis first: a crossing tells boxes
  // apart without loading the other's endpoints.
  double other[4];
};

static_assert(sizeof(CxSmallSortEndpoint) == 64, "an endpoint is one cache line");

struct CxSmallSortModel {
  int32_t id;  // -1 while free
  ZancModel* model;
  uint8_t enabled;
  // The record's place in the space's tables, for good (id is -1 while free).
  uint32_t index;
};

// A model inserted while a run of insertions goes on: its box as taken at insertion, linked with
// the rest of the run at the next call that reads the lists.
struct CxPendingLink {
  uint32_t id;
  double min[3];
  double max[3];
};

struct CxBitSet {
  uint32_t* words;
  uint32_t bitCount;
  uint32_t wordCount;
  uint32_t wordCapacity;

  bool test(uint32_t i) const { return (words[i >> 5] >> (i & 31)) & 1u; }
  void set(uint32_t i) { words[i >> 5] |= 1u << (i & 31); }
  void clear(uint32_t i) { words[i >> 5] &= ~(1u << (i & 31)); }
};

// The bucket ring links of a pair node; ring heads are bare links, so the buckets stay small.
struct CxSmallSortPairLink {
  CxSmallSortPairLink* bucketNext;
  CxSmallSortPairLink* bucketPrevious;
};

// A pair node: bucket links and key, then the record the lists link.
struct CxSmallSortPairNode {
  CxSmallSortPairLink bucket;  // first: a node and its links share an address
  uint64_t key;  // lower id << 32 | higher id
  uint32_t dead;  // reported removed and waiting for the next commit: lookups skip it
  uint32_t reserved;
  ZancSpacePairRecord record;
};

static_assert(std::is_standard_layout<CxSmallSortPairNode>::value, "a node and its links share an address");

struct CxSmallSortPairHash {
  uint32_t growthCount;
  uint64_t nodeCount;
  CxSmallSortPairNode** freeStack;
  uint64_t freeTop;
  ZancBlockList blocks;
  CxSmallSortPairLink released;  // ring of nodes freed at the next commit
  CxSmallSortPairLink heldBack;  // released outside a change phase; join `released` at endChanges
  uint64_t modulus;
  CxSmallSortPairLink* buckets;  // ring heads
  uint32_t pairCapacity;
};

// Boxes of the threaded update run on pool threads; endpoints move afterwards on the caller's.
class CxAABBWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  void execute() override;

  uint32_t firstId = 0;
  const uint32_t* word = nullptr;
  const uint32_t* wordEnd = nullptr;
  ZancSpaceAABBFn function = nullptr;
  double* buffer = nullptr;
  CxSmallSortModel** models = nullptr;
  double dt = 0.0;
};

class KY_CORE_API CxSmallSort : public ZancSpace {
 public:
  // Lowest and highest finite doubles: the sentinels' values and a far point box.
  static constexpr double kLowest = -1.7976931348623157e308;
  static constexpr double kHighest = 1.7976931348623157e308;

  enum : uint8_t { kCountMask = 3, kDisabled = 4, kPending = 8 };
  // From this many ids (a quarter megabyte of endpoints per axis), endpoints are kept in memory
  // order: a slide then reads the next slot without waiting for a link.
  static constexpr uint32_t kMemoryOrderIds = 2048;
  // The fewest boxes a unit of the threaded update computes, 512 at load: a box costs tens of
  // nanoseconds and a unit on the pool a wake of its thread, and with fewer a pile of 211 boxes
  // updated slower on 2 and 4 threads than on one. Tests lower it to take the pool on small
  // spaces.
  static uint32_t threadedBoxesPerUnit;

  static void* operator new(size_t size);
  static void operator delete(void* p);

  CxSmallSort(uint8_t axisMask, uint32_t modelCapacity, uint32_t pairCapacity);
  ~CxSmallSort() override;
  CxSmallSort(const CxSmallSort&) = delete;
  CxSmallSort& operator=(const CxSmallSort&) = delete;

  uint32_t getModelCapacity() override;
  uint32_t getPairCapacity() override;
  uint32_t getFreeModelCount() override;
  int32_t insertModel(ZancModel* model, bool isStatic) override;
  uint64_t getEnabledPairCount() override;
  bool removeModel(int32_t id) override;
  void setModelInactive(int32_t id, bool inactive) override;
  void setUserData(void* data) override;
  ZancModel* getModel(int32_t id) override;
  void* getUserData() override;
  bool setModelEnabled(int32_t id, bool enabled) override;
  bool isModelEnabled(int32_t id) override;
  void setAABBFunction(ZancSpaceAABBFn function) override;
  void setBoundingSphereFunction(ZancSpaceBoundingSphereFn function) override;
  bool updateModel(int32_t id, double dt) override;
  bool beginChanges() override;
  bool endChanges() override;
  bool pathUpdateModel(int32_t id, double dt, bool force) override;
  void clearChanging() override;
  void setChanging() override;
  bool update(double dt) override;
  bool isValidModelId(int32_t id) override;
  ZancSpaceListNode* getNewPairs() override;
  ZancSpaceListNode* getCurrentPairs() override;
  ZancSpaceListNode* getRemovedPairs() override;
  ZancSpaceListNode* getRemovedModelPairs() override;
  bool setPairsEnabledForModel(int32_t id, bool enable) override;
  bool setPairEnabled(int32_t a, int32_t b, bool enable) override;
  bool isPairEnabled(int32_t a, int32_t b) override;
  bool isPairOverlapping(int32_t a, int32_t b) override;
  ZancModelPair* getPairData(int32_t a, int32_t b) override;
  bool isChanging() override;
  void sortFreeModelIds() override;

  // The state of {a, b}, a != b: the stored flags, and the number of counted axes on which the
  // boxes overlap in the lists' order (stored when it is every counted axis).
  uint8_t getPairState(uint32_t a, uint32_t b) const {
    const uint8_t s = states.get(a, b);
    if ((s & kCountMask) || a >= modelTableCount || b >= modelTableCount) return s;
    return static_cast<uint8_t>(s | partialCount(models[a], models[b]));
  }
  // Stores a state as given (a count below every counted axis is not kept).
  void setPairState(uint32_t a, uint32_t b, uint8_t state) {
    if ((state & kCountMask) != axisCount) state &= static_cast<uint8_t>(~kCountMask);
    states.set(a, b, state);
  }
  // A model's endpoint e: min x, max x, min y, max y, min z, max z.
  CxSmallSortEndpoint* endpointOf(const CxSmallSortModel* r, int e) const {
    return axisNodes[e >> 1] + slots[e >> 1][2 * static_cast<uint64_t>(r->index) + (e & 1)];
  }
  bool isLinked(const CxSmallSortModel* r) const {
    const CxSmallSortEndpoint* e = endpointOf(r, 0);
    return e->next != e;
  }

  // Fields, in order.
  uint8_t multithreaded = 0;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> workUnits;
  uint8_t axisCount = 0;
  uint8_t axisMask = 0;
  CxSmallSortModel** models = nullptr;
  uint32_t modelTableCount = 0;
  ZancBlockList modelBlocks;
  CxBitSet updatedModels{};
  CxBitSet activeModels{};
  int32_t highestActiveId = 0;
  uint32_t* freeIds = nullptr;
  uint32_t modelCapacity = 0;
  uint32_t freeIdCount = 0;
  CxSmallSortPairHash pairHash{};
  CxPairStates states;
  CxSmallSortEndpoint axisHead[3]{};
  CxSmallSortEndpoint axisMin[3]{};
  CxSmallSortEndpoint axisMax[3]{};
  ZancSpaceListNode newPairs{};
  ZancSpaceListNode currentPairs{};
  ZancSpaceListNode removedPairs{};
  ZancSpaceListNode pendingNewPairs{};
  ZancSpaceListNode pendingRemovedPairs{};
  ZancSpaceListNode removedModelPairs{};
  ZancSpaceAABBFn aabbFunction = nullptr;
  uint32_t changing = 1;
  void* userData = nullptr;
  CxSmallSortModel* insertionHint = nullptr;
  // Box buffer of the threaded update: six doubles per id, grown on demand and kept.
  double* boxBuffer = nullptr;
  uint64_t boxBufferCount = 0;
  // Set while a sliding endpoint has passed its own box's other end on the same axis.
  bool inverted = false;
  // Set while a box being linked slides to its place.
  bool linking = false;
  // The endpoint arrays, two slots per id.
  CxSmallSortEndpoint* axisNodes[3] = {};
  // Per axis, where each id's min and max sit in the endpoint array (2 id + kind): a slide
  // writes one entry for each endpoint it passes, so the table is kept small.
  uint32_t* slots[3] = {};
  // Scratch of the reordering: the place each slot goes to (two per id), kept.
  uint32_t* reorderRank = nullptr;
  // Links, unlinks and relinks since the lists were last put in memory order: each leaves an
  // endpoint out of it.
  uint64_t disorder = 0;
  // Scratch of partnersOf, kept.
  std::vector<uint32_t> partners;
  // Insertions after the first `batchAfter` of a run wait here; linkPending links them as one
  // batch (or one by one where the batch cannot be shown to give the same lists).
  std::vector<CxPendingLink> pendingLinks;
  uint32_t insertRun = 0;
  uint32_t batchAfter = 16;
  uint64_t batchBuilds = 0;  // runs linked by the batch

  // Bookkeeping. Endpoint e of model a, of kind k, crosses an endpoint of the other kind of
  // model b on `axis`, changing by delta the count of axes on which the boxes overlap. The count
  // is read from the lists' order as the sum, over the counted axes, of how the two ends relate
  // (-1, 0 or 1: mid-slide a box may be inverted on its axis), modulo 4 as the 2-bit count
  // always was. Only a crossing that starts or ends a count of every axis changes a state.
  // `bounds` holds the mover's min and max on the two other axes (as CxSmallSortEndpoint::other);
  // `p` is the endpoint crossed.
  void crossing(uint32_t a, const CxSmallSortEndpoint* p, int axis, int k, int delta, const double* bounds) {
    const uint32_t b = p->ownerId;
    if (a == b) return;
    if (!inverted) {
      // A box in order on its axis: the crossing moves that axis's relation between 0 and 1,
      // so only a pair overlapping on every other axis changes.
      if (axisMask == 7) {
        const double* o = p->other;
        if (bounds[0] > o[1] || o[0] > bounds[1] || bounds[2] > o[3] || o[2] > bounds[3]) return;
        // Touching: the lists' order decides.
        if (!(bounds[0] < o[1] && o[0] < bounds[1] && bounds[2] < o[3] && o[2] < bounds[3]) &&
            !overlapsOnOtherAxes(models[a], models[b], axis))
          return;
      } else if (!overlapsOnOtherAxes(models[a], models[b], axis)) {
        return;
      }
      const uint8_t s = states.get(a, b);
      const uint8_t m2 = delta > 0 ? axisCount : 0;
      if (!(s & kDisabled)) {
        pairTransition(models[a], models[b], s, m2);
        return;
      }
      setPairState(a, b, static_cast<uint8_t>((s & ~kCountMask) | m2));
      return;
    }
    const CxSmallSortModel* r = models[a];
    const CxSmallSortModel* o = models[b];
    // The relation the moving endpoint takes no part in.
    const bool fixed = k == 0 ? precedes(endpointOf(o, 2 * axis), endpointOf(r, 2 * axis + 1))
                              : precedes(endpointOf(r, 2 * axis), endpointOf(o, 2 * axis + 1));
    int before = static_cast<int>(fixed) + (delta > 0 ? 0 : 1) - 1;
    for (int x = 0; x < 3; ++x)
      if (x != axis && (axisMask & (1 << x))) before += axisRelation(r, o, x);
    const uint8_t m = static_cast<uint8_t>(before & kCountMask);
    const uint8_t m2 = static_cast<uint8_t>((before + delta) & kCountMask);
    if (m != axisCount && m2 != axisCount) return;
    // The stored count is every axis exactly when m is.
    const uint8_t s = states.get(a, b);
    if (!(s & kDisabled)) {
      pairTransition(models[a], models[b], s, m2);
      return;
    }
    setPairState(a, b, static_cast<uint8_t>((s & ~kCountMask) | m2));
  }
  // An insertion's walk meets b on the last counted axis: the count reaches every axis when the
  // boxes overlap on the others.
  void insertionCrossing(uint32_t a, uint32_t b, int axis) {
    if (a == b || !overlapsOnOtherAxes(models[a], models[b], axis)) return;
    const uint8_t s = states.get(a, b);
    if (!(s & kDisabled)) {
      pairTransition(models[a], models[b], s, axisCount);
      return;
    }
    setPairState(a, b, static_cast<uint8_t>((s & ~kCountMask) | axisCount));
  }
  // How the boxes relate on an axis: 1 overlapping, 0 apart, -1 while one is inverted.
  int axisRelation(const CxSmallSortModel* a, const CxSmallSortModel* b, int axis) const {
    return static_cast<int>(precedes(endpointOf(a, 2 * axis), endpointOf(b, 2 * axis + 1))) +
           static_cast<int>(precedes(endpointOf(b, 2 * axis), endpointOf(a, 2 * axis + 1))) - 1;
  }
  // x comes before y in their axis list (x != y).
  static bool precedes(const CxSmallSortEndpoint* x, const CxSmallSortEndpoint* y) {
    if (x->value != y->value) return x->value < y->value;
    // Equal values keep the order they were linked in.
    for (const CxSmallSortEndpoint* p = x->next; p->kind != kCxEndpointSentinel && p->value == x->value; p = p->next)
      if (p == y) return true;
    return false;
  }
  bool overlapsOnAxis(const CxSmallSortModel* a, const CxSmallSortModel* b, int axis) const {
    return precedes(endpointOf(a, 2 * axis), endpointOf(b, 2 * axis + 1)) &&
           precedes(endpointOf(b, 2 * axis), endpointOf(a, 2 * axis + 1));
  }
  bool overlapsOnOtherAxes(const CxSmallSortModel* a, const CxSmallSortModel* b, int axis) const {
    for (int x = 0; x < 3; ++x) {
      if (x == axis || !(axisMask & (1 << x))) continue;
      // Apart by value needs no walk along equal values.
      if (endpointOf(a, 2 * x)->value > endpointOf(b, 2 * x + 1)->value ||
          endpointOf(b, 2 * x)->value > endpointOf(a, 2 * x + 1)->value)
        return false;
      if (!overlapsOnAxis(a, b, x)) return false;
    }
    return true;
  }
  uint8_t partialCount(const CxSmallSortModel* a, const CxSmallSortModel* b) const {
    if (!isLinked(a) || !isLinked(b)) return 0;
    uint8_t count = 0;
    for (int x = 0; x < 3; ++x)
      if ((axisMask & (1 << x)) && overlapsOnAxis(a, b, x)) ++count;
    return count;
  }
  // A model's partners with a stored state, ascending (the order the dense table gave).
  void partnersOf(uint32_t id, std::vector<uint32_t>& out) const;
  void pairTransition(CxSmallSortModel* a, CxSmallSortModel* b, uint8_t s, uint8_t m2);
  void commitChanges();
  void finishChanges();
  CxSmallSortPairNode* hashInsert(uint32_t lower, uint32_t higher);
  CxSmallSortPairNode* hashFind(uint64_t key, bool liveOnly);
  void hashUnbucket(CxSmallSortPairNode* node);
  void hashPushFree(CxSmallSortPairNode* node);
  void hashResize(uint32_t capacity);
  void hashAddBlock(uint64_t count);
  // A fresh node for {a, b}, models in the order given, appended to the new list of the phase;
  // error 24 when no node can be had.
  CxSmallSortPairNode* makePairNode(CxSmallSortModel* first, CxSmallSortModel* second);
  void growModels(uint32_t capacity);

  // Endpoints.
  // Moves axis a's endpoints of ids below `count` into `to`, in the list's order (unlinked
  // ones after), and points their owners at them.
  void reorderAxis(int a, CxSmallSortEndpoint* to, uint32_t count);
  // Puts axis a's endpoints in the list's order within their own array, unlinked ones after.
  void reorderAxisInPlace(int a);
  // Puts every axis in memory order again once an eighth of the ids' worth of endpoints left
  // it. Outside slides only.
  void reorderIfWalked();
  void prefetchModel(uint32_t id) const;
  // Copies a model's bounds into its endpoints' `other`.
  void refreshBounds(CxSmallSortModel* r);
  void linkModelEndpoints(CxSmallSortModel* r);
  // Links r with the box given (already sanitised), as one insertion does.
  void linkModelBox(CxSmallSortModel* r, const double min[3], const double max[3]);
  // Links the models waiting in pendingLinks, with the lists, states, pair order and records that
  // linking them one by one in insertion order gives; ends the run of insertions.
  void linkPending() {
    insertRun = 0;
    if (!pendingLinks.empty()) linkPendingModels();
  }
  void linkPendingModels();
  // The batch: sorts the endpoints once per axis, links them in one pass and emits the new pairs
  // in the order of the one-by-one insertions. False, having changed nothing, where that order
  // is not certain (touching values, far boxes, fewer than three counted axes).
  bool buildPending();
  void unlinkModelEndpoints(CxSmallSortModel* r, bool keepDisabled);
  void slideModel(CxSmallSortModel* r, const double min[3], const double max[3]);
  void copyPairStates(CxSmallSortModel* from, CxSmallSortModel* to);
  void boxOf(CxSmallSortModel* r, double min[3], double max[3], double dt);

  // A pair record off its list, or onto the end of another: the walk's cursor leaves it first.
  void unlinkRecord(ZancSpaceListNode* link) {
    if (ZancPairCursor* c = walkCursor)
      for (ZancSpaceListNode** at : {&c->removed, &c->added, &c->current})
        if (*at == link) *at = link->next;
    link->previous->next = link->next;
    link->next->previous = link->previous;
    link->next = link->previous = link;
  }
  void moveRecord(ZancSpaceListNode* head, ZancSpaceListNode* link) {
    unlinkRecord(link);
    link->previous = head->previous;
    link->next = head;
    head->previous->next = link;
    head->previous = link;
  }

  static uint64_t keyOf(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32 | b) : (static_cast<uint64_t>(b) << 32 | a);
  }
  static CxSmallSortPairNode* nodeOfLink(CxSmallSortPairLink* link) {
    return reinterpret_cast<CxSmallSortPairNode*>(link);
  }
  static CxSmallSortPairNode* nodeOf(ZancSpacePairRecord* record) {
    return reinterpret_cast<CxSmallSortPairNode*>(reinterpret_cast<char*>(record) -
                                                  offsetof(CxSmallSortPairNode, record));
  }
};

// A box with min > max or a NaN becomes a far point (every value the highest finite double).
void CxSmallSortSanitiseBox(double min[3], double max[3]);
