// The band matrix's storage: construction and copy, the one block of row arrays, the tiles laid
// out by the rows' capacities, the cached columns' chunks, and element access, which grows the
// envelope. The fills, the factor and the solves each have their own file.
#include "bvbCholRRT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "ZanMemoryPool.h"
#include "ZandsKernels.h"
#include "smv_matrix.h"

namespace {

// Tiles laid out anew get 1/kTileRoomShare more room than they ask (layOut).
constexpr int64_t kTileRoomShare = 8;

inline uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

bvbCholRRT::bvbCholRRT()
    : LCPMatrix(),
      tile_size(4),
      tile_area(0),
      tile_rows(0),
      padded_size(0),
      G(nullptr),
      inv_d(nullptr),
      x0(nullptr),
      min_col(nullptr),
      max_col(nullptr),
      cap_lo(nullptr),
      cap_hi(nullptr),
      row_base(nullptr),
      g_tiles(0),
      row_order(nullptr),
      permuted(0),
      reorder_rows(1),
      cache_inverse(1),
      column_slot(nullptr),
      column_chunks(nullptr),
      chunk_count(0),
      slot_count(0),
      order_work(nullptr),
      order_scratch(nullptr),
      order_scratch_size(0),
      arrays(nullptr),
      forward_columns(0),
      cached_columns(0),
      kept_structure(nullptr),
      proposed_order(nullptr),
      fill_deferred(0) {}

bvbCholRRT::bvbCholRRT(const bvbCholRRT&) = default;

bvbCholRRT::~bvbCholRRT() = default;

bvbCholRRT& bvbCholRRT::operator=(const bvbCholRRT& source) {
  if (this == &source) return *this;
  if (!memory_handler) memory_handler = source.memory_handler;
  if (!(source.flags & kLCPMatrixAllocated)) {
    destroy();
    return *this;
  }
  if (size != source.size || flags == 0) {
    destroy();
    allocate(source.size);
  }
  if (!(flags & kLCPMatrixAllocated)) return *this;
  const int32_t p = padded_size;
  const int32_t nb = tile_rows;
  forgetColumns();
  std::memcpy(min_col, source.min_col, sizeof(int32_t) * nb);
  std::memcpy(max_col, source.max_col, sizeof(int32_t) * nb);
  std::memcpy(cap_lo, source.min_col, sizeof(int32_t) * nb);
  std::memcpy(row_order, source.row_order, sizeof(int32_t) * p);
  permuted = source.permuted;
  capacityRight();
  if (!layOut(false)) return *this;
  flags = source.flags;
  fill_deferred = source.fill_deferred;
  forward_columns = 0;
  cached_columns = 0;
  if (flags & kLCPMatrixFactorized) std::memcpy(inv_d, source.inv_d, sizeof(double) * p);
  for (int32_t I = 0; I < nb; ++I) {
    const int32_t tiles = max_col[I] - min_col[I] + 1;
    if (tiles > 0) std::memcpy(tile(I, min_col[I]), source.tile(I, min_col[I]), sizeof(double) * 16 * tiles);
  }
  patch_diagonal_elements();
  return *this;
}

void bvbCholRRT::allocate(int32_t n) {
  // Cleared first: a failed allocation (whose report may raise) leaves the matrix unusable.
  flags = 0;
  fill_deferred = 0;
  forward_columns = 0;
  cached_columns = 0;
  tile_area = 16;
  const int32_t nb = static_cast<int32_t>(std::ceil(n / 4.0));
  tile_rows = nb;
  size = n;
  const int32_t p = nb * 4;
  padded_size = p;
  const uint64_t up = static_cast<uint64_t>(static_cast<int64_t>(p));
  const uint64_t ub = static_cast<uint64_t>(static_cast<int64_t>(nb));
  const uint64_t m = roundUp(roundUp(up, 12), 16);
  const uint64_t alignment = static_cast<uint64_t>(ZandsVectorAlignment());

  // The tiles come with the first fill, which knows the envelope; until then the diagonal.
  G = nullptr;
  g_tiles = 0;
  order_scratch = nullptr;
  order_scratch_size = 0;
  // The cached columns' chunks come with their first columns.
  inverse = nullptr;
  inverse_stride = cache_inverse ? static_cast<int32_t>(m) : 0;
  const uint64_t chunks = (up + kColumnsPerChunk - 1) / kColumnsPerChunk;
  chunk_count = 0;
  slot_count = 0;
  // The arrays sized by the rows in one request, each on its own cache lines: a solve makes its
  // matrix anew every step, and a small one took a dozen requests of the pool for them.
  struct Part {
    void** array;
    uint64_t bytes;
  };
  const Part parts[] = {{reinterpret_cast<void**>(&inv_d), up * 8},
                        {reinterpret_cast<void**>(&min_col), ub * 4},
                        {reinterpret_cast<void**>(&max_col), ub * 4},
                        {reinterpret_cast<void**>(&cap_lo), ub * 4},
                        {reinterpret_cast<void**>(&cap_hi), ub * 4},
                        {reinterpret_cast<void**>(&row_base), ub * 8},
                        {reinterpret_cast<void**>(&x0), up * 8},
                        {reinterpret_cast<void**>(&row_order), up * 4},
                        {reinterpret_cast<void**>(&order_work), up * 8 * kZandsBvbMaxColumns},
                        {reinterpret_cast<void**>(&column_slot), cache_inverse ? up * 4 : 0},
                        {reinterpret_cast<void**>(&column_chunks), cache_inverse ? chunks * sizeof(double*) : 0},
                        {reinterpret_cast<void**>(&column_solved), up * 4}};
  constexpr uint64_t kLine = 64;
  uint64_t total = 0;
  for (const Part& part : parts) total += roundUp(part.bytes, kLine);
  char* block = memory_handler && total > 0
                    ? static_cast<char*>(memory_handler->create_aligned(total, std::max(alignment, kLine), "arrays"))
                    : nullptr;
  arrays = block;
  for (const Part& part : parts) {
    *part.array = block && part.bytes > 0 ? block : nullptr;
    if (block) block += roundUp(part.bytes, kLine);
  }

  bool ok = inv_d && min_col && max_col && cap_lo && cap_hi && row_base && x0 && row_order && order_work &&
            (!cache_inverse || (column_slot && column_chunks)) && column_solved && m != 0;
  if (ok) {
    std::fill(column_solved, column_solved + p, 0);
    if (column_slot) std::fill(column_slot, column_slot + p, -1);
    for (int32_t I = 0; I < nb; ++I) min_col[I] = max_col[I] = cap_lo[I] = cap_hi[I] = I;
    identityOrder();
    ok = layOut(false);
  }
  Ky::KyAssertImplementation("Zands/src/bvbCholRRT", 168, ok, "bvbCholRRT::allocate(%i): Out of memory\n", n);
  if (ok) flags = kLCPMatrixAllocated;
}

void bvbCholRRT::resize(int32_t n) {
  if (!(flags & kLCPMatrixAllocated)) return;
  flags = kLCPMatrixAllocated;
  const int32_t nb = (std::max(n, 0) + 3) / 4;
  size = std::max(n, 0);
  tile_rows = nb;
  padded_size = 4 * nb;
  for (int32_t I = 0; I < nb; ++I) min_col[I] = max_col[I] = cap_lo[I] = cap_hi[I] = I;
  identityOrder();
  forward_columns = 0;
  forgetColumns();
}

void bvbCholRRT::forgetColumns() {
  std::fill(column_solved, column_solved + padded_size, 0);
  if (column_slot) std::fill(column_slot, column_slot + padded_size, -1);
  slot_count = 0;
  cached_columns = 0;
}

double* bvbCholRRT::newColumn(int32_t k) {
  const int32_t s = slot_count;
  const int32_t c = s / kColumnsPerChunk;
  if (c >= chunk_count) {
    // With the slack past the last column that the square store had.
    const uint64_t bytes = static_cast<uint64_t>(kColumnsPerChunk) * static_cast<uint64_t>(inverse_stride) * 8 + 64;
    void* chunk = memory_handler ? memory_handler->create_lasting(
                                       bytes, static_cast<uint64_t>(ZandsVectorAlignment()), "columns")
                                 : nullptr;
    if (!chunk) {
      outOfMemory("newColumn");
      throw std::bad_alloc();
    }
    column_chunks[chunk_count++] = static_cast<double*>(chunk);
  }
  slot_count = s + 1;
  column_slot[k] = s;
  return cachedColumn(k);
}

void bvbCholRRT::destroy() {
  if (G && memory_handler) memory_handler->destroy_aligned(G);
  G = nullptr;
  if (order_scratch && memory_handler) memory_handler->destroy_aligned(order_scratch);
  order_scratch = nullptr;
  if (inverse && memory_handler) memory_handler->destroy_aligned(inverse);
  inverse = nullptr;
  // A pool takes its memory back by rewinding, maybe before this call: the table, in that memory
  // too, is read only for a handler that gives memory back piece by piece, and before the block
  // that holds it goes.
  if (column_chunks && memory_handler && !dynamic_cast<ZanMemoryPool*>(memory_handler)) {
    for (int32_t c = 0; c < chunk_count; ++c) memory_handler->destroy_aligned(column_chunks[c]);
  }
  // The arrays allocate made lie in one block.
  if (arrays && memory_handler) memory_handler->destroy_aligned(arrays);
  arrays = nullptr;
  inv_d = nullptr;
  x0 = nullptr;
  order_work = nullptr;
  column_solved = nullptr;
  min_col = nullptr;
  max_col = nullptr;
  cap_lo = nullptr;
  cap_hi = nullptr;
  row_order = nullptr;
  row_base = nullptr;
  g_tiles = 0;
  order_scratch_size = 0;
  permuted = 0;
  column_slot = nullptr;
  column_chunks = nullptr;
  chunk_count = 0;
  slot_count = 0;
  flags = 0;
  fill_deferred = 0;
}

void bvbCholRRT::outOfMemory(const char* what) {
  flags = 0;
  Ky::KyAssertImplementation("Zands/src/bvbCholRRT", 0, false, "bvbCholRRT::%s(%i): Out of memory\n", what, size);
}

void bvbCholRRT::capacityRight() {
  const int32_t nb = tile_rows;
  for (int32_t J = 0; J < nb; ++J) cap_hi[J] = J;
  for (int32_t I = 0; I < nb; ++I) cap_hi[cap_lo[I]] = std::max(cap_hi[cap_lo[I]], I);
  int32_t reach = 0;
  for (int32_t J = 0; J < nb; ++J) {
    reach = std::max(reach, cap_hi[J]);
    cap_hi[J] = reach;
  }
}

bool bvbCholRRT::layOut(bool keep) {
  const int32_t nb = tile_rows;
  int64_t total = 0;
  for (int32_t I = 0; I < nb; ++I) total += cap_hi[I] - cap_lo[I] + 1;
  double* target = G;
  int64_t room = total;
  if (keep || total > g_tiles || !G) {
    // Nothing to keep: a pool takes the old tiles back when they are its latest request, and the
    // new ones land on their pages (mapped in already) in place of fresh ones above them.
    ZanMemoryPool* pool = keep || !G ? nullptr : dynamic_cast<ZanMemoryPool*>(memory_handler);
    if (pool && pool->releaseTop(G)) {
      G = nullptr;
      g_tiles = 0;
    }
    // An eighth more room than they ask: the next fill of the same solve, a few more free rows,
    // then fits on these pages, where it was laid out above them on fresh ones (what the solve took
    // after these held them in place): 12 MB more in a pile's second step.
    if (!keep) room += total / kTileRoomShare;
    const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(room, 1)) * 16 * sizeof(double);
    target = memory_handler ? static_cast<double*>(memory_handler->create_aligned(
                                  bytes, static_cast<uint64_t>(ZandsVectorAlignment()), "G"))
                            : nullptr;
    if (!target) return false;
    // The fill writes nearly every tile it asked for.
    memory_handler->prefault(target, static_cast<uint64_t>(std::max<int64_t>(total, 1)) * 16 * sizeof(double));
  }
  int64_t offset = 0;
  for (int32_t I = 0; I < nb; ++I) {
    const int64_t base = offset - cap_lo[I];
    if (keep) {
      const int32_t tiles = max_col[I] - min_col[I] + 1;
      std::memcpy(target + (base + min_col[I]) * 16, tile(I, min_col[I]), sizeof(double) * 16 * tiles);
    }
    row_base[I] = base;
    offset += cap_hi[I] - cap_lo[I] + 1;
  }
  if (target != G) {
    if (G && memory_handler) memory_handler->destroy_aligned(G);
    G = target;
    g_tiles = std::max<int64_t>(room, 1);
  }
  return true;
}

