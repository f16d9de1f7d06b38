/*
 * Checks plain, aligned and zeroed allocation through both the Ky::KyMemory class and the
 * ZanMemoryAPI functions, which share one set of replaceable entries. An aligned block keeps, in
 * the four bytes before it, its distance from the start of the underlying allocation. The tests
 * read that word directly, so they depend on this layout. Requests that cannot be served give
 * null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "KyTestSupport.h"

namespace {

uint32_t headerWord(void* p) {
  // Copied bytewise because the word need not lie on a four-byte boundary: with alignment 6 the
  // block may start at an address such as 6, and the word at 2.
  uint32_t v;
  std::memcpy(&v, static_cast<unsigned char*>(p) - sizeof(v), sizeof(v));
  return v;
}

TEST(Memory, AlignedBlocksCarryTheirOffsetInTheHeaderWord) {
  for (uint32_t alignment : {16u, 32u, 64u}) {
    SCOPED_TRACE(alignment);
    void* p = Ky::KyMemory::createAligned(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    // The offset must leave four bytes for the word itself. With alignment 64 and an allocation
    // starting 16 past a multiple of 64, the next boundary is 48 away, so the offset is 48.
    const uint32_t offset = headerWord(p);
    EXPECT_GE(offset, 4u);
    EXPECT_LE(offset, alignment + 3);
    // malloc hands out 16-aligned blocks here, so the offset is a whole multiple of 16.
    EXPECT_EQ(offset % 16, 0u);
    std::memset(p, 0xab, 100);
    Ky::KyMemory::destroyAligned(p);
  }
}

TEST(Memory, AlignmentNotMultipleOfFourIsReportedAndStillAligned) {
  KyTest::LogCapture log;
  void* p = ZanMemoryAPI_createAligned(10, 6);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 6, 0u);
  EXPECT_GE(headerWord(p), 4u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "MallocCreateAligned: Alignment must be a multiple of sizeof(unsigned int).\n"));
  ZanMemoryAPI_destroyAligned(p);
}

TEST(Memory, AlignedRequestsThatCannotBeServedGiveNull) {
  // Adding just the 16 of alignment to this size passes 64 bits and comes out as 7.
  EXPECT_EQ(ZanMemoryAPI_createAligned(UINT64_MAX - 8, 16), nullptr);  // would wrap
  EXPECT_EQ(ZanMemoryAPI_createAligned(16, uint64_t{1} << 40), nullptr);  // offset beyond 32 bits
  EXPECT_EQ(ZanMemoryAPI_createAligned(16, 0), nullptr);
}

TEST(Memory, NullAndZeroSizeCornerCases) {
  Ky::KyMemory::destroyAligned(nullptr);
  void* p = Ky::KyMemory::create(32);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 32);
  EXPECT_EQ(Ky::KyMemory::resize(p, 0), nullptr);
  // The block survives and still belongs to the caller.
  EXPECT_EQ(static_cast<unsigned char*>(p)[31], 7);
  p = Ky::KyMemory::resize(p, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[31], 7);
  Ky::KyMemory::destroy(p);

  unsigned char* z = static_cast<unsigned char*>(ZanMemoryAPI_createZeroed(64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
  ZanMemoryAPI_destroy(z);
}

TEST(Memory, ReplacedEntriesAreUsedByBothFamilies) {
  KyTest::MemoryApiCounter counter;
  void* a = Ky::KyMemory::create(8);
  void* b = ZanMemoryAPI_create(8);
  void* c = Ky::KyMemory::createAligned(8, 16);
  // The aligned block counts as one create like the others, so it too goes through the replaced
  // entry.
  EXPECT_EQ(counter.creates(), 3u);
  Ky::KyMemory::destroy(a);
  ZanMemoryAPI_destroy(b);
  ZanMemoryAPI_destroyAligned(c);
  EXPECT_EQ(counter.destroys(), 3u);
  counter.setFailing(true);
  EXPECT_EQ(Ky::KyMemory::create(8), nullptr);
}

}  // namespace
