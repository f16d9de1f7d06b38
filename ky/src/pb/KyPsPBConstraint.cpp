/*
 * Converts between a displacement made in one step of length h and the force that produces it:
 * force is mass times displacement over h squared, and the correction functions turn that round.
 * It also holds the untyped base of the constraint pools and instantiates the pool for two contact
 * record types.
 */
#include "Ky/pb/KyPsPBConstraint.h"

#include "KyPlatform/KyLog.h"

namespace Ky {

KyMath::Vector3T<float> KyPsPBConstraint::computeForce(const KyMath::Vector3T<float>& a,
                                                       const KyMath::Vector3T<float>& b, float mass, double h) {
  // The factor is worked out in double and narrowed once at the end. Mass 2 and h 0.5 give 8.
  const float factor = static_cast<float>(static_cast<double>(mass) / (h * h));
  return (b - a) * factor;
}

KyMath::Vector3T<double> KyPsPBConstraint::computeForce(const KyMath::Vector3T<double>& a,
                                                        const KyMath::Vector3T<double>& b, double mass, double h) {
  return (b - a) * (mass / (h * h));
}

KyMath::Vector3T<double> KyPsPBConstraint::computeForce(const KyMath::Vector3T<double>& delta, double mass, double h) {
  return delta * (mass / (h * h));
}

KyMath::Vector3T<double> KyPsPBConstraint::computePositionCorrection(const KyMath::Vector3T<double>& force,
                                                                     double mass, double h) {
  // Mass must not be zero. Force 8, mass 2 and h 0.5 give back a displacement of 1.
  return (force / mass) * (h * h);
}

KyMath::Vector3T<double> KyPsPBConstraint::computePositionCorrectionPerUnitMass(const KyMath::Vector3T<double>& force,
                                                                                double h) {
  return force * (h * h);
}

KyPsPBConstraintPoolBase::KyPsPBConstraintPoolBase(uint64_t slotSize, uint64_t initialCount)
    : memoryPool(slotSize, initialCount, 0) {}

KyPsPBConstraintPoolBase::~KyPsPBConstraintPoolBase() = default;

void KyPsPBConstraintPoolBase::noRecord() { LogDebug("KyPsPBConstraintPool::create: no record available.\n"); }

template class KyPsPBConstraintPool<KyPsPBContactConstraint>;
template class KyPsPBConstraintPool<KyPsPBPartContactConstraint>;

}  // namespace Ky
