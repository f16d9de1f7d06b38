#pragma once
// A frame-rate lock for the host's main loop: called once per frame with the wanted frame
// duration, it sleeps away the rest of it (carrying the sleeping error into the next frame) and
// adapts a suggested time step between a minimum and a maximum so that the idle time per frame
// stays near a target. The engine never calls it; the host applies the suggestion. One lock per
// thread of use.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyTimer;

class KY_CORE_API KyFrameLock {
 public:
  enum TimeStepStatusEnum { kTimeStepInRange = 0, kTimeStepAtMinimum = 1, kTimeStepAtMaximum = 2 };

  KyFrameLock();
  // Copies the values; each lock keeps a timer of its own.
  KyFrameLock(const KyFrameLock& other);
  KyFrameLock& operator=(const KyFrameLock& other);
  ~KyFrameLock();

  // A time step outside distinct bounds is reported; the values are stored in every case.
  void init(double timeStep, double targetIdleTime, double minTimeStep, double maxTimeStep);
  void reset() { m_lastOverallTime = 0.0; }
  // The weight of a new suggestion in the filter.
  void setTimeStepFilter(double filter) { m_timeStepFilter = filter; }
  // Wall time from the end of the previous doFrameLock to the start of the last one.
  double getLastOverAllTime() const { return m_lastOverallTime; }
  TimeStepStatusEnum getTimeStepStatus() const;
  // Sleeps the rest of the frame and returns the new suggested time step.
  double doFrameLock(double frameTime);

 private:
  void copyValues(const KyFrameLock& other);

  double m_sleepResidual = 0.0;
  double m_targetIdleTime;
  double m_minTimeStep;
  double m_maxTimeStep;
  double m_timeStep;
  double m_lastOverallTime = 0.0;
  double m_timeStepFilter;
  KyTimer* m_timer;
};

}  // namespace Ky
