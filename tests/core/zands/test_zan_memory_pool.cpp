#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "KyTestSupport.h"
#include "ZanMemoryPool.h"

namespace {

class ZanMemoryPoolTest : public KyTest::LogTest {
 protected:
  alignas(64) unsigned char region[256];
  ZanMemoryPool pool;
  void SetUp() override { pool.init(region, sizeof(region)); }
  char* start() { return reinterpret_cast<char*>(region); }
};

TEST_F(ZanMemoryPoolTest, RegionRequestsAdvanceAndFullOnesSpill) {
  const uint64_t heapAlign = ZanMemoryPool::heap_alignment();
  EXPECT_EQ(pool.create(0, "zero"), start());  // size 0 with room: current, unchanged
  void* a = pool.create(240, "a");
  EXPECT_EQ(a, start());
  EXPECT_EQ(pool.available(), 16u);
  // Ending exactly at the region's end is not taken from the region.
  void* b = pool.create(16, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b < static_cast<void*>(region) || b >= static_cast<void*>(region + 256));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % heapAlign, 0u);
  EXPECT_EQ(pool.available(), 16u);
  EXPECT_FALSE(pool.isOverflowed());  // a plain spill does not close the region
  EXPECT_EQ(pool.extra_bytes_needed(), 16u + heapAlign);
  EXPECT_EQ(pool.extra_bytes_needed(), 0u);
  EXPECT_EQ(pool.create(0, "zero"), start() + 240);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZanMemoryPoolTest, WholeRegionSpillsAndIsCounted) {
  const uint64_t heapAlign = ZanMemoryPool::heap_alignment();
  void* p = pool.create(256, "whole");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, static_cast<void*>(region));
  EXPECT_EQ(pool.heapBlockCount(), 1);
  EXPECT_EQ(pool.heapBlockCapacity(), 10);
  EXPECT_EQ(pool.extra_bytes_needed(), 256u + heapAlign);
  EXPECT_EQ(pool.extra_bytes_needed(), 0u);
  pool.cleanup();
  EXPECT_EQ(pool.heapBlockCount(), 0);
  EXPECT_EQ(pool.heapBlockCapacity(), 10);
}

