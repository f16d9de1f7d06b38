#pragma once
// The process-wide allocation table. Every engine container and record allocates through it,
// so a host can route the engine's memory to its own allocator by replacing entries before
// the engine allocates.
#include <cstdint>
#include "KyPlatform/KyPlatformExport.h"

extern "C" {

struct ZanMemoryAPIType {
  void* (*create)(uint64_t size);
  void* (*createZeroed)(uint64_t size);
  void* (*createAligned)(uint64_t size, uint64_t alignment);
  void (*destroy)(void* p);
  void (*destroyAligned)(void* p);
  void* (*resize)(void* p, uint64_t size);
};

// Writable: entries may be replaced before any engine object exists.
KY_PLATFORM_API extern ZanMemoryAPIType ZanMemoryAPI;

KY_PLATFORM_API void* ZanMemoryAPI_create(uint64_t size);
KY_PLATFORM_API void* ZanMemoryAPI_createZeroed(uint64_t size);
KY_PLATFORM_API void* ZanMemoryAPI_createAligned(uint64_t size, uint64_t alignment);
KY_PLATFORM_API void ZanMemoryAPI_destroy(void* p);
KY_PLATFORM_API void ZanMemoryAPI_destroyAligned(void* p);
KY_PLATFORM_API void* ZanMemoryAPI_resize(void* p, uint64_t size);

}  // extern "C"

namespace Ky {
namespace KyMemory {

KY_PLATFORM_API void* create(uint64_t size);
KY_PLATFORM_API void* createZeroed(uint64_t size);
KY_PLATFORM_API void* createAligned(uint64_t size, uint32_t alignment);
KY_PLATFORM_API void destroy(void* p);
KY_PLATFORM_API void destroyAligned(void* p);
KY_PLATFORM_API void* resize(void* p, uint64_t size);

}  // namespace KyMemory
}  // namespace Ky
