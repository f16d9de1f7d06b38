#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "KyPlatform/KyTimer.h"
#include "KyPlatform/Timer.h"
#include "KyTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Taken by this program's static initialisers, which run after the library's.
const double gNowAtProgramLoad = Ky::KyTimer::now();

// Upper bounds stay loose: a loaded machine may sleep far longer than asked.
constexpr double kSlack = 1.0;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using KyTimerTest = KyTest::LogTest;

TEST_F(KyTimerTest, LastAndTotalTimeOverTwoRuns) {
  Ky::KyTimer timer;
  EXPECT_FALSE(timer.isRunning());
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  sleepMs(2);
  const double first = timer.stop();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_GE(first, 0.002);
  EXPECT_DOUBLE_EQ(timer.getLastTime(), first);

  timer.start();
  sleepMs(3);
  const double second = timer.stop();
  EXPECT_GE(timer.getLastTime(), 0.003);
  EXPECT_LT(timer.getLastTime(), 0.003 + kSlack);
  EXPECT_DOUBLE_EQ(timer.getLastTime(), second);
  EXPECT_GE(timer.getTotalTime(), 0.005);
  EXPECT_NEAR(timer.getTotalTime(), first + second, 1e-9);
  EXPECT_EQ(log.lines().size(), 0u);  // proper use says nothing

  timer.reset();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(timer.getTotalTime(), 0.0);
  EXPECT_EQ(timer.getLastTime(), 0.0);
}

TEST_F(KyTimerTest, StartedByConstructorAndRestartedByStart) {
  Ky::KyTimer timer(true);
  EXPECT_TRUE(timer.isRunning());
  sleepMs(20);
  EXPECT_GE(timer.getTime(), 0.020);
  timer.start();  // restarts
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyTimer: Timer already running.\n"));
  EXPECT_LT(timer.getTime(), 0.020 + kSlack);
  EXPECT_LT(timer.stop(), 0.020 + kSlack);

  Ky::KyTimer copy;
  copy = timer;
  EXPECT_EQ(copy.getLastTime(), timer.getLastTime());
  EXPECT_EQ(copy.getTotalTime(), timer.getTotalTime());
}

TEST_F(KyTimerTest, MisuseIsReportedAtDebugAndMeasuredFromTheCountsItHas) {
  Ky::KyTimer never;
  const int64_t before = Ky::KyTimer::currentTimestamp();
  const double stopped = never.stop();
  const int64_t after = Ky::KyTimer::currentTimestamp();
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), std::vector<std::string>{"KyTimer: Timer is not running.\n"});
  // The start count is 0: the counter value now, in seconds.
  EXPECT_GE(stopped, Ky::KyTimer::toSeconds(before));
  EXPECT_LE(stopped, Ky::KyTimer::toSeconds(after));
  EXPECT_DOUBLE_EQ(never.getTotalTime(), stopped);

  log.clear();
  Ky::KyTimer stoppedTimer(true);
  stoppedTimer.stop();
  EXPECT_GE(stoppedTimer.getTime(), 0.0);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), std::vector<std::string>{"KyTimer: Timer is not running.\n"});
}

TEST(KyTimerClock, NowCountsFromLibraryLoadAndAgreesWithTimestamps) {
  EXPECT_GE(gNowAtProgramLoad, 0.0);
  EXPECT_LT(gNowAtProgramLoad, 10.0);

  const int64_t t0 = Ky::KyTimer::currentTimestamp();
  const double n0 = Ky::KyTimer::now();
  double previous = n0;
  for (int i = 0; i < 1000; ++i) {
    const double n = Ky::KyTimer::now();
    ASSERT_GE(n, previous);
    previous = n;
  }
  sleepMs(5);
  const double n1 = Ky::KyTimer::now();
  const int64_t t1 = Ky::KyTimer::currentTimestamp();
  EXPECT_GE(n0, gNowAtProgramLoad);
  EXPECT_GE(n1 - n0, 0.005);
  // now's interval lies inside the timestamps' interval.
  EXPECT_LE(n1 - n0, Ky::KyTimer::toSeconds(Ky::KyTimer::difference(t1, t0)) + 1e-9);

  // One tick is at most a microsecond; a tick count converts at the one rate.
  const double tick = Ky::KyTimer::getPrecision();
  EXPECT_GT(tick, 0.0);
  EXPECT_LE(tick, 1e-6);
  EXPECT_DOUBLE_EQ(Ky::KyTimer::toSeconds(1500000000), 1500000000 * tick);
  EXPECT_EQ(Ky::KyTimer::difference(5, 7), -2);
  EXPECT_EQ(Ky::KyTimer::sum(5, 7), 12);
}