bool bvbCholRRT::makeRoom(int32_t R, int32_t Q) {
  if (cap_lo[R] <= Q) return true;
  // Every row twice as wide, so a run of stores left of the envelope lays out anew only a few
  // times; at worst the rows reach column 0, the whole square.
  for (int32_t I = 0; I < tile_rows; ++I) cap_lo[I] = std::max(0, cap_lo[I] - (I - cap_lo[I] + 1));
  cap_lo[R] = std::min(cap_lo[R], Q);
  capacityRight();
  if (layOut(true)) return true;
  outOfMemory("makeRoom");
  return false;
}

void bvbCholRRT::identityOrder() {
  for (int32_t i = 0; i < padded_size; ++i) row_order[i] = i;
  permuted = 0;
}

void bvbCholRRT::reset_sparse_maps() {
  if (!(flags & kLCPMatrixAllocated)) return;
  identityOrder();
  forgetColumns();
  forward_columns = 0;
  cached_columns = 0;
  for (int32_t I = 0; I < tile_rows; ++I) {
    min_col[I] = I;
    max_col[I] = I;
    std::fill(tile(I, I), tile(I, I) + 16, 0.0);
  }
  patch_diagonal_elements();
}

void bvbCholRRT::patch_diagonal_elements() {
  if (!(flags & kLCPMatrixAllocated) || tile_rows <= 0) return;
  double* last = tile(tile_rows - 1, tile_rows - 1);
  for (int32_t t = size - (tile_rows - 1) * 4; t < 4; ++t) last[t * 4 + t] = 1.0;
}

