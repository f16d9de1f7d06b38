#pragma once
// Hashes of index-set states and the small key table with which the pivoting solver recognises a
// state it has been in before.
#include <cstdint>
#include <functional>

#include "Ky/KyCoreExport.h"

class ZanMemoryHandler;

// A fixed-capacity set of 32-bit keys, unsorted, searched linearly: the solver's tables hold one
// key per pass, so they stay small.
struct KY_CORE_API lcp_simple_hash_table {
  // Keys come from the handler's create_aligned, or from the memory API when it is null. A table
  // whose keys could not be had has capacity 0.
  lcp_simple_hash_table(uint64_t capacity, ZanMemoryHandler* handler);
  ~lcp_simple_hash_table();
  lcp_simple_hash_table(const lcp_simple_hash_table&) = delete;
  lcp_simple_hash_table& operator=(const lcp_simple_hash_table&) = delete;

  // True when the key was there already; otherwise appends it and returns false. A full table logs
  // an error and stores nothing.
  bool find_or_insert(uint32_t key);
  void clear() { count = 0; }

  ZanMemoryHandler* memory_handler;
  uint64_t capacity;
  uint64_t count;
  uint32_t* keys;
  // Keys of a table this small live here, not in the handler's memory: a solve makes two tables
  // of its pass limit plus two, and a tiny partition's step would pay for both each time.
  static constexpr uint64_t kInlineKeys = 64;
  uint32_t inlineKeys[kInlineKeys];
};

// The lookup2 hash (golden-ratio constants, twelve bytes per mixing step) with initial value 0
// over `length` bytes in memory order.
KY_CORE_API uint32_t lcp_hash_bytes(const void* bytes, uint64_t length);

// Yields item `item`'s index set: its values and their count.
using lcp_index_set_callback = std::function<void(int32_t item, const int32_t*& values, int32_t& length)>;

// Hash of a list of index sets: lcp_hash_bytes over the items' own hashes. Calling an empty
// callback raises std::bad_function_call.
KY_CORE_API uint32_t lcp_hash_index_sets(int32_t itemCount, lcp_index_set_callback callback);
