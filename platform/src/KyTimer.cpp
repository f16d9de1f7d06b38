#include "KyPlatform/KyTimer.h"

#include <ctime>

#include "KyPlatform/KyLog.h"

namespace Ky {
namespace {

// The counter is CLOCK_MONOTONIC in nanoseconds, so its frequency is a constant: nothing to
// read lazily, nothing to race on.
constexpr double kFrequency = 1e9;

int64_t counterNow() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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
  return static_cast<double>(stop_ - start_) / kFrequency;
}

double KyTimer::getTime() {
  if (!running_) LogDebug("KyTimer: Timer is not running.\n");
  return static_cast<double>(counterNow() - start_) / kFrequency;
}

double KyTimer::getLastTime() const { return static_cast<double>(stop_ - start_) / kFrequency; }

double KyTimer::getTotalTime() const { return static_cast<double>(total_) / kFrequency; }

double KyTimer::now() { return loadTimer().getTime(); }

int64_t KyTimer::currentTimestamp() { return counterNow(); }

double KyTimer::toSeconds(int64_t ticks) { return static_cast<double>(ticks) / kFrequency; }

double KyTimer::getPrecision() { return 1.0 / kFrequency; }

}  // namespace Ky
