#include "KyPlatform/KyTimer.h"

#include <atomic>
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
// in every power state (a third of the cost of a monotonic clock read; a step times some twenty
// phases); elsewhere CLOCK_MONOTONIC in nanoseconds.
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

// A counter reading and the monotonic time taken with it, when the counter is chosen (at library
// load): the base of the rate's measurement.
struct Anchor {
  bool tsc = false;
  int64_t ticks = 0;
  int64_t ns = 0;
};

const Anchor& anchor() {
  static const Anchor a = [] {
    Anchor r;
    r.tsc = invariantTsc();
#ifdef KY_TIMER_TSC
    if (r.tsc) readPair(r.ticks, r.ns);
#endif
    return r;
  }();
  return a;
}

enum CounterKind : int { kUnchosen = 0, kTsc = 1, kMonotonic = 2 };
// Constant-initialised, so a static initialiser elsewhere reading the clock first finds it.
std::atomic<int> gKind{kUnchosen};
// Seconds per tick: a multiplication converts, not a division.
std::atomic<double> gTickSeconds{0.0};

__attribute__((noinline)) int chooseCounter() {
  const int kind = anchor().tsc ? kTsc : kMonotonic;
  gKind.store(kind, std::memory_order_relaxed);
  return kind;
}

inline int64_t counterNow() {
  int kind = gKind.load(std::memory_order_relaxed);
  if (kind == kUnchosen) kind = chooseCounter();
#ifdef KY_TIMER_TSC
  if (kind == kTsc) return static_cast<int64_t>(__rdtsc());
#endif
  return monotonicNs();
}

// The counter's rate is measured against the monotonic clock over at least a millisecond from the
// anchor (usually long past by then), which puts it within about 1e-4; once, so every thread
// converts at the same rate.
__attribute__((noinline)) double measureTickSeconds() {
  static const double f = [] {
    const Anchor& a = anchor();
    if (!a.tsc) return 1e9;
#ifdef KY_TIMER_TSC
    constexpr int64_t kSpanNs = 1000000;
    while (monotonicNs() - a.ns < kSpanNs) {
    }
    int64_t ticks = 0, ns = 0;
    readPair(ticks, ns);
    return static_cast<double>(ticks - a.ticks) * 1e9 / static_cast<double>(ns - a.ns);
#else
    return 1e9;
#endif
  }();
  gTickSeconds.store(1.0 / f, std::memory_order_relaxed);
  return 1.0 / f;
}

// Seconds per tick, measured on first need.
inline double tickSeconds() {
  const double s = gTickSeconds.load(std::memory_order_relaxed);
  return s != 0.0 ? s : measureTickSeconds();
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

double KyTimer::stop() { return stopAt(counterNow()); }

double KyTimer::stopAt(int64_t stamp) {
  stop_ = stamp;
  if (!running_) LogDebug("KyTimer: Timer is not running.\n");
  total_ += stop_ - start_;
  running_ = false;
  return static_cast<double>(stop_ - start_) * tickSeconds();
}

double KyTimer::getTime() {
  if (!running_) LogDebug("KyTimer: Timer is not running.\n");
  return static_cast<double>(counterNow() - start_) * tickSeconds();
}

double KyTimer::getLastTime() const { return static_cast<double>(stop_ - start_) * tickSeconds(); }

double KyTimer::getTotalTime() const { return static_cast<double>(total_) * tickSeconds(); }

double KyTimer::now() { return loadTimer().getTime(); }

int64_t KyTimer::currentTimestamp() { return counterNow(); }

double KyTimer::lapMilliseconds(int64_t& mark) {
  const int64_t now = counterNow();
  const double ms = 1000.0 * (static_cast<double>(now - mark) * tickSeconds());
  mark = now;
  return ms;
}

double KyTimer::toSeconds(int64_t ticks) { return static_cast<double>(ticks) * tickSeconds(); }

double KyTimer::getPrecision() { return tickSeconds(); }

}  // namespace Ky
