// Framework state, geometry type registry and the tables created with them.
#include "ZancFramework.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "KyPlatform/KyMemory.h"
#include "KyPlatform/Mutex.h"
#include "ZancContactSimplify.h"
#include "ZancError.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "cnv/cnvHull.h"

// Non-null marks the framework as present: ZancInit returns at once when it is set, and it goes
// back to null on a failed start and in ZancTerm.
ZancZancFramework* gZancFramework = nullptr;
ZancGeometryTypeTable* gZancGeometryTypeTable = nullptr;
ZancRequest* gZancDefaultRequest = nullptr;
ZancLineSegFirstHitFn* gZancLineSegFirstHitTable = nullptr;
ZancLineSegHitListFn* gZancLineSegHitListTable = nullptr;

namespace {

ZancRequest sDefaultRequest;
ZancGeometryTypeTable sTypeTable;
std::atomic<const ZanServices*> sServices{nullptr};

template <typename T>
T* zeroedArray(int n) {
  // Zeroed, so the slot of an unregistered type reads as null.
  return static_cast<T*>(ZanMemoryAPI.createZeroed(sizeof(T) * static_cast<uint64_t>(n)));
}

void freeBlock(void* p) {
  if (p) ZanMemoryAPI.destroy(p);
}

// The registry and the tables ZancInit builds.
void releaseTables() {
  ZancGeometryTypeTable& t = sTypeTable;
  freeBlock(t.destroy);
  freeBlock(t.getAABB);
  freeBlock(t.getXYExtent);
  freeBlock(t.getBoundingSphere);
  freeBlock(t.getSupport);
  freeBlock(t.getMassProperties);
  freeBlock(t.getPointInVolume);
  freeBlock(t.name);
  // Clearing the pointers makes a repeated call find nulls, which freeBlock skips. The table
  // itself is static, so its arrays alone are freed.
  std::memset(&t, 0, sizeof(t));
  gZancGeometryTypeTable = nullptr;
  freeBlock(gZancInteractionTable.elements);
  gZancInteractionTable.elements = nullptr;
  gZancInteractionTable.dimension = 0;
  freeBlock(gZancLineSegFirstHitTable);
  freeBlock(gZancLineSegHitListTable);
  gZancLineSegFirstHitTable = nullptr;
  gZancLineSegHitListTable = nullptr;
}

// What ZancInit builds, freed when a step fails for want of memory.
void releaseState() {
  releaseTables();
  if (gZancFramework) {
    // The pool lives inside the framework block, so it has to go first.
    ZanPoolRelease(&gZancFramework->modelPool);
    freeBlock(gZancFramework);
    gZancFramework = nullptr;
  }
}

struct HullSet {
  KyPlatform::Mutex mutex;
  std::set<cnvHull*> hulls;
  // The set owns the inserted hulls: they are destroyed with it when the process ends normally.
  ~HullSet() {
    for (cnvHull* h : hulls) cnvDestroyHull(h);
  }
};

HullSet& hullSet() {
  // Built on first use, so hulls can be inserted from static initialisers of other units; the
  // language makes the first call thread-safe.
  static HullSet set;
  return set;
}

}  // namespace

// Release here pairs with the acquire in the getter, so a reader that sees the pointer also sees
// what was written to the services before it was stored.
void ZancSetServices(const ZanServices* services) { sServices.store(services, std::memory_order_release); }

const ZanServices* ZancGetServices(void) { return sServices.load(std::memory_order_acquire); }

void ZancSetDefaultContactTolerance(double tolerance) {
  if (gZancFramework) gZancFramework->defaultContactTolerance = tolerance;
  // Both thresholds hold the square of the tolerance: 0.01 is stored as 0.0001. They are set even
  // without a framework.
  gZancContactMergeDistanceSquared = tolerance * tolerance;
  gZancContactCollinearTolerance = tolerance * tolerance;
}

