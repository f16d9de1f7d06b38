/*
 * Stores a state byte for pairs of models, keeping entries only for nonzero states. An entry is
 * linked three ways: into a hash bucket for lookup by key, and into one chain for each of its two
 * models, so a model's pairs can be walked without a search. Links are indices, not pointers, so
 * they survive a move of the entry array. Free entries form a list through `bucketNext`, which
 * `set` takes from and returns to, growing the tables when it runs out.
 */
#include "broadphase/CxSmallSortPairStates.h"

#include <cstring>
#include <new>

#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"

namespace {

uint32_t powerOfTwoAtLeast(uint32_t v) {
  // 17 gives 32. Doubling stops at 2^31, since one more shift would wrap to 0 and never end.
  uint32_t p = 16;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

template <typename T>
T* make(uint64_t count) {
  // A count of 0 still requests one element, so a null result can only mean failure.
  const uint64_t bytes = sizeof(T) * (count > 0 ? count : 1);
  T* p = static_cast<T*>(ZanMemoryAPI.create(bytes));
  if (!p) throw std::bad_alloc();
  // Every table is written whole as soon as it is made: its fresh pages mapped in one call.
  if (bytes >= (64u << 10)) ZanMapPagesForWriting(p, bytes);
  return p;
}

}  // namespace

void CxPairStates::init(uint32_t models, uint32_t capacity) {
  modelCount = models;
  heads = make<uint32_t>(models);
  // Bytes of 0xff make each head read as `kNone`, an empty chain.
  std::memset(heads, 0xff, sizeof(uint32_t) * models);
  entryCapacity = powerOfTwoAtLeast(capacity);
  entries = make<CxPairStateEntry>(entryCapacity);
  entryCount = 0;
  // Every entry is free, lowest first.
  for (uint32_t e = 0; e < entryCapacity; ++e) entries[e].bucketNext = e + 1 < entryCapacity ? e + 1 : kNone;
  freeEntry = 0;
  // The capacity is a power of two, so this mask covers exactly the bucket indices.
  bucketMask = entryCapacity - 1;
  buckets = make<uint32_t>(entryCapacity);
  std::memset(buckets, 0xff, sizeof(uint32_t) * entryCapacity);
}

void CxPairStates::destroy() {
  ZanMemoryAPI.destroy(entries);
  ZanMemoryAPI.destroy(buckets);
  ZanMemoryAPI.destroy(heads);
  entries = nullptr;
  buckets = nullptr;
  heads = nullptr;
}

// Must run before a state is set for an id at or past `modelCount`, as `link` indexes `heads`
// unchecked.
void CxPairStates::growModels(uint32_t models) {
  if (models <= modelCount) return;
  uint32_t* grown = make<uint32_t>(models);
  std::memcpy(grown, heads, sizeof(uint32_t) * modelCount);
  std::memset(grown + modelCount, 0xff, sizeof(uint32_t) * (models - modelCount));
  ZanMemoryAPI.destroy(heads);
  heads = grown;
  modelCount = models;
}

uint64_t CxPairStates::bytes() const {
  return sizeof(CxPairStateEntry) * static_cast<uint64_t>(entryCapacity) +
         sizeof(uint32_t) * (static_cast<uint64_t>(bucketMask) + 1 + modelCount);
}

// Doubles the entries and the buckets; entry indices stay, so the model chains stay too.
void CxPairStates::grow() {
  const uint32_t old = entryCapacity;
  const uint32_t capacity = old * 2;
  CxPairStateEntry* grown = make<CxPairStateEntry>(capacity);
  std::memcpy(grown, entries, sizeof(CxPairStateEntry) * old);
  ZanMemoryAPI.destroy(entries);
  entries = grown;
  for (uint32_t e = old; e < capacity; ++e) entries[e].bucketNext = e + 1 < capacity ? e + 1 : kNone;
  freeEntry = old;  // the table was full
  entryCapacity = capacity;
  ZanMemoryAPI.destroy(buckets);
  bucketMask = capacity - 1;
  buckets = make<uint32_t>(capacity);
  std::memset(buckets, 0xff, sizeof(uint32_t) * capacity);
  // Every live entry is in some model's chain: rehash them by walking the chains' lower ends.
  for (uint32_t m = 0; m < modelCount; ++m)
    for (uint32_t e = heads[m]; e != kNone; e = nextOf(e, m)) {
      // An entry is in two chains; taking it only from its upper id's chain buckets it once. A
      // second insertion could link it to itself and make lookups loop.
      if (static_cast<uint32_t>(entries[e].key >> 32) != m) continue;
      uint32_t& head = buckets[bucketOf(entries[e].key)];
      entries[e].bucketNext = head;
      head = e;
    }
}

void CxPairStates::link(uint32_t e) {
  CxPairStateEntry& x = entries[e];
  uint32_t& bucket = buckets[bucketOf(x.key)];
  x.bucketNext = bucket;
  bucket = e;
  const uint32_t ids[2] = {static_cast<uint32_t>(x.key >> 32), static_cast<uint32_t>(x.key)};
  for (int side = 0; side < 2; ++side) {
    const uint32_t head = heads[ids[side]];
    x.previous[side] = kNone;
    x.next[side] = head;
    // The old head may hold this model on its other side: with keys (3, 7) and (7, 9), model 7 is
    // side 1 of one and side 0 of the other.
    if (head != kNone) entries[head].previous[sideOf(entries[head], ids[side])] = e;
    heads[ids[side]] = e;
  }
}

void CxPairStates::unlink(uint32_t e) {
  CxPairStateEntry& x = entries[e];
  // Buckets are singly linked, so the link naming `e` is found by walking; `e` must be in its
  // bucket.
  uint32_t* at = &buckets[bucketOf(x.key)];
  while (*at != e) at = &entries[*at].bucketNext;
  *at = x.bucketNext;
  const uint32_t ids[2] = {static_cast<uint32_t>(x.key >> 32), static_cast<uint32_t>(x.key)};
  for (int side = 0; side < 2; ++side) {
    const uint32_t before = x.previous[side], after = x.next[side];
    if (before == kNone)
      heads[ids[side]] = after;
    else
      entries[before].next[sideOf(entries[before], ids[side])] = after;
    if (after != kNone) entries[after].previous[sideOf(entries[after], ids[side])] = before;
  }
}

// State 0 removes the pair, or does nothing if it has no entry.
void CxPairStates::set(uint32_t a, uint32_t b, uint8_t state) {
  const uint64_t key = keyOf(a, b);
  const uint32_t e = find(key);
  if (e != kNone) {
    if (state) {
      entries[e].state = state;
      return;
    }
    unlink(e);
    // `bucketNext` is free for reuse only once `unlink` has read it.
    entries[e].bucketNext = freeEntry;
    freeEntry = e;
    --entryCount;
    return;
  }
  if (!state) return;
  if (freeEntry == kNone) grow();
  // Read after `grow`, which replaces the array and the free list.
  const uint32_t n = freeEntry;
  freeEntry = entries[n].bucketNext;
  entries[n].key = key;
  entries[n].state = state;
  link(n);
  ++entryCount;
}
