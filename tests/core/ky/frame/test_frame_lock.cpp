// The frame lock: its status, its consistency message and its time-step adaptation.
#include <gtest/gtest.h>

#include "Ky/frame/KyFrameLock.h"
#include "KyPlatform/KyTimer.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyFrameLock;

class FrameLock : public KyTest::LogTest {};

TEST_F(FrameLock, AFreshLockIsAtItsMinimum) {
  KyFrameLock lock;
  EXPECT_EQ(lock.getTimeStepStatus(), KyFrameLock::kTimeStepAtMinimum);
  EXPECT_EQ(lock.getLastOverAllTime(), 0.0);
}

TEST_F(FrameLock, InconsistentInitIsReportedAndStored) {
  KyFrameLock lock;
  lock.init(0.01, 0.002, 0.0167, 0.05);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyFrameLock::init : bad frame rate consistency.\n"));
  EXPECT_EQ(lock.getTimeStepStatus(), KyFrameLock::kTimeStepAtMinimum);  // 0.01 below the minimum
  log.clear();
  lock.init(0.03, 0.002, 0.01, 0.05);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  EXPECT_EQ(lock.getTimeStepStatus(), KyFrameLock::kTimeStepInRange);
  lock.init(0.05, 0.002, 0.01, 0.05);
  EXPECT_EQ(lock.getTimeStepStatus(), KyFrameLock::kTimeStepAtMaximum);
}

TEST_F(FrameLock, EqualBoundsSleepButNeverChangeTheTimeStep) {
  KyFrameLock lock;
  lock.init(0.02, 0.002, 0.02, 0.02);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  const double start = Ky::KyTimer::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lock.doFrameLock(0.005), 0.02);
  EXPECT_GE(Ky::KyTimer::now() - start, 0.01);  // the frames were slept away
}

TEST_F(FrameLock, IdleFramesLowerTheSuggestionAndOverrunsRaiseIt) {
  KyFrameLock lock;
  lock.init(0.03, 0.002, 0.01, 0.05);
  lock.setTimeStepFilter(0.5);
  // The first call measures no previous frame: the whole frame is idle.
  const double lowered = lock.doFrameLock(0.005);
  EXPECT_LT(lowered, 0.03);
  EXPECT_GE(lowered, 0.5 * 0.03 + 0.5 * 0.01 - 1e-12);
  // A frame whose work took longer than the frame time raises the suggestion.
  const double start = Ky::KyTimer::now();
  while (Ky::KyTimer::now() - start < 0.04) {
  }
  const double raised = lock.doFrameLock(0.03);
  EXPECT_GT(raised, lowered);
  EXPECT_GE(lock.getLastOverAllTime(), 0.04);
  KyFrameLock copy(lock);
  EXPECT_EQ(copy.getLastOverAllTime(), lock.getLastOverAllTime());
  lock.reset();
  EXPECT_EQ(lock.getLastOverAllTime(), 0.0);
}

}  // namespace
