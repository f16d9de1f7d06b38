#include "bvbRowStructure.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZandsConstraints.h"

namespace {

// Each part of what the row order's search and the envelope read, in one sequence: sizes first,
// so parts of other lengths never line up.
template <class F>
void forEachPart(const ZandsConstraints* c, const int32_t* rowMap, int32_t n, int32_t tileRows, int32_t reorder,
                 F&& part) {
  const int32_t B = std::max(c->jacobianBlockCount, 0);
  const int32_t C = std::max(c->constraintCount, 0);
  const int32_t N = std::max(c->bodyCount, 0);
  const int32_t R = rowMap ? std::max(c->rowCount, 0) : 0;
  const int32_t sizes[] = {n, tileRows, reorder, rowMap ? 1 : 0, R, B, C, N};
  part(sizes, static_cast<int32_t>(sizeof(sizes) / sizeof(sizes[0])));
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
  if (R > 0) part(rowMap, R);
}

}  // namespace

bool bvbRowStructure::matches(const ZandsConstraints* c, const int32_t* rowMap, int32_t n, int32_t tileRows,
                              int32_t reorder) const {
  if (!valid) return false;
  uint64_t at = 0;
  bool same = true;
  forEachPart(c, rowMap, n, tileRows, reorder, [&](const int32_t* values, int32_t count) {
    if (!same) return;
    const uint64_t c64 = static_cast<uint64_t>(count);
    same = at + c64 <= key.size() && std::memcmp(key.data() + at, values, sizeof(int32_t) * c64) == 0;
    at += c64;
  });
  return same && at == key.size();
}

void bvbRowStructure::keep(const ZandsConstraints* c, const int32_t* rowMap, int32_t n, int32_t tileRows,
                           int32_t reorder, const int32_t* order, int32_t padded, const int32_t* first,
                           int32_t isPermuted) {
  valid = false;
  uint64_t total = 0;
  forEachPart(c, rowMap, n, tileRows, reorder, [&](const int32_t*, int32_t count) { total += count; });
  // Room to spare when it grows: a pile's contacts come and go, and its structure with them.
  const auto room = [](std::vector<int32_t>& v, uint64_t count) {
    if (v.capacity() < count) v.reserve(2 * count);
    v.resize(count);
  };
  try {
    room(key, total);
    room(rowOrder, static_cast<uint64_t>(padded));
    room(firstColumns, static_cast<uint64_t>(tileRows));
  } catch (const std::bad_alloc&) {
    return;
  }
  std::memcpy(rowOrder.data(), order, sizeof(int32_t) * static_cast<uint64_t>(padded));
  std::memcpy(firstColumns.data(), first, sizeof(int32_t) * static_cast<uint64_t>(tileRows));
  uint64_t at = 0;
  forEachPart(c, rowMap, n, tileRows, reorder, [&](const int32_t* values, int32_t count) {
    std::memcpy(key.data() + at, values, sizeof(int32_t) * static_cast<uint64_t>(count));
    at += static_cast<uint64_t>(count);
  });
  permuted = isPermuted;
  valid = true;
}
