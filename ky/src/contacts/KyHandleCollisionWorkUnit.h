#pragma once
// One slice of the bridge's threaded narrow phase: a range of batch indices, run on a pool thread
// with the unit's own contact pool, triangle list and result buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KyPlatform/Mutex.h"
#include "KyPlatform/ThreadPool.h"
#include "ZancContact.h"
#include "ZancIntersectThreadedData.h"
#include "ZandHomeShare.h"

namespace Ky {

class KyBridge;
class HandleCollisionWorkUnit;
struct KyBridgeThreadedShared;

// One pool task of a pass: runs the units its thread takes from the share.
class HandleCollisionTask : public KyPlatform::ThreadPool::WorkUnit {
 public:
  void execute() override;

  KyBridgeThreadedShared* shared = nullptr;
};

// What every unit shares. The first mutex serialises response calls made on pool threads, the
// other two are the pair routines'. The units of a pass are handed out by `share`, unit k first
// to the thread in arena slot k: a unit's pairs, models and contacts change little from step to
// step and stay in that thread's caches, and no unit waits for a task to be stolen for it.
struct KyBridgeThreadedShared {
  KyPlatform::Mutex resultMutex;
  KyPlatform::Mutex mutex2;
  KyPlatform::Mutex mutex3;
  ZandHomeShare share;
  HandleCollisionWorkUnit* const* units = nullptr;
  std::vector<HandleCollisionTask> tasks;  // one per unit
};

class HandleCollisionWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  HandleCollisionWorkUnit(KyBridge* bridge, KyBridgeThreadedShared* shared, int32_t resultCapacity);
  ~HandleCollisionWorkUnit() override;
  HandleCollisionWorkUnit(const HandleCollisionWorkUnit&) = delete;
  HandleCollisionWorkUnit& operator=(const HandleCollisionWorkUnit&) = delete;

  void execute() override;

  KyBridge* bridge;
  int32_t first = 0;
  int32_t last = 0;
  ZanPool* pool = nullptr;
  ZancTriangleList* triangleList = nullptr;
  double safeTime = 0.0;
  ZancIntersectThreadedData threaded{};
  // In a pass of several units: the contact buffers taken from the pool beyond the first, so
  // that the unit keeps every result for the host to answer in the batch's order.
  bool keepsEveryResult = false;
  // Touching pairs and their contacts the unit answered itself, added to the bridge's counts
  // after the pass.
  uint32_t touchingAnswered = 0;
  uint32_t contactsAnswered = 0;
  // The last pass's start on its pairs and its time on them, in timer ticks.
  int64_t started = 0;
  int64_t elapsed = 0;
  std::vector<ZancContact*> moreContacts;

 private:
  // Zero pages mapped for the unit, the results and after them their events: a slot is touched
  // only when a pass reaches it, where a filled buffer cost every slot's page on the first step
  // (and a heap buffer a full clear).
  ZancIntersectResult* m_results = nullptr;
  size_t m_resultBytes = 0;
};

}  // namespace Ky
