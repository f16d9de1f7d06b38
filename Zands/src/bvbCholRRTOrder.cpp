// The band matrix's row order: the record's own, or a large partition's rows ordered by reverse
// Cuthill-McKee or Sloan's search over constraints that share a body, whichever stores the smaller
// envelope, and the envelope an order gives, found before anything is stored.
#include "bvbCholRRT.h"

#include <algorithm>
#include <cstring>

#include "ZandsConstraints.h"
#include "bvbCholRRTRows.h"

namespace {

// Rows below which a fill keeps the record's order: the band of a small matrix costs little, and
// the search and the reordered solves' gathers would cost more than they save.
constexpr int32_t kReorderMinRows = 256;

// Whether the record's own order stands against an order of `envelope` tiles, the record's storing
// `plain`: unless the other stores a tenth less, since stored out of order every solve gathers and
// scatters its vectors.
inline bool recordOrderStands(int64_t envelope, int64_t plain) { return envelope * 10 > plain * 9; }

}  // namespace

uint64_t bvbCholRRT::orderWork(const ZandsConstraints* c) {
  const uint64_t C = static_cast<uint64_t>(std::max(c->constraintCount, 0));
  const uint64_t B = static_cast<uint64_t>(std::max(c->jacobianBlockCount, 0));
  const uint64_t N = static_cast<uint64_t>(std::max(c->bodyCount, 0));
  return 15 * C + 2 * B + 3 * N + 5;
}

