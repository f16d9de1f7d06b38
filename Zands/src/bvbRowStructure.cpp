/*
 * Remembers row orders and first tile columns computed for earlier constraint structures, so that
 * an identical structure can take them over. The inputs are flattened into one integer sequence,
 * which find compares in full with each valid entry's key, without hashing. After a miss, keep
 * stores the new result under the same sequence, in a free entry or the least recently used one.
 * Since keep stamps the entry with the count find advanced, find comes first for each fill.
 */
#include "bvbRowStructure.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZandsConstraints.h"

namespace {

// Each part of what the row order's search and the envelope read, in one sequence: sizes first,
// so parts of other lengths never line up, then the row map, where structures that differ at
// all mostly differ.
template <class F>
void forEachPart(const ZandsConstraints* c, const int32_t* rowMap, int32_t n, int32_t tileRows, int32_t reorder,
                 F&& part) {
  const int32_t B = std::max(c->jacobianBlockCount, 0);
  const int32_t C = std::max(c->constraintCount, 0);
  const int32_t N = std::max(c->bodyCount, 0);
  const int32_t R = rowMap ? std::max(c->rowCount, 0) : 0;
  // The map flag tells a null rowMap from a map of zero rows, as both give R = 0. With R = 12, B =
  // 4, C = 3, N = 5 the key has 8 + 12 + 16 + 6 + 5 = 47 values.
  const int32_t sizes[] = {n, tileRows, reorder, rowMap ? 1 : 0, R, B, C, N};
  part(sizes, static_cast<int32_t>(sizeof(sizes) / sizeof(sizes[0])));
  if (R > 0) part(rowMap, R);
  if (B > 0) {
    part(c->blockBodyIndex, B);
    part(c->blockFirstRow, B);
    part(c->blockRowCount, B);
    part(c->blockNext, B);
  }
  if (C > 0) {
    part(c->constraintFirstBlock, C);
    part(c->constraintBlockCount, C);
  }
  if (N > 0) part(c->bodyFirstBlock, N);
}

bool matches(const bvbRowStructure::Entry& e, const ZandsConstraints* c, const int32_t* rowMap, int32_t n,
             int32_t tileRows, int32_t reorder) {
  if (!e.valid) return false;
  uint64_t at = 0;
  bool same = true;
  forEachPart(c, rowMap, n, tileRows, reorder, [&](const int32_t* values, int32_t count) {
    // The walk can't be stopped from here, so after a mismatch the remaining parts are passed over
    // uncompared.
    if (!same) return;
    const uint64_t c64 = static_cast<uint64_t>(count);
    // The length test comes first, so memcmp never reads past the key's end.
    same = at + c64 <= e.key.size() && std::memcmp(e.key.data() + at, values, sizeof(int32_t) * c64) == 0;
    at += c64;
  });
  return same && at == e.key.size();
}

}  // namespace

const bvbRowStructure::Entry* bvbRowStructure::find(const ZandsConstraints* c, const int32_t* rowMap, int32_t n,
                                                    int32_t tileRows, int32_t reorder) {
  ++fills;
  for (Entry& e : entries) {
    if (!matches(e, c, rowMap, n, tileRows, reorder)) continue;
    e.used = fills;
    ++reuses;
    return &e;
  }
  return nullptr;
}

void bvbRowStructure::keep(const ZandsConstraints* c, const int32_t* rowMap, int32_t n, int32_t tileRows,
                           int32_t reorder, const int32_t* order, int32_t padded, const int32_t* first,
                           int32_t isPermuted) {
  // In place of an entry never kept, else of the one used longest ago.
  Entry* target = &entries[0];
  for (Entry& e : entries) {
    if (!e.valid || e.used < target->used) target = &e;
    if (!e.valid) break;
  }
  // Invalid until fully written: if memory runs out below, find skips this entry and the next keep
  // may take it.
  target->valid = false;
  uint64_t total = 0;
  forEachPart(c, rowMap, n, tileRows, reorder, [&](const int32_t*, int32_t count) { total += count; });
  const uint64_t rows = static_cast<uint64_t>(padded);
  const uint64_t tiles = static_cast<uint64_t>(tileRows);
  try {
    // Every entry's room at once, twice what this structure needs: structures that come later,
    // of about this size, find theirs.
    if (target->key.capacity() < total || target->rowOrder.capacity() < rows ||
        target->firstColumns.capacity() < tiles) {
      // Growing preserves the other entries' values but moves their storage, so data pointers
      // taken from them earlier no longer hold.
      for (Entry& e : entries) {
        if (e.key.capacity() < total) e.key.reserve(2 * total);
        if (e.rowOrder.capacity() < rows) e.rowOrder.reserve(2 * rows);
        if (e.firstColumns.capacity() < tiles) e.firstColumns.reserve(2 * tiles);
      }
    }
    target->key.resize(total);
    target->rowOrder.resize(rows);
    target->firstColumns.resize(tiles);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::memcpy(target->rowOrder.data(), order, sizeof(int32_t) * rows);
  std::memcpy(target->firstColumns.data(), first, sizeof(int32_t) * tiles);
  uint64_t at = 0;
  forEachPart(c, rowMap, n, tileRows, reorder, [&](const int32_t* values, int32_t count) {
    std::memcpy(target->key.data() + at, values, sizeof(int32_t) * static_cast<uint64_t>(count));
    at += static_cast<uint64_t>(count);
  });
  target->permuted = isPermuted;
  target->used = fills;
  target->valid = true;
}

// The vectors keep their capacity, so later structures can refill them without allocating.
void bvbRowStructure::forget() {
  for (Entry& e : entries) e.valid = false;
}
