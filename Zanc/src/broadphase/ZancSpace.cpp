// The plain space API and the pair collectors.
#include "ZancSpace.h"

#include <cstddef>

#include "ZanPrefetch.h"

namespace {

inline ZancSpacePairRecord* recordOf(ZancSpaceListNode* n) { return ZancSpacePairRecordFromNode(n); }

// Removed pairs forward from removedEnd, new pairs backward from activeBegin: they share the
// first region.
inline void collectRemovedAndNew(ZancSpace* space, ZancPairCursor* cursor, ZancPairBatch* b, bool newPass) {
  if (!newPass) {
    ZancSpaceListNode* head = space->getRemovedPairs();
    ZancSpaceListNode* p = cursor->removed;
    while (p != head && b->removedEnd < b->activeBegin) {
      b->pairs[b->removedEnd++] = &recordOf(p)->pair;
      p = p->next;
    }
    cursor->removed = p;
  } else {
    ZancSpaceListNode* head = space->getNewPairs();
    ZancSpaceListNode* p = cursor->added;
    while (p != head && b->activeBegin > b->removedEnd) {
      b->pairs[--b->activeBegin] = &recordOf(p)->pair;
      p = p->next;
    }
    cursor->added = p;
  }
}

// The list is walked one node after the other, each a wait on the one before. The batch's slots
// ahead of the one being written still hold the previous collection's pairs, mostly the nodes
// the walk reaches next: loading those ahead hides the waits while the lists change little.
constexpr int32_t kHintAhead = 16;

inline void prefetchHint(const ZancPairBatch* b, int32_t at, int32_t limit) {
  if (at >= limit) return;
  const ZancModelPair* hint = b->pairs[at];
  if (!hint) return;
  const char* record = reinterpret_cast<const char*>(hint) - offsetof(ZancSpacePairRecord, pair);
  ZanPrefetchLine(record);
  ZanPrefetchLine(record + offsetof(ZancSpacePairRecord, pair) - 1);
}

inline int32_t remaining(ZancSpace* space, const ZancPairCursor* cursor) {
  return (cursor->removed != space->getRemovedPairs() || cursor->added != space->getNewPairs() ||
          cursor->current != space->getCurrentPairs())
             ? 1
             : 0;
}

}  // namespace

void ZancPairBatchReset(ZancPairBatch* batch) {
  const int32_t n = static_cast<int32_t>(batch->capacity);
  batch->removedBegin = 0;
  batch->removedEnd = 0;
  batch->half = n / 2;
  batch->activeBegin = n / 2;
  batch->activeEnd = n / 2;
  batch->disabledBegin = n;
  batch->end = n;
}

void ZancPairCursorInit(ZancSpace* space, ZancPairCursor* cursor) {
  cursor->removed = space->getRemovedPairs()->next;
  cursor->added = space->getNewPairs()->next;
  cursor->current = space->getCurrentPairs()->next;
}

int32_t ZancSpaceCollectPairs(ZancSpace* space, ZancPairCursor* cursor, ZancPairBatch* batch) {
  collectRemovedAndNew(space, cursor, batch, false);
  ZancSpaceListNode* head = space->getCurrentPairs();
  ZancSpaceListNode* p = cursor->current;
  while (p != head && batch->activeEnd < batch->disabledBegin) {
    prefetchHint(batch, batch->activeEnd + kHintAhead, batch->disabledBegin);
    ZancSpacePairRecord* r = recordOf(p);
    // Pairs of two models that do not move are left out. The space's own flags come first: most
    // pairs are decided without loading either model.
    if (space->isModelEnabled(r->lowerId) || space->isModelEnabled(r->higherId) || r->pair.model[0]->state == 1 ||
        r->pair.model[1]->state == 1)
      batch->pairs[batch->activeEnd++] = &r->pair;
    p = p->next;
  }
  cursor->current = p;
  collectRemovedAndNew(space, cursor, batch, true);
  return remaining(space, cursor);
}

int32_t ZancSpaceCollectPairsEnabledFirst(ZancSpace* space, ZancPairCursor* cursor, ZancPairBatch* batch) {
  collectRemovedAndNew(space, cursor, batch, false);
  ZancSpaceListNode* head = space->getCurrentPairs();
  ZancSpaceListNode* p = cursor->current;
  while (p != head && batch->activeEnd < batch->disabledBegin) {
    prefetchHint(batch, batch->activeEnd + kHintAhead, batch->disabledBegin);
    ZancSpacePairRecord* r = recordOf(p);
    if (space->isModelEnabled(r->lowerId) || space->isModelEnabled(r->higherId))
      batch->pairs[batch->activeEnd++] = &r->pair;
    else
      batch->pairs[--batch->disabledBegin] = &r->pair;
    p = p->next;
  }
  cursor->current = p;
  collectRemovedAndNew(space, cursor, batch, true);
  return remaining(space, cursor);
}

int32_t ZancSpaceInsertModel(ZancSpace* space, ZancModel* model) {
  if (model->space) return model->space == space ? 1 : 0;
  if (model->updateCallback) model->updateCallback(model);
  const int32_t id = space->insertModel(model, model->state == 2);
  if (!space->isValidModelId(id)) return 0;
  model->spaceId = id;
  model->space = space;
  return 1;
}

int32_t ZancSpaceRemoveModel(ZancModel* model) {
  if (!model->space || !model->space->removeModel(model->spaceId)) return 0;
  model->space = nullptr;
  model->spaceId = -1;
  return 1;
}

bool ZancSpacePathUpdateModel(ZancModel* model, double dt, int32_t force) {
  if (!model->space) return false;
  return model->space->pathUpdateModel(model->spaceId, dt, force != 0);
}

static bool setPair(ZancModel* m0, ZancModel* m1, bool enable) {
  if (!m0 || !m1 || !m0->space || m1->space != m0->space) return false;
  return m0->space->setPairEnabled(m0->spaceId, m1->spaceId, enable);
}

bool ZancSpaceEnablePair(ZancModel* m0, ZancModel* m1) { return setPair(m0, m1, true); }
bool ZancSpaceDisablePair(ZancModel* m0, ZancModel* m1) { return setPair(m0, m1, false); }

bool ZancSpacePairIsEnabled(ZancModel* m0, ZancModel* m1) {
  if (!m0 || !m1 || !m0->space || m1->space != m0->space) return false;
  return m0->space->isPairEnabled(m0->spaceId, m1->spaceId);
}
