#include "ZandBaseConstraint.h"

#include "ZanPool.h"
#include "ZandBody.h"
#include "ZandWorld.h"

namespace {
int32_t computeUnionSize() { return static_cast<int32_t>(sizeof(ZandBaseConstraint)); }
}  // namespace

// Computed once at load; the world sizes its constraint pool with it.
int32_t gZandConstraintUnionSize = computeUnionSize();

extern "C" int32_t getZandConstraintUnionSize(void) { return computeUnionSize(); }

extern "C" void ZandConstraintResetPartitionState(ZandBaseConstraint* record) {
  record->partitionState = kZandConstraintUnplaced;
  record->firstPartition = -1;
  record->secondPartition = -1;
  record->coupledGroup = kZandNoCoupledGroup;
  record->couplingIterations = 0;
}

extern "C" void ZandConstraintReleaseBodyNodes(ZandBaseConstraint* record) {
  for (int32_t slot = 0; slot < record->core.bodyCount && slot < kZandConstraintMaxBodies; ++slot) {
    ZandConstraintNode* node = record->bodyNodes[slot];
    if (!node) continue;
    *node->previousLink = node->next;
    if (node->next) node->next->previousLink = node->previousLink;
    if (record->world) ZanPoolFree(&record->world->nodePool, node);
    record->bodyNodes[slot] = nullptr;
  }
}

extern "C" void ZandWorldRemoveKinematicUpdateConstraint(ZandBaseConstraint* record) {
  const int32_t index = record->kinematicIndex;
  ZandWorld* world = record->world;
  if (index >= 0 && world && world->kinematicUpdateList) {
    ZandConstraintList* list = world->kinematicUpdateList;
    ZandBaseConstraint* last = list->items[list->count - 1];
    list->items[index] = last;
    last->kinematicIndex = index;
    --list->count;
  }
  record->kinematicIndex = -1;
}
