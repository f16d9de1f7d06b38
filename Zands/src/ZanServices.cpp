/*
 * Routes the solver's requests for threads, its abort and checking queries, force hooks and
 * timeline intervals to optional function pointers in a services record, each called with the
 * record's context. A null record or pointer gives a default: the process-wide thread pool, 0, a
 * null interval or nothing done. Intervals alone can go to a second record, set as the default,
 * when the caller passes none.
 */
#include "ZanServices.h"

#include <atomic>

#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"

namespace {

// The library's own pool: the platform's process-wide one, held for the process (never torn down
// at exit, when its threads may already be gone).
KyPlatform::ThreadPool* defaultPool() {
  // Built once, on the first call; as the smart pointer itself is on the heap, no static
  // destructor drops the reference at exit.
  static Ky::KySmartPtr<KyPlatform::ThreadPool>* const pool =
      new Ky::KySmartPtr<KyPlatform::ThreadPool>(KyPlatform::ThreadPool::instance());
  return pool->get();
}

std::atomic<const ZanServices*> sDefaultTimeline{nullptr};

// The record whose interval pair serves `services`.
const ZanServices* timelineOf(const ZanServices* services) {
  // A record passed without interval functions does not fall back to the default one.
  return services ? services : sDefaultTimeline.load(std::memory_order_acquire);
}

}  // namespace

extern "C" KyPlatform::ThreadPool* ZanServicesThreadPool(const ZanServices* services) {
  return services && services->threadPool ? services->threadPool(services->context) : defaultPool();
}

extern "C" int32_t ZanServicesStepAborted(const ZanServices* services) {
  return services && services->stepAborted ? services->stepAborted(services->context) : 0;
}

extern "C" int32_t ZanServicesChecking(const ZanServices* services) {
  return services && services->checking ? services->checking(services->context) : 0;
}

extern "C" void ZanServicesBeforeForces(const ZanServices* services, ZandWorld* world, int32_t first, int32_t last) {
  if (services && services->beforeForces) services->beforeForces(services->context, world, first, last);
}

extern "C" void ZanServicesAfterForces(const ZanServices* services, ZandWorld* world, int32_t first, int32_t last) {
  if (services && services->afterForces) services->afterForces(services->context, world, first, last);
}

extern "C" Ky::KyTimeline::Interval* ZanServicesBeginInterval(const ZanServices* services) {
  const ZanServices* timeline = timelineOf(services);
  return timeline && timeline->beginInterval ? timeline->beginInterval(timeline->context) : nullptr;
}

extern "C" void ZanServicesEndInterval(const ZanServices* services, Ky::KyTimeline::Interval* interval,
                                       const char* name, const char* key, int64_t value, int32_t primary) {
  if (!interval) return;
  // Looked up afresh, so begin and end must see the same record for an interval to close where it
  // opened.
  const ZanServices* timeline = timelineOf(services);
  if (timeline && timeline->endInterval) timeline->endInterval(timeline->context, interval, name, key, value, primary);
}

extern "C" void ZanServicesSetDefaultTimeline(const ZanServices* services) {
  // Keeps only the pointer, so the record must stay alive; the release pairs with the acquire load
  // in timelineOf.
  sDefaultTimeline.store(services, std::memory_order_release);
}
