/*
 * Recycles the per-pair records of pairs that involve a convex, and enters those pairs in the
 * interaction table. Registration makes the one shared pool; from then on a pair's create routine
 * pops a free record and its destroy routine pushes it back, both under the pool's mutex. Records
 * live in blocks that are freed only when the whole pool is released, so a release must come after
 * the last use of any record.
 */
#include "ZancConvexPairData.h"

#include <cstring>
#include <new>

#include "KyPlatform/KyMemory.h"
#include "KyPlatform/Mutex.h"
#include "ZancBlockList.h"
#include "ZancConvexContacts.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancPrimitives.h"
#include "ZancRegistrars.h"

namespace {

// Pointers from stack up to top are the free records. Since stack has room for total pointers,
// handing a record back needs no capacity check.
struct Pool {
  KyPlatform::Mutex* mutex;
  uint32_t growCount;
  uint32_t total;
  ZancConvexPairData** stack;  // room for every record made
  ZancConvexPairData** top;
  ZancBlockList* blocks;
};

Pool* gPool = nullptr;

void releaseOnCleanup(ZancZancFramework*) { ZancConvexPairDataPoolRelease(); }

bool grow(Pool* pool, uint32_t n) {
  if (n < 1) return false;
  auto* block = static_cast<ZancConvexPairData*>(ZanMemoryAPI.createZeroed(sizeof(ZancConvexPairData) * n));
  if (!block) return false;
  auto** stack = static_cast<ZancConvexPairData**>(
      ZanMemoryAPI.create(sizeof(ZancConvexPairData*) * (static_cast<uint64_t>(pool->total) + n)));
  if (!stack) {
    ZanMemoryAPI.destroy(block);
    return false;
  }
  ZancBlockListAdd(pool->blocks, block, n);
  // Only free records move to the new stack, which still keeps room for those in use: with 100
  // records out, a grow by 100 makes room for 200 and puts 100 on it. On the first grow both
  // pointers are null and waiting is 0.
  const size_t waiting = static_cast<size_t>(pool->top - pool->stack);
  if (waiting) std::memcpy(stack, pool->stack, waiting * sizeof(ZancConvexPairData*));
  if (pool->stack) ZanMemoryAPI.destroy(pool->stack);
  pool->total += n;
  pool->stack = stack;
  pool->top = stack + waiting;
  for (uint32_t i = 0; i < n; ++i) *pool->top++ = block + i;
  return true;
}

}  // namespace

bool ZancConvexPairDataPoolInit(void) {
  if (gPool) return true;
  auto* pool = static_cast<Pool*>(ZanMemoryAPI.createZeroed(sizeof(Pool)));
  void* mutexMemory = ZanMemoryAPI.create(sizeof(KyPlatform::Mutex));
  auto* blocks = static_cast<ZancBlockList*>(ZanMemoryAPI.create(sizeof(ZancBlockList)));
  if (!pool || !mutexMemory || !blocks) {
    if (pool) ZanMemoryAPI.destroy(pool);
    if (mutexMemory) ZanMemoryAPI.destroy(mutexMemory);
    if (blocks) ZanMemoryAPI.destroy(blocks);
    return false;
  }
  pool->mutex = new (mutexMemory) KyPlatform::Mutex();
  // The zeroed memory leaves stack and top equal, so the first request for a record, not this
  // call, makes the first block of 100.
  pool->growCount = 100;
  ZancBlockListInit(blocks);
  pool->blocks = blocks;
  gPool = pool;
  return true;
}

bool ZancConvexPairDataPoolExists(void) { return gPool != nullptr; }

uint32_t ZancConvexPairDataPoolTotal(void) { return gPool ? gPool->total : 0; }

ZancConvexPairData* ZancConvexPairDataAlloc(void) {
  Pool* pool = gPool;
  if (!pool) return nullptr;
  pool->mutex->lock();
  if (pool->top == pool->stack && !grow(pool, pool->growCount)) {
    pool->mutex->unlock();
    return nullptr;
  }
  ZancConvexPairData* record = *--pool->top;
  pool->mutex->unlock();
  // A recycled record keeps its other old contents; only the simplex is marked empty.
  record->simplex.count = 0;
  return record;
}

int32_t ZancConvexPairDataCreate(ZancModelPair* pair, ZancInteractionRoutines* /*routines*/) {
  ZancConvexPairData* record = ZancConvexPairDataAlloc();
  if (!record) return 0;
  pair->pairData = record;
  return 1;
}

void ZancConvexPairDataDestroy(ZancModelPair* pair) {
  auto* record = static_cast<ZancConvexPairData*>(pair->pairData);
  if (!record || !gPool) return;
  gPool->mutex->lock();
  *gPool->top++ = record;
  gPool->mutex->unlock();
  pair->pairData = nullptr;
}

void ZancConvexPairDataPoolRelease(void) {
  Pool* pool = gPool;
  if (!pool) return;
  // Cleared first, so that later calls find no pool: allocation then returns null and destroy does
  // nothing.
  gPool = nullptr;
  ZancBlockListFreeAll(pool->blocks);
  ZanMemoryAPI.destroy(pool->blocks);
  if (pool->stack) ZanMemoryAPI.destroy(pool->stack);
  // The mutex was built in place in raw memory, so its destructor is called by hand before that
  // memory goes back.
  pool->mutex->~Mutex();
  ZanMemoryAPI.destroy(pool->mutex);
  ZanMemoryAPI.destroy(pool);
}

void ZancConvexPairsRegister(void) {
  // The clean-up goes on the list only with a pool it made, so a second registration cannot
  // release twice.
  if (!gPool && ZancConvexPairDataPoolInit()) ZancFrameworkAddCleanup(releaseOnCleanup);
  const int32_t convex = gZancConvexTypeId;
  const int32_t others[] = {gZancConvexTypeId, gZancBoxTypeId, gZancSphereTypeId, gZancCylinderTypeId,
                            gZancPlaneTypeId};
  const ZancIntersectFn intersect[] = {ZancConvexConvex, ZancBoxConvex, ZancSphereConvex, ZancCylinderConvex,
                                       ZancConvexPlane};
  // Tells whether convex is the first type of the pair; the table entry must follow the argument
  // order of the intersect function, as in box before convex but convex before plane.
  const bool convexFirst[] = {true, false, false, false, true};
  for (int32_t i = 0; i < 5; ++i) {
    if (convex == 0xFFFF || others[i] == 0xFFFF) continue;
    const ZancInteractionRoutines routines{ZancConvexPairDataCreate, ZancConvexPairDataDestroy, intersect[i], nullptr,
                                           nullptr, nullptr, nullptr, nullptr};
    if (convexFirst[i])
      ZancInteractionTableSetElement(convex, others[i], &routines, nullptr);
    else
      ZancInteractionTableSetElement(others[i], convex, &routines, nullptr);
  }
  if (gZancLineSegFirstHitTable && convex != 0xFFFF) gZancLineSegFirstHitTable[convex] = ZancConvexLineSegIntersect;
}
