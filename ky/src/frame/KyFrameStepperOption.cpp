/*
 * Holds the switches that tell the frame which phases to run, and the subscribers that inspect the
 * simulation around each solve. The frame calls the hooks during a step, and they walk a copy of
 * the subscriber array; a failed partition check marks the frame's step as aborted, which the
 * frame's phases then react to. It can also force solver groups onto the iterative solver, saving
 * their settings at the first solve and restoring them after the step. The built-in checks are
 * made on demand and stay allocated when switched off, so their thresholds survive.
 */
#include "Ky/frame/KyFrameStepperOption.h"

#include <cmath>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/frame/KyStepChecks.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"

namespace Ky {

// The one shared instance. It lives in static storage, so its switches and subscribers carry over
// from one frame to the next unless they are reset.
KyFrameStepperOption KyFrameStepperOption::sKyFrameStepperOption;

namespace {

// The iterative constraint solver's id.
constexpr unsigned int kIterativeSolverId = 1;

}  // namespace

// CheckSubscriber.

KyFrameStepperOption::CheckSubscriber::FailData::FailData(const char* text) : message(text) {}
KyFrameStepperOption::CheckSubscriber::FailData::~FailData() = default;
KyFrameStepperOption::CheckSubscriber::FailData* KyFrameStepperOption::CheckSubscriber::FailData::clone() const {
  return new FailData(*this);
}

KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB::~CheckSubscriberCB() {
  // A callback that goes while a check of the options holds it must not be called afterwards.
  sKyFrameStepperOption.forgetCallback(this);
}
KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB::ReturnTypeEnum
KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB::notifyCheckFailure(const FailData& /*data*/) {
  // The answer of a callback that does not override this.
  return kStop;
}

KyFrameStepperOption::CheckSubscriber::~CheckSubscriber() {
  // A subscriber that goes while registered must not be called afterwards.
  sKyFrameStepperOption.forgetSubscriber(this);
}
// The result of this check, like those of postUpdateForceCheck and postStepCheck, is ignored by
// the hooks that call it.
bool KyFrameStepperOption::CheckSubscriber::preUpdateForceCheck() { return false; }
// Unlike the whole-step checks, the result counts here: runPartitionChecks takes false as a
// failure and aborts the step. A subscriber that finds nothing wrong must return true, and the
// same holds for subPostUpdateForceCheck.
bool KyFrameStepperOption::CheckSubscriber::subPreUpdateForceCheck(KyPartitionFilter* /*filter*/) { return false; }
bool KyFrameStepperOption::CheckSubscriber::subPostUpdateForceCheck(KyPartitionFilter* /*filter*/) { return false; }
bool KyFrameStepperOption::CheckSubscriber::postUpdateForceCheck() { return false; }
bool KyFrameStepperOption::CheckSubscriber::postStepCheck() { return false; }
bool KyFrameStepperOption::CheckSubscriber::output() { return false; }

// Construction.

KyFrameStepperOption::KyFrameStepperOption() = default;

KyFrameStepperOption::~KyFrameStepperOption() {
  // A copy shares the checks and subscribers of the instance it was copied from.
  if (this != &sKyFrameStepperOption) return;
  const auto drop = [this](auto*& check) {
    if (!check) return;
    // Unregistered before it is deleted, so that the subscriber loop below does not delete it a
    // second time.
    switchCheck(check, false);
    delete check;
    check = nullptr;
  };
  drop(m_settleCheck);
  drop(m_partitionStatisticsCheck);
  drop(m_fastMovingCheck);
  drop(m_contactCheck);
  drop(m_accelerationCheck);
  drop(m_forceKinematicPartCheck);
  // Must be read before the loop empties the array. If the check is registered the loop deletes
  // it, otherwise it is deleted afterwards.
  const bool frictionlessRegistered = m_forceFrictionlessCheck && isRegistered(m_forceFrictionlessCheck);
  // Out of the array before it goes, every occurrence: each is deleted once.
  while (!m_subscribers.empty()) {
    // Subscribers still registered here belong to the options, also those the host added, and are
    // deleted with them.
    CheckSubscriber* subscriber = m_subscribers[0];
    forgetSubscriber(subscriber);
    delete subscriber;
  }
  if (!frictionlessRegistered) delete m_forceFrictionlessCheck;
  m_forceFrictionlessCheck = nullptr;
}

KyFrameStepperOption* KyFrameStepperOption::instance() { return &sKyFrameStepperOption; }

// Modes and actions.

void KyFrameStepperOption::setStepperMode(StepperModeEnum mode) {
  // collision, dynamics, integrate, check, recovery
  static const bool kPresets[7][5] = {
      {true, true, true, false, false},   {true, true, true, true, false},    {true, true, true, true, true},
      {false, false, false, false, false}, {true, false, false, false, false}, {true, true, false, true, false},
      {false, true, true, true, false},
  };
  const int value = static_cast<int>(mode);
  // A mode outside the table changes no switch and is merely recorded.
  if (value >= 0 && value <= 6) {
    const bool* row = kPresets[value];
    // Goes through the setter because turning collision off must also remove the existing
    // contacts. The setter marks the mode as custom, which is why m_stepperMode is assigned last.
    setUpdateActionCollision(row[0]);
    m_dynamics = row[1];
    m_integrate = row[2];
    m_check = row[3];
    m_recovery = row[4];
  }
  m_stepperMode = mode;
}

// Resets the action switches and the solver forcing, but leaves subscribers, verbosity and the
// recovery count as they are.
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
  // The saved solver settings are dropped here, not restored.
  m_forcedGroups.clear();
}