TEST_F(ZanMemoryPoolTest, AlignedRequests) {
  pool.create(16, "skew");
  void* p = pool.create_aligned(40, 32, "aligned");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  EXPECT_GE(static_cast<void*>(p), static_cast<void*>(region));
  EXPECT_LE(static_cast<char*>(p) + 40, start() + 256);
  // 40 + 32 + 4 rounds to 80 bytes taken from the region.
  EXPECT_EQ(pool.available(), 256u - 16u - 80u);
  EXPECT_EQ(pool.create_aligned(0, 32, "none"), nullptr);

  unsigned char* z = static_cast<unsigned char*>(pool.create_aligned_zeroed(24, 16, "zeroed"));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(z[i], 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZanMemoryPoolTest, AnAlignedSpillClosesTheRegionUntilCleanup) {
  pool.create(160, "first");  // 96 bytes left
  // Padded 64 + 32 + 4 -> 112 does not fit: the pool overflows.
  void* big = pool.create_aligned(64, 32, "big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 32, 0u);
  EXPECT_TRUE(pool.isOverflowed());
  char* before = pool.currentPosition();
  void* small = pool.create(16, "small");  // would fit, still spills
  EXPECT_NE(small, static_cast<void*>(before));
  EXPECT_EQ(pool.currentPosition(), before);
  EXPECT_EQ(pool.heapBlockCount(), 2);
  pool.cleanup();
  EXPECT_FALSE(pool.isOverflowed());
  EXPECT_EQ(pool.currentPosition(), start());  // nothing pushed: back at the region start
  EXPECT_EQ(pool.create(16, "small"), start());

  // A padded size equal to the room left also spills: 96 left, 60 + 16 + 4 -> 80, 80 -> 96.
  pool.create(160, "again");
  EXPECT_NE(pool.create_aligned(76, 16, "exact"), nullptr);
  EXPECT_TRUE(pool.isOverflowed());
}

TEST_F(ZanMemoryPoolTest, LastingRequestsComeFromTheFarEndAndOutlastPops) {
  pool.create(32, "a");
  pool.push();
  pool.create(32, "b");
  char* l1 = static_cast<char*>(pool.create_lasting(40, 32, "first"));
  // 40 rounds to 48 below the end, aligned down to 32.
  EXPECT_EQ(l1, start() + 192);
  EXPECT_EQ(pool.available(), 192u - 64u);
  pool.pop();
  EXPECT_EQ(pool.currentPosition(), start() + 32);
  EXPECT_EQ(pool.available(), 192u - 32u);  // the pop leaves the lasting request
  char* l2 = static_cast<char*>(pool.create_lasting(16, 16, "second"));
  EXPECT_EQ(l2, l1 - 16);
  // The stack stops short of them: 144 between, 144 itself spills.
  EXPECT_EQ(pool.available(), 144u);
  void* spilled = pool.create(144, "stack");
  EXPECT_TRUE(spilled < static_cast<void*>(region) || spilled >= static_cast<void*>(region + 256));
  EXPECT_EQ(pool.create(128, "fits"), start() + 32);
  // An aligned request stops short of them too: 16 bytes left, its 32 with the alignment spill.
  void* aligned = pool.create_aligned(8, 16, "aligned");
  EXPECT_TRUE(aligned < static_cast<void*>(region) || aligned >= static_cast<void*>(region + 256));
  // A lasting request without room spills and closes the region like an aligned one.
  void* heap = pool.create_lasting(64, 32, "too big");
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(heap < static_cast<void*>(region) || heap >= static_cast<void*>(region + 256));
  EXPECT_TRUE(pool.isOverflowed());
  EXPECT_EQ(pool.heapBlockCount(), 3);
  EXPECT_GT(pool.extra_bytes_needed(), 144u + 64u);
  // Cleanup gives the far end back with the rest: the same requests land where they did.
  pool.cleanup();
  EXPECT_EQ(pool.available(), 224u);
  EXPECT_EQ(pool.create_lasting(40, 32, "first"), l1);
  // Other handlers serve lasting requests as aligned ones, given back one by one.
  StdMemoryAllocator allocator;
  void* p = allocator.create_lasting(64, 64, "lasting");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  allocator.destroy_aligned(p);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZanMemoryPoolTest, PushPopAndMarkGrowth) {
  pool.pop();  // nothing saved: no change
  EXPECT_EQ(pool.currentPosition(), start());
  pool.create(32, "a");
  pool.push();
  pool.create(64, "b");
  pool.push();
  pool.create(16, "c");
  pool.pop();
  EXPECT_EQ(pool.currentPosition(), start() + 96);
  pool.pop();
  EXPECT_EQ(pool.currentPosition(), start() + 32);

  for (int i = 0; i < 9; ++i) pool.push();
  EXPECT_EQ(pool.markCapacity(), 10u);
  pool.push();  // the tenth
  EXPECT_EQ(pool.markCapacity(), 20u);
  EXPECT_EQ(pool.markCount(), 10);
  pool.create(16, "d");
  // The rewind goes to the position of the first push since init.
  pool.cleanup();
  EXPECT_EQ(pool.markCount(), 0);
  EXPECT_EQ(pool.currentPosition(), start() + 32);
}

// Only the latest request on the stack comes back, and only while nothing was pushed above it.
TEST_F(ZanMemoryPoolTest, TheLatestRequestComesBack) {
  void* a = pool.create_aligned(40, 32, "a");
  void* b = pool.create_aligned(40, 32, "b");
  char* afterB = pool.currentPosition();
  EXPECT_FALSE(pool.releaseTop(a));  // not the latest
  EXPECT_FALSE(pool.releaseTop(nullptr));
  EXPECT_EQ(pool.currentPosition(), afterB);
  EXPECT_TRUE(pool.releaseTop(b));
  EXPECT_FALSE(pool.releaseTop(b));  // once
  EXPECT_FALSE(pool.releaseTop(a));  // the one before stays
  EXPECT_EQ(pool.create_aligned(40, 32, "b again"), b);
  EXPECT_EQ(pool.currentPosition(), afterB);
  // Above a mark pushed after it, or once popped: kept.
  pool.push();
  EXPECT_FALSE(pool.releaseTop(b));
  void* c = pool.create(16, "c");
  pool.pop();
  EXPECT_FALSE(pool.releaseTop(c));
  EXPECT_EQ(pool.currentPosition(), afterB);
  void* d = pool.create(32, "d");
  EXPECT_TRUE(pool.releaseTop(d));
  EXPECT_EQ(pool.currentPosition(), afterB);
  pool.cleanup();
  EXPECT_FALSE(pool.releaseTop(d));
  EXPECT_TRUE(log.lines().empty());
}

TEST(ZanMemoryPool, CleanupBeforeAnyInitLeavesNoRegion) {
  ZanMemoryPool pool;
  pool.cleanup();
  EXPECT_EQ(pool.currentPosition(), nullptr);
  EXPECT_EQ(pool.available(), 0u);
  void* p = pool.create(32, "heap");  // an empty region serves from the heap
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(pool.create(0, "zero"), nullptr);
}

TEST(ZanMemoryPool, BadSizesAreReportedAndServed) {
  KyTest::LogCapture log;
  alignas(16) unsigned char region[64];
  ZanMemoryPool pool;
  pool.init(region, sizeof(region));
  void* p = pool.create(20, "odd");
  EXPECT_EQ(p, static_cast<void*>(region));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "PoolAlloc: allocating odd of size 20. Size must be a multiple of 16 bytes (remainder = 4).\n"));
}