bool bvbCholRRT::orderRows(const ZandsConstraints* c, const int32_t* rowMap, int32_t* other, int32_t* work) {
  const int32_t n = size;
  const int32_t C = c->constraintCount;
  const int32_t B = c->jacobianBlockCount;
  const int32_t N = c->bodyCount;
  if (!reorder_rows || C < 3 || B < 1 || N < 1 || !memory_handler) return false;
  int32_t* first = work;          // per constraint: its first matrix row
  int32_t* rows = first + C;      // and its matrix rows, 0 when it has none
  int32_t* seen = rows + C;       // the last search that reached it
  int32_t* queue = seen + C;      // constraints in the order searched
  int32_t* owner = queue + C;     // per block: its constraint
  int32_t* reached = owner + B;   // per body: the last search that went through it
  int32_t* degree = reached + N;  // per constraint: the blocks on its bodies
  int32_t* load = degree + C;     // per body: its blocks
  std::fill(owner, owner + B, -1);
  std::fill(reached, reached + N, 0);
  std::fill(load, load + N, 0);
  for (int32_t k = 0; k < B; ++k) {
    const int32_t body = c->blockBodyIndex[k];
    if (body >= 0 && body < N) ++load[body];
  }
  // Each constraint's rows move together, so it must hold one run of matrix rows.
  bool runs = true;
  for (int32_t q = 0; q < C && runs; ++q) {
    const int32_t b0 = c->constraintFirstBlock[q];
    const int32_t blocks = c->constraintBlockCount[q];
    rows[q] = 0;
    seen[q] = 0;
    if (blocks < 1 || b0 < 0 || b0 + blocks > B) continue;
    degree[q] = 0;
    for (int32_t k = b0; k < b0 + blocks; ++k) {
      const int32_t body = c->blockBodyIndex[k];
      if (body >= 0 && body < N) degree[q] += load[body];
    }
    const int32_t f = c->blockFirstRow[b0];
    const int32_t m = c->blockRowCount[b0];
    for (int32_t k = b0; k < b0 + blocks; ++k) {
      owner[k] = q;
      runs = runs && c->blockFirstRow[k] == f && c->blockRowCount[k] == m;
    }
    if (f < 0 || m < 1) continue;
    if (!rowMap) {
      if (f + m <= n) first[q] = f, rows[q] = m;
      continue;
    }
    int32_t m0 = -1, last = -1, kept = 0;
    for (int32_t r = f; r < f + m; ++r) {
      if (!retained(rowMap[r], n)) continue;
      if (m0 < 0) m0 = rowMap[r];
      last = rowMap[r];
      ++kept;
    }
    if (kept > 0) first[q] = m0, rows[q] = kept;
    runs = runs && (kept == 0 || last - m0 + 1 == kept);
  }
  if (!runs) return false;
  // Breadth first over constraints that share a body, from queue[at]: the end of the search.
  const auto search = [&](int32_t start, int32_t mark, int32_t at) {
    int32_t head = at, tail = at;
    queue[tail++] = start;
    seen[start] = mark;
    while (head < tail) {
      const int32_t q = queue[head++];
      const int32_t b0 = c->constraintFirstBlock[q];
      const int32_t from = tail;
      for (int32_t k = b0; k < b0 + c->constraintBlockCount[q]; ++k) {
        const int32_t body = c->blockBodyIndex[k];
        if (body < 0 || body >= N || reached[body] == mark) continue;
        reached[body] = mark;
        for (int32_t j = c->bodyFirstBlock[body]; j != -1; j = c->blockNext[j]) {
          const int32_t h = owner[j];
          if (h < 0 || rows[h] == 0 || seen[h] == mark) continue;
          seen[h] = mark;
          queue[tail++] = h;
        }
      }
      // Fewest neighbours first, ties in the record's order (an insertion sort: the runs are short,
      // and a stable sort would ask the heap for its buffer).
      for (int32_t x = from + 1; x < tail; ++x) {
        const int32_t h = queue[x];
        int32_t y = x;
        for (; y > from && degree[queue[y - 1]] > degree[h]; --y) queue[y] = queue[y - 1];
        queue[y] = h;
      }
    }
    return tail;
  };
  // Cuthill-McKee per connected set, each from the constraint a first search reaches last (far
  // from where it began, so the levels are many and narrow).
  int32_t placed = 0;
  int32_t mark = 1;
  for (int32_t q = 0; q < C; ++q) {
    if (rows[q] == 0 || seen[q] == 1) continue;
    mark += 1;
    const int32_t end = search(q, mark, placed);
    placed = search(queue[end - 1], 1, placed);
  }
  // Reversed: a row's earliest neighbour then sits closer before it.
  const auto toRows = [&](int32_t* order, const int32_t* sequence, int32_t count, int32_t step) {
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i) order[i] = -1;
    for (int32_t a = 0; a < count; ++a) {
      const int32_t q = sequence[step > 0 ? a : count - 1 - a];
      for (int32_t s = 0; s < rows[q]; ++s) order[first[q] + s] = next++;
    }
    for (int32_t i = 0; i < n; ++i) {
      if (order[i] < 0) order[i] = next++;
    }
    for (int32_t i = n; i < padded_size; ++i) order[i] = i;
  };
  toRows(row_order, queue, placed, -1);
  for (int32_t i = 0; i < n && !permuted; ++i) permuted = row_order[i] != i;

  // Sloan's order in `other`: from one end of each connected set towards the other, the next
  // constraint the one that adds least to the front of rows numbered and their neighbours', less
  // its distance to the far end. On piles it narrows the front where the levels of a
  // breadth-first search are wide. Constraints on the same bodies that follow each other in the
  // record (a face's contact points) go as one, weighted by their rows: the walks then meet each
  // neighbour once rather than once a point. Reuses the arrays of the search above from `seen` on.
  int32_t* level = seen;              // distance from the far end, -1 unreached
  int32_t* sequence = queue;          // the order found, one constraint a group
  int32_t* list = degree;             // a breadth-first search's constraints, then the whole order
  int32_t* stamp = load + N;          // per constraint: the last neighbour walk that met it
  int32_t* inner = stamp + C;         // the same for the walks inside a walk
  int32_t* neighbours = inner + C;    // per group: its neighbour groups
  int32_t* around = neighbours + C;   // and their rows
  int32_t* priority = around + C;
  int32_t* status = priority + C;     // 0 not reached, 1 beside the front, 2 in it, 3 numbered
  int32_t* heap = status + C;         // groups beside or in the front, greatest priority first
  int32_t* slot = heap + C;           // their places in it
  int32_t* group = slot + C;          // per constraint with rows: the first of its group
  int32_t* weight = group + C;        // per group: its rows
  int32_t* bodyStart = weight + C;    // N + 1 entries
  int32_t* bodyList = bodyStart + N + 1;  // per body, its groups in its blocks' order
  const auto sameBodies = [&](int32_t a, int32_t b) {
    const int32_t count = c->constraintBlockCount[a];
    if (count != c->constraintBlockCount[b]) return false;
    for (int32_t k = 0; k < count; ++k) {
      if (c->blockBodyIndex[c->constraintFirstBlock[a] + k] != c->blockBodyIndex[c->constraintFirstBlock[b] + k]) {
        return false;
      }
    }
    return true;
  };
  for (int32_t q = 0, last = -1; q < C; ++q) {
    group[q] = -1;
    weight[q] = 0;
    if (rows[q] == 0) continue;
    group[q] = last >= 0 && sameBodies(last, q) ? group[last] : q;
    weight[group[q]] += rows[q];
    last = q;
  }
  // The walks below read these lists rather than the blocks, most of which belong to constraints
  // left out or to other points of a group.
  int32_t listed = 0;
  for (int32_t b = 0; b < N; ++b) {
    bodyStart[b] = listed;
    for (int32_t j = c->bodyFirstBlock[b]; j != -1; j = c->blockNext[j]) {
      const int32_t h = owner[j];
      if (h >= 0 && rows[h] > 0 && group[h] == h) bodyList[listed++] = h;
    }
  }
  bodyStart[N] = listed;
  int32_t walks = 0;
  // f(h) for each group sharing a body with group q, once each.
  const auto forNeighbours = [&](int32_t q, int32_t* marks, auto&& f) {
    const int32_t walk = ++walks;
    marks[q] = walk;
    const int32_t b0 = c->constraintFirstBlock[q];
    for (int32_t k = b0; k < b0 + c->constraintBlockCount[q]; ++k) {
      const int32_t body = c->blockBodyIndex[k];
      if (body < 0 || body >= N) continue;
      for (int32_t i = bodyStart[body]; i < bodyStart[body + 1]; ++i) {
        const int32_t h = bodyList[i];
        if (marks[h] == walk) continue;
        marks[h] = walk;
        f(h);
      }
    }
  };
  std::fill(stamp, stamp + C, 0);
  std::fill(inner, inner + C, 0);
  for (int32_t q = 0; q < C; ++q) {
    level[q] = -1;
    status[q] = 0;
    slot[q] = -1;
    neighbours[q] = 0;
    around[q] = 0;
    if (rows[q] == 0 || group[q] != q) continue;
    forNeighbours(q, stamp, [&](int32_t h) {
      ++neighbours[q];
      around[q] += weight[h];
    });
  }
  // Levels from `start` over its connected set into `list`; returns its size.
  const auto levels = [&](int32_t start) {
    int32_t tail = 0;
    list[tail++] = start;
    level[start] = 0;
    for (int32_t head = 0; head < tail; ++head) {
      const int32_t q = list[head];
      forNeighbours(q, stamp, [&](int32_t h) {
        if (level[h] >= 0) return;
        level[h] = level[q] + 1;
        list[tail++] = h;
      });
    }
    return tail;
  };
  const auto before = [&](int32_t a, int32_t b) {
    return priority[a] > priority[b] || (priority[a] == priority[b] && a < b);
  };
  int32_t heapSize = 0;
  const auto rise = [&](int32_t q) {
    int32_t i = slot[q];
    while (i > 0) {
      const int32_t parent = (i - 1) / 2;
      if (!before(q, heap[parent])) break;
      heap[i] = heap[parent];
      slot[heap[i]] = i;
      i = parent;
    }
    heap[i] = q;
    slot[q] = i;
  };
  const auto push = [&](int32_t q) {
    slot[q] = heapSize;
    heap[heapSize++] = q;
    rise(q);
  };
  const auto pop = [&]() {
    const int32_t top = heap[0];
    slot[top] = -1;
    const int32_t last = heap[--heapSize];
    if (heapSize == 0) return top;
    int32_t i = 0;
    for (;;) {
      const int32_t l = 2 * i + 1;
      if (l >= heapSize) break;
      const int32_t r = l + 1;
      const int32_t child = r < heapSize && before(heap[r], heap[l]) ? r : l;
      if (!before(heap[child], last)) break;
      heap[i] = heap[child];
      slot[heap[i]] = i;
      i = child;
    }
    heap[i] = last;
    slot[last] = i;
    return top;
  };
  // Raises q's priority by `by`: q enters the front's neighbourhood when it was not in it.
  const auto raise = [&](int32_t q, int32_t by) {
    if (status[q] == 3) return;
    priority[q] += by;
    if (status[q] == 0) {
      status[q] = 1;
      push(q);
    } else {
      rise(q);
    }
  };
  // A level is worth about a contact's rows against the front's growth in rows.
  constexpr int32_t kDistanceWeight = 6;
  int32_t numbered = 0;
  for (int32_t q0 = 0; q0 < C; ++q0) {
    if (rows[q0] == 0 || group[q0] != q0 || level[q0] >= 0) continue;
    // A pseudo-peripheral pair: search from the end of the last search, the end taken as the
    // fewest-neighboured group of the last level, while the searches grow deeper.
    int32_t start = q0;
    int32_t count = levels(start);
    int32_t depth = level[list[count - 1]];
    int32_t end = start;
    for (int32_t round = 0; round < 16; ++round) {
      end = list[count - 1];
      for (int32_t a = count - 1; a >= 0 && level[list[a]] == depth; --a) {
        const int32_t h = list[a];
        if (neighbours[h] < neighbours[end] || (neighbours[h] == neighbours[end] && h < end)) end = h;
      }
      for (int32_t a = 0; a < count; ++a) level[list[a]] = -1;
      count = levels(end);
      const int32_t deeper = level[list[count - 1]];
      if (deeper <= depth) break;
      start = end;
      depth = deeper;
    }
    // The levels are now from `end`.
    for (int32_t a = 0; a < count; ++a) {
      const int32_t h = list[a];
      priority[h] = kDistanceWeight * level[h] - (weight[h] + around[h]);
    }
    status[start] = 1;
    push(start);
    while (heapSize > 0) {
      const int32_t v = pop();
      if (status[v] == 1) forNeighbours(v, stamp, [&](int32_t h) { raise(h, weight[v]); });
      status[v] = 3;
      sequence[numbered++] = v;
      forNeighbours(v, stamp, [&](int32_t u) {
        if (status[u] != 1) return;
        status[u] = 2;
        priority[u] += weight[u];
        rise(u);
        forNeighbours(u, inner, [&](int32_t w) { raise(w, weight[u]); });
      });
    }
  }
  // Each group's constraints in the record's order.
  int32_t total = 0;
  for (int32_t a = 0; a < numbered; ++a) {
    const int32_t g = sequence[a];
    for (int32_t q = g; q < C && (rows[q] == 0 || group[q] == g); ++q) {
      if (rows[q] > 0) list[total++] = q;
    }
  }
  toRows(other, list, total, 1);
  return true;
}

