#pragma once
// Makes particles from particles: each step a fraction per second of the source system's
// particles each give birth to one child in the target, on a sphere of the emitter's radius
// around its parent and carried by the parent's velocity. An optional per-particle counter of
// the source limits how often a parent spawns. Neither follows a frame nor inherits velocities.
#include <cstdint>

#include "Ky/particles/KyPsEmitterShapes.h"

namespace Ky {

class KY_CORE_API KySpawningEmitter : public KySphereEmitter {
  KY_DECLARE_CLASS_TYPE(KySpawningEmitter, 330)

 public:
  KySpawningEmitter();

  // The spawning step: `source` is the system that announced the event.
  void listen(int32_t event, KyParticleSystem* source, double timeStep, int32_t count, void* data) override;
  using KyPsEmitter::listen;

  void followTransform(const double (*)[4]) override {}
  void inheritVelocities(const double*, const double*, float) override {}

  void setFractionToSpawnPerSecond(double fraction) { m_fractionToSpawnPerSecond = fraction; }
  double getFractionToSpawnPerSecond() const { return m_fractionToSpawnPerSecond; }
  // An integer property of the source counting each particle's spawns: a particle spawns while
  // its counter lies in [minimum, maximum]. Property -1: no counter. The counter is a signed
  // integer of its property's entry size (1, 2, 4 or 8 bytes); with entries of any other size
  // no particle spawns.
  void setSpawningCounter(int32_t property, int32_t minimum, int32_t maximum) {
    m_counterProperty = property;
    m_counterMin = minimum;
    m_counterMax = maximum;
  }
  int32_t getSpawningCounterProperty() const { return m_counterProperty; }
  // Spawns owed, fraction included.
  double getToSpawn() const { return m_toSpawn; }

 private:
  // Writes the parents' indices to `indices` and their number to `count`, and takes that number
  // off the spawns owed.
  void findParticleToSpawn(KyParticleSystem* source, int32_t* indices, int32_t& count);
  // floor(u n), never n itself.
  int32_t drawIndex(int32_t n);

  double m_fractionToSpawnPerSecond = static_cast<double>(0.1f);
  int32_t m_counterProperty = -1;
  int32_t m_counterMin = 0;
  int32_t m_counterMax = 1;
  double m_toSpawn = 0.0;
};

}  // namespace Ky
