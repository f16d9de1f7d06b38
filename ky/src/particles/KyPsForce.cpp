/*
 * Adds external forces to the live particles of a system, from index 0 up to the particle count.
 * The gravity and damping variants pick the property to read, then leave the sum to their base
 * class's apply. Contributions add to what the force array already holds, so several forces can
 * act together.
 */
#include "Ky/particles/KyPsForce.h"

#include "Ky/particles/KyParticleSystem.h"

namespace Ky {

KY_DEFINE_ROOT_CLASS_TYPE(KyPsForce)
KY_DEFINE_CLASS_TYPE(KyKpsVextForce, KyPsForce)
KY_DEFINE_CLASS_TYPE(KyPsGravityForce, KyKpsVextForce)
KY_DEFINE_CLASS_TYPE(KyKextVpsForce, KyPsForce)
KY_DEFINE_CLASS_TYPE(KyVelocityDampingForce, KyKextVpsForce)
KY_DEFINE_CLASS_TYPE(KyPsWindForce, KyPsForce)

void KyKpsVextForce::apply(KyParticleSystem* system) {
  // A factor naming no property (e.g. a mass read before the build) adds nothing.
  const KyStructuredArrays::SingleData* scalars = system->getPropertyData(scalarIndex);
  if (!scalars || !scalars->data) return;
  VectorAccessor f;
  FloatAccessor k;
  system->getParticleForce(&f, 0);
  k.loadAt(*scalars, 0);
  f.scaleAdd(&k, vext, system->getParticleCount());
}

void KyPsGravityForce::apply(KyParticleSystem* system) {
  // Looked up again on each call, so a scalarIndex set beforehand is overwritten.
  scalarIndex = system->getMassPropIndex();
  KyKpsVextForce::apply(system);
}

void KyKextVpsForce::apply(KyParticleSystem* system) {
  const KyStructuredArrays::SingleData* vectors = system->getPropertyData(vectorIndex);
  if (!vectors || !vectors->data) return;
  VectorAccessor f, v;
  system->getParticleForce(&f, 0);
  // A one-entry V views with stride 0, so its single entry serves every particle.
  v.loadAt(*vectors, 0);
  // The sign of kext is kept: kext -2 and v 3 add -6.
  f.scaleAdd(kext, &v, system->getParticleCount());
}

void KyVelocityDampingForce::apply(KyParticleSystem* system) {
  vectorIndex = system->getVelocityIndex();
  KyKextVpsForce::apply(system);
}

void KyPsWindForce::apply(KyParticleSystem* system) {
  if (!windVelocity || viscosity == 0.0f) return;
  const int32_t n = system->getParticleCount();
  VectorAccessor f, v;
  system->getParticleForce(&f, 0);
  system->getParticleVelocity(&v, 0);
  // With the add below this gives viscosity * (wind - v): viscosity 2, wind 5 and v 3 add -6 + 10
  // = 4.
  f.scaleAdd(-viscosity, &v, n);
  const float w[3] = {viscosity * windVelocity[0], viscosity * windVelocity[1], viscosity * windVelocity[2]};
  f.add(w, n);
}

}  // namespace Ky
