/*
 * Checks an array that keeps its first N elements inline and moves to a heap block when they no
 * longer fit. A table of cases pins down size, capacity and storage after each operation, and
 * further tests cover zero filling, copying, inserting from the array's own storage and alignment.
 * The exact capacities are part of what is promised here, so a changed growth rule fails these
 * tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Ky/util/KyHybridArray.h"

using Ky::KyHybridArray;

namespace {

template <size_t N>
std::vector<int> contents(const KyHybridArray<int, N>& a) {
  return std::vector<int>(a.begin(), a.end());
}

// Values start at 1, so a zero in a later comparison can only come from the zero fill of resize.
template <size_t N>
void fill(KyHybridArray<int, N>& a, int count) {
  for (int i = 0; i < count; ++i) a.push_back(i + 1);
}

}  // namespace

TEST(KyHybridArray, GrowthTable) {
  struct Case {
    const char* what;
    int pushes;        // push_backs before the operation
    int op;            // 0 none, 1 clear, 2 append k, 3 resize n, 4 reserve n
    size_t arg;
    size_t size;       // expected afterwards
    size_t capacity;
    bool heap;
  };
  // Starting from 8 inline slots, push_back doubles a full array (8 to 16) while append adds just
  // its own count: 6 held plus 5 new gives 11 elements, but a capacity of 8 + 5 = 13. Shrinking
  // the size does not give a heap block back.
  const Case cases[] = {
      {"empty", 0, 0, 0, 0, 8, false},
      {"full inline", 8, 0, 0, 8, 8, false},
      {"ninth push doubles", 9, 0, 0, 9, 16, true},
      {"clear keeps the heap block", 9, 1, 0, 0, 16, true},
      {"append to a full array grows by exactly k", 8, 2, 3, 11, 11, true},
      {"append that fits stays inline", 4, 2, 3, 7, 8, false},
      {"append past room grows by k, not to count", 6, 2, 5, 11, 13, true},
      {"resize past capacity gives exactly n", 3, 3, 21, 21, 21, true},
      {"resize within capacity", 3, 3, 7, 7, 8, false},
      {"resize down keeps the block", 9, 3, 2, 2, 16, true},
      {"reserve below count does nothing", 9, 4, 2, 9, 16, true},
      {"reserve below capacity does nothing", 2, 4, 5, 2, 8, false},
      {"reserve grows to exactly n", 2, 4, 10, 2, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KyHybridArray<int, 8> a;
    fill(a, c.pushes);
    std::vector<int> expected = contents(a);
    switch (c.op) {
      case 1: a.clear(); expected.clear(); break;
      case 2: {
        std::vector<int> extra(c.arg);
        for (size_t i = 0; i < c.arg; ++i) extra[i] = 100 + static_cast<int>(i);
        a.append(extra.data(), extra.size());
        expected.insert(expected.end(), extra.begin(), extra.end());
        break;
      }
      case 3: a.resize(c.arg); expected.resize(c.arg, 0); break;
      case 4: a.reserve(c.arg); break;
      default: break;
    }
    EXPECT_EQ(a.size(), c.size);
    EXPECT_EQ(a.capacity(), c.capacity);
    EXPECT_EQ(a.onHeap(), c.heap);
    EXPECT_EQ(contents(a), expected);
  }
}

TEST(KyHybridArray, ResizeZeroFillsReusedSlots) {
  // Shrink then grow inside the same block: the old values must not come back.
  KyHybridArray<int, 4> a;
  // Six pushes grow 4 to 8, so both resizes below stay in one block and slots 1 to 5 still hold
  // old values.
  fill(a, 6);
  a.resize(1);
  a.resize(6);
  EXPECT_EQ(contents(a), (std::vector<int>{1, 0, 0, 0, 0, 0}));
  a.resize(30);
  EXPECT_EQ(a.capacity(), 30u);
  for (size_t i = 1; i < 30; ++i) EXPECT_EQ(a[i], 0) << i;
}

TEST(KyHybridArray, CopyAndAssign) {
  KyHybridArray<int, 4> small;
  fill(small, 3);
  KyHybridArray<int, 4> big;
  // Ten pushes take the capacity from 4 through 8 to 16, so the 10 expected of the copy shows that
  // it is sized by count, not by capacity.
  fill(big, 10);

  KyHybridArray<int, 4> smallCopy(small);
  EXPECT_FALSE(smallCopy.onHeap());
  EXPECT_EQ(contents(smallCopy), contents(small));

  KyHybridArray<int, 4> bigCopy(big);
  EXPECT_EQ(bigCopy.capacity(), 10u);  // exactly the source count
  EXPECT_NE(bigCopy.data(), big.data());
  EXPECT_EQ(contents(bigCopy), contents(big));

  // Assigning a short list to a heap array keeps its block.
  bigCopy = small;
  EXPECT_EQ(bigCopy.capacity(), 10u);
  EXPECT_EQ(contents(bigCopy), contents(small));

  // Assigning a long list to an inline array moves it to the heap.
  smallCopy = big;
  EXPECT_TRUE(smallCopy.onHeap());
  EXPECT_EQ(contents(smallCopy), contents(big));

  const KyHybridArray<int, 4>& self = big;
  big = self;
  EXPECT_EQ(contents(big), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(KyHybridArray, AliasingInsertsSurviveTheMove) {
  KyHybridArray<int, 4> a;
  fill(a, 4);
  // The array is full at 4, so the argument refers to storage that this call replaces; its value
  // has to outlive the move.
  a.push_back(a[0]);  // the source slot moves with the block
  EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4, 1}));
  // Here 5 held plus 5 new exceed the capacity of 8, so the source is again the block being
  // replaced.
  a.append(a.data(), a.size());
  EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4, 1, 1, 2, 3, 4, 1}));
}

TEST(KyHybridArray, RecordsAndOverAlignedElements) {
  struct Record {
    double p[3];
  };
  KyHybridArray<Record, 2> records;
  for (int i = 0; i < 5; ++i) records.push_back(Record{{double(i), 0.0, -double(i)}});
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[4].p[2], -4.0);

  struct alignas(64) Wide {
    uint32_t v;
  };
  // With one inline slot, nine pushes end on the heap, where the 64-byte alignment has to be kept
  // as well.
  KyHybridArray<Wide, 1> wide;
  for (uint32_t i = 0; i < 9; ++i) wide.push_back(Wide{i});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data()) % 64, 0u);
  EXPECT_EQ(wide[8].v, 8u);
}
