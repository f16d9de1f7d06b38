#pragma once
// Chooses the primary friction direction of the contacts of the part that carries it.
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyDynamicsContact;
class KyDynamicsContactInput;
class KyPart;

class KY_CORE_API FrictionDirectionSubscriber {
 public:
  enum eFrictionDirectionType { kPerpendicularToAxis = 0, kParallelToAxis = 1, kOther = 2 };

  virtual ~FrictionDirectionSubscriber() = default;
  virtual void notify(KyPart* part, KyDynamicsContact* contact) = 0;
  // Every contact of the chain through the single-contact form.
  virtual void notify(KyPart* part, KyDynamicsContactInput* contacts);
  virtual void setReferenceDirection(const KyMath::Vector3T<double>&) {}
  virtual KyMath::Vector3T<double> getReferenceDirection() const { return KyMath::Vector3T<double>(); }
  virtual eFrictionDirectionType getType() const { return kOther; }
};

}  // namespace Ky
