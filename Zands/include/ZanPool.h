#pragma once
// Fixed-size record pools of the inner libraries: blocks of equal slots handed out one at a time,
// taken back on a free list, and grown by a factor when full. Blocks are never given back before
// the whole pool is released, so a record's address stays valid until it is returned.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZanPool {
  int32_t record_size;    // requested record size, at least 8 so a free record can hold the link
  int32_t stride;         // distance between slots: record_size rounded up to alignment
  int32_t block_count;    // slots of the most recent block; the next block grows from it
  const char* name;       // for messages; "(no name)" after ZanPoolInit
  void* current_block;    // block slots are cut from; its first word links the previous block
  char* next_slot;        // first never-used slot of current_block
  void* free_list;        // first returned record; each returned record's first 8 bytes link the next
  float growth_factor;
  int32_t growth_addend;
  int32_t alignment;      // alignment of the first slot of a block; 0 means none
  int32_t in_use;         // records handed out and not returned
  int32_t overflow;       // not used by the pool; owners may flag their own overflow here
  int32_t reserved_word;  // cleared by ZanPoolInit and ZanPoolRelease
  // For records written whole when handed out (a contact's): a fresh block's pages are mapped
  // this many bytes at a time ahead of its slots, in one call each rather than a fault a page.
  // 0 (as ZanPoolInit leaves it) lets pages fault in as slots are written: records used in part
  // (a buffer sized for the most) would map pages never touched.
  int32_t map_ahead;
  char* mapped_end;  // slots of current_block below it need no mapping
};

// Header of one block allocation; the slots follow it, the first at the next multiple of the
// pool's alignment.
struct ZanPoolBlock {
  ZanPoolBlock* previous;
  char* first_slot;
  char* end;  // one past the last slot
};

// Sets the pool up and takes its first block. When that block cannot be had the pool is still
// usable: ZanPoolAlloc tries again.
KY_CORE_C_API void ZanPoolInit(ZanPool* pool, int32_t count, int32_t record_size, int32_t growth_addend,
                               float growth_factor, int32_t alignment);
// A record from the free list, else the next slot, else a new block; null when no block can be had.
KY_CORE_C_API void* ZanPoolAlloc(ZanPool* pool);
// Allocates the next block (the initial count when the pool has none yet) without linking it in.
KY_CORE_C_API void* ZanPoolGrow(ZanPool* pool);
KY_CORE_C_API void ZanPoolFree(ZanPool* pool, void* record);
// Gives every block back; records are not visited.
KY_CORE_C_API void ZanPoolRelease(ZanPool* pool);
