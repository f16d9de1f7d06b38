#pragma once
// The ready-made step checks of the stepping options. Each inspects the parts, contacts or
// constraints of every universe of the frame from its hooks while the check action is on, reports
// what it finds to its callback and, when verbose, in a trace line, and some correct the state the
// next solve uses or raise the frame's abort flag.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyTimer.h"

namespace Ky {

class KyPart;
class KyCollisionGeometry;

using KyCheckSubscriber = KyFrameStepperOption::CheckSubscriber;

// The base subscriber answers false, a failure, from every hook, and a false answer from a
// per-batch hook aborts the step: a check that measures nothing per batch passes them instead.
#define KY_CHECK_PASSES_BATCHES                                                       \
  bool subPreUpdateForceCheck(KyPartitionFilter* /*filter*/) override { return true; } \
  bool subPostUpdateForceCheck(KyPartitionFilter* /*filter*/) override { return true; }

// Scales down parts that move faster than its thresholds; never aborts. Added by the host.
class KY_CORE_API KyCheckVelocity : public KyCheckSubscriber {
 public:
  class KY_CORE_API FailVelocityData : public FailData {
   public:
    FailVelocityData(const KyMath::Vector3T<double>& linear, const KyMath::Vector3T<double>& angular);
    FailData* clone() const override;
    KyMath::Vector3T<double> linearVelocity;
    KyMath::Vector3T<double> angularVelocity;
  };

  bool preUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES
  bool output() override;

 private:
  double m_linearThreshold = 1000.0;
  double m_angularThreshold = 1.0;
  KyPart* m_failedPart = nullptr;
};

// Turns fast moving on for geometries that move more than a share of their extent in a step.
class KY_CORE_API KyCheckFastMoving : public KyCheckSubscriber {
 public:
  double getCheckFastMovingRatio() const { return m_ratio; }
  void setCheckFastMovingRatio(double ratio) { m_ratio = ratio; }
  bool preUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES
  bool output() override;

 private:
  double m_ratio = 0.25;
  KyPart* m_failedPart = nullptr;
  KyCollisionGeometry* m_failedGeometry = nullptr;
};

// Clamps the penetration of contacts deeper than its threshold; never aborts.
class KY_CORE_API KyCheckContact : public KyCheckSubscriber {
 public:
  class KY_CORE_API FailContactData : public FailData {
   public:
    FailContactData(double penetration, const KyMath::Vector3T<double>& position);
    FailData* clone() const override;
    double penetration;
    KyMath::Vector3T<double> position;
  };

  double getContactPenetrationThreshold() const { return m_threshold; }
  void setContactPenetrationThreshold(double threshold) { m_threshold = threshold; }
  bool preUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES
  bool output() override;

 private:
  double m_threshold = 0.1;
  KyPart* m_firstPart = nullptr;
  KyPart* m_secondPart = nullptr;
};

class KY_CORE_API FailAccelerationData : public KyCheckSubscriber::FailData {
 public:
  FailAccelerationData(const char* message, const KyMath::Vector3T<double>& linear,
                       const KyMath::Vector3T<double>& angular);
  FailData* clone() const override;
  const KyMath::Vector3T<double>& getLinearAcceleration() const { return m_linear; }
  const KyMath::Vector3T<double>& getAngularAcceleration() const { return m_angular; }

 private:
  KyMath::Vector3T<double> m_linear;
  KyMath::Vector3T<double> m_angular;
};

// After the solve: a part accelerating beyond the thresholds aborts the step.
class KY_CORE_API KyCheckAcceleration : public KyCheckSubscriber {
 public:
  KyCheckAcceleration() = default;
  // Each stores the square of the value; the getters answer its root.
  void setLinearThreshold(double value) { m_linearSquared = value * value; }
  double getLinearThreshold() const;
  void setAngularThreshold(double value) { m_angularSquared = value * value; }
  double getAngularThreshold() const;
  bool postUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES
  bool output() override;

 protected:
  explicit KyCheckAcceleration(double angularSquared) : m_angularSquared(angularSquared) {}
  // Tests one part: records it and asks the callback. False when the visit must end (no
  // callback, or kStop).
  bool testPart(KyPart* part);

  double m_linearSquared = 100000.0;
  double m_angularSquared = 10000.0;
  KyPart* m_failedPart = nullptr;
};

// The acceleration test per batch of partitions, right after the batch is solved: a failure
// aborts the step before the next batch. Added by the host.
class KY_CORE_API KyCheckAcceleration2 : public KyCheckAcceleration {
 public:
  KyCheckAcceleration2() : KyCheckAcceleration(100.0) {}
  bool preUpdateForceCheck() override;
  bool subPostUpdateForceCheck(KyPartitionFilter* filter) override;
  // The per-batch pass has tested every part already: a second walk would report each twice.
  bool postUpdateForceCheck() override { return true; }
};

// Makes the first two friction axes of every contact frictionless.
class KY_CORE_API KyCheckForceFrictionless : public KyCheckSubscriber {
 public:
  bool preUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES
};

// Gives the heavier of two dynamic parts the kinematic role in their contacts and two-part
// constraints when their mass ratio passes the threshold.
class KY_CORE_API KyCheckForceKinematicPart : public KyCheckSubscriber {
 public:
  double getMassRatioThreshold() const { return m_threshold; }
  void setMassRatioThreshold(double threshold) { m_threshold = threshold; }
  bool preUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES

 private:
  double m_threshold = 50.0;
};

// Damps the velocities of every dynamic part by its factor at every step.
class KY_CORE_API KyFrameSettle : public KyCheckSubscriber {
 public:
  double getSettlingFactor() const { return m_factor; }
  void setSettlingFactor(double factor) { m_factor = factor; }
  bool preUpdateForceCheck() override;
  KY_CHECK_PASSES_BATCHES

 private:
  double m_factor = 0.5;
};

// Logs the solver's work per batch of partitions and the count of good steps.
class KY_CORE_API KyPartitionStatistics : public KyCheckSubscriber {
 public:
  bool preUpdateForceCheck() override;
  bool subPreUpdateForceCheck(KyPartitionFilter* filter) override;
  bool subPostUpdateForceCheck(KyPartitionFilter* filter) override;
  bool postStepCheck() override;
  // Counts passes and good steps from 0 again: the option switched back on starts afresh.
  void restart();

 private:
  uint32_t m_passCounter = 0;
  uint32_t m_successiveValidStepCount = 0;
  KyTimer m_timer;
};

#undef KY_CHECK_PASSES_BATCHES

}  // namespace Ky
