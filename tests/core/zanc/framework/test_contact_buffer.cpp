// The exported contact-buffer sizes and the scoped buffer of the height-field and triangle-list
// routines: the lend and return of the result's array, the doubling when full, once per fill even
// from many threads at once, and nothing left behind by a throwing worker.
#include <atomic>
#include <climits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ZancContactBuffer.h"
#include "../support/box_pair_util.h"

namespace {

using ZancTest::BoxPair;

// The start of the expected debug line; a test appends the new size and a newline, so growth from
// 1 to 2 ends in "2\n".
const char kFull[] = "Contact buffer full in BoxHeightField. Buffer size was increased to ";

// Adds contacts, spread on a grid so that simplification keeps them apart, until `count` or the
// lent capacity is reached.
int32_t fill(ZancIntersectResult* result, int32_t count) {
  result->contactCount = 0;
  while (result->contactCount < count && result->contactCount < result->contactMaxCount) {
    ZancContact& c = result->contacts[result->contactCount];
    c = ZancContact{};
    // Eight contacts to a row: contact 10 lands at x = 2, y = 1. The y division is on integers, so
    // it gives whole rows.
    c.position[0] = result->contactCount % 8;
    c.position[1] = result->contactCount / 8;
    c.normal[2] = 1.0;
    c.separation = -0.01;
    ++result->contactCount;
  }
  result->contactsNormal[0] = result->contactsNormal[1] = 0.0;
  result->contactsNormal[2] = 1.0;
  return result->contactCount;
}

// Saves and restores the global size around each test, because a full buffer changes it for the
// whole process and Defaults expects the initial 512 whatever ran before.
class ContactBuffer : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    saved_ = gZancBoxHeightFieldQueryInterfaceContactBufferSize;
  }
  void TearDown() override {
    gZancBoxHeightFieldQueryInterfaceContactBufferSize = saved_;
    ZancTest::Fixture::TearDown();
  }
  int saved_ = 0;
};

TEST(ContactBufferSizes, Defaults) {
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 512);
  EXPECT_EQ(gZancCapsuleHeightFieldQueryInterfaceContactBufferSize, 128);
  EXPECT_EQ(gZancCylinderHeightFieldQueryInterfaceContactBufferSize, 400);
  EXPECT_EQ(gZancSphereHeightFieldQueryInterfaceContactBufferSize, 128);
  EXPECT_EQ(gZancBoxTriListContactBufferSize, 400);
  EXPECT_EQ(gZancCapsuleTriListContactBufferSize, 400);
  EXPECT_EQ(gZancCylinderTriListContactBufferSize, 400);
  EXPECT_EQ(gZancSphereTriListContactBufferSize, 400);
}

TEST_F(ContactBuffer, LendsAndSimplifies) {
  BoxPair p;
  p.request.contactMaxCount = 4;
  ZancContact* own = p.result.contacts;
  {
    // The buffer takes the size by pointer, since finishing a full fill writes the doubled value
    // back. Until finish, the result's array and capacity are the lent ones.
    ZancScopedContactArray buffer(&p.result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, 20);
    EXPECT_EQ(buffer.size(), 512);
    EXPECT_EQ(p.result.contacts, buffer.data());
    EXPECT_EQ(p.result.contactMaxCount, 512);
    fill(&p.result, 10);
    // The 10 contacts are more than the request's limit of 4, so finish reduces them and writes
    // the survivors into the result's own array, whose capacity is 64.
    EXPECT_EQ(buffer.finish("BoxHeightField", 0), 4);
    EXPECT_EQ(p.result.contacts, own);
    EXPECT_EQ(p.result.contactMaxCount, 64);
  }
  EXPECT_EQ(p.result.contactCount, 4);
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 512);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
}

TEST_F(ContactBuffer, FullBufferDoublesForLaterCalls) {
  BoxPair p;
  gZancBoxHeightFieldQueryInterfaceContactBufferSize = 1;
  // Each pass fills the buffer completely: the first holds 1 contact and leaves the size at 2, the
  // second holds 2 and leaves it at 4. The growth serves the next buffer, not the one that was
  // full.
  for (int expected : {2, 4}) {
    ZancScopedContactArray buffer(&p.result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, 20);
    fill(&p.result, 1000);  // the worker stops at the size
    EXPECT_EQ(p.result.contactCount, expected / 2);
    buffer.finish("BoxHeightField", 0);
    EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, expected);
  }
  const auto lines = log.texts(Ky::KY_LOG_DEBUG);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kFull) + "2\n");
  EXPECT_EQ(lines[1], std::string(kFull) + "4\n");

  // A size below 1 works as 1 and doubles from there.
  gZancBoxHeightFieldQueryInterfaceContactBufferSize = -5;
  {
    ZancScopedContactArray buffer(&p.result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, 20);
    EXPECT_EQ(buffer.size(), 1);
    EXPECT_EQ(p.result.contactMaxCount, 1);
    fill(&p.result, 1000);
    EXPECT_EQ(buffer.finish("BoxHeightField", 0), 1);
  }
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 2);
  // Saturation: the largest int stays, and nothing claims it grew.
  int size = INT_MAX - 1;
  // Twice INT_MAX - 1 does not fit an int, so the size stops at INT_MAX. The second call starts
  // there, cannot grow and returns false.
  EXPECT_TRUE(ZancContactBufferSizeDouble(&size, size, "BoxHeightField"));
  EXPECT_EQ(size, INT_MAX);
  EXPECT_FALSE(ZancContactBufferSizeDouble(&size, size, "BoxHeightField"));
  EXPECT_EQ(size, INT_MAX);
}

TEST_F(ContactBuffer, ThreadsFillingAtOnceDoubleOnce) {
  const int kThreads = 8;
  gZancBoxHeightFieldQueryInterfaceContactBufferSize = 16;
  std::vector<std::unique_ptr<BoxPair>> pairs;
  // Each thread gets its own pair and result, so the global size and the log are what they contend
  // for.
  for (int i = 0; i < kThreads; ++i) pairs.emplace_back(new BoxPair);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ZancIntersectResult* result = &pairs[i]->result;
      ZancScopedContactArray buffer(result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, 20);
      fill(result, 1000);
      // Every thread has read the size before any of them finishes.
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
      // All eight buffers were made at size 16 and all are full, yet only one doubling may count.
      // Without the wait above, a late thread could start at 32, fill that too and push the size
      // to 64.
      buffer.finish("BoxHeightField", 0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 32);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, std::string(kFull) + "32\n"));
}

TEST_F(ContactBuffer, ThrowingWorkerLeavesTheResult) {
  BoxPair p;
  ZancContact* own = p.result.contacts;
  try {
    ZancScopedContactArray buffer(&p.result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, 20);
    fill(&p.result, 3);
    // The throw skips finish, so the buffer's destructor has to put the array and capacity back
    // during unwinding. The size stays at 512, as 3 contacts do not fill it.
    throw std::runtime_error("worker");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(p.result.contacts, own);
  EXPECT_EQ(p.result.contactMaxCount, 64);
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 512);
}

}  // namespace
