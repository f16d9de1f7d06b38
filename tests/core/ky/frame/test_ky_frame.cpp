#include <gtest/gtest.h>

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

}  // namespace
