#pragma once
// What the engine lends the inner libraries: the thread pool their parallel phases run on, the
// step's aborted flag, the step checks around a batch's forces and the profiling timeline. The universe hands one record
// to its world and broad phase when it makes them, and the collision library gets one when the
// engine registers its pairs; the inner libraries call through it and never reach up into the
// engine. Every entry is called with the record's context, which the one who made the record
// owns (a universe's record holds its frame and the host's pool, if any). A world or space made
// without one (as the inner libraries' own tests make them) runs on the library's default: the
// platform's process-wide pool, no abort and no checks, and the intervals on the default timeline
// (the engine's, set when the engine loads; none without it).
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace KyPlatform {
class ThreadPool;
}
// The engine's interval: an opaque handle here, only passed back to the one who made it.
namespace Ky {
namespace KyTimeline {
class Interval;
}
}  // namespace Ky
struct ZandWorld;

struct ZanServices {
  void* context;
  // Fetched at each use: the engine replaces its pool when its thread count changes. Never null.
  KyPlatform::ThreadPool* (*threadPool)(void* context);
  int32_t (*stepAborted)(void* context);
  // Whether step checks are on (the world step then keeps its phases apart), and the checks
  // before and after the forces of the partitions first .. last - 1.
  int32_t (*checking)(void* context);
  void (*beforeForces)(void* context, ZandWorld* world, int32_t first, int32_t last);
  void (*afterForces)(void* context, ZandWorld* world, int32_t first, int32_t last);
  // An interval begun now, null while the timeline does not record; and the interval ended now
  // with its "name", the integer attribute `key` (none when null) and, for `primary` >= 0, the
  // flag "partitionIsPrimary".
  Ky::KyTimeline::Interval* (*beginInterval)(void* context);
  void (*endInterval)(void* context, Ky::KyTimeline::Interval* interval, const char* name, const char* key,
                      int64_t value, int32_t primary);
};

// Each with null services gives the library's default.
KY_CORE_C_API KyPlatform::ThreadPool* ZanServicesThreadPool(const ZanServices* services);
KY_CORE_C_API int32_t ZanServicesStepAborted(const ZanServices* services);
KY_CORE_C_API int32_t ZanServicesChecking(const ZanServices* services);
KY_CORE_C_API void ZanServicesBeforeForces(const ZanServices* services, ZandWorld* world, int32_t first,
                                           int32_t last);
KY_CORE_C_API void ZanServicesAfterForces(const ZanServices* services, ZandWorld* world, int32_t first,
                                          int32_t last);
// Null services use the default timeline's pair; null functions record nothing.
KY_CORE_C_API Ky::KyTimeline::Interval* ZanServicesBeginInterval(const ZanServices* services);
KY_CORE_C_API void ZanServicesEndInterval(const ZanServices* services, Ky::KyTimeline::Interval* interval,
                                          const char* name, const char* key, int64_t value, int32_t primary);
// The timeline of services-less worlds and couplings: the interval pair of `services` (null: none).
KY_CORE_C_API void ZanServicesSetDefaultTimeline(const ZanServices* services);
