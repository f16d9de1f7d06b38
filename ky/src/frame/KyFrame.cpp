/*
 * Owns the process-wide frame and advances its registered steppers by one time step at a time. A
 * step picks its length, copies the priority-ordered stepper list, then runs pre-step, collision,
 * kinematics, solve, integration and post-step phases over that copy. With continuous collision
 * the step is cut at impact times, and an aborted step may be reverted and repeated in smaller
 * slices. Universes are steppers held in a second list as well, so that safe times and solver
 * settings can be handled per universe. Time step settings changed inside a step are put back at
 * its end, also after an exception.
 */
#include "Ky/frame/KyFrame.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/universe/KyUniverse.h"
#include "frame/KyFrameServices.h"
#include "frame/KyFrameTestHooks.h"
#include "KyPlatform/CPU.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyFrame, KyBase)

KyFrame* KyFrame::s_KyFrame = nullptr;

namespace {

// The automatic-time-step defaults are single-precision numbers widened to double.
constexpr double kDefaultMinTimeStep = static_cast<double>(0.0125f);
constexpr double kDefaultMaxTimeStep = static_cast<double>(0.05f);
constexpr double kDefaultTimeStepDelta = static_cast<double>(0.9f);
// Used when a caller's delta is unusable: the new step is then 10% of the old one and 90% of the
// measured time.
constexpr double kFallbackTimeStepDelta = static_cast<double>(0.1f);
// Sub-steps go on while more than this share of the step remains.
constexpr double kRemainderShare = 0.01;

// A function-local static is built on first use, so this works even when called from another
// file's static initialisation. While the function is empty, getCollisionSafeTime asks the
// universes themselves.
std::function<double(const KyUniverse&)>& safeTimeSource() {
  static std::function<double(const KyUniverse&)> source;
  return source;
}

}  // namespace

// Passing an empty function brings back the universes' own safe times.
void KyFrameSetSafeTimeSourceForTest(std::function<double(const KyUniverse&)> source) {
  safeTimeSource() = std::move(source);
}

// Creates the frame if there is none. After a null pool, the next getThreadPool call builds a
// default one.
void KyFrameSetThreadPoolForTest(const KySmartPtr<KyPlatform::ThreadPool>& pool) {
  KyFrame::instance()->m_threadPool = pool;
}

// Observer.

KyFrame::Observer::~Observer() {
  // An observer that goes while registered must not be called afterwards.
  if (s_KyFrame) s_KyFrame->unregisterObserver(this);
}
void KyFrame::Observer::universeAboutToBeAdded(KyUniverse& /*universe*/) {}
void KyFrame::Observer::universeAdded(KyUniverse& /*universe*/) {}
void KyFrame::Observer::universeAboutToBeRemoved(KyUniverse& /*universe*/) {}
void KyFrame::Observer::universeRemoved(KyUniverse& /*universe*/) {}

// Singleton.

KyFrame* KyFrame::instance() {
  // Creating on demand means the result is never null. Use currentInstance where a missing frame
  // must not be brought to life, as during teardown.
  if (!s_KyFrame) s_KyFrame = new KyFrame();
  return s_KyFrame;
}

KyFrame* KyFrame::currentInstance() { return s_KyFrame; }

void KyFrame::release() {
  // Because the pointer is cleared, a later instance() call builds a fresh frame.
  if (s_KyFrame) delete s_KyFrame;  // the destructor clears the pointer
}

// s_KyFrame is assigned only after this constructor returns, so nothing called from here can reach
// the new frame through currentInstance.
KyFrame::KyFrame()
    : m_stepperOption(KyFrameStepperOption::instance()),
      m_minTimeStep(kDefaultMinTimeStep),
      m_maxTimeStep(kDefaultMaxTimeStep),
      m_timeStepDelta(kDefaultTimeStepDelta) {
  setKyName("Frame");
  // The options are process-wide and outlive a frame, so switches left by an earlier frame must be
  // reset here.
  m_stepperOption->resetStepperMode();
  // Called for its side effect: it builds the pool now instead of during the first step.
  getThreadPool();
  m_stepTimer = new KyTimer();
  m_stepTimer->reset();
  m_stepTimer->start();
  m_absoluteTimer = new KyTimer();
  m_absoluteTimer->reset();
  m_absoluteTimer->start();
  // The counter's rate is measured on its first use: here, not in the first step's timings.
  KyTimer::getPrecision();
}

