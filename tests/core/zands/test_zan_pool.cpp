#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "KyTestSupport.h"
#include "ZanPool.h"

namespace {

int blockSlots(const ZanPool& pool) {
  const ZanPoolBlock* b = static_cast<const ZanPoolBlock*>(pool.current_block);
  return static_cast<int>((b->end - b->first_slot) / pool.stride);
}

TEST(ZanPool, GrowsByFactorAndAlignsSlots) {
  KyTest::MemoryApiCounter counter;
  ZanPool pool;
  ZanPoolInit(&pool, 10, 20, 0, 2.0f, 16);
  EXPECT_EQ(pool.record_size, 20);
  EXPECT_EQ(pool.stride, 32);
  EXPECT_STREQ(pool.name, "(no name)");
  EXPECT_EQ(pool.in_use, 0);
  EXPECT_EQ(pool.reserved_word, 0);

  std::vector<char*> records;
  std::vector<int> blockSizes;
  const void* lastBlock = nullptr;
  for (int i = 0; i < 70; ++i) {
    char* r = static_cast<char*>(ZanPoolAlloc(&pool));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
    std::memset(r, i, 20);  // records must not overlap
    records.push_back(r);
    if (pool.current_block != lastBlock) {
      lastBlock = pool.current_block;
      blockSizes.push_back(blockSlots(pool));
    }
  }
  EXPECT_EQ(blockSizes, (std::vector<int>{10, 20, 40}));
  EXPECT_EQ(counter.creates(), 3u);
  EXPECT_EQ(pool.in_use, 70);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(records[i][19], static_cast<char>(i));
  EXPECT_EQ(std::set<char*>(records.begin(), records.end()).size(), 70u);

  // Returned records come back first, most recent first, before any fresh slot.
  ZanPoolFree(&pool, records[5]);
  ZanPoolFree(&pool, records[40]);
  EXPECT_EQ(pool.in_use, 68);
  EXPECT_EQ(ZanPoolAlloc(&pool), records[40]);
  EXPECT_EQ(ZanPoolAlloc(&pool), records[5]);
  EXPECT_EQ(counter.creates(), 3u);

  ZanPoolRelease(&pool);
  EXPECT_EQ(counter.destroys(), 3u);
  EXPECT_EQ(pool.current_block, nullptr);
  EXPECT_EQ(pool.free_list, nullptr);
}

TEST(ZanPool, SizesStridesAndCounts) {
  struct Case {
    int count, size, addend, alignment;
    float factor;
    int stride;
    std::vector<int> blocks;
  };
  const Case cases[] = {
      {1, 4, 0, 0, 2.0f, 8, {1, 2, 4, 8}},     // small records are raised to hold the free link
      {10, 20, 0, 0, 2.0f, 20, {10, 20, 40}},  // no alignment keeps the record size
      {3, 24, 1, 8, 1.5f, 24, {3, 6, 10}},     // 3*1.5=4.5 -> 5 +1; 6*1.5=9 -> 9 + 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ZanPool pool;
    ZanPoolInit(&pool, c.count, c.size, c.addend, c.factor, c.alignment);
    EXPECT_EQ(pool.stride, c.stride);
    std::vector<int> blocks;
    const void* last = nullptr;
    int total = 0;
    for (int b : c.blocks) total += b;
    for (int i = 0; i < total; ++i) {
      ASSERT_NE(ZanPoolAlloc(&pool), nullptr);
      if (pool.current_block != last) {
        last = pool.current_block;
        blocks.push_back(blockSlots(pool));
      }
    }
    EXPECT_EQ(blocks, c.blocks);
    ZanPoolRelease(&pool);
  }
}

TEST(ZanPool, BadAlignmentIsOnlyReported) {
  KyTest::LogCapture log;
  ZanPool pool;
  ZanPoolInit(&pool, 4, 10, 0, 2.0f, 6);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "ZanPoolInit((no name)): Alignment must be a multiple of sizeof(unsigned int).\n"));
  EXPECT_EQ(pool.stride, 12);
  void* r = ZanPoolAlloc(&pool);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 6, 0u);
  ZanPoolRelease(&pool);
}

