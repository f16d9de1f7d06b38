#include "ZanServices.h"

#include <atomic>

#include "KyPlatform/CPU.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"

namespace {

// The library's own pool, made on first use and kept for the process (never torn down at exit,
// when its threads may already be gone): one thread per core, as the engine's frame makes its own.
KyPlatform::ThreadPool* defaultPool() {
  static Ky::KySmartPtr<KyPlatform::ThreadPool>* const pool = [] {
    const int32_t cores = KyPlatform::CPU::getCoreCount();
    return new Ky::KySmartPtr<KyPlatform::ThreadPool>(
        new KyPlatform::ThreadPool(static_cast<uint32_t>(cores > 0 ? cores : 1)));
  }();
  return pool->get();
}

std::atomic<const ZanServices*> sDefaultTimeline{nullptr};

// The record whose interval pair serves `services`.
const ZanServices* timelineOf(const ZanServices* services) {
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
  const ZanServices* timeline = timelineOf(services);
  if (timeline && timeline->endInterval) timeline->endInterval(timeline->context, interval, name, key, value, primary);
}

extern "C" void ZanServicesSetDefaultTimeline(const ZanServices* services) {
  sDefaultTimeline.store(services, std::memory_order_release);
}