int64_t bvbCholRRT::envelopeOf(const ZandsConstraints* c, const int32_t* rowMap, const int32_t* order,
                               int32_t* firstColumns, int32_t* work, int32_t* plain, int64_t* plainEnvelope) {
  const int32_t n = size;
  const int32_t N = std::max(c->bodyCount, 0);
  // Per body, the first row of its blocks (stored, and in the record's order): a row's envelope
  // starts at the earliest row it shares a body with, so with these one pass over the blocks finds
  // what a walk over each body's pairs of blocks would.
  int32_t* least = work;
  int32_t* leastPlain = least + N;
  std::fill(least, least + 2 * N, INT32_MAX);
  for (int32_t I = 0; I < tile_rows; ++I) firstColumns[I] = I;
  if (plain) {
    for (int32_t I = 0; I < tile_rows; ++I) plain[I] = I;
  }
  // Matrix row of record row r, -1 when left out.
  const auto mapped = [&](int32_t r) {
    const int32_t m = rowMap ? rowMap[r] : r;
    return retained(m, n) ? m : -1;
  };
  // A block's first matrix row: its retained rows are one run in order (orderRows keeps runs).
  const auto firstMapped = [&](int32_t r0, int32_t a) {
    if (!rowMap) return r0 >= 0 && r0 + a <= n ? mapped(r0) : -1;
    const int32_t s0 = r0 >= 0 ? firstRetained(rowMap, r0, a, n) : a;
    return s0 < a ? mapped(r0 + s0) : -1;
  };
  const int32_t B = c->jacobianBlockCount;
  for (int32_t k = 0; k < B; ++k) {
    const int32_t body = c->blockBodyIndex[k];
    const int32_t mk = firstMapped(c->blockFirstRow[k], c->blockRowCount[k]);
    if (mk < 0 || body < 0 || body >= N) continue;
    least[body] = std::min(least[body], order ? order[mk] : mk);
    leastPlain[body] = std::min(leastPlain[body], mk);
  }
  for (int32_t k = 0; k < B; ++k) {
    const int32_t body = c->blockBodyIndex[k];
    const int32_t a = c->blockRowCount[k];
    const int32_t r0 = c->blockFirstRow[k];
    if (body < 0 || body >= N || least[body] == INT32_MAX || firstMapped(r0, a) < 0) continue;
    const int32_t Q = least[body] >> 2;
    const int32_t Qp = leastPlain[body] >> 2;
    for (int32_t s = 0; s < a; ++s) {
      const int32_t m = mapped(r0 + s);
      if (m < 0) continue;
      const int32_t x = order ? order[m] : m;
      firstColumns[x >> 2] = std::min(firstColumns[x >> 2], Q);
      if (plain) plain[m >> 2] = std::min(plain[m >> 2], Qp);
    }
  }
  int64_t envelope = 0;
  for (int32_t I = 0; I < tile_rows; ++I) envelope += I - firstColumns[I] + 1;
  if (plain && plainEnvelope) {
    int64_t e = 0;
    for (int32_t I = 0; I < tile_rows; ++I) e += I - plain[I] + 1;
    *plainEnvelope = e;
  }
  return envelope;
}

