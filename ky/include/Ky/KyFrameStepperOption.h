#pragma once
// The process-wide switches of the frame's stepping loop: which phases run (five update actions,
// set one by one or through the stepper modes) and the check subscribers that inspect, and may
// abort, a step around each batch of partitions the dynamics world solves.
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

struct ZandWorld;

namespace Ky {

class KyPartitionFilter;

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

  // Copies every field; both copies then share the subscribers.
  KyFrameStepperOption(const KyFrameStepperOption& other) = default;
  KyFrameStepperOption& operator=(const KyFrameStepperOption& other) = default;

  StepperModeEnum getStepperMode() const { return m_stepperMode; }
  // Modes 0 to 6 write their five flags; any other value is stored and changes no flag.
  void setStepperMode(StepperModeEnum mode);
  // Mode 0: collision, dynamics and integrate on, check and recovery off, no forced solver.
  void resetStepperMode();

  bool getUpdateActionCollision() const { return m_collision; }
  bool getUpdateActionDynamics() const { return m_dynamics; }
  bool getUpdateActionIntegrate() const { return m_integrate; }
  bool getUpdateActionCheck() const { return m_check; }
  bool getUpdateActionRecovery() const { return m_recovery; }
  // Each stores its flag and makes the mode kModeCustom.
  void setUpdateActionCollision(bool on);
  void setUpdateActionDynamics(bool on);
  void setUpdateActionIntegrate(bool on);
  void setUpdateActionCheck(bool on);
  void setUpdateActionRecovery(bool on);

  bool getForceIterativeSolver() const { return m_forceIterativeSolver; }
  void setForceIterativeSolver(bool on) { m_forceIterativeSolver = on; }
  unsigned getForceIterativeSolverIterationCount() const { return m_forceIterativeSolverIterationCount; }
  void setForceIterativeSolverIterationCount(unsigned n) { m_forceIterativeSolverIterationCount = n; }

  bool getVerbose() const { return m_verbose; }
  // A change is copied into every subscriber.
  void setVerbose(bool verbose);

  // The checks that run, in order; a host may add its own.
  KyArray<CheckSubscriber*>& getCheckSubscriberArray() { return m_subscribers; }

  // Called by the dynamics world around each batch of partitions first .. end - 1. With the
  // check action on, each subscriber in turn sees the batch until one fails: that one raises
  // the frame's abort flag.
  void preUpdateForce(ZandWorld* world, int first, int end);
  void postUpdateForce(ZandWorld* world, int first, int end);

 protected:
  KyFrameStepperOption();

 private:
  template <typename Check>
  void runPartitionChecks(ZandWorld* world, int first, int end, Check check);

  static KyFrameStepperOption sKyFrameStepperOption;

  StepperModeEnum m_stepperMode = kModeStandard;
  bool m_collision = true;
  bool m_dynamics = true;
  bool m_integrate = true;
  bool m_check = false;
  bool m_recovery = false;
  bool m_forceIterativeSolver = false;
  unsigned m_forceIterativeSolverIterationCount = 1;
  bool m_iterativeSolverForced = false;
  KyArray<CheckSubscriber*> m_subscribers;
  bool m_verbose = false;
};

}  // namespace Ky
