/*
 * Detects repeated 32-bit keys and reduces lists of integer sets to one 32-bit fingerprint. The
 * key table is a plain array scanned from the front, held inside the object when small and in
 * aligned memory otherwise. The fingerprint has two levels: each set the callback supplies is
 * hashed as raw bytes, then the array of those hashes is hashed the same way. Both levels depend
 * on order, so the same sets listed differently generally give another value.
 */
#include "lcp_hash.h"

#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"

lcp_simple_hash_table::lcp_simple_hash_table(uint64_t capacity_, ZanMemoryHandler* handler)
    : memory_handler(handler), capacity(capacity_), count(0), keys(nullptr) {
  const uint64_t bytes = capacity * sizeof(uint32_t);
  if (capacity > 0 && capacity <= kInlineKeys) {
    keys = inlineKeys;
  } else if (bytes > 0) {
    keys = static_cast<uint32_t*>(handler ? handler->create_aligned(bytes, 16, "hash keys")
                                          : ZanMemoryAPI.createAligned(bytes, 16));
  }
  // Without keys the table is full from the start, so no insertion writes through null.
  if (!keys) capacity = 0;
}

lcp_simple_hash_table::~lcp_simple_hash_table() {
  // The inline array is part of the object, so only a separately allocated block goes back,
  // through the same allocator that made it.
  if (!keys || keys == inlineKeys) return;
  if (memory_handler) {
    memory_handler->destroy_aligned(keys);
  } else {
    ZanMemoryAPI.destroyAligned(keys);
  }
}

// True means the key was already stored; false covers both a new key and a full table. With
// capacity 2 holding 5 and 7, asking for 9 logs, stores nothing and returns false however often it
// is repeated.
bool lcp_simple_hash_table::find_or_insert(uint32_t key) {
  for (uint64_t i = 0; i < count; ++i) {
    if (keys[i] == key) return true;
  }
  if (count >= capacity) {
    Ky::LogError("lcp_simple_hash_table: error in size: new size: %d max size = %d\n", static_cast<int>(count + 1),
                 static_cast<int>(capacity));
    return false;
  }
  keys[count++] = key;
  return false;
}

namespace {

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

inline uint32_t word(const uint8_t* k) {
  return uint32_t(k[0]) + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
}

constexpr int32_t kInlineItems = 256;

}  // namespace

uint32_t lcp_hash_bytes(const void* bytes, uint64_t length) {
  const uint8_t* k = static_cast<const uint8_t*>(bytes);
  uint32_t a = 0x9e3779b9u;
  uint32_t b = 0x9e3779b9u;
  uint32_t c = 0;  // initial value
  uint64_t len = length;
  while (len >= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  c += static_cast<uint32_t>(length);
  // The low byte of c holds the length, so the tail starts at its second byte.
  switch (len) {
    // Cases fall through to pick up every remaining byte: a length of 18 leaves 6, so bytes 5 and
    // 4 go into b and bytes 3 to 0 into a.
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}

uint32_t lcp_hash_index_sets(int32_t itemCount, lcp_index_set_callback callback) {
  uint32_t inlineHashes[kInlineItems] = {};
  uint32_t* hashes = inlineHashes;
  int32_t capacity = kInlineItems;
  const auto release = [&]() {
    if (hashes != inlineHashes) ZanMemoryAPI.destroy(hashes);
  };
  int32_t i = 0;
  try {
    for (; i < itemCount; ++i) {
      if (i == capacity) {
        const int32_t grown = capacity * 2;
        void* block = ZanMemoryAPI.create(uint64_t(grown) * sizeof(uint32_t));
        if (!block) throw std::bad_alloc();
        uint32_t* bigger = static_cast<uint32_t*>(block);
        for (int32_t j = 0; j < i; ++j) bigger[j] = hashes[j];
        // Must run before hashes is reassigned, since it frees whatever hashes points to; the
        // inline array is left alone.
        release();
        hashes = bigger;
        capacity = grown;
      }
      const int32_t* values = nullptr;
      int32_t length = 0;
      callback(i, values, length);
      // An empty set still adds an entry, so it changes the result.
      hashes[i] = lcp_hash_bytes(values, length > 0 ? uint64_t(length) * sizeof(int32_t) : 0);
    }
  } catch (...) {
    // The callback or a failed growth may throw; hashes still points to the current block here, so
    // it is freed before rethrowing.
    release();
    throw;
  }
  const uint32_t result = lcp_hash_bytes(hashes, itemCount > 0 ? uint64_t(itemCount) * sizeof(uint32_t) : 0);
  release();
  return result;
}
