#pragma once
// What the engine lends the inner libraries: the thread pool their parallel phases run on, the
// step's aborted flag and the step checks around a batch's forces. The universe hands one record
// to its world and broad phase when it makes them, and the collision library gets one when the
// engine registers its pairs; the inner libraries call through it and never reach up into the
// engine. A world or space made without one (as the inner libraries' own tests make them) runs on
// the library's default: a pool of one thread per core, no abort and no checks.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace KyPlatform {
class ThreadPool;
}
struct ZandWorld;

struct ZanServices {
  void* context;
  // Fetched at each use: the engine replaces its pool when its thread count changes.
  KyPlatform::ThreadPool* (*threadPool)(void* context);
  int32_t (*stepAborted)(void* context);
  // Whether step checks are on (the world step then keeps its phases apart), and the checks
  // before and after the forces of the partitions first .. last - 1.
  int32_t (*checking)(void* context);
  void (*beforeForces)(void* context, ZandWorld* world, int32_t first, int32_t last);
  void (*afterForces)(void* context, ZandWorld* world, int32_t first, int32_t last);
};

// Each with null services gives the library's default.
KY_CORE_C_API KyPlatform::ThreadPool* ZanServicesThreadPool(const ZanServices* services);
KY_CORE_C_API int32_t ZanServicesStepAborted(const ZanServices* services);
KY_CORE_C_API int32_t ZanServicesChecking(const ZanServices* services);
KY_CORE_C_API void ZanServicesBeforeForces(const ZanServices* services, ZandWorld* world, int32_t first,
                                           int32_t last);
KY_CORE_C_API void ZanServicesAfterForces(const ZanServices* services, ZandWorld* world, int32_t first,
                                          int32_t last);