bool bvbCholRRT::orderOfRows(const int32_t* rows, int32_t m, int32_t* atStored, int32_t* order) const {
  if (!permuted) return false;
  std::fill(atStored, atStored + padded_size, -1);
  for (int32_t p = 0; p < m; ++p) atStored[row_order[rows[p]]] = p;
  for (int32_t s = 0, next = 0; s < padded_size; ++s) {
    if (atStored[s] >= 0) order[atStored[s]] = next++;
  }
  return true;
}

bool bvbCholRRT::takeProposedOrder(const ZandsConstraints* c, const int32_t* rowMap) {
  int32_t* work = scratchInts(2 * static_cast<uint64_t>(std::max(c->bodyCount, 0)) + 4);
  if (!work) {
    outOfMemory("calcJinvMJT");
    return false;
  }
  int64_t plain = 0;
  const int64_t proposed = envelopeOf(c, rowMap, proposed_order, min_col, work, cap_lo, &plain);
  if (recordOrderStands(proposed, plain)) {
    std::memcpy(min_col, cap_lo, sizeof(int32_t) * tile_rows);
    return true;
  }
  std::memcpy(row_order, proposed_order, sizeof(int32_t) * size);
  for (int32_t i = 0; i < size && !permuted; ++i) permuted = row_order[i] != i;
  return true;
}

