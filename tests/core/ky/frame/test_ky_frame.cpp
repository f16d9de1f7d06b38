#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "KyPlatform/CPU.h"

namespace {

using Ky::KyFrame;

TEST(KyFrame, InstanceIsMadeOnceWithAPoolPerCore) {
  KyFrame::release();
  EXPECT_EQ(KyFrame::currentInstance(), nullptr);
  KyFrame* frame = KyFrame::instance();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(KyFrame::instance(), frame);
  EXPECT_EQ(KyFrame::currentInstance(), frame);
  EXPECT_STREQ(frame->getName(), "Frame");
  EXPECT_STREQ(frame->getClassName(), "KyFrame");
  EXPECT_TRUE(frame->isOfExactClassType(260));
  EXPECT_TRUE(frame->isOfClassType(Ky::KyBase::getStaticClassType()));
  ASSERT_TRUE(frame->getThreadPool().isValid());
  EXPECT_EQ(frame->getMaxThreadCount(), KyPlatform::CPU::getCoreCount());
  KyFrame::release();
  EXPECT_EQ(KyFrame::currentInstance(), nullptr);
  KyFrame::release();  // nothing left to release
}

TEST(KyFrame, MaxThreadCountReplacesThePoolOnlyWhenItChanges) {
  KyFrame* frame = KyFrame::instance();
  Ky::KySmartPtr<KyPlatform::ThreadPool> held = frame->getThreadPool();
  const int cores = frame->getMaxThreadCount();
  frame->setMaxThreadCount(cores);
  EXPECT_EQ(frame->getThreadPool().get(), held.get());
  frame->setMaxThreadCount(cores + 3);
  EXPECT_NE(frame->getThreadPool().get(), held.get());
  EXPECT_EQ(frame->getMaxThreadCount(), cores + 3);
  EXPECT_EQ(held->getThreadCount(), static_cast<uint32_t>(cores));  // the old pool lives while held
  frame->setMaxThreadCount(0);
  EXPECT_EQ(frame->getMaxThreadCount(), 1);
  KyFrame::release();
}

// A host deletes its objects on its own thread while the frame is released on another: the
// release empties the live list while the dying objects leave it, and neither may see the other's
// half-done edit.
TEST(KyFrame, ReleaseWhileObjectsDieOnAnotherThread) {
  constexpr int kRounds = 300;
  constexpr int kObjects = 2000;
  ASSERT_TRUE(Ky::KyBase::getEnableMemoryTracking());
  for (int round = 0; round < kRounds; ++round) {
    KyFrame::instance();
    std::vector<std::unique_ptr<Ky::KyBase>> objects(kObjects);
    for (auto& o : objects) o = std::make_unique<Ky::KyBase>();
    std::vector<const Ky::KyBase*> addresses(kObjects);
    for (int i = 0; i < kObjects; ++i) addresses[static_cast<size_t>(i)] = objects[static_cast<size_t>(i)].get();
    std::atomic<int> deleted{0};
    // Hosts deleting from both ends of their share, so entries move from the back of the list too.
    constexpr int kHosts = 3;
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h)
      hosts.emplace_back([&, h] {
        const int begin = kObjects * h / kHosts, end = kObjects * (h + 1) / kHosts;
        for (int i = begin, j = end - 1; i <= j; ++i, --j) {
          objects[static_cast<size_t>(i)].reset();
          objects[static_cast<size_t>(j)].reset();
          deleted.fetch_add(2, std::memory_order_release);
        }
      });
    // Release somewhere inside the deletions, at a different point each round.
    const int at = (round * 37) % kObjects;
    while (deleted.load(std::memory_order_acquire) < at) std::this_thread::yield();
    KyFrame::release();
    for (std::thread& host : hosts) host.join();
    // Nothing deleted is still listed, and the list takes and drops objects as before.
    const Ky::KyArray<Ky::KyBase*>& list = Ky::KyBase::getKyBaseList();
    for (const Ky::KyBase* a : addresses)
      ASSERT_EQ(std::find(list.begin(), list.end(), a), list.end()) << "round " << round;
    const size_t before = list.size();
    {
      Ky::KyBase fresh;
      EXPECT_TRUE(Ky::KyBase::isKyBaseValid(&fresh));
      EXPECT_EQ(list.size(), before + 1);
    }
    EXPECT_EQ(list.size(), before);
  }
}

}  // namespace