TEST(ZanPool, FirstBlockFailureLeavesAnEmptyPoolThatRetries) {
  KyTest::LogCapture log;
  KyTest::MemoryApiCounter counter;
  ZanPool pool;
  std::memset(&pool, 0xcd, sizeof(pool));
  counter.setFailing(true);
  ZanPoolInit(&pool, 10, 32, 0, 2.0f, 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "Failed resizing pool (no name)\n"));
  EXPECT_EQ(pool.current_block, nullptr);
  EXPECT_EQ(pool.next_slot, nullptr);
  EXPECT_EQ(pool.in_use, 0);
  EXPECT_EQ(ZanPoolAlloc(&pool), nullptr);
  EXPECT_EQ(pool.in_use, 0);

  counter.setFailing(false);
  void* r = ZanPoolAlloc(&pool);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(blockSlots(pool), 10);  // the first block still takes the initial count
  EXPECT_EQ(pool.in_use, 1);
  ZanPoolRelease(&pool);
}

TEST(ZanPool, FailedGrowthKeepsThePool) {
  KyTest::MemoryApiCounter counter;
  ZanPool pool;
  ZanPoolInit(&pool, 2, 8, 0, 2.0f, 0);
  void* first = pool.current_block;
  ASSERT_NE(ZanPoolAlloc(&pool), nullptr);
  ASSERT_NE(ZanPoolAlloc(&pool), nullptr);
  counter.setFailing(true);
  EXPECT_EQ(ZanPoolAlloc(&pool), nullptr);
  EXPECT_EQ(pool.current_block, first);
  EXPECT_EQ(pool.in_use, 2);
  counter.setFailing(false);
  ASSERT_NE(ZanPoolAlloc(&pool), nullptr);
  EXPECT_EQ(blockSlots(pool), 4);
  ZanPoolRelease(&pool);
}

uint64_t gLastCreateSize = 0;
void* refuseCreate(uint64_t size) {
  gLastCreateSize = size;
  return nullptr;
}

TEST(ZanPool, OversizedBlocksAreRefused) {
  KyTest::LogCapture log;
  {
    // 2^30 slots of 2^30 bytes: the byte count is formed in 64 bits, so the request is 2^60 and
    // some bytes, never a wrapped-around small block.
    const ZanMemoryAPIType saved = ZanMemoryAPI;
    ZanMemoryAPI.create = &refuseCreate;
    ZanPool pool;
    ZanPoolInit(&pool, 1 << 30, 1 << 30, 0, 2.0f, 0);
    ZanMemoryAPI = saved;
    EXPECT_EQ(pool.current_block, nullptr);
    EXPECT_EQ(gLastCreateSize, (uint64_t(1) << 60) + 31);
  }
  // A slot count past INT32_MAX is refused before any allocation.
  KyTest::MemoryApiCounter counter;
  ZanPool big;
  ZanPoolInit(&big, 1, 8, 0, 3.0e9f, 0);
  ASSERT_NE(big.current_block, nullptr);
  EXPECT_NE(ZanPoolAlloc(&big), nullptr);
  EXPECT_EQ(ZanPoolAlloc(&big), nullptr);
  EXPECT_EQ(ZanPoolGrow(&big), nullptr);
  EXPECT_EQ(counter.creates(), 1u);
  EXPECT_EQ(big.block_count, 1);
  ZanPoolRelease(&big);
}

TEST(ZanPool, SteadyStateCallsNoMemoryFunction) {
  ZanPool pool;
  ZanPoolInit(&pool, 64, 64, 0, 2.0f, 16);
  KyTest::MemoryApiCounter counter;
  std::vector<void*> records;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 64; ++i) records.push_back(ZanPoolAlloc(&pool));
    for (void* r : records) ZanPoolFree(&pool, r);
    records.clear();
  }
  EXPECT_EQ(counter.allocations() + counter.destroys(), 0u);
  ZanPoolRelease(&pool);
}

#if defined(__linux__)
// Blocks on fresh anonymous mappings, so which pages are in memory says what the pool mapped.
// The mapping's length sits in its first word.
void* mapCreate(uint64_t size) {
  const uint64_t bytes = size + 64;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *static_cast<uint64_t*>(p) = bytes;
  return static_cast<char*>(p) + 64;
}
void mapDestroy(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - 64;
  munmap(base, *reinterpret_cast<uint64_t*>(base));
}

