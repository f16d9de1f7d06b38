#pragma once
// The process-wide top of the engine: its steppers (every universe is one), the time step and its
// automatic adaptation, the thread pool, the frame observers and the stepping loop. One call of
// `step` runs every registered stepper, by ascending priority, through the timed phases of
// KyStepperBase, with continuous-collision sub-steps and recovery after a failed check.
//
// The only instance is reached through the static members; it is made on first use without a
// lock, so the first call must come from one thread.
#include <cstdint>
#include <set>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/frame/KyStepperBase.h"
#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/KyTimer.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

class KyFrameStepperOption;
class KyUniverse;

class KY_CORE_API KyFrame : public KyBase {
  KY_DECLARE_CLASS_TYPE(KyFrame, 260)

 public:
  // Told of universes added and removed. The frame does not own its observers.
  class KY_CORE_API Observer {
   public:
    virtual ~Observer();

   protected:
    friend class KyFrame;
    Observer() = default;
    virtual void universeAboutToBeAdded(KyUniverse& universe);
    virtual void universeAdded(KyUniverse& universe);
    virtual void universeAboutToBeRemoved(KyUniverse& universe);
    virtual void universeRemoved(KyUniverse& universe);
  };

  // The frame, made on first use.
  static KyFrame* instance();
  // The frame, or null; never makes one.
  static KyFrame* currentInstance();
  // Deletes the frame, and with it every stepper still registered.
  static void release();

  KyFrame(const KyFrame&) = delete;
  KyFrame& operator=(const KyFrame&) = delete;

  bool releasing() const { return m_releasing; }

  // Steppers and universes. A stepper registered twice keeps one entry; equal priorities keep
  // their registration order.
  void addStepper(KyStepperBase* stepper);
  // Whether it was registered.
  bool removeStepper(KyStepperBase* stepper);
  bool hasStepper(KyStepperBase* stepper) const;
  int getStepperCount() const { return static_cast<int>(m_steppers.size()); }
  // Null out of range.
  KyStepperBase* getStepper(int index) const;
  size_t getUniverseCount() const { return m_universes.size(); }
  // Null out of range.
  KyUniverse* getUniverse(size_t index) const;
  // The first universe; a default one is made and added when there is none.
  KyUniverse& getUniverse() const;
  // Observers are told before and after, even when the universe was already registered.
  void addUniverse(KyUniverse* universe);
  bool removeUniverse(KyUniverse* universe);
  // Null is ignored; a second registration keeps one entry.
  void registerObserver(Observer* observer);
  void unregisterObserver(Observer* observer);

  // Time. A negative time step switches automatic time stepping on with its defaults.
  double getTimeStep() const { return m_timeStep; }
  void setTimeStep(double timeStep);
  // A delta outside [0, 1] becomes 0.1; enabling sets the time step to the minimum.
  void setAutomaticTimeStep(bool enable, double minTimeStep, double maxTimeStep, double timeStepDelta);
  bool getAutomaticTimeStep() const { return m_automaticTimeStep; }
  double getMinTimeStep() const { return m_minTimeStep; }
  double getMaxTimeStep() const { return m_maxTimeStep; }
  double getTimeStepDelta() const { return m_timeStepDelta; }
  // Seconds on the step timer since it last started.
  double getTime() const;
  // Seconds since the frame was made.
  double getAbsoluteTime() const;
  double getAbsolutTimeOfCurrentStep() const { return m_absoluteTimeOfCurrentStep; }
  uint64_t getFrameNumber() const { return m_frameNumber; }
  // The timings of the last step of the steppers that ran it, summed.
  const KyStepperBase::Timings& getTimings() const { return m_timings; }

