#pragma once
// The engine's stopwatch, on the processor's time-stamp counter where its rate is invariant (its
// rate measured once, on first need), else on the monotonic clock.
#include <cstdint>

#include "KyPlatform/KyPlatformExport.h"

namespace Ky {

class KY_PLATFORM_API KyTimer {
 public:
  // With true the timer starts at once.
  explicit KyTimer(bool start = false);

  // Zeroes every count; not running.
  void reset();
  // Restarts a running timer (and says so at DEBUG).
  void start();
  // Adds the interval since start to the total and returns it in seconds. Misuse on a stopped
  // timer is reported at DEBUG and measured from the start count it has.
  double stop();
  // stop at a counter reading the caller took (currentTimestamp), at or after the start.
  double stopAt(int64_t stamp);
  // Seconds since start.
  double getTime();
  // The interval measured by the last stop.
  double getLastTime() const;
  // Sum of every stopped interval.
  double getTotalTime() const;
  bool isRunning() const { return running_; }
  // The counter reading taken by the last start.
  int64_t startTimestamp() const { return start_; }

  // Seconds since the library was loaded.
  static double now();
  // Counter ticks: toSeconds turns a difference of them into seconds.
  static int64_t currentTimestamp();
  // Milliseconds from mark (a currentTimestamp reading) to now, which becomes the mark: phases
  // timed back to back read the counter once each.
  static double lapMilliseconds(int64_t& mark);
  static int64_t difference(int64_t a, int64_t b) { return a - b; }
  static int64_t sum(int64_t a, int64_t b) { return a + b; }
  static double toSeconds(int64_t ticks);
  // The length of one tick in seconds.
  static double getPrecision();

 private:
  int64_t start_;
  int64_t stop_;
  int64_t total_;
  bool running_;
};

}  // namespace Ky
