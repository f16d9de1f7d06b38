/*
 * Keeps one growable aligned buffer in a ZanChunk, owned here through ZanMemoryAPI when automatic
 * is set, otherwise managed by a resize callback. ZanChunkSetAuto prepares an owned block,
 * ZanChunkGetMem returns its data and grows it on demand, and ZanChunkRelease empties the struct.
 * data and usable are derived from block, allocated and alignment by placeData, which must run
 * after those three change.
 */
#include "ZanChunk.h"

#include <limits>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"

namespace {

void placeData(ZanChunk* chunk) {
  const uint64_t alignment = static_cast<uint64_t>(chunk->alignment);
  // With alignment 16 and a block 8 bytes past a multiple of 16, shift is 8 and usable is
  // allocated - 8. The shift stays below alignment, so size + alignment bytes leave room for size.
  const uint64_t r = reinterpret_cast<uintptr_t>(chunk->block) % alignment;
  const uint64_t shift = r == 0 ? 0 : alignment - r;
  chunk->data = static_cast<char*>(chunk->block) + shift;
  chunk->usable = chunk->allocated - shift;
}

}  // namespace

extern "C" {

void ZanChunkSetAuto(ZanChunk* chunk, uint64_t size) {
  // Only an automatic block is freed; a block supplied by the caller is merely dropped from the
  // struct.
  if (chunk->automatic && chunk->block) {
    ZanMemoryAPI.destroy(chunk->block);
    chunk->block = nullptr;
  }
  chunk->alignment = 16;
  chunk->automatic = 1;
  chunk->block = size <= std::numeric_limits<uint64_t>::max() - 16 ? ZanMemoryAPI.create(size + 16) : nullptr;
  if (!chunk->block) {
    // Consistent before the message: the default error handler raises.
    chunk->data = nullptr;
    chunk->allocated = 0;
    chunk->usable = 0;
    Ky::LogError("ZanChunkSetAuto: Could not allocate memory for ZanChunk.\n");
    return;
  }
  chunk->allocated = size + 16;
  placeData(chunk);
}

void* ZanChunkGetMem(ZanChunk* chunk, uint64_t size) {
  if (size > chunk->largest_request) chunk->largest_request = size;
  if (size <= chunk->usable && chunk->data) return chunk->data;
  if (chunk->automatic) {
    // Must not be 0, because placeData takes a remainder by it.
    const uint64_t alignment = chunk->alignment > 0 ? static_cast<uint64_t>(chunk->alignment) : 16;
    void* grown = nullptr;
    if (size <= std::numeric_limits<uint64_t>::max() - alignment) {
      // A chunk left empty by a failed ZanChunkSetAuto starts a fresh block.
      grown = chunk->block ? ZanMemoryAPI.resize(chunk->block, alignment + size) : ZanMemoryAPI.create(alignment + size);
    }
    if (!grown) {
      Ky::LogError("ZanChunkGetMem: Could not allocate memory to resize ZanChunk: old size = %llu new size = %llu\n",
                   static_cast<unsigned long long>(chunk->allocated), static_cast<unsigned long long>(size));
      return nullptr;
    }
    chunk->block = grown;
    chunk->alignment = static_cast<int32_t>(alignment);
    chunk->allocated = alignment + size;
    placeData(chunk);
    return chunk->data;
  }
  if (!chunk->resize_callback) return nullptr;
  // The callback has to update the chunk's fields itself; usable is read again afterwards to see
  // whether it delivered enough.
  chunk->resize_callback(chunk, chunk->block, static_cast<int32_t>(chunk->allocated), static_cast<int32_t>(size + 16));
  return size <= chunk->usable ? chunk->data : nullptr;
}

void ZanChunkRelease(ZanChunk* chunk) {
  if (chunk->automatic && chunk->block) ZanMemoryAPI.destroy(chunk->block);
  chunk->block = nullptr;
  chunk->data = nullptr;
  chunk->allocated = 0;
  chunk->usable = 0;
}

}  // extern "C"
