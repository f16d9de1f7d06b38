#pragma once
// The process-wide switches of the frame's stepping loop: which phases run (five update actions,
// set one by one or through the stepper modes), how many recovery sub-steps repeat a failed step,
// whether every solver group is forced to the iterative solver for a step, and the check
// subscribers that inspect, and may abort, a step around the dynamics solve and around each batch
// of partitions the dynamics world solves. The ready-made checks are made on demand.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

struct ZandWorld;

namespace Ky {

class KyPartitionFilter;
class KyUniverse;
class KyFrameSettle;
class KyPartitionStatistics;
class KyCheckFastMoving;
class KyCheckContact;
class KyCheckAcceleration;
class KyCheckForceFrictionless;
class KyCheckForceKinematicPart;

class KY_CORE_API KyFrameStepperOption {
 public:
  enum StepperModeEnum : int {
    kModeStandard = 0,
    kModeStandardWithCheck = 1,
    kModeStandardWithCheckAndRecovery = 2,
    kModeNone = 3,
    kModeCollisionOnly = 4,
    kModeCollisionAndDynamics = 5,
    kModeDynamicsWithCheck = 6,
    kModeCustom = 7,
  };

  // The base of every step check. Each check returns false where it found a failure.
  class KY_CORE_API CheckSubscriber {
   public:
    // One failure, handed to the user's callback. Subclasses add what they measured.
    class KY_CORE_API FailData {
     public:
      // `message` is kept, not copied.
      explicit FailData(const char* message);
      FailData(const FailData& other) = default;
      FailData& operator=(const FailData& other) = default;
      virtual ~FailData();
      // A new copy of the same class.
      virtual FailData* clone() const;

      const char* message;
    };

    // The user's answer to a failure.
    class KY_CORE_API CheckSubscriberCB {
     public:
      enum ReturnTypeEnum { kContinue = 0, kStop = 1, kIgnore = 2 };
      CheckSubscriberCB() = default;
      CheckSubscriberCB(const CheckSubscriberCB&) = default;
      CheckSubscriberCB& operator=(const CheckSubscriberCB&) = default;
      virtual ~CheckSubscriberCB();
      // kStop in the base.
      virtual ReturnTypeEnum notifyCheckFailure(const FailData& data);
    };

    CheckSubscriber() = default;
    CheckSubscriber(const CheckSubscriber& other) = default;
    CheckSubscriber& operator=(const CheckSubscriber& other) = default;
    virtual ~CheckSubscriber();
    // All false in the base.
    virtual bool preUpdateForceCheck();
    virtual bool subPreUpdateForceCheck(KyPartitionFilter* filter);
    virtual bool subPostUpdateForceCheck(KyPartitionFilter* filter);
    virtual bool postUpdateForceCheck();
    virtual bool postStepCheck();
    virtual bool output();

    void setCheckSubscriberCB(CheckSubscriberCB* callback) { m_callback = callback; }
    CheckSubscriberCB* getCheckSubscriberCB() const { return m_callback; }
    bool getVerbose() const { return m_verbose; }
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // Nothing in the base.
    void timeOfImpactEvent(double /*t*/) {}

   protected:
    bool m_verbose = false;
    CheckSubscriberCB* m_callback = nullptr;
  };

  // The process-wide options.
  static KyFrameStepperOption* instance();

  // Copies every field; both copies then share the checks and subscribers, which only the
  // process-wide instance deletes.
  KyFrameStepperOption(const KyFrameStepperOption& other) = default;
  KyFrameStepperOption& operator=(const KyFrameStepperOption& other) = default;
  // The process-wide instance turns its checks off and deletes them and every subscriber left.
  ~KyFrameStepperOption();

  StepperModeEnum getStepperMode() const { return m_stepperMode; }
  // Modes 0 to 6 write their five flags; any other value is stored and changes no flag.
  void setStepperMode(StepperModeEnum mode);
  // Mode 0: collision, dynamics and integrate on, check and recovery off, no forced solver.
  void resetStepperMode();

  // For every universe of the frame: its dynamics check at level 2, then its content check,
  // both written to stderr.
  void staticCheck();

  bool getUpdateActionCollision() const { return m_collision; }
  bool getUpdateActionDynamics() const { return m_dynamics; }
  bool getUpdateActionIntegrate() const { return m_integrate; }
  bool getUpdateActionCheck() const { return m_check; }
  bool getUpdateActionRecovery() const { return m_recovery; }
  // Each stores its flag and makes the mode kModeCustom. Turning collision off also takes every
  // dynamics contact of every universe of the frame out of its dynamics world.
  void setUpdateActionCollision(bool on);
  void setUpdateActionDynamics(bool on);
  void setUpdateActionIntegrate(bool on);
  void setUpdateActionCheck(bool on);
  void setUpdateActionRecovery(bool on);

  unsigned int getRecoverySubstepCount() const { return m_recoverySubstepCount; }
  // 0 is refused.
  void setRecoverySubstepCount(unsigned int count);

  bool getForceIterativeSolver() const { return m_forceIterativeSolver; }
  void setForceIterativeSolver(bool on) { m_forceIterativeSolver = on; }
  unsigned getForceIterativeSolverIterationCount() const { return m_forceIterativeSolverIterationCount; }
  void setForceIterativeSolverIterationCount(unsigned n) { m_forceIterativeSolverIterationCount = n; }

  bool getVerbose() const { return m_verbose; }
  // A change is copied into every subscriber.
  void setVerbose(bool verbose);

  // The checks that run, in order; a host may add its own.
  KyArray<CheckSubscriber*>& getCheckSubscriberArray() { return m_subscribers; }