// The counter's seconds agree with the steady clock's over a sleep: each reading is bracketed by
// two steady readings, so the interval lies between the inner and the outer steady intervals (the
// counter's rate is measured to about 1e-4; the bounds allow ten times that).
TEST(KyTimerClock, AgreesWithTheSteadyClockOverASleep) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (int ms : {1, 30}) {
    const auto a = Clock::now();
    const int64_t t0 = Ky::KyTimer::currentTimestamp();
    const auto b = Clock::now();
    Ky::KyTimer timer(true);
    sleepMs(ms);
    const double measured = timer.stop();
    const auto c = Clock::now();
    const int64_t t1 = Ky::KyTimer::currentTimestamp();
    const auto d = Clock::now();
    const double interval = Ky::KyTimer::toSeconds(t1 - t0);
    EXPECT_GE(interval, seconds(c - b) * (1 - 1e-3) - 1e-7) << ms;
    EXPECT_LE(interval, seconds(d - a) * (1 + 1e-3) + 1e-7) << ms;
    EXPECT_GE(measured, 0.001 * ms * (1 - 1e-3)) << ms;
    EXPECT_LE(measured, interval) << ms;
  }
}

TEST(SimTimer, ElapsedOverTwoRunsAndSinceLastStop) {
  KySim::Timer::Timer timer(true);
  EXPECT_TRUE(timer.isRunning());
  sleepMs(20);
  timer.stop();
  const double firstRun = timer.elapsed();
  EXPECT_GE(firstRun, 0.020);
  sleepMs(5);  // stopped time does not count
  EXPECT_EQ(timer.elapsed(), firstRun);

  timer.start();
  sleepMs(10);
  const double sinceStart = timer.elapsedSinceLastStop();
  const double total = timer.elapsed();
  EXPECT_GE(sinceStart, 0.010);
  EXPECT_LT(sinceStart, 0.010 + kSlack);
  EXPECT_GE(total, firstRun + sinceStart);
  EXPECT_LT(total, firstRun + sinceStart + kSlack);

  timer.start();  // already running: keeps its start
  EXPECT_GE(timer.elapsedSinceLastStop(), sinceStart);
}

TEST(SimTimer, SetElapsedAndReset) {
  KySim::Timer::Timer stopped;
  EXPECT_FALSE(stopped.isRunning());
  EXPECT_EQ(stopped.elapsed(), 0.0);
  stopped.setElapsed(10.0);
  EXPECT_EQ(stopped.elapsed(), 10.0);
  EXPECT_EQ(stopped.reset(), 0.0);
  EXPECT_EQ(stopped.elapsed(), 0.0);
  stopped.stop();  // not running: nothing
  EXPECT_EQ(stopped.elapsed(), 0.0);

  KySim::Timer::Timer running(true);
  sleepMs(5);
  running.setElapsed(10.0);  // counts on from here
  sleepMs(5);
  const double afterSet = running.elapsed();
  EXPECT_GE(afterSet, 10.005);
  EXPECT_LT(afterSet, 10.005 + kSlack);

  const double sincePreviousStart = running.reset();
  EXPECT_GE(sincePreviousStart, 0.005);
  EXPECT_LT(sincePreviousStart, 0.005 + kSlack);
  EXPECT_TRUE(running.isRunning());
  EXPECT_LT(running.elapsed(), sincePreviousStart + kSlack);
  EXPECT_GE(running.elapsed(), 0.0);

  const double own = 2.5;
  running.setElapsed(own);
  EXPECT_GE(running.elapsed(), 2.5);
}

TEST(SimTimer, CopyKeepsTheRunInProgress) {
  KySim::Timer::Timer timer(true);
  timer.setElapsed(1.0);
  sleepMs(5);
  const KySim::Timer::Timer copy(timer);
  EXPECT_TRUE(copy.isRunning());
  EXPECT_GE(copy.elapsed(), 1.005);
}

TEST(SimTime, OrderAndSignedDifference) {
  const KySim::Timer::Time earlier;
  sleepMs(2);
  KySim::Timer::Time later;
  EXPECT_TRUE(earlier < later);
  EXPECT_FALSE(later < earlier);
  EXPECT_GE(later - earlier, 0.002);
  // Earlier minus later is negative, not a wrapped unsigned count of centuries.
  EXPECT_LE(earlier - later, -0.002);
  EXPECT_GT(earlier - later, -kSlack);

  KySim::Timer::Time copy(earlier);
  EXPECT_EQ(copy - earlier, 0.0);
  copy = later;
  EXPECT_EQ(copy - later, 0.0);
  copy.update();
  EXPECT_FALSE(copy < later);
}

TEST(ProcessTime, TimerResolutionIsKnownAndStable) {
  const double resolution = KySim::Timer::getTimerResolution();
  EXPECT_GT(resolution, 0.0);
  EXPECT_LE(resolution, 0.02);
  EXPECT_EQ(KySim::Timer::getTimerResolution(), resolution);
}

TEST(ProcessTime, CycleTimeCountsProcessCpuNanoseconds) {
  const auto threadCpu = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  const double process0 = KyPlatform::CycleTime::getCurrentValue();
  const double thread0 = threadCpu();
  volatile double sink = 0.0;
  while (threadCpu() - thread0 < 5e6) sink = sink + 1.0;  // 5 ms of this thread's CPU
  const double thread1 = threadCpu();
  const double process1 = KyPlatform::CycleTime::getCurrentValue();
  // The process used at least what this thread used, in the same unit.
  EXPECT_GE(process1 - process0, (thread1 - thread0) * 0.99);
  EXPECT_GT(process0, 0.0);
}

}  // namespace
