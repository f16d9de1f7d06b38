/*
 * Hands out memory from one caller-supplied buffer used from both ends: ordinary requests stack up
 * from the front, lasting ones grow down from the back. push and pop rewind only the front. A
 * request that does not fit goes to the heap, and its size is added to extra_bytes so that the
 * owner can provide a larger buffer. The heap blocks live until cleanup, which also rewinds both
 * ends. prefault maps pages in ahead of use and remembers what it did, and StdMemoryAllocator
 * offers the same interface straight from ZanMemoryAPI.
 */
#include "ZanMemoryPool.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZandsKernels.h"

ZanMemoryHandler::~ZanMemoryHandler() = default;

void ZanMemoryHandler::cleanup() {}

void ZanMemoryHandler::prefault(void*, uint64_t) {}

// The default for handlers without a separate lasting region.
void* ZanMemoryHandler::create_lasting(uint64_t size, uint64_t alignment, const char* name) {
  return create_aligned(size, alignment, name);
}

namespace {

constexpr uint32_t kInitialMarks = 10;

uintptr_t pageSize() {
#if defined(__linux__)
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
#else
  return 4096;
#endif
}

// Maps in the whole pages of [p, p + size) as a write would, in one call: on fresh memory far
// cheaper than a fault per page. Kernels without it say so and nothing happens.
void mapForWriting(void* p, uint64_t size) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  const uintptr_t page = pageSize();
  // Rounded inwards to whole pages: with 4096-byte pages, p = 5000 and size 10000 cover just 8192
  // to 12288. A failing madvise is ignored, because the pages then simply fault in on first write.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

// How far p lies past the last multiple of alignment (> 0). Alignments are powers of two but for a
// caller's odd one: a mask, not a division, for them.
inline uint64_t misalignment(uintptr_t p, uint64_t alignment) {
  // For address 100, alignment 16 gives 4 through the mask and alignment 24 gives 4 through the
  // remainder.
  return (alignment & (alignment - 1)) == 0 ? p & (alignment - 1) : p % alignment;
}

// Worth a call: a few pages at least.
constexpr uint64_t kPrefaultMinBytes = 64 * 1024;

}  // namespace

// Rounds outwards, so partly covered pages at both ends are mapped too: 5000 and 10000 bytes
// become 4096 to 16384.
void ZanMapPagesForWriting(void* p, uint64_t size) {
  if (!p || size == 0) return;
  const uintptr_t page = pageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size + page - 1) & ~(page - 1);
  mapForWriting(reinterpret_cast<void*>(begin), end - begin);
}

ZanMemoryPool::ZanMemoryPool()
    : marks(static_cast<char**>(ZanMemoryAPI.create(kInitialMarks * sizeof(char*)))),
      current(nullptr),
      end(nullptr),
      lasting(nullptr),
      lasting_low(nullptr),
      lasting_fresh(nullptr),
      lasting_mapped_low(0),
      lasting_mapped_high(0),
      top_start(nullptr),
      top_block(nullptr),
      mark_count(0),
      mark_capacity(kInitialMarks),
      heap_blocks(nullptr),
      extra_bytes(0),
      heap_block_count(0),
      heap_block_capacity(0),
      overflowed(0),
      prefault_base(nullptr),
      prefault_ranges{},
      prefault_count(0) {
  if (!marks) throw std::bad_alloc();
  // cleanup reads marks[0], and the destructor calls cleanup even if init never ran.
  marks[0] = nullptr;
}

ZanMemoryPool::~ZanMemoryPool() {
  // Must come first, as it walks heap_blocks to free the overflow blocks. The buffer given to init
  // is not freed here; it stays the caller's.
  cleanup();
  if (heap_blocks) ZanMemoryAPI.destroy(heap_blocks);
  ZanMemoryAPI.destroy(marks);
}

uint64_t ZanMemoryPool::heap_alignment() { return ZandsUsesAVX() ? 32 : 16; }

