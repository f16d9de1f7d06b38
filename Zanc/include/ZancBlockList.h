#pragma once
// Record blocks to free together when their owner goes: up to 100 {pointer, count} entries per
// node, older nodes chained behind the head, which the owner keeps.
#include <cstdint>

#include "Ky/KyCoreExport.h"

enum { kZancBlockListNodeCapacity = 100 };

struct ZancBlockListEntry {
  void* block;
  uint64_t count;
};

struct ZancBlockList {
  ZancBlockListEntry entries[kZancBlockListNodeCapacity];
  int32_t count;
  ZancBlockList* previous;
};

// An empty head.
KY_CORE_C_API void ZancBlockListInit(ZancBlockList* list);
// Records a block (freed through the memory table later). A full head moves its entries to a new
// older node first, so the head itself never moves.
KY_CORE_C_API void ZancBlockListAdd(ZancBlockList* list, void* block, uint64_t count);
// Frees every recorded block and the older nodes; the head is left empty for its owner.
KY_CORE_C_API void ZancBlockListFreeAll(ZancBlockList* list);
