/*
 * Holds the process-wide switches that say which stages of a step run, and lets subscribers check
 * a step around the force update. A mode sets all five stage switches at once, while changing a
 * single switch turns the mode into custom. Before and after the force update, each partition is
 * handed to the subscribers through a filter. The first one to return false aborts the step
 * through the frame, which also stops later checks.
 */
#include "Ky/KyFrameStepperOption.h"

#include "Ky/KyFrame.h"
#include "Ky/KyPartitionFilter.h"

namespace Ky {

KyFrameStepperOption KyFrameStepperOption::sKyFrameStepperOption;

KyFrameStepperOption::CheckSubscriber::FailData::FailData(const char* text) : message(text) {}
KyFrameStepperOption::CheckSubscriber::FailData::~FailData() = default;
KyFrameStepperOption::CheckSubscriber::FailData* KyFrameStepperOption::CheckSubscriber::FailData::clone() const {
  // The copy is allocated with new and belongs to the caller.
  return new FailData(*this);
}

KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB::~CheckSubscriberCB() = default;
KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB::ReturnTypeEnum
KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB::notifyCheckFailure(const FailData& /*data*/) {
  return kStop;
}

KyFrameStepperOption::CheckSubscriber::~CheckSubscriber() = default;
bool KyFrameStepperOption::CheckSubscriber::preUpdateForceCheck() { return false; }
// The default answer is false, which runPartitionChecks takes as a failure. A subscriber that
// leaves either partition check as it is therefore aborts the step when checks are on.
bool KyFrameStepperOption::CheckSubscriber::subPreUpdateForceCheck(KyPartitionFilter* /*filter*/) { return false; }
bool KyFrameStepperOption::CheckSubscriber::subPostUpdateForceCheck(KyPartitionFilter* /*filter*/) { return false; }
bool KyFrameStepperOption::CheckSubscriber::postUpdateForceCheck() { return false; }
bool KyFrameStepperOption::CheckSubscriber::postStepCheck() { return false; }
bool KyFrameStepperOption::CheckSubscriber::output() { return false; }

KyFrameStepperOption::KyFrameStepperOption() = default;

KyFrameStepperOption* KyFrameStepperOption::instance() { return &sKyFrameStepperOption; }

void KyFrameStepperOption::setStepperMode(StepperModeEnum mode) {
  // collision, dynamics, integrate, check, recovery
  static const bool kPresets[7][5] = {
      {true, true, true, false, false},   {true, true, true, true, false},    {true, true, true, true, true},
      {false, false, false, false, false}, {true, false, false, false, false}, {true, true, false, true, false},
      {false, true, true, true, false},
  };
  const int value = static_cast<int>(mode);
  // A mode outside 0 to 6 leaves the switches as they are and is only recorded. Value 5, for
  // example, turns on collision, dynamics and check, and turns off integrate and recovery.
  if (value >= 0 && value <= 6) {
    const bool* row = kPresets[value];
    setUpdateActionCollision(row[0]);
    m_dynamics = row[1];
    m_integrate = row[2];
    m_check = row[3];
    m_recovery = row[4];
  }
  // Must stay last: setUpdateActionCollision above has just set the mode to custom.
  m_stepperMode = mode;
}

// Gives the same switches as preset row 0 and also resets the iterative solver settings. Verbosity
// and subscribers are left alone. The KyFrame constructor calls this, so choices made before the
// first frame exists are lost.
void KyFrameStepperOption::resetStepperMode() {
  m_stepperMode = kModeStandard;
  m_collision = true;
  m_dynamics = true;
  m_integrate = true;
  m_check = false;
  m_recovery = false;
  m_forceIterativeSolver = false;
  m_forceIterativeSolverIterationCount = 1;
  m_iterativeSolverForced = false;
}

void KyFrameStepperOption::setUpdateActionCollision(bool on) {
  m_collision = on;
  m_stepperMode = kModeCustom;
}
void KyFrameStepperOption::setUpdateActionDynamics(bool on) {
  m_dynamics = on;
  m_stepperMode = kModeCustom;
}
void KyFrameStepperOption::setUpdateActionIntegrate(bool on) {
  m_integrate = on;
  m_stepperMode = kModeCustom;
}
void KyFrameStepperOption::setUpdateActionCheck(bool on) {
  m_check = on;
  m_stepperMode = kModeCustom;
}
void KyFrameStepperOption::setUpdateActionRecovery(bool on) {
  m_recovery = on;
  m_stepperMode = kModeCustom;
}

void KyFrameStepperOption::setVerbose(bool verbose) {
  // Subscribers are told only about a real change.
  if (verbose == m_verbose) return;
  m_verbose = verbose;
  for (CheckSubscriber* subscriber : m_subscribers) subscriber->setVerbose(verbose);
}

template <typename Check>
void KyFrameStepperOption::runPartitionChecks(ZandWorld* world, int first, int end, Check check) {
  // With checking switched off, neither the frame nor the filter is touched.
  if (!m_check) return;
  KyFrame* frame = KyFrame::instance();
  KyPartitionFilter filter(world, first, end);
  for (size_t i = 0; i < m_subscribers.size(); ++i) {
    // An abort that is already set, here or elsewhere, skips the remaining subscribers.
    if (frame->getStepAborted()) return;
    if (!check(m_subscribers[i], &filter)) {
      frame->setStepAborted(true);
      return;
    }
  }
}

void KyFrameStepperOption::preUpdateForce(ZandWorld* world, int first, int end) {
  runPartitionChecks(world, first, end,
                     [](CheckSubscriber* s, KyPartitionFilter* f) { return s->subPreUpdateForceCheck(f); });
}

void KyFrameStepperOption::postUpdateForce(ZandWorld* world, int first, int end) {
  runPartitionChecks(world, first, end,
                     [](CheckSubscriber* s, KyPartitionFilter* f) { return s->subPostUpdateForceCheck(f); });
}

}  // namespace Ky