  // One step of every registered stepper.
  void step();
  // The process-wide stepping options.
  KyFrameStepperOption* getStepperOption() const;
  // Raised by a failing step check; the dynamics world then stops solving further partitions.
  // Cleared when the next step's update begins.
  bool getStepAborted() const { return m_stepAborted; }
  void setStepAborted(bool aborted = true) { m_stepAborted = aborted; }
  bool getContinuousCollisionDetection() const { return m_continuousCollisionDetection; }
  void setContinuousCollisionDetection(bool on) { m_continuousCollisionDetection = on; }
  int getContinuousCollisionDetectionMaxSubStepCount() const {
    return static_cast<int>(m_continuousCollisionDetectionMaxSubStepCount);
  }
  // Below 2 is reported and stored.
  void setContinuousCollisionDetectionMaxSubStepCount(unsigned int count);
  // The collision pass of the step under way: 0 for the first, and between steps; every further
  // sub-step, of continuous collision or of a recovery, runs one more. A step is cut only after
  // its pass, so work that advances once per step over the whole step runs in pass 0.
  unsigned int getCollisionPass() const { return m_collisionPass; }

  // The engine's pool; one thread per processor core when none was set.
  const KySmartPtr<KyPlatform::ThreadPool>& getThreadPool() const;
  int getMaxThreadCount() const;
  // Below 1 counts as 1. A different count replaces the pool; the old one goes with its last
  // holder. Not while a step runs.
  void setMaxThreadCount(int count);

  // Returns the counter and advances it by count; the first id is 1.
  int getNewInternalID(int count = 1);
  // Stored only.
  bool getEnableHideFloatingPointException() const { return m_hideFloatingPointException; }
  void setEnableHideFloatingPointException(bool on) { m_hideFloatingPointException = on; }
  // Deprecated: only says so.
  void setWarningLevel(int level);
  bool isKyBaseValid(KyBase* object) const;
  // Ends the process at once.
  static void crash();

 private:
  KyFrame();
  ~KyFrame() override;

  void resetAutomaticTimeStep();
  // Copies the stepper list for the step's phases; a stepper that leaves is cleared from the copy.
  void takeStepperSnapshot();
  template <typename Driver>
  void forEachStepper(Driver driver);
  void notifyUniverseLeaving(KyUniverse* universe);
  // Ends the step for the universes that left it.
  void endStep();
  // From the stepper's destructor: nothing more is read through it.
  friend class KyStepperBase;
  void stepperDestroyed(KyStepperBase* stepper);

  void doStepperPreStep();
  void doStepperDetectCollisions(double dt);
  void doStepperAdvanceKinematics(double dt);
  void doStepperSolveDynamics(double dt);
  void doStepperRevertDynamics();
  void doStepperAdvanceDynamics(double dt);
  void doStepperPostStep();
  void restoreExternalForcesForSubstepping();
  double getCollisionSafeTime() const;
  void stepUpdate();

  friend KY_CORE_API void KyFrameSetThreadPoolForTest(const KySmartPtr<KyPlatform::ThreadPool>& pool);

  static KyFrame* s_KyFrame;

  KyArray<KyStepperBase*> m_steppers;
  KyArray<KyUniverse*> m_universes;
  bool m_releasing = false;
  int m_nextInternalID = 1;
  KyFrameStepperOption* m_stepperOption;
  double m_timeStep = 1.0 / 60.0;
  double m_minTimeStep;
  double m_maxTimeStep;
  double m_timeStepDelta;
  bool m_automaticTimeStep = false;
  KyTimer* m_stepTimer = nullptr;
  KyTimer* m_absoluteTimer = nullptr;
  double m_absoluteTimeOfCurrentStep = 0.0;
  mutable KySmartPtr<KyPlatform::ThreadPool> m_threadPool;
  bool m_hideFloatingPointException = false;
  bool m_stepAborted = false;
  bool m_continuousCollisionDetection = false;
  unsigned int m_continuousCollisionDetectionMaxSubStepCount = 10;
  std::set<Observer*> m_observers;
  KyStepperBase::Timings m_timings;
  uint64_t m_frameNumber = 0;

  // The step's copy of the stepper list: steppers added during a step run from the next one.
  KyArray<KyStepperBase*> m_stepSnapshot;
  bool m_inStep = false;
  unsigned int m_collisionPass = 0;
  // Steppers removed while the step runs, until it ends or they are destroyed.
  KyArray<KyStepperBase*> m_leftDuringStep;
};

}  // namespace Ky
