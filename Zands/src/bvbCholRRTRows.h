#pragma once
// Which of a record's rows a filtered fill keeps (rowMap: record row -> matrix row, outside
// 0 .. n-1 when left out), for the fills and the row order alike.
#include <cstdint>

namespace {

inline bool retained(int32_t mapped, int32_t n) { return static_cast<uint32_t>(mapped) < static_cast<uint32_t>(n); }

// First retained row (as an offset into the block's rows) or `count` when none is.
inline int32_t firstRetained(const int32_t* rowMap, int32_t first, int32_t count, int32_t n) {
  int32_t s = 0;
  while (s < count && !retained(rowMap[first + s], n)) ++s;
  return s;
}

inline bool allRetained(const int32_t* rowMap, int32_t first, int32_t count, int32_t n) {
  for (int32_t s = 0; s < count; ++s) {
    if (!retained(rowMap[first + s], n)) return false;
  }
  return true;
}

}  // namespace
