#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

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

}  // namespace
