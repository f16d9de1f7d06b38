/*
 * Pins down how KyArray grows, edits, copies and fails, by exact capacities and by comparison with
 * std::vector. Random edits are applied to an array and a vector model in step, and the contents
 * are compared at the end. A counter on the memory entries checks allocation counts and can make
 * creation fail, while an element type with static counters makes copying fail. Those statics are
 * shared, so the copy budget must be set before use. After either kind of failure the array must
 * hold its old elements.
 */
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "KyPlatform/KyArray.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyArray;

template <typename T>
std::vector<T> contents(const KyArray<T>& a) {
  // Copying through begin() and end() allows a direct comparison with a std::vector of expected
  // values.
  return std::vector<T>(a.begin(), a.end());
}

TEST(KyArray, AppendingGrowsByHalfPlusOne) {
  KyArray<int> a;
  EXPECT_EQ(a.capacity(), 0u);
  std::vector<size_t> capacities;
  for (int i = 0; i < 12; ++i) {
    a.push_back(i);
    // A capacity is recorded when it changes. A full array of capacity c grows to c + c/2 + 1 with
    // integer division, so 4 becomes 7 and 7 becomes 11.
    if (capacities.empty() || capacities.back() != a.capacity()) capacities.push_back(a.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 7, 11, 17}));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], i);
}

TEST(KyArray, InsertingManyGrowsToSizePlusTheLargerOfSizeAndCount) {
  const std::vector<int> ten(10, 9);
  // Inserting a repeated value and inserting an iterator range must follow the same growth rule.
  for (int form = 0; form < 2; ++form) {
    KyArray<int> a;
    a.reserve(4);
    EXPECT_EQ(a.capacity(), 4u);
    for (int i = 0; i < 4; ++i) a.push_back(i);
    if (form == 0) {
      a.insert(a.begin() + 2, 10, 9);
    } else {
      a.insert(a.begin() + 2, ten.begin(), ten.end());
    }
    // Size 4 plus the larger of 4 and 10 gives 14. The append rule would give 7, too few for 14
    // elements.
    EXPECT_EQ(a.capacity(), 14u);
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 2, 3}));
  }
  KyArray<int> b;  // fewer than n free but n smaller than the size: the size doubles
  for (int i = 0; i < 7; ++i) b.push_back(i);
  ASSERT_EQ(b.capacity(), 7u);
  // Size 7 plus the larger of 7 and 2 gives 14, where a single append would have grown to 11.
  b.insert(b.end(), 2, 0);
  EXPECT_EQ(b.capacity(), 14u);
}

TEST(KyArray, ReserveIsExactAndCapacityNeverShrinks) {
  KyArray<int> a;
  a.reserve(5);
  EXPECT_EQ(a.capacity(), 5u);
  a.reserve(3);
  EXPECT_EQ(a.capacity(), 5u);
  a.resize(5);
  a.erase(a.begin(), a.end());
  a.resize(0);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 5u);
}

// Every operation against std::vector, with an element type that owns memory, so a lost or
// doubled element shows under the sanitizers.
TEST(KyArray, BehavesLikeAVectorUnderRandomEdits) {
  // The fixed seed repeats the same edits on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  KyArray<std::string> a;
  std::vector<std::string> model;
  // The upper bound is included, so a picked position may be end() and insertion at the back is
  // covered.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n + 1)); };
  for (int step = 0; step < 3000; ++step) {
    const std::string value = "value number " + std::to_string(step);  // beyond small-string size
    switch (rng() % 8) {
      case 0:
      case 1:
        a.push_back(value);
        model.push_back(value);
        break;
      case 2: {
        const size_t at = pick(model.size());
        auto it = a.insert(a.begin() + at, value);
        // begin() is read again after the insertion because growth may have moved the buffer.
        EXPECT_EQ(it, a.begin() + at);
        model.insert(model.begin() + at, value);
        break;
      }
      case 3: {
        const size_t at = pick(model.size());
        // The count can be 0, which must leave the elements as they were.
        const size_t n = rng() % 6;
        a.insert(a.begin() + at, n, value);
        model.insert(model.begin() + at, n, value);
        break;
      }
      case 4: {
        const size_t at = pick(model.size());
        const std::vector<std::string> range(rng() % 5, value + "r");
        a.insert(a.begin() + at, range.begin(), range.end());
        model.insert(model.begin() + at, range.begin(), range.end());
        break;
      }
      case 5: {
        const size_t first = pick(model.size());
        // last lies between first and the size, so empty ranges and erasing up to the end both
        // occur.
        const size_t last = first + pick(model.size() - first);
        auto it = a.erase(a.begin() + first, a.begin() + last);
        EXPECT_EQ(it, a.begin() + first);
        model.erase(model.begin() + first, model.begin() + last);
        break;
      }
      case 6: {
        const size_t n = pick(model.size() + 4);
        a.resize(n);
        model.resize(n);
        break;
      }
      case 7:
        if (!model.empty()) {  // an argument that lives in the array itself
          // The guard above is essential: with an empty model, size() - 1 would wrap and pick
          // would divide by zero.
          const size_t from = pick(model.size() - 1);
          const size_t at = pick(model.size());
          const std::string expected = model[from];
          a.insert(a.begin() + at, a[from]);
          model.insert(model.begin() + at, expected);
        }
        break;
    }
    // A size mismatch stops the test at once, since later positions are picked from the model and
    // could lie outside the array.
    ASSERT_EQ(a.size(), model.size());
    ASSERT_GE(a.capacity(), a.size());
  }
  EXPECT_EQ(contents(a), model);
}