// Pages of [p, p + size) in memory.
size_t residentPages(const char* p, uint64_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size + page - 1) & ~(page - 1);
  std::vector<unsigned char> in((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A pool asked to map ahead maps a fresh block's pages a stretch ahead of the slots handed out,
// before any is written, never past the block; the records stay usable and counted, and what a
// slot held before it was handed out is left as it was. A pool not asked maps nothing.
TEST(ZanPool, FreshBlocksAreMappedAheadOfTheSlots) {
  {
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool supported = madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(probe, 4096);
    if (!supported) GTEST_SKIP() << "the kernel maps no pages ahead";
  }
  const ZanMemoryAPIType saved = ZanMemoryAPI;
  ZanMemoryAPI.create = &mapCreate;
  ZanMemoryAPI.destroy = &mapDestroy;
  constexpr int kRecord = 4704;  // a contact's element
  {
    ZanPool plain;
    ZanPoolInit(&plain, 200, kRecord, 0, 2.0f, 16);
    EXPECT_EQ(plain.map_ahead, 0);
    const ZanPoolBlock* block = static_cast<const ZanPoolBlock*>(plain.current_block);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(ZanPoolAlloc(&plain), nullptr);
    EXPECT_LE(residentPages(block->first_slot, static_cast<uint64_t>(block->end - block->first_slot)), 1u);
    ZanPoolRelease(&plain);
  }
  ZanPool pool;
  ZanPoolInit(&pool, 200, kRecord, 0, 2.0f, 16);
  pool.map_ahead = 256 * 1024;
  const ZanPoolBlock* block = static_cast<const ZanPoolBlock*>(pool.current_block);
  ASSERT_NE(block, nullptr);
  const uint64_t blockBytes = static_cast<uint64_t>(block->end - block->first_slot);
  // Nothing mapped before a slot is asked but the page of the block's header.
  EXPECT_LE(residentPages(block->first_slot, blockBytes), 1u);

  // A slot far into the block holds something before the pool reaches it.
  char* late = block->first_slot + 150 * static_cast<uint64_t>(pool.stride);
  std::memset(late, 0x5a, kRecord);

  char* first = static_cast<char*>(ZanPoolAlloc(&pool));
  ASSERT_EQ(first, block->first_slot);
  ASSERT_GE(pool.mapped_end, first + pool.stride);
  ASSERT_LE(pool.mapped_end, block->end);
  const uint64_t ahead = static_cast<uint64_t>(pool.mapped_end - first);
  EXPECT_GE(ahead, 64u * 1024);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GE(residentPages(first, ahead), ahead / page);  // mapped without a write
  // Past the stretch only the slot written above is in memory.
  const char* past = first + ((ahead + page - 1) / page + 1) * page;
  EXPECT_LE(residentPages(past, static_cast<uint64_t>(late - past)), 1u);

  std::vector<char*> records{first};
  for (int i = 1; i < 600; ++i) {
    char* r = static_cast<char*>(ZanPoolAlloc(&pool));
    ASSERT_NE(r, nullptr);
    const ZanPoolBlock* current = static_cast<const ZanPoolBlock*>(pool.current_block);
    EXPECT_LE(r + pool.stride, pool.mapped_end);
    EXPECT_LE(pool.mapped_end, current->end);
    if (r == late) {
      EXPECT_EQ(static_cast<unsigned char>(r[kRecord - 1]), 0x5au);
    }
    records.push_back(r);
  }
  for (size_t i = 0; i < records.size(); ++i) std::memset(records[i], static_cast<int>(i & 0x7f), kRecord);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i][0], static_cast<char>(i & 0x7f));
    EXPECT_EQ(records[i][kRecord - 1], static_cast<char>(i & 0x7f));
  }
  EXPECT_EQ(pool.in_use, 600);
  EXPECT_EQ(blockSlots(pool), 400);  // 200 + 400 slots: two blocks
  ZanPoolRelease(&pool);
  EXPECT_EQ(pool.mapped_end, nullptr);
  ZanMemoryAPI = saved;
}
#endif

}  // namespace