// Starts a round on a buffer the pool does not own. Calling it again with the same buffer keeps
// the record of mapped pages, so prefault need not repeat its work.
void ZanMemoryPool::init(void* buffer, uint64_t size) {
  // prefault_ranges holds offsets from prefault_base, which mean nothing for another buffer.
  if (static_cast<char*>(buffer) != prefault_base) {
    prefault_base = static_cast<char*>(buffer);
    prefault_count = 0;
    lasting_low = nullptr;
  }
  // Lasting requests are placed from the end down: another end, other places.
  if (static_cast<char*>(buffer) + size != end) lasting_low = static_cast<char*>(buffer) + size;
  current = static_cast<char*>(buffer);
  end = current + size;
  lasting = end;
  // lasting_low is the lowest point lasting memory has reached so far; its value at the start of a
  // round separates places used before from fresh ones below.
  lasting_fresh = lasting_low;
  lasting_mapped_low = lasting_mapped_high = 0;
  top_block = nullptr;
  mark_count = 0;
  marks[0] = current;
}

void ZanMemoryPool::push() {
  // One slot is kept spare: with capacity 10 the array grows to 20 when nine marks are held.
  if (static_cast<uint32_t>(mark_count) + 1 >= mark_capacity) {
    const uint32_t capacity = mark_capacity * 2;
    char** grown = static_cast<char**>(ZanMemoryAPI.resize(marks, uint64_t(capacity) * sizeof(char*)));
    if (!grown) throw std::bad_alloc();
    marks = grown;
    mark_capacity = capacity;
  }
  marks[mark_count++] = current;
}

void ZanMemoryPool::pop() {
  // Without a mark nothing is rewound. Lasting memory and heap blocks are unaffected either way.
  if (mark_count > 0) current = marks[--mark_count];
  // The block may lie above the rewound position, and releasing it later would move current
  // wrongly.
  top_block = nullptr;
}

// Takes back only the latest carved block, and only once. It refuses when a mark was pushed after
// the block, since current would drop below that mark.
bool ZanMemoryPool::releaseTop(void* p) {
  if (!p || p != top_block || (mark_count > 0 && marks[mark_count - 1] > top_start)) return false;
  // Back to top_start rather than p, which also recovers the alignment padding.
  current = top_start;
  top_block = nullptr;
  return true;
}

uint64_t ZanMemoryPool::available() const { return static_cast<uint64_t>(lasting - current); }

// Advances by bytes whatever the alignment shift, so the caller must have included the padding and
// checked the space.
inline char* ZanMemoryPool::carve(uint64_t bytes, uint64_t alignment) {
  char* p = current;
  current += bytes;
  top_start = p;
  const uint64_t r = alignment <= 1 ? 0 : misalignment(reinterpret_cast<uintptr_t>(p), alignment);
  top_block = r == 0 ? p : p + (alignment - r);
  return top_block;
}

void* ZanMemoryPool::create(uint64_t size, const char* name) {
  if (size % 16 != 0) {
    Ky::LogError("PoolAlloc: allocating %s of size %d. Size must be a multiple of 16 bytes (remainder = %d).\n",
                 name, static_cast<int>(size), static_cast<int>(size % 16));
  }
  // Multiples of 16 keep current as aligned as the buffer, which is why other sizes are reported
  // above. A request too large for the buffer goes to the heap without setting overflowed, so a
  // smaller one can still fit later.
  if (!overflowed && size < available()) return carve(size, 1);
  return heap_create_aligned(size, heap_alignment());
}

void* ZanMemoryPool::create_aligned(uint64_t size, uint64_t alignment, const char* /*name*/) {
  if (size == 0) return nullptr;
  // Covers the worst shift: size 100 with alignment 16 gives 135, rounded down to 128, and at most
  // 15 + 100 bytes are needed. The padded > size test below catches sums that wrap around.
  const uint64_t padded = (size + alignment + 4 + 15) & ~uint64_t(15);
  if (!overflowed && padded > size && padded < static_cast<uint64_t>(lasting - current)) {
    // Carved here, not through create (a virtual call, and available() an exported one): a small
    // solve takes a few dozen arrays a step.
    return carve(padded, alignment);
  }
  // From now until cleanup every request goes to the heap, even one that would fit.
  overflowed = 1;
  return heap_create_aligned(size, alignment);
}