bool bvbCholRRT::extendEnvelope(int32_t R, int32_t Q) {
  if (Q < min_col[R]) {
    if (!makeRoom(R, Q)) return false;
    std::fill(tile(R, Q), tile(R, min_col[R]), 0.0);
    min_col[R] = Q;
  }
  return true;
}

double bvbCholRRT::setElement(int32_t i, int32_t j, double value) {
  if (!(flags & kLCPMatrixAllocated)) return 0.0;
  const int32_t r = std::max(stored(i), stored(j));
  const int32_t q = std::min(stored(i), stored(j));
  if (value == 0.0) {
    // An element inside the envelope must be clearable; outside it is zero already.
    if ((q >> 2) >= min_col[r >> 2]) *element(r, q) = 0.0;
    return 0.0;
  }
  if (!extendEnvelope(r >> 2, q >> 2)) return 0.0;
  *element(r, q) = value;
  return value;
}

double bvbCholRRT::getElement(int32_t i, int32_t j) const {
  if (!(flags & kLCPMatrixAllocated)) return 0.0;
  const int32_t r = std::max(stored(i), stored(j));
  const int32_t q = std::min(stored(i), stored(j));
  if ((q >> 2) < min_col[r >> 2]) return 0.0;
  return *element(r, q);
}

double bvbCholRRT::getElementFactor(int32_t i, int32_t j) const { return getElement(i, j); }