bool bvbCholRRT::prepareOrderedFill(const ZandsConstraints* c, const int32_t* rowMap) {
  const int32_t reorder = reorder_rows && size >= kReorderMinRows ? 1 : 0;
  // Only a search is worth keeping: without one the envelope costs a pass over the blocks, about
  // what comparing the structure would.
  bvbRowStructure* kept = reorder ? kept_structure : nullptr;
  if (const bvbRowStructure::Entry* e = kept ? kept->find(c, rowMap, size, tile_rows, reorder) : nullptr) {
    // The same rows on the same bodies as the fill that kept them: the search would find them again.
    std::memcpy(row_order, e->rowOrder.data(), sizeof(int32_t) * padded_size);
    std::memcpy(min_col, e->firstColumns.data(), sizeof(int32_t) * tile_rows);
    permuted = e->permuted;
    return true;
  }
  identityOrder();
  if (reorder && proposed_order) return takeProposedOrder(c, rowMap);
  // Scratch: with a search, the second order and its first columns, then the searches' and the
  // envelopes' arrays; without one, only the envelope's.
  const uint64_t padded = static_cast<uint64_t>(padded_size);
  const uint64_t tiles = static_cast<uint64_t>(tile_rows);
  const uint64_t bodies = static_cast<uint64_t>(std::max(c->bodyCount, 0));
  int32_t* scratch = scratchInts(reorder ? padded + tiles + orderWork(c) : 2 * bodies + 4);
  if (!scratch) {
    outOfMemory("calcJinvMJT");
    return false;
  }
  int32_t* other = scratch;
  int32_t* otherColumns = other + padded;
  int32_t* work = reorder ? otherColumns + tile_rows : scratch;
  if (reorder && orderRows(c, rowMap, other, work)) {
    // The smaller envelope of the two searches (reverse Cuthill-McKee on a tie), then the record's
    // own order where it stands. The record order's first columns go to cap_lo (prepareFill sets
    // it from min_col after).
    int64_t plain = 0;
    int64_t chosen = envelopeOf(c, rowMap, row_order, min_col, work, cap_lo, &plain);
    const int64_t second = envelopeOf(c, rowMap, other, otherColumns, work);
    if (second < chosen) {
      std::memcpy(row_order, other, sizeof(int32_t) * padded);
      std::memcpy(min_col, otherColumns, sizeof(int32_t) * tile_rows);
      chosen = second;
    }
    if (recordOrderStands(chosen, plain)) {
      std::memcpy(min_col, cap_lo, sizeof(int32_t) * tile_rows);
      identityOrder();
    }
    permuted = 0;
    for (int32_t i = 0; i < size && !permuted; ++i) permuted = row_order[i] != i;
  } else {
    identityOrder();
    envelopeOf(c, rowMap, nullptr, min_col, work);
  }
  if (kept) kept->keep(c, rowMap, size, tile_rows, reorder, row_order, padded_size, min_col, permuted);
  return true;
}