TEST(ZanMemoryPool, HeapBlockListGrowsAndFailuresRaise) {
  ZanMemoryPool pool;
  pool.init(nullptr, 0);
  for (int i = 0; i < 11; ++i) ASSERT_NE(pool.create(16, "spill"), nullptr);
  EXPECT_EQ(pool.heapBlockCapacity(), 20);
  {
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pool.create(16, "spill"), nullptr);  // block fails: null
    EXPECT_EQ(pool.heapBlockCount(), 11);
    for (int i = 0; i < 8; ++i) pool.push();
    EXPECT_NO_THROW(pool.push());
    EXPECT_THROW(pool.push(), std::bad_alloc);  // the marks cannot grow
    EXPECT_EQ(pool.markCapacity(), 10u);
    counter.setFailing(false);
    for (int i = 0; i < 9; ++i) pool.create(16, "fill");
    EXPECT_EQ(pool.heapBlockCount(), 20);
    counter.setFailing(true);
    EXPECT_THROW(pool.create(16, "list"), std::bad_alloc);  // the block list cannot grow
    counter.setFailing(false);
  }
  pool.cleanup();
  EXPECT_EQ(pool.heapBlockCount(), 0);
}

TEST(ZanMemoryPool, FittingRequestsCallNoMemoryFunction) {
  alignas(64) static unsigned char region[4096];
  ZanMemoryPool pool;
  KyTest::MemoryApiCounter counter;
  for (int step = 0; step < 3; ++step) {
    pool.init(region, sizeof(region));
    pool.push();
    pool.create(256, "a");
    pool.create_aligned(100, 32, "b");
    pool.create_aligned_zeroed(64, 64, "c");
    pool.pop();
    pool.cleanup();
  }
  EXPECT_EQ(counter.allocations() + counter.destroys(), 0u);
}

TEST(StdMemoryAllocator, PassesToTheMemoryApiAndLogsFailures) {
  KyTest::LogCapture log;
  StdMemoryAllocator a;
  void* p = a.create(32, "p");
  ASSERT_NE(p, nullptr);
  a.destroy(p);
  unsigned char* z = static_cast<unsigned char*>(a.create_aligned_zeroed(48, 32, "z"));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 32, 0u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(z[i], 0);
  a.destroy_aligned(z);
  a.destroy(nullptr);
  a.destroy_aligned(nullptr);
  EXPECT_EQ(a.extra_bytes_needed(), 0u);
  {
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    EXPECT_EQ(a.create(16, "buf1"), nullptr);
    EXPECT_EQ(a.create_aligned(16, 16, "buf2"), nullptr);
    EXPECT_EQ(a.create_aligned_zeroed(16, 16, "buf3"), nullptr);
  }
  EXPECT_EQ(log.texts(Ky::KY_LOG_ERROR),
            (std::vector<std::string>{
                "StdMemoryAllocator::creaate::cannot allocate memory for buffer named buf1\n",
                "StdMemoryAllocator::creaate_aligned::cannot allocate memory for buffer named buf2\n",
                "StdMemoryAllocator::creaate_aligned_zeroed::cannot allocate memory for buffer named buf3\n"}));
}

}  // namespace