// The frame owns the steppers still registered and deletes them; one taken out with removeStepper
// beforehand stays with its caller.
KyFrame::~KyFrame() {
  m_releasing = true;
  KyArray<KyStepperBase*> steppers;
  // Emptying the member first means that a stepper destructor calling removeStepper finds nothing,
  // instead of shrinking the array walked below.
  steppers.swap(m_steppers);
  // Solver settings forced during a step are handed back here, while the universes are still
  // alive.
  for (KyUniverse* universe : m_universes) m_stepperOption->_universeLeaving(universe);
  m_universes.clear();
  for (KyStepperBase* stepper : steppers) delete stepper;
  delete m_absoluteTimer;
  m_absoluteTimer = nullptr;
  // Cleared only after the steppers are deleted, so that their destructors can still find the
  // frame through currentInstance.
  if (s_KyFrame == this) s_KyFrame = nullptr;
  KyBase::resetKyBaseCounter();
  // The frame goes with the rest; objects dying meanwhile on other threads wait for the lock.
  if (KyBase::getEnableMemoryTracking()) KyBase::clearKyBaseList();
  delete m_stepTimer;
  m_stepTimer = nullptr;
  m_observers.clear();
  m_threadPool.release();
}

// Builds the pool on first need although the method is const. A core count of zero or less gives
// one thread.
const KySmartPtr<KyPlatform::ThreadPool>& KyFrame::getThreadPool() const {
  if (!m_threadPool) {
    const int32_t cores = KyPlatform::CPU::getCoreCount();
    m_threadPool = new KyPlatform::ThreadPool(static_cast<uint32_t>(cores > 0 ? cores : 1));
  }
  return m_threadPool;
}

KyFrameStepperOption* KyFrame::getStepperOption() const { return m_stepperOption; }

int KyFrame::getMaxThreadCount() const { return static_cast<int>(getThreadPool()->getThreadCount()); }

// Counts below 1 become 1, and an unchanged count keeps the present pool. Any other count installs
// a new pool, so fetch it through getThreadPool each time rather than holding a raw pointer.
void KyFrame::setMaxThreadCount(int count) {
  if (count < 1) count = 1;
  if (m_threadPool && static_cast<int>(m_threadPool->getThreadCount()) == count) return;
  m_threadPool = new KyPlatform::ThreadPool(static_cast<uint32_t>(count));
}

// Steppers and universes.

void KyFrame::addStepper(KyStepperBase* stepper) {
  // Null and already registered steppers are ignored, which keeps every stepper in the list at
  // most once.
  if (!stepper || hasStepper(stepper)) return;
  m_steppers.push_back(stepper);
  if (stepper->isOfClassType(KyUniverse::getStaticClassType())) {
    KyUniverse* universe = static_cast<KyUniverse*>(stepper);
    bool listed = false;
    for (KyUniverse* u : m_universes) listed = listed || u == universe;
    if (!listed) m_universes.push_back(universe);
    // Made under a frame since released, it would still answer to none.
    if (universe->m_services) universe->m_services->setFrame(this);
  }
  // The list was sorted: the newcomer moves down past the higher priorities only, so equal
  // priorities keep their registration order.
  for (size_t j = m_steppers.size() - 1; j > 0 && m_steppers[j - 1]->getPriority() > stepper->getPriority(); --j) {
    // With priorities 1, 3, 3 and a newcomer of 2, two swaps give 1, 2, 3, 3. A newcomer of 3
    // would stay at the end.
    m_steppers[j] = m_steppers[j - 1];
    m_steppers[j - 1] = stepper;
  }
}

