#include "KyPlatform/KyTimer.h"

#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define KY_TIMER_TSC 1
#endif

#include "KyPlatform/KyLog.h"

namespace Ky {
namespace {

int64_t monotonicNs() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The counter is the processor's time-stamp counter where it runs at one rate on every core and
// in every power state (a third of the cost of a monotonic clock read, which the step does some
// forty times); elsewhere CLOCK_MONOTONIC in nanoseconds.
bool invariantTsc() {
#ifdef KY_TIMER_TSC
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u) return false;
  __cpuid(0x80000007u, a, b, c, d);
  return (d & (1u << 8)) != 0;
#else
  return false;
#endif
}

struct Counter {
  bool tsc;
  // A counter reading and the monotonic time taken with it, the base of the rate's calibration.
  int64_t anchorTicks;
  int64_t anchorNs;
};

#ifdef KY_TIMER_TSC
// The counter with the monotonic time at its middle: the tightest of a few tries, so that a
// preemption between the reads does not skew the pair.
void readPair(int64_t& ticks, int64_t& ns) {
  uint64_t width = ~0ull;
  for (int i = 0; i < 5; ++i) {
    const uint64_t before = __rdtsc();
    const int64_t at = monotonicNs();
    const uint64_t after = __rdtsc();
    if (after - before < width) {
      width = after - before;
      ticks = static_cast<int64_t>(before + (after - before) / 2);
      ns = at;
    }
  }
}
#endif

Counter makeCounter() {
  Counter c{invariantTsc(), 0, 0};
#ifdef KY_TIMER_TSC
  if (c.tsc) readPair(c.anchorTicks, c.anchorNs);
#endif
  return c;
}

// A function-local static: a static initialiser elsewhere reading the clock first still finds it.
const Counter& counter() {
  static const Counter c = makeCounter();
  return c;
}

int64_t counterNow() {
#ifdef KY_TIMER_TSC
  if (counter().tsc) return static_cast<int64_t>(__rdtsc());
#endif
  return monotonicNs();
}

// Ticks per second, on first need. The counter's rate is measured against the monotonic clock
// over at least a millisecond from the anchor (usually long past by then), which puts it within
// about 1e-4.
double measureFrequency() {
  const Counter& c = counter();
  if (!c.tsc) return 1e9;
#ifdef KY_TIMER_TSC
  constexpr int64_t kSpanNs = 1000000;
  while (monotonicNs() - c.anchorNs < kSpanNs) {
  }
  int64_t ticks = 0, ns = 0;
  readPair(ticks, ns);
  return static_cast<double>(ticks - c.anchorTicks) * 1e9 / static_cast<double>(ns - c.anchorNs);
#else
  return 1e9;
#endif
}

double frequency() {
  static const double f = measureFrequency();
  return f;
}

// Started when the library loads (below); a function-local static so that another source's
// static initialiser calling now() first still finds it started.
KyTimer& loadTimer() {
  static KyTimer timer(true);
  return timer;
}
[[maybe_unused]] const bool gLoadTimerStarted = loadTimer().isRunning();

}  // namespace

KyTimer::KyTimer(bool start) : start_(0), stop_(0), total_(0), running_(false) {
  if (start) {
    running_ = true;
    start_ = counterNow();
  }
}

void KyTimer::reset() {
  start_ = 0;
  stop_ = 0;
  total_ = 0;
  running_ = false;
}

void KyTimer::start() {
  if (running_) LogDebug("KyTimer: Timer already running.\n");
  running_ = true;
  start_ = counterNow();
}

double KyTimer::stop() {
  stop_ = counterNow();
  if (!running_) LogDebug("KyTimer: Timer is not running.\n");
  total_ += stop_ - start_;
  running_ = false;
  return static_cast<double>(stop_ - start_) / frequency();
}

double KyTimer::getTime() {
  if (!running_) LogDebug("KyTimer: Timer is not running.\n");
  return static_cast<double>(counterNow() - start_) / frequency();
}

double KyTimer::getLastTime() const { return static_cast<double>(stop_ - start_) / frequency(); }

double KyTimer::getTotalTime() const { return static_cast<double>(total_) / frequency(); }

double KyTimer::now() { return loadTimer().getTime(); }

int64_t KyTimer::currentTimestamp() { return counterNow(); }

double KyTimer::toSeconds(int64_t ticks) { return static_cast<double>(ticks) / frequency(); }

double KyTimer::getPrecision() { return 1.0 / frequency(); }

}  // namespace Ky
