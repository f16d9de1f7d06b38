#pragma once
// Friction directions from a constraint's attachment: the primary or secondary axis of one part
// slot, used as a perpendicular or parallel axis. Only the part in that slot is served.
#include <cstdint>

#include "Ky/responses/FrictionDirectionSubscriber.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyConstraint;

class KY_CORE_API KyConstraintFrictionDirectionSub : public FrictionDirectionSubscriber {
 public:
  // The constraint is not owned and must outlive the subscriber.
  KyConstraintFrictionDirectionSub(KyConstraint* constraint, int partIndex, bool useSecondaryAxis, bool parallel);

  void notify(KyPart* part, KyDynamicsContact* contact) override;
  void notify(KyPart* part, KyDynamicsContactInput* contacts) override;
  // The chosen axis in the part's frame.
  KyMath::Vector3T<double> getReferenceDirection() const override;

  KyConstraint* getConstraint() const { return m_constraint; }
  int getPartIndex() const { return m_partIndex; }
  bool getUseSecondaryAxis() const { return m_useSecondaryAxis; }
  bool getParallel() const { return m_parallel; }

 private:
  // The chosen axis in world coordinates; false (with a message) for a part not in the slot.
  bool worldAxis(const KyPart* part, KyMath::Vector3T<double>& axis) const;

  KyConstraint* m_constraint;
  int32_t m_partIndex;
  bool m_useSecondaryAxis;
  bool m_parallel;
};

}  // namespace Ky