// Lets the options restore forced solver settings before the universe drops off the list. A
// universe that is not listed is left alone.
void KyFrame::notifyUniverseLeaving(KyUniverse* universe) {
  for (size_t i = 0; i < m_universes.size(); ++i) {
    if (m_universes[i] != universe) continue;
    m_stepperOption->_universeLeaving(universe);
    m_universes.erase(m_universes.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Unregisters without deleting: the caller has the stepper afterwards. Returns false for null or
// when it was not in the stepper list.
bool KyFrame::removeStepper(KyStepperBase* stepper) {
  if (!stepper) return false;
  const bool universe = stepper->isOfClassType(KyUniverse::getStaticClassType());
  if (universe) notifyUniverseLeaving(static_cast<KyUniverse*>(stepper));
  for (size_t i = 0; i < m_steppers.size(); ++i) {
    if (m_steppers[i] != stepper) continue;
    m_steppers.erase(m_steppers.begin() + static_cast<std::ptrdiff_t>(i));
    // A step under way skips it from now on (a new stepper may reuse its address).
    for (KyStepperBase*& s : m_stepSnapshot)
      if (s == stepper) s = nullptr;
    // Kept until endStep, because its timings still count for this step and a universe may need
    // its stepping flag cleared.
    if (m_inStep) m_leftDuringStep.push_back(stepper);
    return true;
  }
  return false;
}

// Must be called for a stepper deleted while a step runs. Otherwise step and endStep would reach
// through a dangling pointer in m_leftDuringStep.
void KyFrame::stepperDestroyed(KyStepperBase* stepper) {
  for (size_t i = 0; i < m_leftDuringStep.size(); ++i) {
    if (m_leftDuringStep[i] != stepper) continue;
    m_leftDuringStep.erase(m_leftDuringStep.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Closes both a finished step and one ended by an exception. It reads the steppers that left, so
// they must still exist or have been withdrawn by stepperDestroyed.
void KyFrame::endStep() {
  m_inStep = false;
  m_collisionPass = 0;
  // A universe that left between its phases never reached the one that ends its stepping.
  for (KyStepperBase* stepper : m_leftDuringStep)
    if (stepper->isOfClassType(KyUniverse::getStaticClassType())) static_cast<KyUniverse*>(stepper)->m_stepping = false;
  m_leftDuringStep.clear();
}

bool KyFrame::hasStepper(KyStepperBase* stepper) const {
  for (KyStepperBase* s : m_steppers)
    if (s == stepper) return true;
  return false;
}

// The index follows priority order, so it can shift whenever a stepper is added or removed.
KyStepperBase* KyFrame::getStepper(int index) const {
  if (index < 0 || index >= getStepperCount()) return nullptr;
  return m_steppers[static_cast<size_t>(index)];
}

KyUniverse* KyFrame::getUniverse(size_t index) const {
  return index < m_universes.size() ? m_universes[index] : nullptr;
}

// Never fails for want of a universe: it makes one with the default limits and registers it,
// observers included. The list keeps the order of adding, so this is the longest-registered
// universe.
KyUniverse& KyFrame::getUniverse() const {
  if (m_universes.empty()) {
    KyUniverse* universe = new KyUniverse(KyUniverse::kCollisionGeometryDefaultMaxCount,
                                          KyUniverse::kCollisionGeometryDefaultPairMaxCount, nullptr);
    const_cast<KyFrame*>(this)->addUniverse(universe);
  }
  return *m_universes[0];
}

void KyFrame::addUniverse(KyUniverse* universe) {
  if (!universe) return;
  // A callback may change the observer set, which would upset a direct walk. One that registers
  // from within a callback gets neither call for this universe.
  const std::set<Observer*> observers(m_observers);
  // Over the copy, an observer unregistered (or gone) meanwhile is skipped.
  for (Observer* o : observers)
    if (m_observers.count(o)) o->universeAboutToBeAdded(*universe);
  addStepper(universe);
  for (Observer* o : observers)
    if (m_observers.count(o)) o->universeAdded(*universe);
}

// Observers hear of the universe once while it is still registered and once after it is out. Both
// calls are made even if it was not registered, and the return value tells the difference.
bool KyFrame::removeUniverse(KyUniverse* universe) {
  if (!universe) return false;
  const std::set<Observer*> observers(m_observers);
  for (Observer* o : observers)
    if (m_observers.count(o)) o->universeAboutToBeRemoved(*universe);
  const bool removed = removeStepper(universe);
  for (Observer* o : observers)
    if (m_observers.count(o)) o->universeRemoved(*universe);
  return removed;
}

void KyFrame::registerObserver(Observer* observer) {
  if (observer) m_observers.insert(observer);
}

void KyFrame::unregisterObserver(Observer* observer) {
  if (observer) m_observers.erase(observer);
}

// Time.

void KyFrame::resetAutomaticTimeStep() {
  // Restores the default bounds and filter too, so bounds chosen through setAutomaticTimeStep are
  // lost.
  m_automaticTimeStep = true;
  m_minTimeStep = kDefaultMinTimeStep;
  m_maxTimeStep = kDefaultMaxTimeStep;
  m_timeStepDelta = kDefaultTimeStepDelta;
  m_timeStep = m_minTimeStep;
}

// A negative value is a request for automatic time stepping, not a length. Zero is accepted and
// makes the solve and integration phases do nothing.
void KyFrame::setTimeStep(double timeStep) {
  if (timeStep < 0.0) {
    resetAutomaticTimeStep();
    return;
  }
  // Stepped with, it would make every body's state not a number.
  if (!std::isfinite(timeStep)) {
    LogDebug("KyFrame::setTimeStep: a time step must be a finite number.\n");
    return;
  }
  m_timeStep = timeStep;
}

void KyFrame::setAutomaticTimeStep(bool enable, double minTimeStep, double maxTimeStep, double timeStepDelta) {
  m_automaticTimeStep = enable;
  m_minTimeStep = minTimeStep;
  m_maxTimeStep = maxTimeStep;
  // Written so that a delta that is not a number falls back too.
  m_timeStepDelta = (timeStepDelta >= 0.0 && timeStepDelta <= 1.0) ? timeStepDelta : kFallbackTimeStepDelta;
  // Automatic stepping starts from the lower bound and is filtered from there. A bound that is not
  // finite leaves the current step as it was.
  if (enable && std::isfinite(m_minTimeStep)) m_timeStep = m_minTimeStep;
}

double KyFrame::getTime() const { return m_stepTimer ? m_stepTimer->getTime() : 0.0; }

double KyFrame::getAbsoluteTime() const { return m_absoluteTimer ? m_absoluteTimer->getTime() : 0.0; }

// A count below 2 is logged but still stored. With 0, stepUpdate treats its first pass as the last
// one and takes the whole step.
void KyFrame::setContinuousCollisionDetectionMaxSubStepCount(unsigned int count) {
  if (count < 2) LogDebug("KyFrame::setContinuousCollisionDetectionMaxSubStepCount: cound >= 2");
  m_continuousCollisionDetectionMaxSubStepCount = count;
}

// Miscellany.

int KyFrame::getNewInternalID(int count) {
  const int id = m_nextInternalID;
  m_nextInternalID += count;
  return id;
}

void KyFrame::setWarningLevel(int /*level*/) {
  LogWarn("KyFrame::setWarningLevel has been deprecated. Use Ky::LogSetLevel instead.\n");
}

bool KyFrame::isKyBaseValid(KyBase* object) const { return KyBase::isKyBaseValid(object); }

void KyFrame::crash() { std::abort(); }

// Stepping.

void KyFrame::takeStepperSnapshot() {
  m_stepSnapshot.clear();
  m_stepSnapshot.insert(m_stepSnapshot.end(), m_steppers.begin(), m_steppers.end());
}

template <typename Driver>
void KyFrame::forEachStepper(Driver driver) {
  for (size_t i = 0; i < m_stepSnapshot.size(); ++i) {
    // Null entries are steppers that removeStepper took out while the step was running.
    if (KyStepperBase* stepper = m_stepSnapshot[i]) driver(stepper);
  }
}

void KyFrame::doStepperPreStep() {
  forEachStepper([](KyStepperBase* s) { s->preUpdate(); });
}

void KyFrame::doStepperDetectCollisions(double dt) {
  // Once a check has aborted the step, further passes are skipped until the flag is cleared;
  // m_collisionPass counts just the passes that ran.
  if (m_stepAborted || !m_stepperOption->getUpdateActionCollision()) return;
  forEachStepper([dt](KyStepperBase* s) { s->detectCollisions(dt); });
  ++m_collisionPass;
}

void KyFrame::doStepperAdvanceKinematics(double dt) {
  forEachStepper([dt](KyStepperBase* s) { s->advanceKinematics(dt); });
}

void KyFrame::doStepperSolveDynamics(double dt) {
  // A zero step has nothing to solve or integrate, though collision detection and kinematics still
  // run for it.
  if (m_timeStep == 0.0 || m_stepAborted || !m_stepperOption->getUpdateActionDynamics()) return;
  // This pair encloses the solve of all steppers together, so the subscriber hooks run once per
  // sub-step and not once per universe.
  m_stepperOption->preUpdateForce();
  forEachStepper([dt](KyStepperBase* s) { s->solveDynamics(dt); });
  m_stepperOption->postUpdateForce();
}

void KyFrame::doStepperRevertDynamics() {
  forEachStepper([](KyStepperBase* s) { s->revertDynamics(); });
}

void KyFrame::doStepperAdvanceDynamics(double dt) {
  // The abort flag is tested again because the solve just before may have set it; bad forces must
  // not be integrated.
  if (m_timeStep == 0.0 || m_stepAborted || !m_stepperOption->getUpdateActionDynamics() ||
      !m_stepperOption->getUpdateActionIntegrate())
    return;
  forEachStepper([dt](KyStepperBase* s) { s->advanceDynamics(dt); });
}

void KyFrame::doStepperPostStep() {
  forEachStepper([](KyStepperBase* s) { s->postUpdate(); });
}

void KyFrame::restoreExternalForcesForSubstepping() {
  forEachStepper([](KyStepperBase* s) { s->restoreExternalForcesForSubstepping(); });
}

// Returns the earliest safe time, capped at the current step. For a step of 0.02 and universes
// reporting 0.015 and 0.03 the result is 0.015; a result equal to the step means that no cut is
// needed.
double KyFrame::getCollisionSafeTime() const {
  double s = m_timeStep;
  const std::function<double(const KyUniverse&)>& source = safeTimeSource();
  for (size_t i = 0; i < m_universes.size(); ++i) {
    const KyUniverse& universe = *m_universes[i];
    const double t = source ? source(universe) : universe.getCollisionSafeTime();
    if (t < s) s = t;
  }
  return s;
}

// Runs one whole step. An exception from a stepper or hook is passed on after the settings are
// restored, and m_frameNumber then does not advance.
void KyFrame::step() {
  if (m_automaticTimeStep) {
    const double d = m_timeStepDelta;
    const double elapsed = m_stepTimer->stop();
    // Smooths the step towards the time since the timer was last started. With d = 0.9, an old
    // step of 0.02 and 0.03 elapsed, the new one is 0.018 + 0.003 = 0.021, which is then clamped
    // to the bounds.
    m_timeStep = d * m_timeStep + (1.0 - d) * elapsed;
    m_stepTimer->start();
    if (m_timeStep > m_maxTimeStep) {
      m_timeStep = m_maxTimeStep;
    } else if (m_timeStep < m_minTimeStep) {
      m_timeStep = m_minTimeStep;
    }
    if (m_timeStep < 0.0) resetAutomaticTimeStep();
  }
  m_absoluteTimeOfCurrentStep = m_absoluteTimer->getTime();

  // Saved before anything runs, since stepUpdate changes all three while it cuts or recovers.
  const double timeStep = m_timeStep;
  const bool automatic = m_automaticTimeStep;
  const bool continuous = m_continuousCollisionDetection;
  try {
    m_inStep = true;
    takeStepperSnapshot();
    doStepperPreStep();
    stepUpdate();
    doStepperPostStep();
    m_stepperOption->postStep();
  } catch (...) {
    // Whatever the step was doing, the next one starts from this step's settings.
    m_stepAborted = false;
    // Assigned directly, because setTimeStep gives negative and non-finite values a special
    // meaning.
    m_timeStep = timeStep;
    m_automaticTimeStep = automatic;
    m_continuousCollisionDetection = continuous;
    // The groups the step forced would stay forced, with forcing off, through the next step.
    if (m_stepperOption->m_iterativeSolverForced) m_stepperOption->forceIterativeSolverPost();
    for (KyUniverse* universe : m_universes) universe->m_stepping = false;
    endStep();
    throw;
  }
  // The steppers that ran this step, also those that left it on the way; not those that joined.
  m_timings = KyStepperBase::Timings();
  // A stepper that left is null here and is found in the next loop instead, so none is counted
  // twice.
  for (KyStepperBase* stepper : m_stepSnapshot)
    if (stepper) m_timings += stepper->getTimings();
  for (KyStepperBase* stepper : m_leftDuringStep) m_timings += stepper->getTimings();
  // Must follow the timing loops, since it empties m_leftDuringStep.
  endStep();
  ++m_frameNumber;
}

// Runs the collision, kinematics, solve and integration phases for the whole step, whole or in
// sub-steps, then recovers if a check aborted it. At the end m_timeStep is again the length it was
// called with.
void KyFrame::stepUpdate() {
  const double dt0 = m_timeStep;
  const bool automatic = m_automaticTimeStep;
  m_stepAborted = false;
  // For a step of 0.02 this is 0.0002. Stopping there avoids a pointless sub-step for a sliver of
  // time.
  const double minimumRemainder = dt0 * kRemainderShare;
  // Without continuous collision a failed step is repeated whole.
  double remaining = dt0;
  // Set when the frame itself turns automatic time stepping off for a cut or a recovery.
  bool automaticSuspended = false;

  if (!m_continuousCollisionDetection) {
    doStepperDetectCollisions(m_timeStep);
    doStepperAdvanceKinematics(m_timeStep);
    doStepperSolveDynamics(m_timeStep);
    doStepperAdvanceDynamics(m_timeStep);
  } else {
    const unsigned int maxSubSteps = m_continuousCollisionDetectionMaxSubStepCount;
    unsigned int i = 0;
    do {
      // The sub-step budget is spent. Detection runs with continuous collision off and the pass
      // takes all that remains, so the loop ends after at most maxSubSteps + 1 passes.
      if (i == maxSubSteps) {
        m_continuousCollisionDetection = false;
        doStepperDetectCollisions(m_timeStep);
        m_continuousCollisionDetection = true;
      } else {
        doStepperDetectCollisions(m_timeStep);
      }
      const double s = getCollisionSafeTime();
      // Cuts only when an impact lies strictly inside the remaining time; a safe time of zero
      // would make no progress. For 0.02 with an impact at 0.005, the first pass takes 0.005 and
      // the second, if nothing else is hit, takes 0.015.
      if (s > 0.0 && remaining > s && i < maxSubSteps) {
        // The event time counts from the start of the whole step, not of this sub-step.
        m_stepperOption->timeOfImpactEvent((dt0 - remaining) + s);
        m_timeStep = s;
        m_automaticTimeStep = false;
        automaticSuspended = true;
      }
      doStepperAdvanceKinematics(m_timeStep);
      // The first pass still has the external forces as given; later passes must have them
      // restored before they solve again.
      if (i > 0) restoreExternalForcesForSubstepping();
      doStepperSolveDynamics(m_timeStep);
      doStepperAdvanceDynamics(m_timeStep);
      // Leaves before the subtraction, so remaining still includes the failed sub-step and
      // m_timeStep holds its length, both of which the recovery needs.
      if (m_stepAborted) break;
      // This cannot go below zero for a positive step: a cut is shorter than remaining, and an
      // uncut pass takes exactly remaining.
      remaining -= m_timeStep;
      setTimeStep(remaining);
      ++i;
    } while (remaining > minimumRemainder);
  }

  if (m_stepAborted && !m_stepperOption->getUpdateActionRecovery()) {
    LogDebug("KyFrame::step: Stability problem detected in stepper mode switched to kModeCollisionAndDynamics\n");
    m_stepperOption->setStepperMode(KyFrameStepperOption::kModeCollisionAndDynamics);
  } else if (m_stepAborted) {
    m_automaticTimeStep = false;
    automaticSuspended = true;
    // Must be cleared before the recovery, because the collision, solve and integration phases
    // skip their work while it is set.
    m_stepAborted = false;
    // Gives the checks back when the recovery ends, also when a stepper throws inside it.
    struct RestoreChecks {
      KyFrameStepperOption* options;
      KyFrameStepperOption::StepperModeEnum mode;
      bool check;
      ~RestoreChecks() {
        // Setting a mode can overwrite the check switch, so the mode goes first and the saved
        // switch after it.
        options->setStepperMode(mode);
        options->setUpdateActionCheck(check);
        options->setStepperMode(KyFrameStepperOption::kModeCustom);
      }
    } const restoreChecks{m_stepperOption, m_stepperOption->getStepperMode(), m_stepperOption->getUpdateActionCheck()};
    // With checks off, the partition checks cannot abort the recovery itself.
    m_stepperOption->setUpdateActionCheck(false);
    m_stepperOption->setStepperMode(KyFrameStepperOption::kModeCustom);

    const unsigned int recoverySteps = m_stepperOption->getRecoverySubstepCount();
    // With several recovery sub-steps, kinematics is wound back by the failed length and advanced
    // again slice by slice. With one, it stays where it already is.
    if (recoverySteps > 1) doStepperAdvanceKinematics(-m_timeStep);
    doStepperRevertDynamics();
    unsigned int n = recoverySteps > 0 ? recoverySteps : 1;
    double h = remaining / n;
    if (minimumRemainder > h) {
      // Uses fewer slices when they would be too thin. For a minimum of 0.0002, 0.0005 remaining
      // and 4 slices, h is 0.000125, so n becomes 2 and h becomes 0.00025.
      n = static_cast<unsigned int>(remaining / minimumRemainder);
      if (n == 0) n = 1;
      h = remaining / n;
    }
    setTimeStep(h);
    for (unsigned int k = 0; k < n; ++k) {
      doStepperDetectCollisions(m_timeStep);
      if (recoverySteps > 1) doStepperAdvanceKinematics(m_timeStep);
      restoreExternalForcesForSubstepping();
      doStepperSolveDynamics(m_timeStep);
      doStepperAdvanceDynamics(m_timeStep);
    }
  }

  // A recovery in one sub-step ends on dt0 too: the switch the frame turned off still comes back.
  if (m_timeStep != dt0 || automaticSuspended) {
    // The length goes first, since setTimeStep may turn automatic stepping on; the saved switch
    // then has the last word.
    setTimeStep(dt0);
    m_automaticTimeStep = automatic;
  }
}

}  // namespace Ky
