#pragma once
// Accelerations of a part, low-pass filtered over the steps, which fluid models read.
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyPartFluidData {
 public:
  KyMath::Vector3T<double> filteredLinearAcceleration;
  KyMath::Vector3T<double> filteredAngularAcceleration;
  const KyMath::Vector3T<double>& getFilteredLinearAcceleration() const { return filteredLinearAcceleration; }
  const KyMath::Vector3T<double>& getFilteredAngularAcceleration() const { return filteredAngularAcceleration; }

  // Each filtered value moves a tenth of the way to the new one.
  void update(const KyMath::Vector3T<double>& linear, const KyMath::Vector3T<double>& angular) {
    filteredLinearAcceleration = filteredLinearAcceleration * 0.9 + linear * 0.1;
    filteredAngularAcceleration = filteredAngularAcceleration * 0.9 + angular * 0.1;
  }
};

}  // namespace Ky
