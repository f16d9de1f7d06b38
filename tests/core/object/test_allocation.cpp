// A counting global operator new for this test program: it shows which hot paths stay off
// the heap.
#include <gtest/gtest.h>

#include "Ky/util/KyHybridArray.h"
#include "KyHeapCount.h"
#include "object_test_classes.h"

TEST(ObjectAllocation, CounterSeesHeapGrowth) {
  // Guards the counter itself: the ninth element of an 8-slot array must show up.
  Ky::KyHybridArray<int, 8> a;
  for (int i = 0; i < 8; ++i) a.push_back(i);
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  a.push_back(8);
  EXPECT_EQ(counter.count(), 1u);
}

TEST(ObjectAllocation, HybridArrayWithinItsInlineRoomNeverAllocates) {
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  {
    Ky::KyHybridArray<uint32_t, 32> a;
    for (uint32_t i = 0; i < 32; ++i) a.push_back(i);
    a.clear();
    const uint32_t values[5] = {1, 2, 3, 4, 5};
    a.append(values, 5);
    a.resize(32);
    a.resize(3);
    a.reserve(16);
    Ky::KyHybridArray<uint32_t, 32> copy(a);
    copy = a;
    EXPECT_EQ(copy.size(), 3u);
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(ObjectAllocation, ClassTypeTestsAfterTheFirstCallNeverAllocate) {
  KyObjectTest::Rover rover;
  KyObjectTest::LockController lock;
  const Ky::KyBase& base = rover;
  const KyObjectTest::Controller& root = lock;
  // First calls build the arrays.
  EXPECT_TRUE(base.isOfClassType(261));
  EXPECT_TRUE(root.isOfClassType(268));
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  bool all = true;
  for (int i = 0; i < 1000; ++i) {
    all = all && base.isOfClassType(1) && !base.isOfClassType(999) && base.isOfExactClassType(262) &&
          root.isOfClassType(270) && !root.isOfClassType(1);
  }
  EXPECT_TRUE(all);
  EXPECT_EQ(counter.count(), 0u);
}
