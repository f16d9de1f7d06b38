/*
 * Checks a pool that hands out fixed-size records from blocks it allocates as needed. Records put
 * back are reused last in, first out, and blocks are returned when the pool is destroyed. The
 * constructor takes the record size, the count of the first block and the alignment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Ky/util/KyMemoryPool.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyMemoryPool;

// A copy would give the same blocks back twice.
static_assert(!std::is_copy_constructible<KyMemoryPool>::value, "pools are not copied");
static_assert(!std::is_copy_assignable<KyMemoryPool>::value, "pools are not copied");

struct Record {
  double a;
  double b;
};

// The 4-byte request already meets its alignment of 4, so the rise to 8 comes from the link a free
// record must hold. A 24-byte record has room and keeps its size.
TEST(MemoryPool, SmallRecordsHoldTheFreeLink) {
  KyMemoryPool pool(4, 16, 4);
  EXPECT_EQ(pool.getStructSize(), 8u);
  KyMemoryPool wide(24, 16, 8);
  EXPECT_EQ(wide.getStructSize(), 24u);
}

TEST(MemoryPool, RecordPutBackIsHandedOutNext) {
  KyMemoryPool pool(sizeof(Record), 4, 16);
  Record* first = pool.get<Record>();
  Record* second = pool.get<Record>();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  pool.put(first);
  EXPECT_EQ(pool.get<Record>(), first);
  pool.put(second);
  pool.put(first);
  EXPECT_EQ(pool.get<Record>(), first);
  EXPECT_EQ(pool.get<Record>(), second);
}

// Any first count, none included: the pool grows from it and hands out every record asked for.
TEST(MemoryPool, GrowsByBlocksAndKeepsAlignmentAndDistinctRecords) {
  // A first count of 0 matters because doubling alone would never get beyond zero.
  for (const size_t first : {0u, 1u, 2u, 7u}) {
    for (const size_t alignment : {8u, 16u}) {
      SCOPED_TRACE("first count " + std::to_string(first) + ", alignment " + std::to_string(alignment));
      KyMemoryPool pool(sizeof(Record), first, alignment);
      std::vector<Record*> records;
      for (int i = 0; i < 100; ++i) {
        Record* r = pool.get<Record>();
        ASSERT_NE(r, nullptr) << "record " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignment, 0u);
        r->a = i;
        r->b = -i;
        records.push_back(r);
      }
      // Values are read back only after all 100 records are written, so overlapping records would
      // show up as changed values.
      for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(records[i]->a, i);
        EXPECT_EQ(records[i]->b, -i);
      }
    }
  }
}

TEST(MemoryPool, DestructorReturnsEveryBlock) {
  // The counter outlives the inner scope, so it can be read after the pool's destructor has run.
  KyTest::MemoryApiCounter counter;
  {
    KyMemoryPool pool(sizeof(Record), 2, 8);
    // The first four blocks hold 30 records, so 50 need a fifth. None is put back before the pool
    // goes.
    for (int i = 0; i < 50; ++i) pool.get<Record>();
    // Blocks of 2, 4, 8, 16 and 32 records.
    EXPECT_EQ(counter.creates(), 5u);
  }
  EXPECT_EQ(counter.destroys(), counter.creates());
}

TEST(MemoryPool, TypeLargerThanTheRecordIsRefused) {
  KyTest::LogCapture log;
  KyMemoryPool pool(8, 4, 8);
  EXPECT_EQ(pool.get<Record>(), nullptr);
  const std::string message = "KyMemoryPool::get: struct size too small for this type.\n";
  bool found = false;
  for (const std::string& text : log.texts(Ky::KY_LOG_ERROR)) {
    found |= text.size() >= message.size() && text.compare(text.size() - message.size(), message.size(), message) == 0;
  }
  EXPECT_TRUE(found);
  // An 8-byte type fits, and the earlier refusal leaves the pool usable.
  EXPECT_NE(pool.get<uint64_t>(), nullptr);
}

}  // namespace
