/*
 * Records blocks so that one call can free them all. New entries go into the caller's node; once
 * it is full, its contents move to a heap node linked behind it, so the caller's pointer stays
 * valid throughout.
 */
#include "ZancBlockList.h"

#include <cstring>

#include "KyPlatform/KyMemory.h"

void ZancBlockListInit(ZancBlockList* list) {
  list->count = 0;
  list->previous = nullptr;
}

void ZancBlockListAdd(ZancBlockList* list, void* block, uint64_t count) {
  if (list->count >= kZancBlockListNodeCapacity) {
    ZancBlockList* older = static_cast<ZancBlockList*>(ZanMemoryAPI.create(sizeof(ZancBlockList)));
    std::memcpy(older, list, sizeof(ZancBlockList));
    list->previous = older;
    list->count = 0;
  }
  list->entries[list->count].block = block;
  list->entries[list->count].count = count;
  ++list->count;
}

void ZancBlockListFreeAll(ZancBlockList* list) {
  ZancBlockList* node = list;
  while (node) {
    for (int32_t i = 0; i < node->count; ++i) ZanMemoryAPI.destroy(node->entries[i].block);
    ZancBlockList* older = node->previous;
    // The caller owns the first node.
    if (node != list) ZanMemoryAPI.destroy(node);
    node = older;
  }
  list->count = 0;
  list->previous = nullptr;
}
