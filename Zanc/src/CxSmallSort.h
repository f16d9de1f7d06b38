#pragma once
// Incremental sweep and prune over up to three sorted axes. Every pair of ids has a 4-bit state
// (overlap count, disabled, pending); every reported pair has a node in a hash, taken from
// preallocated blocks through a free stack.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KyPlatform/ThreadPool.h"
#include "ZancBlockList.h"
#include "ZancSpace.h"

struct CxSmallSortModel;

enum : uint8_t { kCxEndpointMin = 0, kCxEndpointMax = 1, kCxEndpointSentinel = 255 };

struct CxSmallSortEndpoint {
  CxSmallSortEndpoint* next;
  CxSmallSortEndpoint* previous;
  double value;
  CxSmallSortModel* owner;  // null for sentinels
  uint8_t kind;
  uint32_t ownerId;  // the owner's id, so a crossing need not load the owner's record
};

struct CxSmallSortModel {
  int32_t id;  // -1 while free
  ZancModel* model;
  uint8_t enabled;
  CxSmallSortEndpoint endpoints[6];  // min x, max x, min y, max y, min z, max z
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

// A pair node: bucket links and key, then the record the lists link.
struct CxSmallSortPairNode {
  CxSmallSortPairNode* bucketNext;
  CxSmallSortPairNode* bucketPrevious;
  uint64_t key;  // lower id << 32 | higher id
  uint32_t dead;  // reported removed and waiting for the next commit: lookups skip it
  uint32_t reserved;
  ZancSpacePairRecord record;
};

struct CxSmallSortPairHash {
  uint32_t growthCount;
  uint64_t nodeCount;
  CxSmallSortPairNode** freeStack;
  uint64_t freeTop;
  ZancBlockList blocks;
  CxSmallSortPairNode released;  // ring of nodes freed at the next commit
  CxSmallSortPairNode heldBack;  // released outside a change phase; join `released` at endChanges
  uint64_t modulus;
  CxSmallSortPairNode* buckets;  // ring heads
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

  // Index of the state of {a, b}, a != b, in pairStates.
  uint64_t pairIndex(uint32_t a, uint32_t b) const {
    if (a > b) {
      const uint32_t t = a;
      a = b;
      b = t;
    }
    const uint64_t i = a, j = b, n = modelCapacity;
    return i * n - (i + 1) * (i + 2) / 2 + j;
  }
  uint8_t getPairState(uint32_t a, uint32_t b) const {
    const uint64_t k = pairIndex(a, b);
    return (pairStates[k >> 1] >> ((k & 1) * 4)) & 15u;
  }
  void setPairState(uint32_t a, uint32_t b, uint8_t state) {
    const uint64_t k = pairIndex(a, b);
    uint8_t& byte = pairStates[k >> 1];
    const unsigned shift = (k & 1) * 4;
    byte = static_cast<uint8_t>((byte & ~(15u << shift)) | ((state & 15u) << shift));
  }
  uint64_t pairStateBytes() const { return (static_cast<uint64_t>(modelCapacity) * (modelCapacity - 1) / 2 + 1) / 2; }
  bool isLinked(const CxSmallSortModel* r) const { return r->endpoints[0].next != &r->endpoints[0]; }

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
  uint8_t* pairStates = nullptr;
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

  // Bookkeeping. A crossing that neither starts nor ends an overlap only changes the count.
  void updatePairState(CxSmallSortModel* a, CxSmallSortModel* b, int delta) {
    crossing(static_cast<uint32_t>(a->id), static_cast<uint32_t>(b->id), delta);
  }
  void crossing(uint32_t a, uint32_t b, int delta) {
    if (a == b) return;
    const uint64_t k = pairIndex(a, b);
    uint8_t& byte = pairStates[k >> 1];
    const unsigned shift = (k & 1) * 4;
    const uint8_t s = (byte >> shift) & 15u;
    const uint8_t m2 = static_cast<uint8_t>((s + delta) & kCountMask);
    if (!(s & kDisabled) && ((s & kCountMask) == axisCount || m2 == axisCount)) {
      pairTransition(models[a], models[b], s, m2);
      return;
    }
    byte = static_cast<uint8_t>((byte & ~(15u << shift)) | (((s & ~kCountMask) | m2) << shift));
  }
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
  void linkModelEndpoints(CxSmallSortModel* r);
  void unlinkModelEndpoints(CxSmallSortModel* r, bool keepDisabled);
  void slideModel(CxSmallSortModel* r, const double min[3], const double max[3]);
  void copyPairStates(CxSmallSortModel* from, CxSmallSortModel* to);
  void boxOf(CxSmallSortModel* r, double min[3], double max[3], double dt);

  static uint64_t keyOf(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32 | b) : (static_cast<uint64_t>(b) << 32 | a);
  }
  static CxSmallSortPairNode* nodeOf(ZancSpacePairRecord* record) {
    return reinterpret_cast<CxSmallSortPairNode*>(reinterpret_cast<char*>(record) -
                                                  offsetof(CxSmallSortPairNode, record));
  }
};

// A box with min > max or a NaN becomes a far point (every value the highest finite double).
void CxSmallSortSanitiseBox(double min[3], double max[3]);
