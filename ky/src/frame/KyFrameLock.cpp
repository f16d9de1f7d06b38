/*
 * Holds a loop to a wanted frame time by sleeping away what the work left over, and suggests a
 * time step that leaves a target amount of idle time. Call doFrameLock once per frame: its timer
 * runs from the end of one call to the start of the next, which measures the work between them.
 */
#include "Ky/frame/KyFrameLock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyThread.h"
#include "KyPlatform/KyTimer.h"

namespace Ky {

namespace {

// Single-precision constants widened to double.
constexpr double kEpsilon = static_cast<double>(1e-5f);
constexpr double kNoSleep = static_cast<double>(1e-9f);

}  // namespace

KyFrameLock::KyFrameLock()
    : m_targetIdleTime(static_cast<double>(0.002f)),
      m_minTimeStep(static_cast<double>(1.0f / 60.0f)),
      m_maxTimeStep(static_cast<double>(0.05f)),
      m_timeStep(1.0 / 60.0),
      m_timeStepFilter(static_cast<double>(0.01f)),
      m_timer(new KyTimer()) {}

// Each object owns its timer, so a copy takes the values but measures its own frames.
KyFrameLock::KyFrameLock(const KyFrameLock& other) : m_timer(new KyTimer()) { copyValues(other); }

KyFrameLock& KyFrameLock::operator=(const KyFrameLock& other) {
  if (this != &other) copyValues(other);
  return *this;
}

KyFrameLock::~KyFrameLock() { delete m_timer; }

void KyFrameLock::copyValues(const KyFrameLock& other) {
  m_sleepResidual = other.m_sleepResidual;
  m_targetIdleTime = other.m_targetIdleTime;
  m_minTimeStep = other.m_minTimeStep;
  m_maxTimeStep = other.m_maxTimeStep;
  m_timeStep = other.m_timeStep;
  m_lastOverallTime = other.m_lastOverallTime;
  m_timeStepFilter = other.m_timeStepFilter;
}

void KyFrameLock::init(double timeStep, double targetIdleTime, double minTimeStep, double maxTimeStep) {
  if (minTimeStep != maxTimeStep && (minTimeStep > timeStep || timeStep > maxTimeStep))
    LogDebug("KyFrameLock::init : bad frame rate consistency.\n");
  m_timeStep = timeStep;
  m_targetIdleTime = targetIdleTime;
  m_minTimeStep = minTimeStep;
  m_maxTimeStep = maxTimeStep;
  m_lastOverallTime = 0.0;
}

KyFrameLock::TimeStepStatusEnum KyFrameLock::getTimeStepStatus() const {
  if (m_timeStep <= m_minTimeStep + kEpsilon) return kTimeStepAtMinimum;
  if (m_timeStep >= m_maxTimeStep - kEpsilon) return kTimeStepAtMaximum;
  return kTimeStepInRange;
}

double KyFrameLock::doFrameLock(double frameTime) {
  const bool adaptive = std::fabs(m_maxTimeStep - m_minTimeStep) >= kEpsilon;
  m_lastOverallTime = 0.0;
  if (m_timer->isRunning()) m_lastOverallTime = m_timer->stop();
  // For a frame time of 0.016 and 0.010 of work, s is 0.006. If the sleep really takes 0.007, the
  // residual of -0.001 shortens the next one.
  const double s = frameTime - m_lastOverallTime + m_sleepResidual;
  if (s > kNoSleep) {
    m_timer->start();
    // Capped because converting a double beyond the range of uint32_t is undefined.
    KyThreadMicroSleep(static_cast<uint32_t>(std::min(s * 1e6, 4294967295.0)));
    const double slept = m_timer->stop();
    m_sleepResidual = s - slept;
  } else {
    // An overrun is forgotten rather than made up for in later frames.
    m_sleepResidual = 0.0;
  }
  if (adaptive) {
    double suggestion = frameTime;
    if (s > m_targetIdleTime) suggestion = std::max(m_minTimeStep, frameTime - (s - m_targetIdleTime));
    if (s < m_targetIdleTime) suggestion = std::min(m_maxTimeStep, frameTime + (m_targetIdleTime - s));
    // Moves a fraction of the way to the suggestion, 1% with the default filter, so one odd frame
    // barely changes the step.
    m_timeStep = (1.0 - m_timeStepFilter) * m_timeStep + m_timeStepFilter * suggestion;
  }
  m_timer->start();
  return m_timeStep;
}

}  // namespace Ky