double& bvbCholRRT::getElementRef(int32_t i, int32_t j) {
  if (!(flags & kLCPMatrixAllocated)) {
    static thread_local double unallocated;
    unallocated = 0.0;
    return unallocated;
  }
  if (permuted) {
    // The element's place in the stored lower triangle.
    const int32_t x = stored(i);
    const int32_t y = stored(j);
    i = std::max(x, y);
    j = std::min(x, y);
  }
  // Right of the diagonal only the transposed copies have room.
  if (!extendEnvelope(i >> 2, j >> 2) || (j >> 2) > cap_hi[i >> 2]) {
    static thread_local double nowhere;
    nowhere = 0.0;
    return nowhere;
  }
  return *element(i, j);
}

int32_t* bvbCholRRT::scratchInts(uint64_t count) {
  // Kept from fill to fill: a matrix filled every step asks for it once.
  if (count > order_scratch_size) {
    if (!memory_handler) return nullptr;
    int32_t* grown = static_cast<int32_t*>(memory_handler->create_aligned(roundUp(count * 4, 16), 16, "row order"));
    if (!grown) return nullptr;
    if (order_scratch) memory_handler->destroy_aligned(order_scratch);
    order_scratch = grown;
    order_scratch_size = count;
  }
  return order_scratch;
}

void bvbCholRRT::factor_dense(double* a, int32_t m) { smv_factor_dense(a, m); }

void bvbCholRRT::solve_dense(const double* f, double* b, int32_t m) {
  if (!(flags & kLCPMatrixAllocated) || m > padded_size) return;
  smv_solve_dense(f, b, m, x0);
}

double bvbCholRRT::getDiagInv(int32_t i) const {
  if (!(flags & kLCPMatrixAllocated)) return 0.0;
  return *element(stored(i), stored(i));
}

const char* bvbCholRRT::get_name() const { return "block vb chol with tiling using inline functs"; }

int32_t bvbCholRRT::getPaddedSize() const { return padded_size; }

int64_t bvbCholRRT::envelopeSize() const {
  int64_t envelope = 0;
  for (int32_t I = 0; I < tile_rows; ++I) envelope += 16 * static_cast<int64_t>(I - min_col[I] + 1);
  return envelope;
}

void bvbCholRRT::getDenseRep(double* out) const {
  const int32_t n = size;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) out[i * n + j] = getElement(i, j);
  }
}
