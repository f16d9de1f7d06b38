#include "KyPlatform/Timer.h"

#include <atomic>
#include <ctime>

#include "KyPlatform/KyLog.h"

namespace KySim {
namespace Timer {
namespace {

// Stamps are CLOCK_MONOTONIC nanoseconds: the frequency is a constant.
constexpr double kFrequency = 1e9;

uint64_t counterNow() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// 0 until a query succeeds.
std::atomic<double> gResolution{0.0};

}  // namespace

Time::Time() : value_(counterNow()) {}

double Time::operator-(const Time& other) const {
  // Signed: an earlier stamp minus a later one is a small negative time, not a wrapped one.
  return static_cast<double>(static_cast<int64_t>(value_ - other.value_)) / kFrequency;
}

void Time::update() { value_ = counterNow(); }

Timer::Timer() : running_(false), start_(), last_(), accumulated_(0.0) {}

Timer::Timer(bool start) : Timer() {
  if (start) {
    running_ = true;
    start_.update();
  }
}

Timer::Timer(const Timer& other)
    : running_(other.running_), start_(other.start_), last_(), accumulated_(other.accumulated_) {}

double Timer::elapsed() const {
  if (!running_) return accumulated_;
  last_.update();
  return accumulated_ + (last_ - start_);
}

double Timer::elapsedSinceLastStop() const {
  last_.update();
  return last_ - start_;
}

void Timer::setElapsed(const double& seconds) {
  // Read first: the argument may be this timer's own field.
  const double value = seconds;
  accumulated_ = 0.0;
  last_ = start_;
  if (running_) start_.update();
  accumulated_ = value;
}

void Timer::start() {
  if (running_) return;
  running_ = true;
  start_.update();
}

void Timer::stop() {
  if (!running_) return;
  accumulated_ = elapsed();
  running_ = false;
}

double Timer::reset() {
  accumulated_ = 0.0;
  last_ = start_;
  if (running_) start_.update();
  return start_ - last_;
}

double getTimerResolution() {
  const double known = gResolution.load(std::memory_order_relaxed);
  if (known > 0.0) return known;
  timespec resolution;
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return 0.0;
  const double seconds =
      static_cast<double>(resolution.tv_sec) + static_cast<double>(resolution.tv_nsec) * 1e-9;
  if (seconds <= 0.0) return 0.0;
  gResolution.store(seconds, std::memory_order_relaxed);
  return seconds;
}

}  // namespace Timer
}  // namespace KySim

namespace KyPlatform {

double CycleTime::getCurrentValue() {
  // Linux offers no per-process cycle counter that is portable and stable across frequency
  // changes, so the count is the process CPU time in nanoseconds: one "cycle" per nanosecond,
  // as on a nominal 1 GHz processor. Differences compare like cycle counts of one machine.
  timespec used;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) {
    Ky::LogError("KyPlatform::CycleTime::getCurrentValue: unable to get time\n");
    return 0.0;
  }
  const uint64_t nanoseconds =
      static_cast<uint64_t>(used.tv_sec) * 1000000000u + static_cast<uint64_t>(used.tv_nsec);
  return static_cast<double>(nanoseconds);
}

}  // namespace KyPlatform
