/*
 * Tests KySet, a sorted set with indexed access, first with plain integers against a table of
 * expected contents and then with object pointers ordered by creation index. The pointer tests
 * depend on the global creation counter, which Resetter can set back to produce two objects with
 * equal indices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Ky/util/KySet.h"
#include "object_test_classes.h"

using namespace KyObjectTest;
using Ky::CompareKyBaseByCreationIndex;
using Ky::KyBase;
using Ky::KySet;

// The rows run in order on a single set, so each one starts from the previous row's contents.
// Moving or removing a row changes what the later ones must expect.
TEST(KySet, InsertAndEraseTable) {
  struct Case {
    const char* what;
    bool insert;  // else erase
    int value;
    bool changed;  // inserted, or one element erased
    std::vector<int> after;
  };
  const Case cases[] = {
      {"into empty", true, 20, true, {20}},
      {"before", true, 10, true, {10, 20}},
      {"after", true, 30, true, {10, 20, 30}},
      {"between", true, 15, true, {10, 15, 20, 30}},
      {"twice", true, 15, false, {10, 15, 20, 30}},
      {"erase before the first", false, 5, false, {10, 15, 20, 30}},
      {"erase after the last", false, 35, false, {10, 15, 20, 30}},
      {"erase absent inside", false, 17, false, {10, 15, 20, 30}},
      {"erase middle", false, 15, true, {10, 20, 30}},
      {"erase last", false, 30, true, {10, 20}},
      {"erase first", false, 10, true, {20}},
      {"erase only", false, 20, true, {}},
      {"erase from empty", false, 20, false, {}},
  };
  KySet<int> set;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.insert) {
      const size_t before = set.size();
      auto result = set.insert(c.value);
      EXPECT_EQ(result.second, c.changed);
      if (c.changed) {
        EXPECT_EQ(*result.first, c.value);
      } else {
        // A refused insert answers end(), unlike std::set, which points to the element already
        // present. Callers can't use the iterator to reach the existing value.
        EXPECT_EQ(result.first, set.end());
        EXPECT_EQ(set.size(), before);
      }
    } else {
      EXPECT_EQ(set.erase(c.value), c.changed ? 1u : 0u);
    }
    EXPECT_EQ(std::vector<int>(set.begin(), set.end()), c.after);
  }
}

TEST(KySet, IteratesInCreationOrder) {
  std::vector<std::unique_ptr<Rover>> objects;
  for (int i = 0; i < 12; ++i) objects.push_back(std::make_unique<Rover>());
  std::vector<Rover*> shuffled;
  for (auto& o : objects) shuffled.push_back(o.get());
  // The fixed seed gives the same generator sequence on each run, and the insertion order differs
  // from the creation order the set must restore.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

  KySet<Rover*, CompareKyBaseByCreationIndex> set;
  for (Rover* r : shuffled) EXPECT_TRUE(set.insert(r).second);
  const size_t size = set.size();
  auto again = set.insert(shuffled[3]);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first, set.end());
  EXPECT_EQ(set.size(), size);

  ASSERT_EQ(set.size(), objects.size());
  // The objects vector was filled in creation order, so position i in the set must hold the object
  // made i-th.
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(set[i], objects[i].get()) << i;
  EXPECT_TRUE(set.contains(objects[5].get()));

  // A later object erases nothing without searching; an earlier one likewise.
  Rover later;
  EXPECT_EQ(set.erase(&later), 0u);
  // The first erase removes the oldest object. The repeat then looks for something created before
  // all remaining elements and must answer 0.
  set.erase(objects.front().get());
  EXPECT_EQ(set.erase(objects.front().get()), 0u);
  EXPECT_EQ(set.size(), objects.size() - 1);
}

TEST(KySet, EqualIndicesAfterAResetOrderByAddress) {
  Resetter::resetKyBaseCounter();
  auto a = std::make_unique<Rover>();
  // Resetting again before the second object gives both the same index, so the comparator has to
  // fall back on the address to keep them apart.
  Resetter::resetKyBaseCounter();
  auto b = std::make_unique<Crane>();
  ASSERT_EQ(a->getCreationIndex(), b->getCreationIndex());

  KySet<KyBase*, CompareKyBaseByCreationIndex> set;
  set.insert(a.get());
  set.insert(b.get());
  ASSERT_EQ(set.size(), 2u);  // equal indices but different objects
  // std::less orders unrelated pointers totally, while the built-in < leaves that result
  // unspecified. Which object has the lower address varies, so the expectation is worked out here.
  const bool aFirst = std::less<const KyBase*>()(a.get(), b.get());
  EXPECT_EQ(set[0], aFirst ? static_cast<KyBase*>(a.get()) : static_cast<KyBase*>(b.get()));
  EXPECT_EQ(set.erase(b.get()), 1u);
  EXPECT_EQ(set.erase(b.get()), 0u);
  EXPECT_EQ(set[0], a.get());
}
