#pragma once
// A growable aligned block: the scratch region of a partition frame. It grows to what is asked
// (plus the alignment) and never shrinks.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZanChunk;

// Growth of a chunk that is not automatic: called as (chunk, block, allocated size, requested
// size + 16); it must update data and usable.
typedef void (*ZanChunkResizeCallback)(ZanChunk* chunk, void* block, int32_t allocated, int32_t requested);

struct ZanChunk {
  void* block;              // the allocation, owned when automatic
  char* data;               // block advanced to the alignment; what users write to
  uint64_t allocated;       // bytes of block
  uint64_t usable;          // bytes from data to the end of block
  uint64_t largest_request; // largest size ever passed to ZanChunkGetMem
  int32_t alignment;        // 16 after ZanChunkSetAuto
  int32_t automatic;        // set: grows itself through the memory API
  ZanChunkResizeCallback resize_callback;
};

// Makes the chunk automatic with a fresh block of size + 16 bytes. On failure the chunk is
// empty (no block, nothing usable) and the failure is logged as an error.
KY_CORE_C_API void ZanChunkSetAuto(ZanChunk* chunk, uint64_t size);
// data with at least size usable bytes (contents kept while it fits), or null; on failure the
// old block and sizes stay.
KY_CORE_C_API void* ZanChunkGetMem(ZanChunk* chunk, uint64_t size);
// Gives an automatic chunk's block back and empties it.
KY_CORE_C_API void ZanChunkRelease(ZanChunk* chunk);
