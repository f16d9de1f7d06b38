#include "KyPlatform/KyMemory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "KyPlatform/KyLog.h"

namespace {

void* mallocCreate(uint64_t size) { return std::malloc(size); }

void* mallocCreateZeroed(uint64_t size) { return std::calloc(1, size); }

// The handed-out pointer is preceded by a 32-bit word: its distance from the underlying block.
void* mallocCreateAligned(uint64_t size, uint64_t alignment) {
  constexpr uint64_t kHeader = sizeof(uint32_t);
  // The offset is stored in 32 bits and the request must not wrap around.
  if (alignment == 0 || alignment > std::numeric_limits<uint32_t>::max() / 2 ||
      size > std::numeric_limits<uint64_t>::max() - alignment - kHeader) {
    return nullptr;
  }
  unsigned char* block = static_cast<unsigned char*>(std::malloc(size + alignment + kHeader));
  if (!block) return nullptr;
  if (alignment % kHeader != 0) {
    Ky::LogDebug("MallocCreateAligned: Alignment must be a multiple of sizeof(unsigned int).\n");
  }
  const uint64_t r = reinterpret_cast<uintptr_t>(block) % alignment;
  uint64_t offset = r == 0 ? 0 : alignment - r;
  // An aligned block still moves by a full alignment so the header fits before it; small
  // alignments may need more than one step.
  while (offset < kHeader) offset += alignment;
  unsigned char* result = block + offset;
  const uint32_t stored = static_cast<uint32_t>(offset);
  std::memcpy(result - kHeader, &stored, sizeof(stored));
  return result;
}

void mallocDestroy(void* p) { std::free(p); }

void mallocDestroyAligned(void* p) {
  if (!p) return;
  uint32_t offset;
  std::memcpy(&offset, static_cast<unsigned char*>(p) - sizeof(offset), sizeof(offset));
  std::free(static_cast<unsigned char*>(p) - offset);
}

// Size 0 gives null and leaves the block allocated: the caller still owns it.
void* mallocResize(void* p, uint64_t size) { return size == 0 ? nullptr : std::realloc(p, size); }

}  // namespace

extern "C" {

ZanMemoryAPIType ZanMemoryAPI = {mallocCreate,  mallocCreateZeroed,   mallocCreateAligned,
                                 mallocDestroy, mallocDestroyAligned, mallocResize};

void* ZanMemoryAPI_create(uint64_t size) { return ZanMemoryAPI.create(size); }
void* ZanMemoryAPI_createZeroed(uint64_t size) { return ZanMemoryAPI.createZeroed(size); }
void* ZanMemoryAPI_createAligned(uint64_t size, uint64_t alignment) {
  return ZanMemoryAPI.createAligned(size, alignment);
}
void ZanMemoryAPI_destroy(void* p) { ZanMemoryAPI.destroy(p); }
void ZanMemoryAPI_destroyAligned(void* p) { ZanMemoryAPI.destroyAligned(p); }
void* ZanMemoryAPI_resize(void* p, uint64_t size) { return ZanMemoryAPI.resize(p, size); }

}  // extern "C"

namespace Ky {
namespace KyMemory {

void* create(uint64_t size) { return ZanMemoryAPI.create(size); }
void* createZeroed(uint64_t size) { return ZanMemoryAPI.createZeroed(size); }
void* createAligned(uint64_t size, uint32_t alignment) { return ZanMemoryAPI.createAligned(size, alignment); }
void destroy(void* p) { ZanMemoryAPI.destroy(p); }
void destroyAligned(void* p) { ZanMemoryAPI.destroyAligned(p); }
void* resize(void* p, uint64_t size) { return ZanMemoryAPI.resize(p, size); }

}  // namespace KyMemory
}  // namespace Ky
