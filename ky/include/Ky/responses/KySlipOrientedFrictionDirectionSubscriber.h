#pragma once
// Friction along the sliding direction: a contact that slips at least the threshold gets its
// primary direction from the tangential relative velocity, and its secondary linear friction
// scaled down (or switched off); slower contacts go to the fall-back subscriber, if any.
#include "Ky/responses/FrictionDirectionSubscriber.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KySlipOrientedFrictionDirectionSubscriber : public FrictionDirectionSubscriber {
 public:
  KySlipOrientedFrictionDirectionSubscriber() = default;
  // Fall-back type 0 makes a perpendicular-to-axis, 1 a parallel-to-axis subscriber on the
  // reference direction; any other type is refused with a message and leaves none.
  KySlipOrientedFrictionDirectionSubscriber(double slipThreshold, double secondaryCoefficient,
                                            const KyMath::Vector3T<double>& referenceDirection,
                                            eFrictionDirectionType fallBackType);
  KySlipOrientedFrictionDirectionSubscriber(const KySlipOrientedFrictionDirectionSubscriber&) = delete;
  KySlipOrientedFrictionDirectionSubscriber& operator=(const KySlipOrientedFrictionDirectionSubscriber&) = delete;
  ~KySlipOrientedFrictionDirectionSubscriber() override;

  using FrictionDirectionSubscriber::notify;
  void notify(KyPart* part, KyDynamicsContact* contact) override;
  // Given to the fall-back; the fall-back's, zero without one.
  void setReferenceDirection(const KyMath::Vector3T<double>& direction) override;
  KyMath::Vector3T<double> getReferenceDirection() const override;

  double getSlipThreshold() const { return m_slipThreshold; }
  void setSlipThreshold(double threshold) { m_slipThreshold = threshold; }
  double getSecondaryCoefficient() const { return m_secondaryCoefficient; }
  void setSecondaryCoefficient(double coefficient) { m_secondaryCoefficient = coefficient; }
  const FrictionDirectionSubscriber* getFallBack() const { return m_fallBack; }

 private:
  double m_slipThreshold = 0.05;
  double m_secondaryCoefficient = 0.01;
  FrictionDirectionSubscriber* m_fallBack = nullptr;  // owned
};

}  // namespace Ky