void* ZanMemoryPool::create_lasting(uint64_t size, uint64_t alignment, const char* name) {
  (void)name;
  if (size == 0) return nullptr;
  if (alignment == 0) alignment = 1;
  // Whole multiples of 16 below the last one, aligned down; strictly above the stack's top.
  const uint64_t padded = (size + 15) & ~uint64_t(15);
  // Reserving alignment on top of padded keeps the aligning down from crossing current. With
  // lasting at 1000, size 100 and alignment 64, padded is 112, p is 888 and then 832.
  if (!overflowed && padded >= size && padded < available() && alignment <= available() - padded) {
    uintptr_t p = reinterpret_cast<uintptr_t>(lasting) - padded;
    p -= misalignment(p, alignment);
    lasting = reinterpret_cast<char*>(p);
    if (lasting < lasting_low) lasting_low = lasting;
    return lasting;
  }
  overflowed = 1;
  return heap_create_aligned(size, alignment);
}

void* ZanMemoryPool::create_aligned_zeroed(uint64_t size, uint64_t alignment, const char* name) {
  if (size == 0) return nullptr;
  void* p = create_aligned(size, alignment, name);
  if (p) std::memset(p, 0, size);
  return p;
}

// Single blocks are not returned; space comes back through pop, releaseTop or cleanup.
void ZanMemoryPool::destroy(void*) {}

void ZanMemoryPool::destroy_aligned(void*) {}

// Reading resets the total, so a second call returns 0 until another request reaches the heap.
uint64_t ZanMemoryPool::extra_bytes_needed() {
  const uint64_t bytes = extra_bytes;
  extra_bytes = 0;
  return bytes;
}

// Treats three cases apart: lasting memory, the stack part of the buffer, and heap blocks. It
// affects speed only, not contents.
void ZanMemoryPool::prefault(void* p, uint64_t size) {
  if (!p || size == 0) return;
  char* c = static_cast<char*>(p);
  if (prefault_base && c >= lasting && c < end && size <= static_cast<uint64_t>(end - c)) {
    // Lasting memory, fresh below lasting_fresh: a column of a few pages is worth the call too.
    if (c >= lasting_fresh) return;
    const uintptr_t page = pageSize();
    const uintptr_t low = (reinterpret_cast<uintptr_t>(prefault_base) + page - 1) & ~(page - 1);
    const uintptr_t high = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    // Memory from lasting_fresh upwards was handed out in an earlier round, so the range is cut
    // there.
    const uintptr_t top = reinterpret_cast<uintptr_t>(std::min(c + size, lasting_fresh));
    uintptr_t begin = std::max(reinterpret_cast<uintptr_t>(c) & ~(page - 1), low);
    uintptr_t stop = std::min((top + page - 1) & ~(page - 1), high);
    // Only the pages not mapped in already.
    const uintptr_t mappedLow = lasting_mapped_low, mappedHigh = lasting_mapped_high;
    // Trims the end that overlaps the mapped interval. If 40960 to 49152 is mapped and 36864 to
    // 45056 is wanted, stop becomes 40960 and one page remains. A fully covered request ends with
    // stop below begin and returns.
    if (mappedHigh > mappedLow) {
      if (begin >= mappedLow && begin < mappedHigh) begin = mappedHigh;
      if (stop > mappedLow && stop <= mappedHigh) stop = mappedLow;
    }
    if (stop <= begin) return;
    mapForWriting(reinterpret_cast<void*>(begin), stop - begin);
    // Only one interval is remembered, so a range touching it extends it and a separate one
    // replaces it.
    if (mappedHigh > mappedLow && stop >= mappedLow && begin <= mappedHigh) {
      lasting_mapped_low = std::min(begin, mappedLow);
      lasting_mapped_high = std::max(stop, mappedHigh);
    } else {
      lasting_mapped_low = begin;
      lasting_mapped_high = stop;
    }
    return;
  }
  if (size < kPrefaultMinBytes) return;
  if (!prefault_base || c < prefault_base || c + size > end) {
    mapForWriting(p, size);  // a heap block, fresh
    return;
  }
  const uint64_t begin = static_cast<uint64_t>(c - prefault_base);
  uint64_t last = begin + size;
  uint64_t first = begin;
  for (int32_t i = 0; i < prefault_count; ++i) {
    if (prefault_ranges[i][0] <= begin && last <= prefault_ranges[i][1]) return;
  }
  mapForWriting(p, size);
  // Kept as one range with those it meets; when all are taken, in place of the last.
  int32_t kept = 0;
  // Compacts the list in place; kept never passes i, so no unread entry is overwritten. With 0-100
  // and 300-400 KiB recorded, a new 100-200 joins the first, leaving 300-400 and 0-200.
  for (int32_t i = 0; i < prefault_count; ++i) {
    const uint64_t a = prefault_ranges[i][0], b = prefault_ranges[i][1];
    if (b < first || a > last) {
      prefault_ranges[kept][0] = a;
      prefault_ranges[kept][1] = b;
      ++kept;
    } else {
      first = std::min(first, a);
      last = std::max(last, b);
    }
  }
  // Dropping a record costs at most a repeated mapping call later.
  if (kept == kPrefaultRanges) kept = kPrefaultRanges - 1;
  prefault_ranges[kept][0] = first;
  prefault_ranges[kept][1] = last;
  prefault_count = kept + 1;
}

