#pragma once
// Scratch memory of the solver library. A partition solve takes its work arrays from a
// ZanMemoryHandler; the engine's is the stack-like ZanMemoryPool of each partition frame, which
// serves requests from a region it is pointed at, spills to the heap when the region is full and
// counts the spill so the owner can grow the region before the next step.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// Maps in every page that [p, p + size) meets, as a write would, in one call: on fresh memory far
// cheaper than a fault a page. The contents stay as they are; a hint, nothing happens where the
// system has no such call.
KY_CORE_API void ZanMapPagesForWriting(void* p, uint64_t size);

class KY_CORE_API ZanMemoryHandler {
 public:
  ZanMemoryHandler() = default;
  ZanMemoryHandler(const ZanMemoryHandler&) = default;
  ZanMemoryHandler& operator=(const ZanMemoryHandler&) = default;
  virtual ~ZanMemoryHandler();
  // `name` names the buffer in messages only.
  virtual void* create(uint64_t size, const char* name) = 0;
  virtual void* create_aligned(uint64_t size, uint64_t alignment, const char* name) = 0;
  virtual void* create_aligned_zeroed(uint64_t size, uint64_t alignment, const char* name) = 0;
  // Memory that outlasts the pops of a stack-like handler (for stores that grow in the middle of
  // a solve and serve the rest of it); given back by destroy_aligned. By default create_aligned.
  virtual void* create_lasting(uint64_t size, uint64_t alignment, const char* name);
  virtual void destroy(void* p) = 0;
  virtual void destroy_aligned(void* p) = 0;
  // Bytes taken from the heap since the last call.
  virtual uint64_t extra_bytes_needed() = 0;
  virtual void cleanup();
  // Told that all of [p, p + size), just handed out, is about to be written: memory never touched
  // may be mapped in one go rather than a page at a time. A hint; the contents stay as they are.
  virtual void prefault(void* p, uint64_t size);
};

class KY_CORE_API ZanMemoryPool : public ZanMemoryHandler {
 public:
  ZanMemoryPool();
  // The pool owns its mark and heap-block arrays; a copy would free them twice.
  ZanMemoryPool(const ZanMemoryPool&) = delete;
  ZanMemoryPool& operator=(const ZanMemoryPool&) = delete;
  ~ZanMemoryPool() override;

  // Size should be a multiple of 16. Served from the region while it fits strictly, else from
  // the heap.
  void* create(uint64_t size, const char* name) override;
  // Once an aligned request has not fitted, every request goes to the heap until cleanup.
  void* create_aligned(uint64_t size, uint64_t alignment, const char* name) override;
  void* create_aligned_zeroed(uint64_t size, uint64_t alignment, const char* name) override;
  // From the region's far end down, untouched by pop: it comes back by init or cleanup. The same
  // requests in each step land on the same pages. Short of room, from the heap as above.
  void* create_lasting(uint64_t size, uint64_t alignment, const char* name) override;
  // Memory comes back by pop, init or cleanup; these do nothing.
  void destroy(void* p) override;
  void destroy_aligned(void* p) override;
  uint64_t extra_bytes_needed() override;
  // Maps in what lies outside the region's ranges mapped so before (a step repeats its layout:
  // a steady step asks nothing of the system); heap blocks always. Lasting memory below every
  // lasting request made before the last init or cleanup was never touched: the whole pages it
  // meets are mapped in whatever its size, and no range is kept.
  void prefault(void* p, uint64_t size) override;
  // Gives the heap blocks back and rewinds to the first saved position (the region start when
  // nothing was pushed since init).
  void cleanup() override;

  // Points the pool at a region it does not own.
  void init(void* buffer, uint64_t size);
  void push();
  void pop();
  // Gives back p when it is the stack's latest request, none made since nor a mark pushed above
  // it: the next request starts where p's did. False (nothing done) otherwise.
  bool releaseTop(void* p);
  // Between the stack's top and the lasting requests.
  uint64_t available() const;

  // 32 bytes with the AVX tile kernels, else 16.
  static uint64_t heap_alignment();

  int32_t markCount() const { return mark_count; }
  uint32_t markCapacity() const { return mark_capacity; }
  int32_t heapBlockCount() const { return heap_block_count; }
  int32_t heapBlockCapacity() const { return heap_block_capacity; }
  bool isOverflowed() const { return overflowed != 0; }
  char* currentPosition() const { return current; }

 private:
  void* heap_create(uint64_t size);
  void* heap_create_aligned(uint64_t size, uint64_t alignment);
  // `bytes` from the stack's top, the block at `alignment` in them: the latest request.
  inline char* carve(uint64_t bytes, uint64_t alignment);

  // marks[0] holds the region start from init until the first push, so a rewind without any
  // push lands there.
  char** marks;
  char* current;
  char* end;
  char* lasting;  // the lowest lasting request; end when there is none
  char* lasting_low;    // the lowest lasting request since the pool was pointed at the region
  char* lasting_fresh;  // lasting_low at the last init or cleanup
  // Pages of fresh lasting memory prefault mapped in since then, [low, high): the columns of one
  // chunk share pages, and a call for pages mapped already costs a system call all the same.
  uintptr_t lasting_mapped_low;
  uintptr_t lasting_mapped_high;
  char* top_start;  // where the latest request on the stack starts
  char* top_block;  // and what it returned; null when popped or rewound since
  int32_t mark_count;
  uint32_t mark_capacity;
  void** heap_blocks;
  uint64_t extra_bytes;
  int32_t heap_block_count;
  int32_t heap_block_capacity;
  int32_t overflowed;
  // Ranges of the region (offsets from its start) mapped in by prefault, dropped when the pool is
  // pointed at another region.
  static constexpr int32_t kPrefaultRanges = 8;
  char* prefault_base;
  uint64_t prefault_ranges[kPrefaultRanges][2];
  int32_t prefault_count;
};

// Passes every request to the memory API and logs failures.
class KY_CORE_API StdMemoryAllocator : public ZanMemoryHandler {
 public:
  StdMemoryAllocator() = default;
  StdMemoryAllocator(const StdMemoryAllocator&) = default;
  StdMemoryAllocator& operator=(const StdMemoryAllocator&) = default;
  ~StdMemoryAllocator() override;

  void* create(uint64_t size, const char* name) override;
  void* create_aligned(uint64_t size, uint64_t alignment, const char* name) override;
  void* create_aligned_zeroed(uint64_t size, uint64_t alignment, const char* name) override;
  void destroy(void* p) override;
  void destroy_aligned(void* p) override;
  uint64_t extra_bytes_needed() override;
  void cleanup() override;
};
