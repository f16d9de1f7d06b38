/*
 * Sets up a particle system whose particles interact through an SPH force. The constructor derives
 * a particle mass from radius and rest density, stores it as a variable property, and gives that
 * property's index to the force it adds. Later calls reach the force through getSphForce, while
 * the mass and radius setters forward to the base class.
 */
#include "Ky/sph/KySphParticleSystem.h"

#include <cmath>

#include "Ky/sph/KyPsSphForce.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KySphParticleSystem, KyParticleSystem)

KySphParticleSystem::KySphParticleSystem(int32_t maxParticles, float particleRadius, float smoothingRadius,
                                         float restDensity, int32_t workUnitCount, MemoryLayoutEnum layout)
    : KyParticleSystem(maxParticles, layout) {
  m_responseType = 3;
  // A sphere of the particle radius at the rest density.
  const float mass = static_cast<float>(std::pow(static_cast<double>(particleRadius), 3.0) * 12.566370614359172 / 3.0 *
                                        static_cast<double>(restDensity));
  // Set before getMassPropIndex is read below, since the force is built on that index. Radius 0.1
  // and density 1000 give a mass of about 4.19.
  KyParticleSystem::setParticleMass(mass, 0.0f, true);
  addForce(new KyPsSphForce(getMassPropIndex(), particleRadius, smoothingRadius, restDensity, workUnitCount,
                            maxParticles));
  KyParticleSystem::setParticleRadius(particleRadius, 0.0f, false);
  // Recomputed every step after the grid update: it need not travel with the particles.
  setSingleDataPersistent(getMassPropIndex(), false);
}

KySphParticleSystem::~KySphParticleSystem() = default;

KyPsSphForce* KySphParticleSystem::getSphForce() const {
  // Looks at slot 0 alone and checks the type before the cast: an empty slot or another kind of
  // force there gives null, even if an SPH force sits in a later slot.
  KyPsForce* force = getForce(0);
  return force && force->isOfClassType(KyPsSphForce::getStaticClassType()) ? static_cast<KyPsSphForce*>(force)
                                                                            : nullptr;
}

void KySphParticleSystem::setParticleMass(float mass, float deviation, bool variable) {
  KyParticleSystem::setParticleMass(mass, deviation, variable);
}

void KySphParticleSystem::setParticleRadius(float radius, float deviation, bool variable) {
  KyParticleSystem::setParticleRadius(radius, deviation, variable);
}

}  // namespace Ky
