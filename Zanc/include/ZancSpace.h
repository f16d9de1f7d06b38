#pragma once
// The broad-phase space: models are inserted, moved and removed through it, and it reports the
// pairs whose boxes began to overlap, still overlap, or stopped overlapping in the last change
// phase. The only implementation is the sweep and prune made by ZancAxisSortCreate.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

struct ZanServices;

// A node of a circular pair list; the list head is a bare node.
struct ZancSpaceListNode {
  ZancSpaceListNode* next;
  ZancSpaceListNode* previous;
};

// One reported pair, reached from its list node. A removed pair whose lowerId is -1 lost a model,
// which may already be destroyed: its model pointers must not be dereferenced.
struct ZancSpacePairRecord {
  ZancSpaceListNode link;
  int32_t lowerId;
  int32_t higherId;
  ZancModelPair pair;
};

inline ZancSpacePairRecord* ZancSpacePairRecordFromNode(ZancSpaceListNode* node) {
  return reinterpret_cast<ZancSpacePairRecord*>(node);
}

typedef void (*ZancSpaceAABBFn)(ZancModel* model, double min[3], double max[3], double dt);
typedef void (*ZancSpaceBoundingSphereFn)(ZancModel* model, double centre[3], double* radius);

// The broad-phase interface. The slot order of the operations is part of the contract.
class KY_CORE_API CxSpace {
 public:
  virtual ~CxSpace();
  virtual uint32_t getModelCapacity() = 0;
  virtual uint32_t getPairCapacity() = 0;
  virtual uint32_t getFreeModelCount() = 0;
  virtual int32_t insertModel(ZancModel* model, bool isStatic) = 0;
  virtual uint64_t getEnabledPairCount() = 0;
  virtual bool removeModel(int32_t id) = 0;
  virtual void setModelInactive(int32_t id, bool inactive) = 0;
  virtual void setUserData(void* data) = 0;
  virtual ZancModel* getModel(int32_t id) = 0;
  virtual void* getUserData() = 0;
  virtual bool setModelEnabled(int32_t id, bool enabled) = 0;
  virtual bool isModelEnabled(int32_t id) = 0;
  virtual void setAABBFunction(ZancSpaceAABBFn function) = 0;
  virtual void setBoundingSphereFunction(ZancSpaceBoundingSphereFn function) = 0;
  virtual bool updateModel(int32_t id, double dt) = 0;
  virtual bool beginChanges() = 0;
  virtual bool endChanges() = 0;
  virtual bool pathUpdateModel(int32_t id, double dt, bool force) = 0;
  virtual void clearChanging() = 0;
  virtual void setChanging() = 0;
  virtual bool update(double dt) = 0;
  virtual bool isValidModelId(int32_t id) = 0;
  virtual ZancSpaceListNode* getNewPairs() = 0;
  virtual ZancSpaceListNode* getCurrentPairs() = 0;
  virtual ZancSpaceListNode* getRemovedPairs() = 0;
  virtual ZancSpaceListNode* getRemovedModelPairs() = 0;
  virtual bool setPairsEnabledForModel(int32_t id, bool enable) = 0;
  virtual bool setPairEnabled(int32_t a, int32_t b, bool enable) = 0;
  virtual bool isPairEnabled(int32_t a, int32_t b) = 0;
  virtual bool isPairOverlapping(int32_t a, int32_t b) = 0;
  virtual ZancModelPair* getPairData(int32_t a, int32_t b) = 0;
  virtual bool isChanging() = 0;
  virtual void sortFreeModelIds() = 0;
};

struct ZancPairCursor;

// The handle the engine holds on a space (models keep one too). The engine hands it its services
// (the thread pool of the box updates) when it makes the space; null: the library's default.
struct KY_CORE_API ZancSpace : public CxSpace {
  const ZanServices* services = nullptr;
  // The cursor of the pair walk under way, set by its walker: a record that leaves its list while
  // the walk stands on it (a pair switched off or a model removed from a callback of the walk)
  // first moves the cursor on, so the walk never follows it into another list.
  ZancPairCursor* walkCursor = nullptr;
  // The axis along gravity (0, 1 or 2; -1 none), set by the engine: parts resting on a level
  // ground crowd their bounds on it.
  int32_t gravityAxis = 2;
};

// Positions in the removed, new and current lists, kept by the caller between collector calls.
// Each starts at the node after its list's head (ZancPairCursorInit).
struct ZancPairCursor {
  ZancSpaceListNode* removed;
  ZancSpaceListNode* added;
  ZancSpaceListNode* current;
};

// The caller's pair array, cut by seven cursors: removed pairs [removedBegin, removedEnd) grow
// upward, new pairs [activeBegin, half) grow downward from half, current pairs [half, activeEnd)
// grow upward, and pairs of two non-moving models [disabledBegin, end) grow downward from end.
struct ZancPairBatch {
  ZancModelPair** pairs;
  uint32_t capacity;
  int32_t removedBegin;
  int32_t removedEnd;
  int32_t activeBegin;
  int32_t half;
  int32_t activeEnd;
  int32_t disabledBegin;
  int32_t end;
};

// Sets the seven cursors to their values before a batch (half = capacity / 2).
KY_CORE_C_API void ZancPairBatchReset(ZancPairBatch* batch);
KY_CORE_C_API void ZancPairCursorInit(ZancSpace* space, ZancPairCursor* cursor);

// Null for a mask outside 1..7 or a capacity below 1.
KY_CORE_C_API ZancSpace* ZancAxisSortCreate(uint8_t axisMask, int32_t modelCapacity, int32_t pairCapacity);
KY_CORE_C_API void ZancSpaceDestroy(ZancSpace* space);

KY_CORE_C_API int32_t ZancSpaceInsertModel(ZancSpace* space, ZancModel* model);
KY_CORE_C_API int32_t ZancSpaceRemoveModel(ZancModel* model);
// False (nothing done) for a model in no space.
KY_CORE_C_API bool ZancSpacePathUpdateModel(ZancModel* model, double dt, int32_t force);
// False when the models are not both in one space.
KY_CORE_C_API bool ZancSpaceEnablePair(ZancModel* m0, ZancModel* m1);
KY_CORE_C_API bool ZancSpaceDisablePair(ZancModel* m0, ZancModel* m1);
KY_CORE_C_API bool ZancSpacePairIsEnabled(ZancModel* m0, ZancModel* m1);

// Resumable walks over the three lists into the batch; 1 while pairs remain, else 0.
KY_CORE_C_API int32_t ZancSpaceCollectPairs(ZancSpace* space, ZancPairCursor* cursor, ZancPairBatch* batch);
KY_CORE_C_API int32_t ZancSpaceCollectPairsEnabledFirst(ZancSpace* space, ZancPairCursor* cursor,
                                                        ZancPairBatch* batch);
