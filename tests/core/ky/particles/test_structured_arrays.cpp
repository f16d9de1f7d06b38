/*
 * Checks a container that packs several data columns into shared structs, up to 20 of each. A
 * datum is added to a struct with its byte size, entry count and persistence, which fixes its
 * offset and widens the struct's stride; resize() then allocates the blocks, so the tests that
 * read or write entries call it first. Persistence belongs to the struct as a whole and decides
 * which blocks swaps and entry copies between arrays touch. The later tests mark bytes in two
 * small arrays and look for writes outside the intended range.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ky/particles/KyStructuredArrays.h"
#include "KyPlatform/KyLog.h"
#include "KyTestSupport.h"

using Ky::KyStructuredArrays;

namespace {

class Arrays : public KyStructuredArrays {
 public:
  using KyStructuredArrays::structData;
};

TEST(StructuredArrays, InterleavedLayoutAndBuild) {
  Arrays a;
  // With nothing added all 20 structs have length 0, so a search for 0 from the end stops at index
  // 19, while the first free one is index 0.
  EXPECT_EQ(a.lastStructOfLength(0), 19);
  EXPECT_EQ(a.firstFreeStruct(), 0);
  EXPECT_EQ(a.addSingleData(12, 0, 1000, true), 0);
  EXPECT_EQ(a.addSingleData(12, 0, 1000, true), 1);
  EXPECT_EQ(a.addSingleData(4, 0, 1000, false), 2);
  const float value = 2.5f;
  // A fixed value can be read at once, before resize() has allocated its struct's block.
  const int32_t fixed = a.addFixedSingleData(4, 1, &value);
  EXPECT_EQ(*reinterpret_cast<const float*>(a.getSingleData(fixed).data), 2.5f);
  // Sizes 12, 12 and 4 in one struct give offsets 0, 12 and 24 and a stride of 28. Data that share
  // a stride with others are not contiguous.
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.getSingleData(i).offset, 12 * i);
    EXPECT_FALSE(a.dataContiguous(i));
  }
  EXPECT_EQ(a.getStructData(0).stride, 28);
  EXPECT_EQ(a.lastStructOfLength(1000), 0);
  EXPECT_EQ(a.lastStructOfLength(7), 2);  // none: the first free one
  ASSERT_TRUE(a.resize());
  EXPECT_EQ(a.getSingleData(2).stride, 28);
  const char* block = a.getStructData(0).data;
  // 1000 entries of 28 bytes make 28000 bytes, which a build must leave zeroed.
  for (int32_t k = 0; k < 28000; ++k) ASSERT_EQ(block[k], 0) << k;
  EXPECT_EQ(a.getSingleData(1).data, block + 12);
  const auto& f = a.getSingleData(fixed);
  EXPECT_EQ(*reinterpret_cast<const float*>(f.data), 2.5f);
  // After the build the fixed value lives at the start of struct 1's own block, and that struct is
  // not listed among the persistent ones.
  EXPECT_EQ(f.data, a.getStructData(1).data);
  ASSERT_EQ(a.getPersistentStructCount(), 1);
  EXPECT_EQ(a.getPersistentStructs()[0], 0);
}

TEST(StructuredArrays, PersistenceFollowsFirstThenAnyPersistent) {
  Arrays a;
  a.addSingleData(4, 0, 10, false);
  EXPECT_FALSE(a.getStructData(0).persistent);
  a.addSingleData(4, 0, 10, true);
  EXPECT_TRUE(a.getStructData(0).persistent);
  a.addSingleData(4, 0, 10, false);
  EXPECT_TRUE(a.getStructData(0).persistent);
  a.addSingleData(4, 1, 10, true);
  a.resize();
  EXPECT_EQ(a.getPersistentStructCount(), 2);
  // Datum 1 is the only persistent one of struct 0, so clearing it drops the struct from the list
  // without another resize(), leaving struct 1. Clearing it again must not remove a second entry.
  a.setSingleDataPersistent(1, false);
  EXPECT_FALSE(a.getStructData(0).persistent);
  ASSERT_EQ(a.getPersistentStructCount(), 1);
  EXPECT_EQ(a.getPersistentStructs()[0], 1);
  a.setSingleDataPersistent(1, false);
  EXPECT_EQ(a.getPersistentStructCount(), 1);
}

TEST(StructuredArrays, LimitsRefuseWithMessage) {
  Arrays a;
  // One datum in each of 20 structs uses up both limits, so no struct is free and even adding to
  // existing struct 0 is refused.
  for (int32_t s = 0; s < 20; ++s) EXPECT_EQ(a.addSingleData(4, s, 3, true), s);
  EXPECT_EQ(a.firstFreeStruct(), -1);
  const Ky::eLogLevel before = Ky::LogGetLevel();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  {
    KyTest::LogCapture log;
    EXPECT_EQ(a.addSingleData(4, 0, 3, true), -1);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                             "KyStructuredArrays::addSingleData: limit of 20 single data or structs exceeded.\n"));
    const float v = 1.0f;
    EXPECT_EQ(a.addFixedSingleData(4, 0, &v), -1);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                             "KyStructuredArrays::addFixedSingleData: limit of 20 single data or structs exceeded.\n"));
  }
  Arrays b;
  // Struct indices run from 0 to 19. A refused index must leave both counts at 0.
  EXPECT_EQ(b.addSingleData(4, 20, 3, true), -1);
  EXPECT_EQ(b.addSingleData(4, -1, 3, true), -1);
  Ky::LogSetLevel(before);
  EXPECT_EQ(a.getSingleDataCount(), 20);
  EXPECT_EQ(b.getSingleDataCount(), 0);
  EXPECT_EQ(b.getStructCount(), 0);
}

// Three data of one struct, every byte marked so a stray write shows.
class Interleaved : public ::testing::Test {
 protected:
  // Struct 0 holds data of 4, 8 and 4 bytes at offsets 0, 4 and 12, a stride of 16; struct 1 has a
  // stride of 4 and is not persistent. The different fill bytes tell which array a byte came from.
  void SetUp() override {
    for (Arrays* x : {&a, &b}) {
      x->addSingleData(4, 0, 20, true);
      x->addSingleData(8, 0, 20, false);
      x->addSingleData(4, 0, 20, true);
      x->addSingleData(4, 1, 20, false);  // scratch: stays put on swaps
      ASSERT_TRUE(x->resize());
    }
    fill(a, 0x11);
    fill(b, 0x77);
  }
  static void fill(Arrays& x, int byte) {
    for (int32_t s = 0; s < 2; ++s)
      std::memset(x.getStructData(s).data, byte, static_cast<size_t>(x.getStructData(s).stride) * 20);
  }
  static unsigned char at(const Arrays& x, int32_t s, int32_t byte) {
    return static_cast<unsigned char>(x.getStructData(s).data[byte]);
  }
  Arrays a, b;
};

TEST_F(Interleaved, CopyRangeTouchesOnlyThoseEntries) {
  a.getSingleData(1).copy(&b.getSingleData(1), 5, 3);
  for (int32_t e = 0; e < 20; ++e)
    for (int32_t k = 0; k < 16; ++k) {
      // Start 5 and count 3 cover entries 5 to 7, and the 8-byte datum fills bytes 4 to 11 of
      // each.
      const bool inside = e >= 5 && e <= 7 && k >= 4 && k < 12;
      ASSERT_EQ(at(a, 0, e * 16 + k), inside ? 0x77 : 0x11) << e << " " << k;
    }
}

TEST_F(Interleaved, SetTo0ClearsOnlyTheDatum) {
  a.getSingleData(2).setTo0(10, 4);
  for (int32_t e = 0; e < 20; ++e)
    for (int32_t k = 0; k < 16; ++k) {
      const bool inside = e >= 10 && e <= 13 && k >= 12;
      ASSERT_EQ(at(a, 0, e * 16 + k), inside ? 0 : 0x11) << e << " " << k;
    }
}

TEST_F(Interleaved, SwapMovesOnlyPersistentStructs) {
  a.getStructData(0).data[0] = 1;
  a.getStructData(0).data[16 * 3] = 2;
  a.getStructData(1).data[0] = 5;
  // Entry 3 of struct 0 starts at byte 48, so the marks 1 and 2 trade places while the 5 in the
  // scratch struct stays.
  a.swap(0, 3);
  EXPECT_EQ(a.getStructData(0).data[0], 2);
  EXPECT_EQ(a.getStructData(0).data[48], 1);
  EXPECT_EQ(a.getStructData(1).data[0], 5);
  // Unlike swap, this copies the scratch struct too: entry 4 starts at byte 64 in struct 0 and at
  // byte 16 in struct 1.
  a.copyEntryAll(0, 4);
  EXPECT_EQ(a.getStructData(0).data[64], 2);
  EXPECT_EQ(a.getStructData(1).data[16], 5);
  // Entries 2 and 3 come from b, bytes 32 to 63 of struct 0. Byte 64 keeps its 2 and the scratch
  // struct keeps a's fill.
  KyStructuredArrays::copyEntries(&b, &a, 2, 2);
  EXPECT_EQ(at(a, 0, 2 * 16), 0x77);
  EXPECT_EQ(at(a, 0, 4 * 16 - 1), 0x77);
  EXPECT_EQ(at(a, 0, 4 * 16), 2);
  EXPECT_EQ(at(a, 1, 2 * 4), 0x11);
}

TEST_F(Interleaved, DeepCopyIsIndependent) {
  Arrays c(a);
  Arrays d;
  d = b;
  // Self-assignment must not release the block it is about to copy; the 0x77 read from d further
  // down shows the data survived.
  d = d;
  ASSERT_NE(c.getStructData(0).data, a.getStructData(0).data);
  EXPECT_EQ(std::memcmp(c.getStructData(0).data, a.getStructData(0).data, 320), 0);
  // The copy's data must point into its own block, at offset 12, not into a's.
  EXPECT_EQ(c.getSingleData(2).data, c.getStructData(0).data + 12);
  c.getStructData(0).data[0] = 9;
  EXPECT_EQ(at(a, 0, 0), 0x11);
  EXPECT_EQ(at(d, 1, 0), 0x77);
  d = a;  // releases what it held
  EXPECT_EQ(at(d, 1, 0), 0x11);
  EXPECT_EQ(d.getPersistentStructCount(), 1);
}

TEST(StructuredArrays, AccessorViews) {
  Arrays a;
  const float two = 2.0f;
  const int32_t v = a.addSingleData(4, 0, 5, true);
  const int32_t f = a.addFixedSingleData(4, 1, &two);
  a.resize();
  for (int32_t i = 0; i < 5; ++i) {
    const float x = static_cast<float>(i);
    a.getSingleData(v).setToValue(i, &x);
  }
  KyStructuredArrays::SingleDataAccessor<float> view;
  // Starting at the last of five entries gives a stride of 0, so index 3 still reads entry 4 and
  // not memory past the block. Starting at entry 2, index 1 reads entry 3.
  view.loadAt(a.getSingleData(v), 4);
  EXPECT_EQ(view.stride, 0);
  EXPECT_EQ(view[3], 4.0f);
  view.loadAt(a.getSingleData(v), 2);
  EXPECT_EQ(view[1], 3.0f);
  // A fixed datum holds one value for all entries, so index 7 reads it although the arrays have
  // only five.
  view.loadAt(a.getSingleData(f), 0);
  EXPECT_EQ(view[7], 2.0f);
  float stream[3] = {7, 8, 9};
  view.loadStream(stream, 3);
  EXPECT_EQ(view[2], 9.0f);
  EXPECT_TRUE(view.dataContiguous());
  EXPECT_EQ(a.getSingleData(v).getNextEntry(a.getSingleData(v).getEntryAt(1)), a.getSingleData(v).getEntryAt(2));
  a.getSingleData(v).initData();
  EXPECT_EQ(*reinterpret_cast<float*>(a.getSingleDataValue(v, 4)), 0.0f);
}

// A copy taken before the build keeps the fixed values, and both arrays build and release their
// own blocks (the copy used to point the fixed values into buffers it had not built, losing them
// and later releasing a pointer into another block).
TEST(StructuredArrays, ACopyOfAnUnbuiltArrayKeepsItsFixedValues) {
  Ky::KyStructuredArrays a;
  const float first = 2.5f, second = -4.0f;
  ASSERT_EQ(a.addSingleData(12, 0, 10, true), 0);
  ASSERT_EQ(a.addFixedSingleData(4, 1, &first), 1);
  ASSERT_EQ(a.addFixedSingleData(4, 1, &second), 2);
  auto value = [](const Ky::KyStructuredArrays& s, int32_t d) {
    return *reinterpret_cast<const float*>(s.getSingleDataValue(d, 0));
  };
  {
    // The inner scope destroys both copies before a is read and built, so a release that reached
    // a's storage would show there.
    Ky::KyStructuredArrays b(a);
    EXPECT_FALSE(b.isResized());
    EXPECT_EQ(value(b, 1), 2.5f);
    EXPECT_EQ(value(b, 2), -4.0f);
    ASSERT_TRUE(b.resize());
    EXPECT_EQ(value(b, 1), 2.5f);
    EXPECT_EQ(value(b, 2), -4.0f);
    EXPECT_EQ(b.getStructData(0).stride, 12);
    // Both fixed floats share struct 1, hence 4 + 4 bytes. The 7 written into b next must not
    // reach a, which still reads 2.5 afterwards.
    EXPECT_EQ(b.getStructData(1).stride, 8);
    *reinterpret_cast<float*>(b.getSingleDataValue(1, 0)) = 7.0f;
    Ky::KyStructuredArrays c;
    c = a;  // assigned, not constructed, and never built
  }
  EXPECT_EQ(value(a, 1), 2.5f);
  ASSERT_TRUE(a.resize());
  EXPECT_EQ(value(a, 1), 2.5f);
  EXPECT_EQ(value(a, 2), -4.0f);
}

}  // namespace
