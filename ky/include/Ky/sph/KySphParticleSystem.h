#pragma once
// A particle system that behaves as a smoothed-particle-hydrodynamics fluid: the particle mass is
// that of a sphere of the particle radius at the rest density, its first force is the SPH force,
// and its contacts with rigid parts go to the SPH response (response type 3). From the first step
// on, the per-particle mass property holds the densities the force computes, so the steppers turn
// force densities into accelerations; the particle mass stays the constant mass value.
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyParticleSystem.h"

namespace Ky {

class KyPsSphForce;

class KY_CORE_API KySphParticleSystem : public KyParticleSystem {
  KY_DECLARE_CLASS_TYPE_NAMED(348, "KyParticleSystem")

 public:
  // More than one work unit needs the frame (its pool) to exist already; 0 or less runs on one.
  KySphParticleSystem(int32_t maxParticles, float particleRadius, float smoothingRadius, float restDensity,
                      int32_t workUnitCount, MemoryLayoutEnum layout);
  ~KySphParticleSystem() override;

  // The force made by the constructor (first force slot); null if a host put another force there.
  KyPsSphForce* getSphForce() const;

 protected:
  // The force's density storage is the mass property chosen at construction.
  void setParticleMass(float mass, float deviation, bool variable) override;
  void setParticleRadius(float radius, float deviation, bool variable) override;
};

}  // namespace Ky