void ZancInit(void) {
  if (gZancFramework) return;
  ZancZancFramework* fw = static_cast<ZancZancFramework*>(ZanMemoryAPI.create(sizeof(ZancZancFramework)));
  if (!fw) {
    ZancError(gZancCoreErrorList, 5, " in ZancInit.");
    return;
  }
  std::memset(fw, 0, sizeof(*fw));
  fw->cleanupList = nullptr;
  fw->defaultContactTolerance = kZancDefaultContactTolerance;
  // Published before the tables exist, since releaseState reaches the pool and the block through
  // this pointer.
  gZancFramework = fw;

  ZancGeometryTypeTable& t = sTypeTable;
  std::memset(&t, 0, sizeof(t));
  t.destroy = zeroedArray<ZancGeometryDestroyFn>(kZancGeometryTypeCapacity);
  t.getAABB = zeroedArray<ZancGeometryGetAABBFn>(kZancGeometryTypeCapacity);
  t.getXYExtent = zeroedArray<ZancGeometryGetXYExtentFn>(kZancGeometryTypeCapacity);
  t.getBoundingSphere = zeroedArray<ZancGeometryGetBoundingSphereFn>(kZancGeometryTypeCapacity);
  t.getSupport = zeroedArray<ZancGeometryGetSupportFn>(kZancGeometryTypeCapacity);
  t.getMassProperties = zeroedArray<ZancGeometryGetMassPropertiesFn>(kZancGeometryTypeCapacity);
  t.getPointInVolume = zeroedArray<ZancGeometryGetPointInVolumeFn>(kZancGeometryTypeCapacity);
  t.name = zeroedArray<const char*>(kZancGeometryTypeCapacity);
  // Failures are gathered here and judged after the remaining allocations, so that one release
  // handles whichever of them succeeded.
  const bool tableOk = t.destroy && t.getAABB && t.getXYExtent && t.getBoundingSphere && t.getSupport &&
                       t.getMassProperties && t.getPointInVolume && t.name;
  t.capacity = kZancGeometryTypeCapacity;
  t.count = 0;
  gZancGeometryTypeTable = &t;

  ZanPoolInit(&fw->modelPool, 20, kZancModelSize, 0, 2.0f, 0);
  fw->modelPool.in_use = 0;

  ZancRequest& r = sDefaultRequest;
  std::memset(&r, 0, sizeof(r));
  r.contactMaxCount = 4;
  r.faceNormalsFirst = 0;
  r.collinearThreshold = 0.1;
  r.maxPenetrationFactor = 0.05;
  r.groupMaxCount = 4;
  r.groupAngleCosineTolerance = 0.5;
  r.computeGroupSurface = 0;
  r.groupNormalMethod = 0;
  r.contactMatchingEpsilon = 0.001;
  r.reductionMode = 2;
  r.removeSmallestAreaOnly = 0;
  r.normalizeVolume = 1;
  gZancDefaultRequest = &r;

  const int n = kZancGeometryTypeCapacity;
  gZancInteractionTable.elements =
      static_cast<ZancInteractionElement*>(ZanMemoryAPI.create(sizeof(ZancInteractionElement) * n * n));
  if (gZancInteractionTable.elements) {
    std::memset(gZancInteractionTable.elements, 0, sizeof(ZancInteractionElement) * n * n);
    gZancInteractionTable.dimension = n;
  }
  gZancLineSegFirstHitTable = zeroedArray<ZancLineSegFirstHitFn>(n);
  gZancLineSegHitListTable = zeroedArray<ZancLineSegHitListFn>(n);

  if (!tableOk || !gZancInteractionTable.elements || !gZancLineSegFirstHitTable || !gZancLineSegHitListTable) {
    // A half-built state would be used as if whole: give it back and report.
    releaseState();
    ZancError(gZancCoreErrorList, 5, " in ZancInit.");
    return;
  }
  // Reached after the checks passed, so the flag stays 0 until the state is whole.
  fw->initialised = 1;
}

void ZancTerm(void) {
  ZancZancFramework* fw = gZancFramework;
  if (!fw) return;
  // Tables and pool are gone before the cleanup functions run, so these may use the framework
  // block they are given but not the registry or the model pool.
  releaseTables();
  ZanPoolRelease(&fw->modelPool);

  while (fw->cleanupList) {
    ZancCleanupNode* node = fw->cleanupList;
    node->function(fw);
    // Nodes are added at the head, so functions run in the reverse of their registration; next is
    // read before the node is freed.
    fw->cleanupList = node->next;
    freeBlock(node);
  }
  freeBlock(fw);
  gZancFramework = nullptr;
}

int16_t ZancGeometryRegisterType(int32_t id, const char* name, ZancGeometryDestroyFn destroy,
                                 ZancGeometryGetAABBFn getAABB, ZancGeometryGetXYExtentFn getXYExtent,
                                 ZancGeometryGetBoundingSphereFn getBoundingSphere, ZancGeometryGetSupportFn getSupport,
                                 ZancGeometryGetMassPropertiesFn getMassProperties,
                                 ZancGeometryGetPointInVolumeFn getPointInVolume) {
  // Registration may be the first call made and then starts the framework; if that failed, the
  // table pointer is null and the id is refused below.
  if (!gZancFramework) ZancInit();
  ZancGeometryTypeTable* t = gZancGeometryTypeTable;
  // A negative id is refused like one past the capacity: nothing is written outside the arrays.
  if (!t || id < 0 || id >= t->capacity) {
    ZancError(gZancCoreErrorList, 21, " in ZancGeometryRegisterType.");
    return static_cast<int16_t>(id);
  }
  // One past the highest id, not a number of registrations: a first registration with id 5 sets
  // count to 6.
  if (t->count < id + 1) t->count = id + 1;
  t->destroy[id] = destroy;
  t->getAABB[id] = getAABB;
  t->getXYExtent[id] = getXYExtent;
  t->getBoundingSphere[id] = getBoundingSphere;
  t->getSupport[id] = getSupport;
  t->getMassProperties[id] = getMassProperties;
  t->getPointInVolume[id] = getPointInVolume;
  // The pointer is stored, not the characters, so the name has to outlive the table.
  t->name[id] = name;
  return static_cast<int16_t>(id);
}

void ZancGeometryInitObject(ZancGeometry* geometry, int16_t typeId) {
  geometry->typeId = typeId;
  geometry->userWord = 0;
}

// Without a framework the request is dropped, so register after ZancInit.
void ZancFrameworkAddCleanup(ZancCleanupFn function) {
  if (!gZancFramework) return;
  ZancCleanupNode* node = static_cast<ZancCleanupNode*>(ZanMemoryAPI.create(sizeof(ZancCleanupNode)));
  if (!node) return;
  node->function = function;
  node->next = gZancFramework->cleanupList;
  gZancFramework->cleanupList = node;
}

void ZancHullSetInsert(cnvHull* hull) {
  HullSet& set = hullSet();
  std::lock_guard<KyPlatform::Mutex> lock(set.mutex);
  // From here the set owns the hull, so the caller must not destroy it. A hull inserted twice is
  // kept once and destroyed once.
  set.hulls.insert(hull);
}

size_t ZancHullSetSize(void) {
  HullSet& set = hullSet();
  std::lock_guard<KyPlatform::Mutex> lock(set.mutex);
  return set.hulls.size();
}