TEST(KyArray, ArgumentsFromTheArrayItselfSurviveGrowth) {
  KyArray<std::string> a;
  a.push_back("first element, long enough to own its memory");
  a.push_back("second");
  ASSERT_EQ(a.size(), a.capacity());
  a.push_back(a[0]);  // grows while the argument lives in the old buffer
  // The array is now f, s, f with capacity 4, so this insertion shifts elements without growing.
  // The slot of a[1] is overwritten by the shift, yet its old value s must be inserted.
  a.insert(a.begin(), a[1]);
  a.insert(a.begin(), 5, a[2]);
  const std::string f = "first element, long enough to own its memory", s = "second";
  EXPECT_EQ(contents(a), (std::vector<std::string>{s, s, s, s, s, s, f, s, f}));
}

TEST(KyArray, CopiesAreIndependent) {
  KyArray<std::string> a{"x", "y", "z"};
  KyArray<std::string> b(a);
  KyArray<std::string> c;
  c = a;
  a[0] = "changed";
  EXPECT_EQ(contents(b), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(contents(c), (std::vector<std::string>{"x", "y", "z"}));
  // Moving leaves the source empty, and the target receives the value changed above.
  KyArray<std::string> d(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(d[0], "changed");
}

TEST(KyArray, AllocatesThroughTheCreateAndDestroyEntries) {
  // The counter is created before the array to see its first allocation. The inner block destroys
  // both arrays before the final counts are read.
  KyTest::MemoryApiCounter counter;
  {
    KyArray<int> a;
    for (int i = 0; i < 12; ++i) a.push_back(i);  // capacities 1, 2, 4, 7, 11, 17
    EXPECT_EQ(counter.creates(), 6u);
    // Five outgrown buffers are gone and the sixth is still in use. The copy then costs one more
    // creation.
    EXPECT_EQ(counter.destroys(), 5u);
    KyArray<int> copy(a);
    EXPECT_EQ(counter.creates(), 7u);
  }
  EXPECT_EQ(counter.destroys(), 7u);
  // Growth goes through a new buffer and does not call the resize entry.
  EXPECT_EQ(counter.resizes(), 0u);
}

TEST(KyArray, AFailingCreateRaisesBadAllocAndLeavesTheArray) {
  KyArray<std::string> a{"a", "b", "c", "d"};
  // A full array forces the following push_back and insert to request memory, so the failure is
  // reached.
  ASSERT_EQ(a.size(), a.capacity());
  KyTest::MemoryApiCounter counter;
  counter.setFailing(true);
  EXPECT_THROW(a.push_back("e"), std::bad_alloc);
  EXPECT_THROW(a.insert(a.begin(), 3, "e"), std::bad_alloc);
  EXPECT_THROW(a.reserve(100), std::bad_alloc);
  EXPECT_THROW(a.resize(50), std::bad_alloc);
  EXPECT_THROW(KyArray<std::string> copy(a), std::bad_alloc);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(a.capacity(), 4u);
  counter.setFailing(false);
  // The failures must leave the array usable, so growth works again once memory is available.
  a.push_back("e");
  EXPECT_EQ(a.size(), 5u);
}

// An element whose copy fails after a set number of copies.
struct Fragile {
  // Number of copies that still succeed: with 2, two pass and the third throws. The counter then
  // stands at -1, so later copies pass until it is reset.
  static int copiesLeft;
  static int live;
  int value;
  explicit Fragile(int v) : value(v) { ++live; }
  Fragile(const Fragile& other) : value(other.value) {
    // The throw comes before live is raised, because a constructor that throws gets no matching
    // destructor call. Declaring this copy constructor also suppresses the implicit move, so
    // moving elements to a new buffer copies them.
    if (copiesLeft-- == 0) throw std::runtime_error("copy failed");
    ++live;
  }
  Fragile& operator=(const Fragile&) = default;
  ~Fragile() { --live; }
};
int Fragile::copiesLeft = 0;
int Fragile::live = 0;

TEST(KyArray, AFailingElementCopyDuringGrowthLeavesTheArray) {
  {
    KyArray<Fragile> a;
    Fragile::copiesLeft = 1000;
    for (int i = 0; i < 4; ++i) a.push_back(Fragile(i));
    // Four appends already reach capacity 4, so this changes nothing and the insertion below has
    // to grow.
    a.reserve(4);
    ASSERT_EQ(a.size(), a.capacity());
    // One new element plus four old ones make five copies, so the values 0 to 4 fail each in turn.
    // The temporary Fragile(9) is built from an int and uses up no copy.
    for (int fail = 0; fail < 5; ++fail) {  // the new element, then each element moved over
      Fragile::copiesLeft = fail;
      EXPECT_THROW(a.insert(a.begin() + 2, Fragile(9)), std::runtime_error);
      ASSERT_EQ(a.size(), 4u);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i].value, i);
      // The temporary is gone by now, so a count of 4 shows that copies made before the throw were
      // destroyed.
      EXPECT_EQ(Fragile::live, 4);
    }
    Fragile::copiesLeft = 1000;
  }
  EXPECT_EQ(Fragile::live, 0);
}

}  // namespace
