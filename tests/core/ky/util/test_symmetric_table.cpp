// The symmetric table: triangle storage, growth, row and column removal, index errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Ky/util/KySymmetricTable2.h"
#include "KyPlatform/KyRefCount.h"
#include "KyTestSupport.h"

namespace {

using Ky::KySymmetricTable2;

// Entry (i, j) holds 100·min + max, so every move is visible.
int code(size_t i, size_t j) { return static_cast<int>(100 * std::min(i, j) + std::max(i, j)); }

KySymmetricTable2<int> codedTable(size_t n) {
  KySymmetricTable2<int> t(n, -1);
  // Walking only j >= i is enough, because (i, j) and (j, i) share one slot.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j) t.getEntry(i, j) = code(i, j);
  return t;
}

TEST(SymmetricTable, StoresTheUpperTriangleOnce) {
  KySymmetricTable2<int> t(6, 0);
  EXPECT_EQ(t.getDimension(), 6u);
  // Six rows of the triangle hold 6+5+4+3+2+1 = 21 entries, diagonal included.
  EXPECT_EQ(t.getEntryCount(), 21u);
  // Rows 0 and 1 take 6 + 5 = 11 slots and row 2 starts at column 2, so (2, 4) lands at 11 + 2 =
  // 13. Swapped arguments must give the same slot.
  EXPECT_EQ(KySymmetricTable2<int>::index(2, 4, 6), 13u);
  EXPECT_EQ(KySymmetricTable2<int>::index(4, 2, 6), 13u);
  t.getEntry(2, 4) = 7;
  EXPECT_EQ(t.getEntry(4, 2), 7);
  EXPECT_EQ(t.data()[13], 7);
  EXPECT_EQ(&t.getEntry(5, 5), t.data() + 20);
  // Every cell maps to a distinct slot.
  std::vector<int> seen(21, 0);
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = i; j < 6; ++j) ++seen[KySymmetricTable2<int>::index(i, j, 6)];
  for (int s : seen) EXPECT_EQ(s, 1);
}

TEST(SymmetricTable, GrowKeepsEveryEntryAndFillsTheNewOnes) {
  KySymmetricTable2<int> t = codedTable(6);
  // Slots depend on the dimension, so growing has to move entries: (1, 1) sits in slot 6 of a
  // 6-wide table but in slot 8 of an 8-wide one. Reading all 64 cells catches an entry left at its
  // old place.
  t.grow(8, -5);
  ASSERT_EQ(t.getDimension(), 8u);
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 8; ++j) EXPECT_EQ(t.getEntry(i, j), (i < 6 && j < 6) ? code(i, j) : -5) << i << "," << j;
  t.grow(3, 0);  // never shrinks
  EXPECT_EQ(t.getDimension(), 8u);
  EXPECT_EQ(t.getEntry(1, 2), code(1, 2));
  KySymmetricTable2<int> empty;
  empty.grow(2, 9);
  EXPECT_EQ(empty.getEntry(1, 0), 9);
}

TEST(SymmetricTable, RemovingARowAndColumnMovesHigherIndicesDown) {
  KySymmetricTable2<int> t = codedTable(6);
  ASSERT_TRUE(t.removeRowAndColumn(1));
  ASSERT_EQ(t.getDimension(), 5u);
  EXPECT_EQ(t.getEntry(1, 2), code(2, 3));
  // Maps each new index to the one it had before row 1 went away: new (1, 2) is old (2, 3) and
  // reads 203.
  const size_t old[5] = {0, 2, 3, 4, 5};
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(t.getEntry(i, j), code(old[i], old[j])) << i << "," << j;
  EXPECT_FALSE(t.removeRowAndColumn(5));
  EXPECT_EQ(t.getDimension(), 5u);
  ASSERT_TRUE(t.removeRowAndColumn(4));  // the last one
  EXPECT_EQ(t.getEntry(3, 3), code(4, 4));
  t.clear();
  EXPECT_EQ(t.getDimension(), 0u);
  EXPECT_FALSE(t.removeRowAndColumn(0));
}

TEST(SymmetricTable, OwningEntriesMoveWithoutLosingOrLeakingCounts) {
  struct Counted : Ky::KyRefCount {};
  Ky::KySmartPtr<Counted> a(new Counted()), b(new Counted());
  {
    KySymmetricTable2<Ky::KySmartPtr<Counted>> t(3);
    t.getEntry(0, 2) = a;
    t.getEntry(1, 1) = b;
    t.grow(5, nullptr);
    EXPECT_EQ(t.getEntry(2, 0).get(), a.get());
    // One count for the local pointer and one for the table: moving entries during growth must
    // neither add nor drop a reference.
    EXPECT_EQ(a->getRefCount(), 2);
    ASSERT_TRUE(t.removeRowAndColumn(1));  // drops b's entry
    EXPECT_EQ(b->getRefCount(), 1);
    // Old column 2 is now column 1, so a's entry has moved from (0, 2) to (0, 1).
    EXPECT_EQ(t.getEntry(0, 1).get(), a.get());
  }
  EXPECT_EQ(a->getRefCount(), 1);
}

TEST(SymmetricTable, AnInvalidIndexLogsAndYieldsTheDefaultEntry) {
  KySymmetricTable2<int*> t(6, nullptr);
  {
    // While the capture lives, the error is recorded and the call returns; after this scope the
    // same call throws.
    KyTest::LogCapture log;
    EXPECT_EQ(t.getEntry(6, 0), nullptr);
    const KySymmetricTable2<int*>& view = t;
    EXPECT_EQ(view.getEntry(2, 99), nullptr);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KySymmetricTable2::getEntry: invalid index (6,0).\n"));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KySymmetricTable2::getEntry: invalid index (2,99).\n"));
  }
  // The default handler raises the error in the caller.
  EXPECT_THROW(t.getEntry(6, 0), std::runtime_error);
}

}  // namespace