// Mapping in ahead of the writes is a hint: what the memory holds, and the pool's positions and
// counts, stay as they were, in the region (again once mapped) and in a spilled block alike.
TEST(ZanMemoryPoolPrefault, LeavesContentsAndCountsAsTheyWere) {
  constexpr uint64_t kBytes = 1u << 20;
  std::vector<unsigned char> region(kBytes);
  ZanMemoryPool pool;
  pool.init(region.data(), kBytes);
  const auto fill = [](void* p, uint64_t size, unsigned char seed) {
    for (uint64_t i = 0; i < size; ++i) static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(seed + i * 7);
  };
  const auto same = [](const void* p, uint64_t size, unsigned char seed) {
    for (uint64_t i = 0; i < size; ++i) {
      if (static_cast<const unsigned char*>(p)[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    }
    return true;
  };
  void* a = pool.create_aligned(kBytes / 2, 64, "a");
  ASSERT_NE(a, nullptr);
  fill(a, kBytes / 2, 3);
  const uint64_t left = pool.available();
  for (int k = 0; k < 2; ++k) pool.prefault(a, kBytes / 2);
  EXPECT_TRUE(same(a, kBytes / 2, 3));
  void* b = pool.create_aligned(kBytes, 64, "spilled");
  ASSERT_NE(b, nullptr);
  fill(b, kBytes, 5);
  pool.prefault(b, kBytes);
  pool.prefault(nullptr, kBytes);
  EXPECT_TRUE(same(b, kBytes, 5));
  EXPECT_EQ(pool.available(), left);
  EXPECT_EQ(pool.heapBlockCount(), 1);
  pool.cleanup();
  EXPECT_GT(pool.extra_bytes_needed(), kBytes);
}

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

// Lasting memory below every lasting request made before the last cleanup (or init) was never
// touched: even a few pages of it are mapped in, the whole pages met. Above that mark, touched in
// an earlier step or not, the hint asks nothing of the system; contents stay either way.
TEST(ZanMemoryPoolPrefault, FreshLastingPagesAreMappedInWhateverTheirSize) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t bytes = 64 * page;
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* region = static_cast<char*>(mapped);
  const auto resident = [&](const char* p) {
    unsigned char v = 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    return mincore(reinterpret_cast<void*>(at), page, &v) == 0 && (v & 1) != 0;
  };
  ZanMemoryPool pool;
  pool.init(region, bytes);
  char* a = static_cast<char*>(pool.create_lasting(16 * page, page, "a"));
  ASSERT_EQ(a, region + 48 * page);
  pool.prefault(a + 100, page + 200);
  EXPECT_TRUE(resident(a) && resident(a + page) && resident(a + page + 299));
  EXPECT_FALSE(resident(a + 2 * page));
  a[5] = 42;
  pool.prefault(a, 2 * page);
  EXPECT_EQ(a[5], 42);

  // The next step: the same request is no longer fresh, one below it is.
  pool.cleanup();
  ASSERT_EQ(pool.create_lasting(16 * page, page, "a"), a);
  pool.prefault(a + 4 * page, page);
  EXPECT_FALSE(resident(a + 4 * page));
  char* b = static_cast<char*>(pool.create_lasting(8 * page, page, "b"));
  ASSERT_EQ(b, a - 8 * page);
  pool.prefault(b + page, 8 * page);  // reaches into a: the fresh part only
  EXPECT_TRUE(resident(b + page) && resident(b + 7 * page));
  EXPECT_FALSE(resident(a + 5 * page));
  EXPECT_EQ(a[5], 42);
  pool.cleanup();
  munmap(mapped, bytes);
}
#endif