void KyFrameStepperOption::setUpdateActionCollision(bool on) {
  m_collision = on;
  m_stepperMode = kModeCustom;
  // Contacts need clearing only when collision is turned off: no later detection would refresh
  // them, and the solver would go on using old ones.
  if (on) return;
  KyFrame* frame = KyFrame::currentInstance();
  if (!frame) return;
  for (size_t u = 0; u < frame->getUniverseCount(); ++u) {
    const KyUniverse* universe = frame->getUniverse(u);
    // Removing a constraint changes the list being walked, so each round starts again from its
    // beginning until the list is empty.
    for (KyUniverse::DynamicsContactIterator it = universe->dynamicsContactBegin();
         it != universe->dynamicsContactEnd(); it = universe->dynamicsContactBegin()) {
      ZandWorldRemoveConstraint((*it)->getZandConstraint());
    }
  }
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

void KyFrameStepperOption::setRecoverySubstepCount(unsigned int count) {
  // Zero is refused and the earlier count kept.
  if (count == 0) {
    LogDebug("KyFrameStepperOption::setRecoverySubstepCount: @cout must be superior to 1.");
    return;
  }
  m_recoverySubstepCount = count;
}

void KyFrameStepperOption::setVerbose(bool verbose) {
  // Passed on only when the value changes, so repeating the current value does not override what
  // the host set on a single subscriber.
  if (verbose == m_verbose) return;
  m_verbose = verbose;
  for (CheckSubscriber* subscriber : m_subscribers) subscriber->setVerbose(verbose);
}

// Check switches.

void KyFrameStepperOption::forgetSubscriber(const CheckSubscriber* subscriber) {
  size_t kept = 0;
  for (size_t i = 0; i < m_subscribers.size(); ++i)
    if (m_subscribers[i] != subscriber) m_subscribers[kept++] = m_subscribers[i];
  m_subscribers.resize(kept);
}

// Looks through the built-in checks as well as the array, because a check that is switched off can
// still hold the callback. A check found both ways is simply cleared once.
void KyFrameStepperOption::forgetCallback(const CheckSubscriber::CheckSubscriberCB* callback) {
  const auto forget = [callback](CheckSubscriber* check) {
    if (check && check->getCheckSubscriberCB() == callback) check->setCheckSubscriberCB(nullptr);
  };
  for (CheckSubscriber* subscriber : m_subscribers) forget(subscriber);
  forget(m_settleCheck);
  forget(m_partitionStatisticsCheck);
  forget(m_fastMovingCheck);
  forget(m_contactCheck);
  forget(m_accelerationCheck);
  forget(m_forceFrictionlessCheck);
  forget(m_forceKinematicPartCheck);
}

bool KyFrameStepperOption::isRegistered(const CheckSubscriber* check) const {
  if (!check) return false;
  for (const CheckSubscriber* s : m_subscribers)
    if (s == check) return true;
  return false;
}

// Switching on twice registers once. Switching off takes the check out of the array but does not
// delete it, so it keeps its settings for the next time.
void KyFrameStepperOption::switchCheck(CheckSubscriber* check, bool on) {
  if (on) {
    if (isRegistered(check)) return;
    m_subscribers.push_back(check);
    // Registered after verbose was turned on, it logs like the others; a check the host made
    // verbose itself is never silenced here.
    if (m_verbose) check->setVerbose(true);
    return;
  }
  for (size_t i = 0; i < m_subscribers.size(); ++i) {
    if (m_subscribers[i] != check) continue;
    m_subscribers.erase(m_subscribers.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Made on first use, so that a threshold can be set or read before the check has ever been
// switched on.
KyCheckAcceleration* KyFrameStepperOption::accelerationCheck() {
  if (!m_accelerationCheck) m_accelerationCheck = new KyCheckAcceleration();
  return m_accelerationCheck;
}

KyCheckContact* KyFrameStepperOption::contactCheck() {
  if (!m_contactCheck) m_contactCheck = new KyCheckContact();
  return m_contactCheck;
}

KyCheckForceKinematicPart* KyFrameStepperOption::forceKinematicPartCheck() {
  if (!m_forceKinematicPartCheck) m_forceKinematicPartCheck = new KyCheckForceKinematicPart();
  return m_forceKinematicPartCheck;
}

KyFrameSettle* KyFrameStepperOption::settleCheck() {
  if (!m_settleCheck) m_settleCheck = new KyFrameSettle();
  return m_settleCheck;
}

void KyFrameStepperOption::setCheckAcceleration(bool on) { switchCheck(accelerationCheck(), on); }
bool KyFrameStepperOption::getCheckAcceleration() const { return isRegistered(m_accelerationCheck); }

void KyFrameStepperOption::setCheckContactPenetration(bool on) { switchCheck(contactCheck(), on); }
bool KyFrameStepperOption::getCheckContactPenetration() const { return isRegistered(m_contactCheck); }

void KyFrameStepperOption::setCheckFastMoving(bool on) {
  if (!m_fastMovingCheck) m_fastMovingCheck = new KyCheckFastMoving();
  switchCheck(m_fastMovingCheck, on);
}
bool KyFrameStepperOption::getCheckFastMoving() const { return isRegistered(m_fastMovingCheck); }

void KyFrameStepperOption::setPartitionStatistics(bool on) {
  if (!m_partitionStatisticsCheck) m_partitionStatisticsCheck = new KyPartitionStatistics();
  // Restarts the statistics only when they go from off to on; switching them on again while they
  // run keeps what has been gathered.
  if (on && !isRegistered(m_partitionStatisticsCheck)) m_partitionStatisticsCheck->restart();
  switchCheck(m_partitionStatisticsCheck, on);
}
bool KyFrameStepperOption::getPartitionStatistics() const { return isRegistered(m_partitionStatisticsCheck); }

void KyFrameStepperOption::setCheckForceKinematicPart(bool on) {
  switchCheck(forceKinematicPartCheck(), on);
  // Removes the response marks from the constraints, which would otherwise remain after the check
  // stops running.
  if (!on) clearKinematicMarks();
}
bool KyFrameStepperOption::getCheckForceKinematicPart() const { return isRegistered(m_forceKinematicPartCheck); }

void KyFrameStepperOption::setCheckForceFrictionless(bool on) {
  // The process-wide log level is set whichever way the check is switched.
  LogSetLevel(KY_LOG_WARN);
  if (!m_forceFrictionlessCheck) m_forceFrictionlessCheck = new KyCheckForceFrictionless();
  switchCheck(m_forceFrictionlessCheck, on);
}
bool KyFrameStepperOption::getCheckForceFrictionless() const { return isRegistered(m_forceFrictionlessCheck); }

void KyFrameStepperOption::setSettle(bool on) {
  LogSetLevel(KY_LOG_WARN);
  switchCheck(settleCheck(), on);
}
bool KyFrameStepperOption::getSettle() const { return isRegistered(m_settleCheck); }

// Thresholds.

void KyFrameStepperOption::setCheckAccelerationLinearThreshold(double value) {
  // Setting the linear threshold also switches the check on, whereas the angular one below just
  // stores its value.
  accelerationCheck()->setLinearThreshold(value);
  switchCheck(m_accelerationCheck, true);
}
// Not a plain getter: reading the threshold registers the check, so getCheckAcceleration returns
// true afterwards.
double KyFrameStepperOption::getCheckAccelerationLinearThreshold() {
  switchCheck(accelerationCheck(), true);
  return m_accelerationCheck->getLinearThreshold();
}
void KyFrameStepperOption::setCheckAccelerationAngularThreshold(double value) {
  accelerationCheck()->setAngularThreshold(value);
}
double KyFrameStepperOption::getCheckAccelerationAngularThreshold() {
  return accelerationCheck()->getAngularThreshold();
}
void KyFrameStepperOption::setCheckContactPenetrationThreshold(double value) {
  contactCheck()->setContactPenetrationThreshold(value);
}
double KyFrameStepperOption::getCheckContactPenetrationThreshold() {
  return contactCheck()->getContactPenetrationThreshold();
}
void KyFrameStepperOption::setCheckForceKinematicPartMassThreshold(double value) {
  forceKinematicPartCheck()->setMassRatioThreshold(value);
}
double KyFrameStepperOption::getCheckForceKinematicPartMassThreshold() {
  return forceKinematicPartCheck()->getMassRatioThreshold();
}
void KyFrameStepperOption::setSettlingFactor(double value) { settleCheck()->setSettlingFactor(value); }
double KyFrameStepperOption::getSettlingFactor() { return settleCheck()->getSettlingFactor(); }

// Resets the response index on enabled constraints that join two dynamic parts. A constraint with
// a missing part, or with a part under another control, keeps its index.
void KyFrameStepperOption::clearKinematicMarks() {
  KyFrame* frame = KyFrame::currentInstance();
  if (!frame) return;
  for (size_t u = 0; u < frame->getUniverseCount(); ++u) {
    const KyUniverse* universe = frame->getUniverse(u);
    for (auto it = universe->enabledConstraintsBegin(); it != universe->enabledConstraintsEnd(); ++it) {
      KyConstraint* constraint = *it;
      if (!constraint || constraint->getMaxPartCount() != 2) continue;
      KyPart* first = constraint->getPart(0);
      KyPart* second = constraint->getPart(1);
      if (!first || !second) continue;
      if (first->getEffectiveControl() != KyPart::kDynamic || second->getEffectiveControl() != KyPart::kDynamic)
        continue;
      constraint->setForcePartKinematicResponseIndex(-1);
    }
  }
}

// Hooks.

template <typename Call>
void KyFrameStepperOption::forEachSubscriber(Call call) {
  // Subscribers may change the array; walk a copy, skipping any a hook has since unregistered
  // (the host may already have deleted it).
  m_subscriberSnapshot.clear();
  m_subscriberSnapshot.insert(m_subscriberSnapshot.end(), m_subscribers.begin(), m_subscribers.end());
  for (size_t i = 0; i < m_subscriberSnapshot.size(); ++i) {
    CheckSubscriber* subscriber = m_subscriberSnapshot[i];
    // Compares the pointer with the live array before using it, since the object behind it may be
    // gone.
    if (!isRegistered(subscriber)) continue;
    // A false result ends the walk for the remaining subscribers too.
    if (!call(subscriber)) return;
  }
}

void KyFrameStepperOption::preUpdateForce() {
  // Forcing the solver does not depend on the check switch, so it comes before the early return.
  if (m_forceIterativeSolver && m_dynamics) forceIterativeSolverPre();
  if (!m_check) return;
  forEachSubscriber([](CheckSubscriber* s) {
    s->preUpdateForceCheck();
    return true;
  });
}

void KyFrameStepperOption::postUpdateForce() {
  if (!m_check) return;
  forEachSubscriber([](CheckSubscriber* s) {
    s->postUpdateForceCheck();
    return true;
  });
}

void KyFrameStepperOption::postStep() {
  // Tests what was actually forced rather than the option, so the groups are restored even if the
  // option was turned off during the step. It also comes before the return for disabled checks.
  if (m_iterativeSolverForced) forceIterativeSolverPost();
  if (!m_check) return;
  forEachSubscriber([](CheckSubscriber* s) {
    s->postStepCheck();
    return true;
  });
}

// Reaches the subscribers even while checks are switched off.
void KyFrameStepperOption::timeOfImpactEvent(double t) {
  forEachSubscriber([t](CheckSubscriber* s) {
    s->timeOfImpactEvent(t);
    return true;
  });
}

// Runs at once on every universe of the frame, whatever the check switch says, and creates the
// frame if there is none.
void KyFrameStepperOption::staticCheck() {
  KyFrame* frame = KyFrame::instance();
  for (size_t u = 0; u < frame->getUniverseCount(); ++u) {
    const KyUniverse* universe = frame->getUniverse(u);
    universe->verifyDynamics("KyFrameStepperOption::staticCheck", 2);
    universe->verifyUniverseContent();
  }
}

template <typename Check>
void KyFrameStepperOption::runPartitionChecks(ZandWorld* world, int first, int end, Check check) {
  if (!m_check) return;
  KyFrame* frame = KyFrame::instance();
  KyPartitionFilter filter(world, first, end);
  forEachSubscriber([&](CheckSubscriber* s) {
    // After one failure the step is lost anyway, so the remaining subscribers are spared, also for
    // partitions handled later in the same solve.
    if (frame->getStepAborted()) return false;
    if (check(s, &filter)) return true;
    // From here the frame skips integration, then either recovers or changes the stepper mode.
    frame->setStepAborted(true);
    return false;
  });
}

void KyFrameStepperOption::preUpdateForce(ZandWorld* world, int first, int end) {
  runPartitionChecks(world, first, end,
                     [](CheckSubscriber* s, KyPartitionFilter* f) { return s->subPreUpdateForceCheck(f); });
}

void KyFrameStepperOption::postUpdateForce(ZandWorld* world, int first, int end) {
  runPartitionChecks(world, first, end,
                     [](CheckSubscriber* s, KyPartitionFilter* f) { return s->subPostUpdateForceCheck(f); });
}

// Forced iterative solver.

int KyFrameStepperOption::countSolverGroups() const {
  KyFrame* frame = KyFrame::currentInstance();
  int groups = 0;
  if (!frame) return groups;
  for (size_t u = 0; u < frame->getUniverseCount(); ++u) groups += frame->getUniverse(u)->getSolverGroupCount();
  return groups;
}

void KyFrameStepperOption::forceIterativeSolverPre() {
  // Sub-steps and recovery solve again: the groups stay forced from the first solve.
  if (m_iterativeSolverForced) return;
  // Without a frame there are no groups to force, and the flag stays false so that nothing is
  // restored later.
  KyFrame* frame = KyFrame::currentInstance();
  if (!frame) return;
  m_forcedGroups.clear();
  m_forcedUniverseLeft = false;
  for (size_t u = 0; u < frame->getUniverseCount(); ++u) {
    KyUniverse* universe = frame->getUniverse(u);
    for (int g = 0; g < universe->getSolverGroupCount(); ++g) {
      KySolverParameters* parameters = universe->getSolverParameters(g);
      const unsigned int solver = parameters->getConstraintSolver();
      // Groups already on the iterative solver keep their own iteration limit and need no
      // restoring.
      if (solver == kIterativeSolverId) continue;
      // The old solver and limit must be saved before the next two calls overwrite them.
      m_forcedGroups.push_back({universe, g, solver, parameters->getConstraintIterativeSolverMaxIteration()});
      parameters->setConstraintSolver(kIterativeSolverId);
      parameters->setConstraintIterativeSolverMaxIteration(static_cast<int32_t>(m_forceIterativeSolverIterationCount));
      m_iterativeSolverForced = true;
    }
  }
  // Taken after forcing, for forceIterativeSolverPost to compare with at the end of the step.
  m_forcedUniverseCount = frame->getUniverseCount();
  m_forcedGroupCount = countSolverGroups();
}

void KyFrameStepperOption::forceIterativeSolverPost() {
  // Cleared first, so that the next solve forces the groups afresh.
  m_iterativeSolverForced = false;
  KyFrame* frame = KyFrame::currentInstance();
  // A change is reported but does not stop the restore. Group indexes may have shifted, yet the
  // universe pointers still hold, as _universeLeaving has dropped the entries of those that left
  // through the frame.
  const bool changed = m_forcedUniverseLeft || !frame || frame->getUniverseCount() != m_forcedUniverseCount ||
                       countSolverGroups() != m_forcedGroupCount;
  if (changed) {
    LogDebug(
        "KyFrameStepperOption::forceIterativeSolverPost: frame, universe and solver parameter content should not be "
        "done during the step. Restoring of the solver data may be wrong.");
  }
  for (const ForcedGroup& forced : m_forcedGroups) {
    KySolverParameters* parameters = forced.universe->getSolverParameters(forced.group);
    parameters->setConstraintSolver(forced.solver);
    parameters->setConstraintIterativeSolverMaxIteration(forced.iterationLimit);
  }
  m_forcedGroups.clear();
  m_forcedUniverseLeft = false;
}

// Must be called while the universe is still alive, since its parameters are restored through it.
// KyFrame does so before taking it off its list and before deleting its steppers.
void KyFrameStepperOption::_universeLeaving(KyUniverse* universe) {
  size_t kept = 0;
  for (size_t i = 0; i < m_forcedGroups.size(); ++i) {
    // Copied by value, because the array is being compacted while it is walked.
    const ForcedGroup forced = m_forcedGroups[i];
    if (forced.universe != universe) {
      m_forcedGroups[kept++] = forced;
      continue;
    }
    KySolverParameters* parameters = universe->getSolverParameters(forced.group);
    parameters->setConstraintSolver(forced.solver);
    parameters->setConstraintIterativeSolverMaxIteration(forced.iterationLimit);
    // Set only if the universe had a forced group, and remembered because one universe leaving and
    // another joining would keep the count the same.
    m_forcedUniverseLeft = true;
  }
  m_forcedGroups.resize(kept);
}

}  // namespace Ky
