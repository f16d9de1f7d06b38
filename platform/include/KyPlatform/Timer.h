#pragma once
// The application stopwatch with its time stamp, and process time queries.
#include <cstdint>

#include "KyPlatform/KyPlatformExport.h"

namespace KySim {
namespace Timer {

// A reading of the monotonic high-resolution counter (0 when it could not be read).
class KY_PLATFORM_API Time {
 public:
  // The counter now.
  Time();
  Time(const Time& other) = default;
  Time& operator=(const Time& other) = default;

  bool operator<(const Time& other) const { return value_ < other.value_; }
  // Seconds from other to this; negative when other is the later stamp.
  double operator-(const Time& other) const;
  // Takes the counter now.
  void update();

 private:
  uint64_t value_;
};

// A stopwatch that accumulates the time of its runs.
class KY_PLATFORM_API Timer {
 public:
  Timer();
  explicit Timer(bool start);
  // Copies the state and the run in progress; the last reading is taken now.
  Timer(const Timer& other);
  Timer& operator=(const Timer& other) = default;

  // Seconds of every run so far, the current one included.
  double elapsed() const;
  // Seconds since the latest start, earlier runs left out.
  double elapsedSinceLastStop() const;
  // Makes the accumulated time `seconds`; a running timer goes on counting from now.
  void setElapsed(const double& seconds);
  bool isRunning() const { return running_; }
  void start();
  void stop();
  // Clears the accumulated time; a running timer goes on from now. Returns the seconds from
  // the previous start to now when running, 0 when stopped.
  double reset();

 private:
  bool running_;
  Time start_;
  mutable Time last_;
  double accumulated_;
};

// The finest period of the system timer in seconds; 0.0 while it cannot be read.
KY_PLATFORM_API double getTimerResolution();

}  // namespace Timer
}  // namespace KySim

namespace KyPlatform {

class KY_PLATFORM_API CycleTime {
 public:
  // Processor time the whole process has used so far, as a cycle count (see the source for the
  // unit); 0.0 with an ERROR log line when it cannot be read.
  static double getCurrentValue();
};

}  // namespace KyPlatform
