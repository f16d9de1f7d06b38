/*
 * Carries friction, damping, stiffness and adhesion between a material and this property set. The
 * material stores compliance where this side stores stiffness, so both directions take a
 * reciprocal.
 */
#include "Ky/pb/KyPsPBContactProperties.h"

#include "Ky/responses/KyMaterialBase.h"

namespace Ky {

const KyPsPBContactProperties::Limits KyPsPBContactProperties::kFrictionCoefficientLimits(0.0, 1e30);
const KyPsPBContactProperties::Limits KyPsPBContactProperties::kStaticFrictionScaleLimits(0.0, 1e30);
// Stiffness alone has a lower bound above zero, because it gets inverted: 1e-30 still gives a
// finite compliance of 1e30.
const KyPsPBContactProperties::Limits KyPsPBContactProperties::kStiffnessLimits(1e-30, 1e30);
const KyPsPBContactProperties::Limits KyPsPBContactProperties::kDampingLimits(0.0, 1e30);
const KyPsPBContactProperties::Limits KyPsPBContactProperties::kAdhesionLimits(0.0, 1e30);

namespace {

// Material compliance is the reciprocal of the stiffness, so its limits are those reversed.
const KyPsPBContactProperties::Limits& complianceLimits() {
  static const KyPsPBContactProperties::Limits limits(1.0 / KyPsPBContactProperties::kStiffnessLimits.max,
                                                      1.0 / KyPsPBContactProperties::kStiffnessLimits.min);
  return limits;
}

}  // namespace

void KyPsPBContactProperties::fromMaterial(const KyMaterialBase* material) {
  if (!material) return;
  // Friction is read from the primary axis alone, while toMaterial writes one value through
  // kFrictionAxisLinear, so a differing secondary value does not survive a round trip.
  const auto axis = KyMaterialBase::kFrictionAxisLinearPrimary;
  setFrictionCoefficient(material->getFrictionCoefficient(axis));
  setStaticFrictionScale(material->getStaticFrictionScale(axis));
  setDampingCoefficient(material->getDamping());
  // Clamping comes before the division: a compliance of 0 is raised to about 1e-30 and yields a
  // stiffness near 1e30 instead of infinity.
  setStiffnessCoefficient(1.0 / complianceLimits().clamp(material->getCompliance()));
  setAdhesion(material->getAdhesiveForce());
}

void KyPsPBContactProperties::toMaterial(KyMaterialBase* material) const {
  if (!material) return;
  const auto both = KyMaterialBase::kFrictionAxisLinear;
  material->setFrictionModel(both, KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(both, frictionCoefficient);
  material->setStaticFrictionScale(both, staticFrictionScale);
  material->setDamping(dampingCoefficient);
  // Needs a non-zero stiffnessCoefficient.
  material->setCompliance(1.0 / stiffnessCoefficient);
  material->setAdhesiveForce(adhesion);
}

}  // namespace Ky