  // Check switches: each makes its check when needed, then registers it (once) or unregisters it.
  // A getter answers whether the check exists and is registered.
  void setCheckAcceleration(bool on);
  bool getCheckAcceleration() const;
  void setCheckContactPenetration(bool on);
  bool getCheckContactPenetration() const;
  void setCheckFastMoving(bool on);
  bool getCheckFastMoving() const;
  void setPartitionStatistics(bool on);
  bool getPartitionStatistics() const;
  // Turning it off also clears the kinematic marks it left on constraints.
  void setCheckForceKinematicPart(bool on);
  bool getCheckForceKinematicPart() const;
  // Also sets the log level to 3.
  void setCheckForceFrictionless(bool on);
  bool getCheckForceFrictionless() const;
  // Also sets the log level to 3.
  void setSettle(bool on);
  bool getSettle() const;

  // Thresholds. Both linear-acceleration calls also register the acceleration check.
  void setCheckAccelerationLinearThreshold(double value);
  double getCheckAccelerationLinearThreshold();
  void setCheckAccelerationAngularThreshold(double value);
  double getCheckAccelerationAngularThreshold();
  void setCheckContactPenetrationThreshold(double value);
  double getCheckContactPenetrationThreshold();
  void setCheckForceKinematicPartMassThreshold(double value);
  double getCheckForceKinematicPartMassThreshold();
  void setSettlingFactor(double value);
  double getSettlingFactor();

  // The check objects, or null; nothing is made.
  KyCheckAcceleration* getAccelerationCheckSubscriber() const { return m_accelerationCheck; }
  KyCheckContact* getContactCheckSubscriber() const { return m_contactCheck; }
  KyCheckFastMoving* getFastMovingCheckSubscriber() const { return m_fastMovingCheck; }
  KyFrameSettle* getFrameSettleCheckSubscriber() const { return m_settleCheck; }
  KyCheckForceFrictionless* getForceFrictionlessCheckSubscriber() const { return m_forceFrictionlessCheck; }
  KyCheckForceKinematicPart* getForceKinematicPartCheckSubscriber() const { return m_forceKinematicPartCheck; }
  KyPartitionStatistics* getPartitionStatisticsCheckSubscriber() const { return m_partitionStatisticsCheck; }

  // Called by the dynamics world around each batch of partitions first .. end - 1. With the
  // check action on, each subscriber in turn sees the batch until one fails: that one raises
  // the frame's abort flag.
  void preUpdateForce(ZandWorld* world, int first, int end);
  void postUpdateForce(ZandWorld* world, int first, int end);

  // A universe leaving the frame gets back the solver settings forced on its groups.
  void _universeLeaving(KyUniverse* universe);

 protected:
  friend class KyFrame;
  KyFrameStepperOption();

  // Around the dynamics solve, after the step, and at a time of impact inside the step.
  void preUpdateForce();
  void postUpdateForce();
  void postStep();
  void timeOfImpactEvent(double t);

 private:
  // A solver group forced to the iterative solver, with what it had before.
  struct ForcedGroup {
    KyUniverse* universe;
    int group;
    unsigned int solver;
    int iterationLimit;
  };

  template <typename Check>
  void runPartitionChecks(ZandWorld* world, int first, int end, Check check);
  // Walks a copy of the subscriber array, reusing its buffer.
  template <typename Call>
  void forEachSubscriber(Call call);
  void forceIterativeSolverPre();
  void forceIterativeSolverPost();
  int countSolverGroups() const;
  void switchCheck(CheckSubscriber* check, bool on);
  // Takes every occurrence of the subscriber out of the array.
  void forgetSubscriber(const CheckSubscriber* subscriber);
  // Clears the callback from every check of the options that holds it.
  void forgetCallback(const CheckSubscriber::CheckSubscriberCB* callback);
  bool isRegistered(const CheckSubscriber* check) const;
  KyCheckAcceleration* accelerationCheck();
  KyCheckContact* contactCheck();
  KyCheckForceKinematicPart* forceKinematicPartCheck();
  KyFrameSettle* settleCheck();
  void clearKinematicMarks();

  static KyFrameStepperOption sKyFrameStepperOption;

  StepperModeEnum m_stepperMode = kModeStandard;
  bool m_collision = true;
  bool m_dynamics = true;
  bool m_integrate = true;
  bool m_check = false;
  bool m_recovery = false;
  unsigned int m_recoverySubstepCount = 10;
  bool m_forceIterativeSolver = false;
  unsigned m_forceIterativeSolverIterationCount = 1;
  KyArray<ForcedGroup> m_forcedGroups;
  bool m_iterativeSolverForced = false;
  // What the forcing walked, to tell when groups or universes changed before the restore.
  size_t m_forcedUniverseCount = 0;
  int m_forcedGroupCount = 0;
  bool m_forcedUniverseLeft = false;
  KyArray<CheckSubscriber*> m_subscribers;
  KyArray<CheckSubscriber*> m_subscriberSnapshot;
  KyFrameSettle* m_settleCheck = nullptr;
  KyPartitionStatistics* m_partitionStatisticsCheck = nullptr;
  KyCheckFastMoving* m_fastMovingCheck = nullptr;
  KyCheckContact* m_contactCheck = nullptr;
  KyCheckAcceleration* m_accelerationCheck = nullptr;
  KyCheckForceFrictionless* m_forceFrictionlessCheck = nullptr;
  KyCheckForceKinematicPart* m_forceKinematicPartCheck = nullptr;
  bool m_verbose = false;
};

}  // namespace Ky
