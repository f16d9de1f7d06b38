// Sweep and prune: records, pair states, the pair hash and the change phases.
#include "broadphase/CxSmallSort.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "broadphase/CxSmallSortLinks.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancError.h"
#include "ZanMemoryPool.h"

namespace {

// A table written whole as soon as it is made (a universe makes several of a few megabytes): its
// fresh pages mapped in one call rather than a fault each.
template <typename T>
T* writtenWhole(T* table, uint64_t bytes) {
  if (table && bytes >= (64u << 10)) ZanMapPagesForWriting(table, bytes);
  return table;
}

using CxSmallSortLinks::listInit;
using CxSmallSortLinks::listEmpty;
using CxSmallSortLinks::listUnlink;
using CxSmallSortLinks::listAppend;
using CxSmallSortLinks::listSplice;
using CxSmallSortLinks::ringInit;
using CxSmallSortLinks::ringUnlink;
using CxSmallSortLinks::ringInsertAfter;

// Both ids reach the bucket index: the higher id alone would put every pair of one model in
// one bucket, and a model sliding far makes and drops many such pairs.
inline uint64_t bucketOf(uint64_t key, uint64_t modulus) {
  // modulus is the bucket count less one, so the count must be a power of two for the mask to
  // work. The shift brings the product's high bits down to where the mask can reach them.
  const uint64_t h = key * 0x9E3779B97F4A7C15ull;
  return (h ^ (h >> 29)) & modulus;
}

uint64_t powerOfTwoAtLeast(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

void bitSetInit(CxBitSet& s, uint32_t bits) {
  s.bitCount = bits;
  s.wordCount = (bits + 31) / 32;
  s.wordCapacity = s.wordCount;
  s.words = static_cast<uint32_t*>(ZanMemoryAPI.createZeroed(sizeof(uint32_t) * (s.wordCapacity + 1)));
}

// Existing bits are kept and new words start at zero, so ids added by growth begin clear. Going
// from 40 to 70 bits takes the count from 2 words to 3.
void bitSetGrow(CxBitSet& s, uint32_t bits) {
  const uint32_t words = (bits + 31) / 32;
  if (words > s.wordCapacity) {
    uint32_t* w = static_cast<uint32_t*>(ZanMemoryAPI.createZeroed(sizeof(uint32_t) * (words + 1)));
    std::memcpy(w, s.words, sizeof(uint32_t) * s.wordCount);
    ZanMemoryAPI.destroy(s.words);
    s.words = w;
    s.wordCapacity = words;
  }
  s.bitCount = bits;
  s.wordCount = words;
}

// Two endpoints per id, for one axis.
CxSmallSortEndpoint* makeEndpoints(uint32_t ids) {
  // The endpoints of id i sit at 2i and 2i + 1. The block is aligned, so it has to go back through
  // destroyAligned.
  const uint64_t bytes = sizeof(CxSmallSortEndpoint) * 2 * static_cast<uint64_t>(ids);
  return writtenWhole(static_cast<CxSmallSortEndpoint*>(ZanMemoryAPI.createAligned(bytes, 64)), bytes);
}

// Two slot indices per id, for one axis.
uint32_t* makeSlots(uint32_t ids) {
  const uint64_t bytes = sizeof(uint32_t) * 2 * static_cast<uint64_t>(ids);
  return writtenWhole(static_cast<uint32_t*>(ZanMemoryAPI.create(bytes)), bytes);
}

// Fresh records for ids [from, to) in one block; their endpoints are those of the same index.
void makeRecords(CxSmallSort* s, uint32_t from, uint32_t to) {
  // models, slots and axisNodes must already have room for id to - 1, as this writes into all
  // three. Records keep their address from here on, since later growth adds another block.
  const uint32_t count = to - from;
  CxSmallSortModel* block = writtenWhole(
      static_cast<CxSmallSortModel*>(ZanMemoryAPI.createZeroed(sizeof(CxSmallSortModel) * count)),
      sizeof(CxSmallSortModel) * count);
  ZancBlockListAdd(&s->modelBlocks, block, count);
  for (uint32_t i = 0; i < count; ++i) {
    CxSmallSortModel* r = &block[i];
    // -1 marks the record as unused; isValidModelId relies on it.
    r->id = -1;
    r->model = nullptr;
    r->enabled = 1;
    const uint32_t id = from + i;
    r->index = id;
    // e / 2 picks the axis and e & 1 the end: for id 5, e = 3 is axis 1, slot 11.
    for (int e = 0; e < 6; ++e) {
      const uint64_t slot = 2 * static_cast<uint64_t>(id) + (e & 1);
      CxSmallSortEndpoint& p = s->axisNodes[e / 2][slot];
      std::memset(&p, 0, sizeof(p));
      p.next = p.previous = &p;
      p.kind = static_cast<uint8_t>(e & 1);
      p.ownerId = id;
      s->slots[e / 2][slot] = static_cast<uint32_t>(slot);
    }
    s->models[from + i] = r;
  }
}

}  // namespace

CxSpace::~CxSpace() = default;

void* CxSmallSort::operator new(size_t size) {
  void* p = ZanMemoryAPI.create(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void CxSmallSort::operator delete(void* p) { ZanMemoryAPI.destroy(p); }

CxSmallSort::CxSmallSort(uint8_t mask, uint32_t capacity, uint32_t pairs) {
  axisMask = mask;
  // Counts the axes in use: mask 5 gives 2. A pair overlaps when its state counts this many axes.
  axisCount = static_cast<uint8_t>((mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1));
  modelCapacity = capacity;
  modelTableCount = capacity;
  ZancBlockListInit(&modelBlocks);
  models = static_cast<CxSmallSortModel**>(ZanMemoryAPI.create(sizeof(CxSmallSortModel*) * capacity));
  for (int a = 0; a < 3; ++a) {
    slots[a] = makeSlots(capacity);
    axisNodes[a] = makeEndpoints(capacity);
  }
  reorderRank = makeSlots(capacity);
  makeRecords(this, 0, capacity);
  bitSetInit(updatedModels, capacity);
  bitSetInit(activeModels, capacity);
  states.init(capacity, pairs > 64 ? pairs : 64);
  freeIds = static_cast<uint32_t*>(ZanMemoryAPI.create(sizeof(uint32_t) * capacity));
  // Descending, so the lowest free id is at the end; sortFreeModelIds restores the same order.
  for (uint32_t i = 0; i < capacity; ++i) freeIds[i] = capacity - 1 - i;
  freeIdCount = capacity;

  CxSmallSortPairHash& h = pairHash;
  h.growthCount = static_cast<int32_t>(pairs) > 0 ? pairs : 100u;
  ZancBlockListInit(&h.blocks);
  ringInit(&h.released);
  ringInit(&h.heldBack);
  h.pairCapacity = pairs;
  const uint64_t buckets = powerOfTwoAtLeast(pairs);
  h.modulus = buckets - 1;
  h.buckets = static_cast<CxSmallSortPairLink*>(ZanMemoryAPI.create(sizeof(CxSmallSortPairLink) * buckets));
  for (uint64_t i = 0; i < buckets; ++i) ringInit(&h.buckets[i]);
  hashAddBlock(pairs);

  // Each axis starts as a ring of head, lo and hi, with the extreme values at the ends; the owner
  // 0xFFFFFFFF is no model's id.
  for (int a = 0; a < 3; ++a) {
    CxSmallSortEndpoint* head = &axisHead[a];
    CxSmallSortEndpoint* lo = &axisMin[a];
    CxSmallSortEndpoint* hi = &axisMax[a];
    head->kind = lo->kind = hi->kind = kCxEndpointSentinel;
    head->ownerId = lo->ownerId = hi->ownerId = 0xFFFFFFFFu;
    head->value = lo->value = kLowest;
    hi->value = kHighest;
    head->next = lo;
    lo->next = hi;
    hi->next = head;
    head->previous = hi;
    hi->previous = lo;
    lo->previous = head;
  }
  listInit(&newPairs);
  listInit(&currentPairs);
  listInit(&removedPairs);
  listInit(&pendingNewPairs);
  listInit(&pendingRemovedPairs);
  listInit(&removedModelPairs);
}

CxSmallSort::~CxSmallSort() {
  for (KyPlatform::ThreadPool::WorkUnit* u : workUnits) delete u;
  workUnits.clear();
  ZanMemoryAPI.destroy(freeIds);
  states.destroy();
  ZanMemoryAPI.destroy(pairHash.buckets);
  ZanMemoryAPI.destroy(pairHash.freeStack);
  ZancBlockListFreeAll(&pairHash.blocks);
  ZanMemoryAPI.destroy(updatedModels.words);
  ZanMemoryAPI.destroy(activeModels.words);
  ZancBlockListFreeAll(&modelBlocks);
  ZanMemoryAPI.destroy(models);
  for (int a = 0; a < 3; ++a) {
    ZanMemoryAPI.destroyAligned(axisNodes[a]);
  }
  for (int a = 0; a < 3; ++a) ZanMemoryAPI.destroy(slots[a]);
  ZanMemoryAPI.destroy(reorderRank);
  ZanMemoryAPI.destroy(boxBuffer);
}

ZancSpace* ZancAxisSortCreate(uint8_t axisMask, int32_t modelCapacity, int32_t pairCapacity) {
  // The mask has to name at least one of the three axes, and both capacities are checked before
  // the casts to unsigned could hide a negative one.
  if (axisMask < 1 || axisMask > 7 || modelCapacity < 1 || pairCapacity < 1) return nullptr;
  return new CxSmallSort(axisMask, static_cast<uint32_t>(modelCapacity), static_cast<uint32_t>(pairCapacity));
}

void ZancSpaceDestroy(ZancSpace* space) { delete space; }

// ---------------------------------------------------------------------------------------------
// Pair hash

void CxSmallSort::hashAddBlock(uint64_t count) {
  if (count == 0) return;
  CxSmallSortPairHash& h = pairHash;
  CxSmallSortPairNode* block = writtenWhole(
      static_cast<CxSmallSortPairNode*>(ZanMemoryAPI.createZeroed(sizeof(CxSmallSortPairNode) * count)),
      sizeof(CxSmallSortPairNode) * count);
  ZancBlockListAdd(&h.blocks, block, count);
  h.nodeCount += count;
  // The stack is empty whenever a block is added.
  ZanMemoryAPI.destroy(h.freeStack);
  // Room for every node made so far, so hashPushFree can push without a bounds check.
  h.freeStack = static_cast<CxSmallSortPairNode**>(ZanMemoryAPI.create(sizeof(CxSmallSortPairNode*) * h.nodeCount));
  h.freeTop = 0;
  for (uint64_t i = count; i-- > 0;) {
    CxSmallSortPairNode* n = &block[i];
    ringInit(&n->bucket);
    h.freeStack[h.freeTop++] = n;
  }
}

// Only the bucket array is replaced. Nodes keep their address, so record pointers and list links
// stay good, and nodes in the released and heldBack rings are not touched.
void CxSmallSort::hashResize(uint32_t capacity) {
  CxSmallSortPairHash& h = pairHash;
  Ky::LogDebug("Resizing geometry pair table size to %d pairs.\n", static_cast<int>(capacity));
  if (capacity > h.nodeCount) hashAddBlock(capacity - h.nodeCount);
  h.pairCapacity = capacity;
  const uint64_t oldBuckets = h.modulus + 1;
  CxSmallSortPairLink* old = h.buckets;
  const uint64_t buckets = powerOfTwoAtLeast(capacity);
  h.buckets = static_cast<CxSmallSortPairLink*>(ZanMemoryAPI.create(sizeof(CxSmallSortPairLink) * buckets));
  for (uint64_t i = 0; i < buckets; ++i) ringInit(&h.buckets[i]);
  h.modulus = buckets - 1;
  for (uint64_t b = 0; b < oldBuckets; ++b) {
    CxSmallSortPairLink* head = &old[b];
    while (head->bucketNext != head) {
      CxSmallSortPairLink* n = head->bucketPrevious;  // from the back, so the order is kept
      ringUnlink(n);
      ringInsertAfter(&h.buckets[bucketOf(nodeOfLink(n)->key, h.modulus)], n);
    }
  }
  ZanMemoryAPI.destroy(old);
}

// Takes a free node, doubling the table when none is left: 100 pairs become 200, and 128 buckets
// become 256. Should doubling add no nodes, as at the 32-bit limit, one block of growthCount is
// added. It does not look for an existing node with the same key, so a pair made again can have a
// second node beside its dead one.
CxSmallSortPairNode* CxSmallSort::hashInsert(uint32_t lower, uint32_t higher) {
  CxSmallSortPairHash& h = pairHash;
  if (h.freeTop == 0) {
    const uint64_t doubled = static_cast<uint64_t>(h.pairCapacity) * 2;
    hashResize(doubled > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(doubled));
  }
  if (h.freeTop == 0) hashAddBlock(h.growthCount);
  if (h.freeTop == 0) return nullptr;
  CxSmallSortPairNode* n = h.freeStack[--h.freeTop];
  // The lower id goes in the high half: ids 3 and 7 give 0x0000000300000007, whichever way round
  // the pair is named.
  n->key = static_cast<uint64_t>(lower) << 32 | higher;
  n->dead = 0;
  ringInsertAfter(&h.buckets[bucketOf(n->key, h.modulus)], &n->bucket);
  return n;
}

// Walks one bucket and, on a hit, moves the ring's head so that the same pair is found at once
// next time. Lookups therefore write to the table and cannot run side by side on one bucket. With
// liveOnly, nodes whose removal has been reported are passed over.
CxSmallSortPairNode* CxSmallSort::hashFind(uint64_t key, bool liveOnly) {
  CxSmallSortPairLink* head = &pairHash.buckets[bucketOf(key, pairHash.modulus)];
  for (CxSmallSortPairLink* n = head->bucketNext; n != head; n = n->bucketNext) {
    CxSmallSortPairNode* node = nodeOfLink(n);
    if (node->key != key || (liveOnly && node->dead)) continue;
    if (head->bucketNext != n) {
      // Rotate the ring so the node found comes first.
      ringUnlink(head);
      n->bucketPrevious->bucketNext = head;
      head->bucketPrevious = n->bucketPrevious;
      head->bucketNext = n;
      n->bucketPrevious = head;
    }
    return node;
  }
  return nullptr;
}

void CxSmallSort::hashUnbucket(CxSmallSortPairNode* node) { ringUnlink(&node->bucket); }

// The node must already be out of its ring: ringInit overwrites its links without mending its
// neighbours.
void CxSmallSort::hashPushFree(CxSmallSortPairNode* node) {
  ringInit(&node->bucket);
  pairHash.freeStack[pairHash.freeTop++] = node;
}

CxSmallSortPairNode* CxSmallSort::makePairNode(CxSmallSortModel* first, CxSmallSortModel* second) {
  const uint32_t a = static_cast<uint32_t>(first->id), b = static_cast<uint32_t>(second->id);
  CxSmallSortPairNode* n = hashInsert(std::min(a, b), std::max(a, b));
  if (!n) {
    ZancError(gZancCoreErrorList, 24, "");
    return nullptr;
  }
  ZancSpacePairRecord& r = n->record;
  r.lowerId = static_cast<int32_t>(std::min(a, b));
  r.higherId = static_cast<int32_t>(std::max(a, b));
  // ownerByte outlives the wipe, so a reused node keeps the value it had.
  const uint8_t ownerByte = r.pair.ownerByte;
  std::memset(&r.pair, 0, sizeof(r.pair));
  r.pair.ownerByte = ownerByte;
  // model[] keeps the caller's order, while lowerId and higherId are sorted, so model[0] need not
  // be the lower id.
  r.pair.model[0] = first->model;
  r.pair.model[1] = second->model;
  r.pair.request = gZancDefaultRequest;
  r.link.next = r.link.previous = &r.link;
  // Outside a phase the pair waits on pendingNewPairs until commitChanges moves it to newPairs.
  listAppend(changing ? &newPairs : &pendingNewPairs, &r.link);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Pair states

void CxSmallSort::pairTransition(CxSmallSortModel* a, CxSmallSortModel* b, uint8_t s, uint8_t m2) {
  // Moves a pair from old state s to m2 overlapping axes. kPending marks a change not yet
  // reported, which lets opposite changes cancel out: with three axes, 2 to 3 to 2 in one phase
  // frees the node again, and 3 to 2 to 3 returns it to currentPairs. A disabled pair only has its
  // count updated.
  const uint32_t ia = static_cast<uint32_t>(a->id), ib = static_cast<uint32_t>(b->id);
  const uint8_t m = s & kCountMask;
  const bool enabled = !(s & kDisabled);
  const bool was = enabled && m == axisCount;
  const bool now = enabled && m2 == axisCount;
  uint8_t next = static_cast<uint8_t>((s & ~kCountMask) | m2);
  if (!was && now) {
    CxSmallSortPairNode* n = (s & kPending) ? hashFind(keyOf(ia, ib), true) : nullptr;
    if (n) {
      // Removed earlier in this phase: it was never reported gone.
      moveRecord(&currentPairs, &n->record.link);
      next &= ~kPending;
    } else {
      makePairNode(a, b);
      next |= kPending;
    }
  } else if (was && !now) {
    CxSmallSortPairNode* n = hashFind(keyOf(ia, ib), true);
    if (s & kPending) {
      // New in this phase: never reported.
      if (n) {
        unlinkRecord(&n->record.link);
        hashUnbucket(n);
        hashPushFree(n);
      }
      next &= ~kPending;
    } else {
      // The node stays in the hash, so its data can still be read while the removal is reported.
      if (n) moveRecord(changing ? &removedPairs : &pendingRemovedPairs, &n->record.link);
      next |= kPending;
    }
  }
  setPairState(ia, ib, next);
}

// Sets or clears the disabled flag and, for a pair overlapping on every axis, makes or retires its
// node as pairTransition would. False means bad ids or, outside a phase, a change still waiting;
// nothing was altered then.
bool CxSmallSort::setPairEnabled(int32_t a, int32_t b, bool enable) {
  linkPending();
  if (a == b || !isValidModelId(a) || !isValidModelId(b)) return false;
  const uint32_t ia = static_cast<uint32_t>(a), ib = static_cast<uint32_t>(b);
  uint8_t s = states.get(ia, ib);
  const bool disabled = (s & kDisabled) != 0;
  // A pair that does not overlap on every axis has nothing to report, so only the flag changes.
  if ((s & kCountMask) != axisCount) {
    setPairState(ia, ib, enable ? (s & ~kDisabled) : (s | kDisabled));
    return true;
  }
  // Outside a phase a pending pair is left alone until the next phase has reported it.
  if (!changing && (s & kPending)) return false;
  if (enable != disabled) return true;  // already as asked
  CxSmallSortModel* lo = models[std::min(ia, ib)];
  CxSmallSortModel* hi = models[std::max(ia, ib)];
  const uint64_t key = keyOf(ia, ib);
  if (!changing) {
    if (enable) {
      makePairNode(lo, hi);
      s = static_cast<uint8_t>((s & ~kDisabled) | kPending);
    } else {
      CxSmallSortPairNode* n = hashFind(key, true);
      if (n) moveRecord(&pendingRemovedPairs, &n->record.link);
      s |= kDisabled | kPending;
    }
  } else if (enable) {
    // Pending here means the removal has not been settled by finishChanges, so the old node is
    // still live and can go back to currentPairs.
    CxSmallSortPairNode* n = (s & kPending) ? hashFind(key, true) : nullptr;
    if (n) {
      moveRecord(&currentPairs, &n->record.link);
      s &= ~(kDisabled | kPending);
    } else {
      makePairNode(lo, hi);
      s = static_cast<uint8_t>((s & ~kDisabled) | kPending);
    }
  } else {
    CxSmallSortPairNode* n = hashFind(key, true);
    if (s & kPending) {
      if (n) {
        unlinkRecord(&n->record.link);
        hashUnbucket(n);
        hashPushFree(n);
      }
      s = static_cast<uint8_t>((s & ~kPending) | kDisabled);
    } else {
      if (n) moveRecord(&removedPairs, &n->record.link);
      s |= kDisabled | kPending;
    }
  }
  setPairState(ia, ib, s);
  return true;
}

bool CxSmallSort::setPairsEnabledForModel(int32_t id, bool enable) {
  linkPending();
  if (!isValidModelId(id)) return true;
  for (int32_t j = 0; j <= highestActiveId; ++j)
    if (j != id && activeModels.test(static_cast<uint32_t>(j))) setPairEnabled(id, j, enable);
  return true;
}

bool CxSmallSort::isPairEnabled(int32_t a, int32_t b) {
  linkPending();
  if (a == b || !isValidModelId(a) || !isValidModelId(b)) return false;
  return !(states.get(static_cast<uint32_t>(a), static_cast<uint32_t>(b)) & kDisabled);
}

// Looks at the axis count alone, so a disabled pair can still be reported as overlapping.
bool CxSmallSort::isPairOverlapping(int32_t a, int32_t b) {
  linkPending();
  if (a == b || !isValidModelId(a) || !isValidModelId(b)) return false;
  return (states.get(static_cast<uint32_t>(a), static_cast<uint32_t>(b)) & kCountMask) == axisCount;
}

// Prefers a live node but falls back to a dead one, so a removed pair's data stays readable until
// commitChanges frees its node. The pointer leads into that node and must not be kept beyond then.
ZancModelPair* CxSmallSort::getPairData(int32_t a, int32_t b) {
  linkPending();
  if (a == b || !isValidModelId(a) || !isValidModelId(b)) return nullptr;
  const uint64_t key = keyOf(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  CxSmallSortPairNode* n = hashFind(key, true);
  if (!n) n = hashFind(key, false);
  return n ? &n->record.pair : nullptr;
}

uint64_t CxSmallSort::getEnabledPairCount() {
  linkPending();
  // States are kept only between ids in use: every pair of them, less the disabled ones.
  const uint64_t inUse = modelTableCount - freeIdCount;
  uint64_t disabled = 0;
  // Each state entry is on the chains of both its models; taking it only from the lower id counts
  // it once.
  for (uint32_t m = 0; m < modelTableCount; ++m)
    for (uint32_t e = states.first(m); e != CxPairStates::kNone; e = states.nextOf(e, m))
      if (CxPairStates::otherOf(states.entries[e], m) > m && (states.entries[e].state & kDisabled)) ++disabled;
  // With 4 ids in use and 1 disabled pair this gives 4 * 3 / 2 - 1 = 5.
  return inUse * (inUse > 0 ? inUse - 1 : 0) / 2 - disabled;
}

void CxSmallSort::partnersOf(uint32_t id, std::vector<uint32_t>& out) const {
  out.clear();
  for (uint32_t e = states.first(id); e != CxPairStates::kNone; e = states.nextOf(e, id))
    out.push_back(CxPairStates::otherOf(states.entries[e], id));
  std::sort(out.begin(), out.end());
}

// ---------------------------------------------------------------------------------------------
// Change phases

bool CxSmallSort::beginChanges() {
  linkPending();
  if (changing) return false;
  // The last phase's lists are retired here and not in endChanges, so callers can read them
  // between phases.
  commitChanges();
  changing = 1;
  return true;
}

bool CxSmallSort::endChanges() {
  linkPending();
  finishChanges();
  changing = 0;
  return true;
}

// Turns the lists over between phases, and the order matters. New pairs join currentPairs before
// pendingNewPairs takes their place, and reported removals are freed before pendingRemovedPairs is
// spliced in, or those would be freed without ever being reported.
void CxSmallSort::commitChanges() {
  listSplice(&currentPairs, &newPairs, false);
  while (!listEmpty(&removedPairs)) {
    ZancSpaceListNode* link = removedPairs.next;
    listUnlink(link);
    ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(link);
    // A lowerId of -1 marks a record that came from removedModelPairs; its node is freed through
    // the released ring instead, and freeing it here too would push it twice.
    if (r->lowerId != -1) {
      // Its own node: a pair enabled again meanwhile has a second node with the same key.
      CxSmallSortPairNode* n = nodeOf(r);
      hashUnbucket(n);
      hashPushFree(n);
    }
  }
  listSplice(&removedPairs, &pendingRemovedPairs, false);
  for (ZancSpaceListNode* l = pendingNewPairs.next; l != &pendingNewPairs; l = l->next) {
    ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(l);
    const uint32_t a = static_cast<uint32_t>(r->lowerId), b = static_cast<uint32_t>(r->higherId);
    // With the bit clear, pairTransition treats the pair as already known, so losing it in the
    // coming phase sends it to removedPairs.
    states.set(a, b, states.get(a, b) & ~kPending);
  }
  listSplice(&newPairs, &pendingNewPairs, false);
  CxSmallSortPairLink* head = &pairHash.released;
  while (head->bucketNext != head) {
    CxSmallSortPairLink* n = head->bucketNext;
    ringUnlink(n);
    hashPushFree(nodeOfLink(n));
  }
}

// Settles what the phase reported. New pairs lose kPending, so a later separation counts as a
// removal. Removed pairs also have their node marked dead, so live lookups skip it and the same
// pair may get a fresh node while the old one waits for the next commit.
void CxSmallSort::finishChanges() {
  for (ZancSpaceListNode* l = newPairs.next; l != &newPairs; l = l->next) {
    ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(l);
    const uint32_t a = static_cast<uint32_t>(r->lowerId), b = static_cast<uint32_t>(r->higherId);
    states.set(a, b, states.get(a, b) & ~kPending);
  }
  for (ZancSpaceListNode* l = removedPairs.next; l != &removedPairs; l = l->next) {
    ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(l);
    if (r->lowerId == -1) continue;
    const uint32_t a = static_cast<uint32_t>(r->lowerId), b = static_cast<uint32_t>(r->higherId);
    states.set(a, b, states.get(a, b) & ~kPending);
    nodeOf(r)->dead = 1;
  }
  for (ZancSpaceListNode* l = removedModelPairs.next; l != &removedModelPairs; l = l->next)
    ZancSpacePairRecordFromNode(l)->lowerId = -1;
  listSplice(&removedPairs, &removedModelPairs, true);
  // Nodes released outside a phase: their records are on the removed list now, so they may be
  // freed at the next commit.
  CxSmallSortPairLink* held = &pairHash.heldBack;
  while (held->bucketNext != held) {
    CxSmallSortPairLink* n = held->bucketNext;
    ringUnlink(n);
    ringInsertAfter(pairHash.released.bucketPrevious, n);
  }
}

bool CxSmallSort::isChanging() { return changing != 0; }
// Sets the flag without the commitChanges that beginChanges does, so the lists keep their
// contents; clearChanging likewise skips finishChanges.
void CxSmallSort::setChanging() {
  linkPending();
  changing = 1;
}
void CxSmallSort::clearChanging() {
  linkPending();
  changing = 0;
}

// Hands out the list's own head, as do the three getters below. The list is circular, so a walk
// ends on coming back to the head, and a later commit changes it under the reader.
ZancSpaceListNode* CxSmallSort::getNewPairs() {
  linkPending();
  return &newPairs;
}
ZancSpaceListNode* CxSmallSort::getCurrentPairs() {
  linkPending();
  return &currentPairs;
}
ZancSpaceListNode* CxSmallSort::getRemovedPairs() {
  linkPending();
  return &removedPairs;
}
ZancSpaceListNode* CxSmallSort::getRemovedModelPairs() {
  linkPending();
  return &removedModelPairs;
}

// ---------------------------------------------------------------------------------------------
// Model table

uint32_t CxSmallSort::getModelCapacity() { return modelTableCount; }
uint32_t CxSmallSort::getPairCapacity() {
  linkPending();
  return pairHash.pairCapacity;
}
uint32_t CxSmallSort::getFreeModelCount() { return freeIdCount; }
void CxSmallSort::setUserData(void* data) { userData = data; }
void* CxSmallSort::getUserData() { return userData; }
void CxSmallSort::setAABBFunction(ZancSpaceAABBFn function) { aabbFunction = function; }
void CxSmallSort::setBoundingSphereFunction(ZancSpaceBoundingSphereFn) {}

// Unused records hold -1, so comparing the stored id rejects free ids as well as ones out of
// range.
bool CxSmallSort::isValidModelId(int32_t id) {
  return id >= 0 && static_cast<uint32_t>(id) < modelTableCount && models[id]->id == id;
}

ZancModel* CxSmallSort::getModel(int32_t id) {
  if (id < 0 || static_cast<uint32_t>(id) >= modelTableCount) return nullptr;
  return models[id]->model;
}

// Keeps the bit set and the record's enabled byte in step; isModelEnabled reads only the bit set.
bool CxSmallSort::setModelEnabled(int32_t id, bool enabled) {
  if (!isValidModelId(id)) return false;
  if (enabled)
    updatedModels.set(static_cast<uint32_t>(id));
  else
    updatedModels.clear(static_cast<uint32_t>(id));
  models[id]->enabled = enabled ? 1 : 0;
  return true;
}

bool CxSmallSort::isModelEnabled(int32_t id) {
  if (!isValidModelId(id)) return false;
  return updatedModels.test(static_cast<uint32_t>(id));
}

void CxSmallSort::sortFreeModelIds() {
  linkPending();
  std::sort(freeIds, freeIds + freeIdCount, std::greater<uint32_t>());
  insertionHint = nullptr;
}

// Enlarges the per-model tables to q ids, where q must exceed the present count. Model records
// stay where they are, but endpoints move, so endpoint pointers held from before are stale
// afterwards.
void CxSmallSort::growModels(uint32_t q) {
  Ky::LogInfo("Resizing geometry table size to %d geometries\n", static_cast<int>(q));
  const uint32_t old = modelTableCount;
  CxSmallSortModel** table = static_cast<CxSmallSortModel**>(ZanMemoryAPI.create(sizeof(CxSmallSortModel*) * q));
  std::memcpy(table, models, sizeof(CxSmallSortModel*) * old);
  ZanMemoryAPI.destroy(models);
  models = table;
  // The endpoints of the ids in use move to the front of larger arrays.
  for (int a = 0; a < 3; ++a) {
    uint32_t* grown = makeSlots(q);
    std::memcpy(grown, slots[a], sizeof(uint32_t) * 2 * static_cast<uint64_t>(old));
    ZanMemoryAPI.destroy(slots[a]);
    slots[a] = grown;
    CxSmallSortEndpoint* nodes = makeEndpoints(q);
    reorderAxis(a, nodes, old);
    ZanMemoryAPI.destroyAligned(axisNodes[a]);
    axisNodes[a] = nodes;
  }
  ZanMemoryAPI.destroy(reorderRank);
  reorderRank = makeSlots(q);
  // Has to follow the swaps above, because it writes to models, slots and axisNodes at the new
  // ids.
  makeRecords(this, old, q);
  modelTableCount = q;
  bitSetGrow(updatedModels, q);
  bitSetGrow(activeModels, q);
  uint32_t* ids = static_cast<uint32_t*>(ZanMemoryAPI.create(sizeof(uint32_t) * q));
  uint32_t k = 0;
  for (uint32_t i = 0; i < freeIdCount; ++i) ids[k++] = freeIds[i];
  // Growing from 4 to 8 with none free gives 7, 6, 5, 4, so the lowest new id is last again.
  for (uint32_t id = q; id-- > old;) ids[k++] = id;
  ZanMemoryAPI.destroy(freeIds);
  freeIds = ids;
  freeIdCount = k;

  modelCapacity = q;
  states.growModels(q);
}