// Frees the heap blocks and rewinds both ends. extra_bytes is kept, so the shortfall can still be
// asked for afterwards, and prefault_ranges stays because the buffer does.
void ZanMemoryPool::cleanup() {
  if (heap_block_count > 0 || overflowed) {
    for (int32_t i = 0; i < heap_block_count; ++i) ZanMemoryAPI.destroyAligned(heap_blocks[i]);
    heap_block_count = 0;
    overflowed = 0;
  }
  mark_count = 0;
  current = marks[0];
  lasting = end;
  lasting_fresh = lasting_low;
  lasting_mapped_low = lasting_mapped_high = 0;
  top_block = nullptr;
}

void* ZanMemoryPool::heap_create(uint64_t size) { return heap_create_aligned(size, heap_alignment()); }

void* ZanMemoryPool::heap_create_aligned(uint64_t size, uint64_t alignment) {
  if (size == 0) return nullptr;
  // Counted before the allocation, so a request that fails still shows up in the shortfall.
  extra_bytes += size + alignment;
  // The list grows before the block is created: if growing throws, no block exists that nobody
  // would free. Capacities run 10, 20, 40.
  if (heap_block_count >= heap_block_capacity) {
    const int32_t capacity = heap_block_capacity * 2 > 10 ? heap_block_capacity * 2 : 10;
    const uint64_t bytes = uint64_t(capacity) * sizeof(void*);
    void** grown = static_cast<void**>(heap_blocks ? ZanMemoryAPI.resize(heap_blocks, bytes)
                                                   : ZanMemoryAPI.create(bytes));
    if (!grown) throw std::bad_alloc();
    heap_blocks = grown;
    heap_block_capacity = capacity;
  }
  void* block = ZanMemoryAPI.createAligned(size, alignment);
  // A block that could not be had is the caller's to handle; there is nothing to give back.
  if (block) heap_blocks[heap_block_count++] = block;
  return block;
}

StdMemoryAllocator::~StdMemoryAllocator() = default;

void* StdMemoryAllocator::create(uint64_t size, const char* name) {
  void* p = ZanMemoryAPI.create(size);
  // The caller still gets null after the message and has to handle it.
  if (!p) Ky::LogError("StdMemoryAllocator::creaate::cannot allocate memory for buffer named %s\n", name);
  return p;
}

void* StdMemoryAllocator::create_aligned(uint64_t size, uint64_t alignment, const char* name) {
  void* p = ZanMemoryAPI.createAligned(size, alignment);
  if (!p) Ky::LogError("StdMemoryAllocator::creaate_aligned::cannot allocate memory for buffer named %s\n", name);
  return p;
}

void* StdMemoryAllocator::create_aligned_zeroed(uint64_t size, uint64_t alignment, const char* name) {
  void* p = ZanMemoryAPI.createAligned(size, alignment);
  if (!p) {
    Ky::LogError("StdMemoryAllocator::creaate_aligned_zeroed::cannot allocate memory for buffer named %s\n", name);
    // Returns before the memset, which must not see null.
    return nullptr;
  }
  std::memset(p, 0, size);
  return p;
}

void StdMemoryAllocator::destroy(void* p) {
  if (p) ZanMemoryAPI.destroy(p);
}

// For blocks from create_aligned and create_aligned_zeroed; those from create belong to destroy,
// as each uses its own ZanMemoryAPI pair.
void StdMemoryAllocator::destroy_aligned(void* p) {
  if (p) ZanMemoryAPI.destroyAligned(p);
}

uint64_t StdMemoryAllocator::extra_bytes_needed() { return 0; }

// No blocks are tracked, so each one must be destroyed by its user.
void StdMemoryAllocator::cleanup() {}
