#include "ZanPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"

namespace {

constexpr uint64_t kBlockHeaderBytes = sizeof(ZanPoolBlock);
static_assert(kBlockHeaderBytes == 24, "a block header is three words");

// Maps the stretch of `block` from `slot` on, the slot lying past what is mapped; a pool that maps
// nothing ahead has nothing more to do in this block.
void mapAhead(ZanPool* pool, const ZanPoolBlock* block, char* slot) {
  if (pool->map_ahead <= 0) {
    pool->mapped_end = block->end;
    return;
  }
  const uint64_t left = static_cast<uint64_t>(block->end - slot);
  const uint64_t stride = static_cast<uint64_t>(pool->stride);
  const uint64_t ahead = std::max(stride, static_cast<uint64_t>(pool->map_ahead));
  const uint64_t bytes = std::min(left, ahead);
  ZanMapPagesForWriting(slot, bytes);
  pool->mapped_end = slot + bytes;
}

// Slot count of the next block: the product is formed in single precision, widened, rounded
// half up by truncation. Returns -1 when the count does not fit a positive 32-bit number.
int64_t nextBlockCount(const ZanPool* pool) {
  if (!pool->current_block) return pool->block_count;
  const float product = static_cast<float>(pool->block_count) * pool->growth_factor;
  const double rounded = static_cast<double>(product) + 0.5;
  if (!(rounded >= 0.0 && rounded < 2147483648.0)) return -1;
  return static_cast<int64_t>(rounded) + pool->growth_addend;
}

}  // namespace

extern "C" {

void ZanPoolInit(ZanPool* pool, int32_t count, int32_t record_size, int32_t growth_addend, float growth_factor,
                 int32_t alignment) {
  pool->reserved_word = 0;
  pool->record_size = record_size < 8 ? 8 : record_size;
  // The name is set before the first message: a pool being set up may hold no valid name yet.
  pool->name = "(no name)";
  if (alignment % 4 != 0) {
    Ky::LogDebug("ZanPoolInit(%s): Alignment must be a multiple of sizeof(unsigned int).\n", pool->name);
  }
  int64_t stride = pool->record_size;
  if (alignment > 0 && stride % alignment != 0) stride += alignment - stride % alignment;
  pool->stride = static_cast<int32_t>(stride);
  pool->growth_factor = growth_factor;
  pool->block_count = count;
  pool->current_block = nullptr;
  pool->free_list = nullptr;
  pool->growth_addend = growth_addend;
  pool->alignment = alignment;
  // A pool whose first block fails is still consistent: empty, with nothing in use.
  pool->in_use = 0;
  pool->next_slot = nullptr;
  pool->map_ahead = 0;
  pool->mapped_end = nullptr;
  pool->current_block = ZanPoolGrow(pool);
  if (pool->current_block) {
    pool->next_slot = static_cast<ZanPoolBlock*>(pool->current_block)->first_slot;
    pool->mapped_end = pool->next_slot;
  } else {
    Ky::LogDebug("Failed resizing pool %s\n", pool->name);
  }
}

void* ZanPoolGrow(ZanPool* pool) {
  const int64_t count = nextBlockCount(pool);
  if (count <= 0 || count > std::numeric_limits<int32_t>::max()) return nullptr;
  const uint64_t alignment = pool->alignment > 0 ? static_cast<uint64_t>(pool->alignment) : 0;
  const uint64_t stride = pool->stride > 0 ? static_cast<uint64_t>(pool->stride) : 0;
  uint64_t slots = 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), stride, &slots) ||
      __builtin_add_overflow(slots, alignment + 31, &bytes)) {
    return nullptr;
  }
  char* raw = static_cast<char*>(ZanMemoryAPI.create(bytes));
  if (!raw) return nullptr;
  pool->block_count = static_cast<int32_t>(count);
  ZanPoolBlock* block = reinterpret_cast<ZanPoolBlock*>(raw);
  uintptr_t first = reinterpret_cast<uintptr_t>(raw) + kBlockHeaderBytes;
  if (alignment != 0 && first % alignment != 0) first += alignment - first % alignment;
  block->previous = static_cast<ZanPoolBlock*>(pool->current_block);
  block->first_slot = reinterpret_cast<char*>(first);
  block->end = block->first_slot + slots;
  return block;
}

void* ZanPoolAlloc(ZanPool* pool) {
  if (pool->free_list) {
    void* record = pool->free_list;
    pool->free_list = *static_cast<void**>(record);
    pool->in_use++;
    return record;
  }
  ZanPoolBlock* block = static_cast<ZanPoolBlock*>(pool->current_block);
  if (block && pool->next_slot && pool->next_slot < block->end) {
    char* record = pool->next_slot;
    if (record + pool->stride > pool->mapped_end) mapAhead(pool, block, record);
    pool->next_slot += pool->stride;
    pool->in_use++;
    return record;
  }
  ZanPoolBlock* grown = static_cast<ZanPoolBlock*>(ZanPoolGrow(pool));
  if (!grown) return nullptr;
  pool->current_block = grown;
  mapAhead(pool, grown, grown->first_slot);
  pool->next_slot = grown->first_slot + pool->stride;
  pool->in_use++;
  return grown->first_slot;
}

void ZanPoolFree(ZanPool* pool, void* record) {
  if (!record) return;
  *static_cast<void**>(record) = pool->free_list;
  pool->free_list = record;
  pool->in_use--;
}

void ZanPoolRelease(ZanPool* pool) {
  ZanPoolBlock* block = static_cast<ZanPoolBlock*>(pool->current_block);
  while (block) {
    ZanPoolBlock* previous = block->previous;
    ZanMemoryAPI.destroy(block);
    block = previous;
  }
  pool->current_block = nullptr;
  // Nothing may be handed out of the freed blocks afterwards.
  pool->next_slot = nullptr;
  pool->mapped_end = nullptr;
  pool->free_list = nullptr;
  pool->in_use = 0;
  pool->reserved_word = 0;
}

}  // extern "C"
