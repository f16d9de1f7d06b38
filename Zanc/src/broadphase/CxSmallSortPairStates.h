#pragma once
// The 4-bit states of the sweep and prune's pairs, kept only for pairs whose state is not zero:
// hashed by the two ids, and chained per model so that a model's pairs are found without
// visiting every id. Memory grows with the pairs held, not with the square of the ids.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct CxPairStateEntry {
  uint64_t key;         // lower id << 32 | higher id
  uint32_t bucketNext;  // next entry of the bucket, or of the free list
  uint32_t next[2];     // next and previous entry of the lower (0) and of the higher (1) id
  uint32_t previous[2];
  uint8_t state;
};

class KY_CORE_API CxPairStates {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  void init(uint32_t modelCount, uint32_t entryCount);
  void destroy();
  // Room for ids below modelCount.
  void growModels(uint32_t modelCount);

  uint8_t get(uint32_t a, uint32_t b) const {
    const uint32_t e = find(keyOf(a, b));
    return e == kNone ? 0 : entries[e].state;
  }
  // A zero state drops the entry.
  void set(uint32_t a, uint32_t b, uint8_t state);

  // The first entry of a model's chain, and the one after e; kNone at the end.
  uint32_t first(uint32_t model) const { return heads[model]; }
  uint32_t nextOf(uint32_t e, uint32_t model) const { return entries[e].next[sideOf(entries[e], model)]; }
  // The other id of an entry of `model`.
  static uint32_t otherOf(const CxPairStateEntry& x, uint32_t model) {
    const uint32_t lower = static_cast<uint32_t>(x.key >> 32);
    return lower == model ? static_cast<uint32_t>(x.key) : lower;
  }

  static uint64_t keyOf(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32 | b) : (static_cast<uint64_t>(b) << 32 | a);
  }
  uint32_t find(uint64_t key) const {
    for (uint32_t e = buckets[bucketOf(key)]; e != kNone; e = entries[e].bucketNext)
      if (entries[e].key == key) return e;
    return kNone;
  }
  // Bytes held by the table.
  uint64_t bytes() const;

  CxPairStateEntry* entries = nullptr;
  uint32_t entryCapacity = 0;
  uint32_t entryCount = 0;
  uint32_t freeEntry = kNone;
  uint32_t* buckets = nullptr;
  uint32_t bucketMask = 0;
  uint32_t* heads = nullptr;
  uint32_t modelCount = 0;

 private:
  static int sideOf(const CxPairStateEntry& x, uint32_t model) {
    return static_cast<uint32_t>(x.key >> 32) == model ? 0 : 1;
  }
  uint32_t bucketOf(uint64_t key) const {
    const uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h ^ (h >> 29)) & bucketMask;
  }
  void grow();
  void link(uint32_t e);
  void unlink(uint32_t e);
};
