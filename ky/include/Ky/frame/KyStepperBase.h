#pragma once
// The base of everything the frame steps. Each public phase driver times one protected slot that
// the concrete stepper supplies; the durations of the phases of the current step add up in the
// stepper's timings until the next preUpdate clears them.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyTimer.h"

namespace Ky {

class KY_CORE_API KyStepperBase : public KyBase {
 public:
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 261; }
  bool isOfClassType(int type) const override { return KyClassIdentity::contains(getIDVector(), type); }
  bool isOfExactClassType(int type) const override { return type == 261; }
  int getExactClassType() const override { return 261; }
  // Leaves the frame first when it is still registered there (and the frame is not releasing).
  ~KyStepperBase() override;
  const char* getClassName() const override = 0;

  // Seconds spent in each phase.
  struct KY_CORE_API Timings {
    double preUpdateTime = 0.0;
    double detectCollisionsTime = 0.0;
    double advanceKinematicsTime = 0.0;
    double solveDynamicsTime = 0.0;
    double revertDynamicsTime = 0.0;
    double advanceDynamicsTime = 0.0;
    double postUpdateTime = 0.0;

    Timings operator+(const Timings& other) const;
    Timings& operator+=(const Timings& other);
    Timings operator*(const double& factor) const;
    Timings& operator*=(const double& factor);
    double getTotal() const;
  };

  KyStepperBase(const KyStepperBase&) = delete;
  KyStepperBase& operator=(const KyStepperBase&) = delete;

  int getPriority() const { return m_priority; }
  const Timings& getTimings() const { return m_timings; }

  // The phase drivers: each times its slot. preUpdate first zeroes the timings.
  void preUpdate();
  void detectCollisions(double dt);
  void advanceKinematics(double dt);
  void solveDynamics(double dt);
  void revertDynamics();
  void advanceDynamics(double dt);
  void postUpdate();

  // Puts back the external forces saved for sub-stepping; nothing in the base.
  virtual void restoreExternalForcesForSubstepping();
  // Nothing in the base.
  virtual void printContent(const char* path) const;

 protected:
  KyStepperBase();
  explicit KyStepperBase(int priority);

  virtual void preUpdateImpl() = 0;
  virtual void detectCollisionsImpl(double dt) = 0;
  virtual void advanceKinematicsImpl(double dt) = 0;
  virtual void solveDynamicsImpl(double dt) = 0;
  virtual void revertDynamicsImpl() = 0;
  virtual void advanceDynamicsImpl(double dt) = 0;
  virtual void postUpdateImpl() = 0;

  // The counter reading (KyTimer::currentTimestamp) that started the phase being run: a stepper
  // timing parts of a phase starts from it instead of reading the clock again.
  int64_t phaseStartTimestamp() const { return m_timer.startTimestamp(); }
  // Ends the phase's time at a reading the stepper took after the phase's last work, which the
  // driver then does not take again.
  void endPhaseAt(int64_t stamp) {
    m_phaseEnd = stamp;
    m_phaseEndGiven = true;
  }

 private:
  int m_priority;
  KyTimer m_timer;
  Timings m_timings;
  int64_t m_phaseEnd = 0;
  bool m_phaseEndGiven = false;
};

}  // namespace Ky
