/*
 * Advances particle ages, positions and velocities by one time step, with a choice of three
 * integration schemes for the motion. Each scheme does all its work in the call for property 0 and
 * ignores the other indices. Two of them carry a per-particle vector from one step to the next in
 * an extra column, which is checked before anything is moved.
 */
#include "Ky/particles/KyPsPropertyStepper.h"

#include <cmath>

#include "Ky/particles/KyParticleSystem.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KY_DEFINE_ROOT_CLASS_TYPE(KyPsPropertyStepper)
KY_DEFINE_CLASS_TYPE(KyPsTimeStepper, KyPsPropertyStepper)
KY_DEFINE_CLASS_TYPE(KyPsEulerStepper, KyPsPropertyStepper)
KY_DEFINE_CLASS_TYPE(KyPsVerletStepper, KyPsPropertyStepper)
KY_DEFINE_CLASS_TYPE(KyPsLeapFrogStepper, KyPsPropertyStepper)

namespace {

struct Motion {
  explicit Motion(KyParticleSystem* s) : n(s->getParticleCount()) {
    s->getParticlePosition(&x, 0);
    s->getParticleVelocity(&v, 0);
    s->getParticleForce(&f, 0);
    s->getParticleMass(&m, 0);
  }
  // One entry means a mass shared by all particles, or a lone particle's own; index 0 is right
  // either way.
  bool massFixed() const { return m.entryCount == 1; }
  int32_t n;
  VectorAccessor x, v, f;
  FloatAccessor m;
};

// The half-step column must hold three floats for every particle, or the walk runs past it.
bool halfStepColumn(KyParticleSystem* system, int32_t index, VectorAccessor& a, const char* who) {
  const KyStructuredArrays::SingleData* d = system->getPropertyData(index);
  if (!d || !d->data || d->size < 12 || d->entryCount < system->getParticleCount()) {
    LogDebug("%s::stepProperty: property %d is not a three-float particle property, no step taken.\n", who,
             static_cast<int>(index));
    return false;
  }
  a.loadAt(*d, 0);
  return true;
}

}  // namespace

void KyPsTimeStepper::stepProperty(KyParticleSystem* system, int32_t, double dt) {
  const int32_t age = system->getParticleAgeIndex();
  if (age < 0) return;  // no ages to advance
  FloatAccessor a;
  a.loadAt(*system->getPropertyData(age), 0);
  a.add(static_cast<float>(dt * timeScale), system->getParticleCount());
}

void KyPsEulerStepper::stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) {
  if (propertyIndex != 0) return;
  const float h = static_cast<float>(dt);
  Motion s(system);
  // Divides in place, so from here on the force column holds accelerations.
  s.f.invscale(&s.m, s.n);
  s.v.scaleAdd(h, &s.f, s.n);
  if (capVelocity) {
    for (int32_t i = 0; i < s.n; ++i) {
      float* u = s.v.at(i);
      const float s2 = (u[0] * u[0] + u[1] * u[1]) + u[2] * u[2];
      if (static_cast<double>(s2) > maxVelocitySquared) {
        // Scales the whole vector, which keeps its direction: a squared speed of 100 against a
        // limit of 25 gives a factor of 0.5.
        const float q = static_cast<float>(std::sqrt(maxVelocitySquared / static_cast<double>(s2)));
        u[0] *= q;
        u[1] *= q;
        u[2] *= q;
      }
    }
  }
  // Uses the velocity just updated and capped, so the cap also bounds the distance moved.
  s.x.scaleAdd(h, &s.v, s.n);
}

void KyPsVerletStepper::stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) {
  if (propertyIndex != 0) return;
  const float h = static_cast<float>(dt);
  VectorAccessor a;
  if (!halfStepColumn(system, halfStepIncrementIndex, a, "KyPsVerletStepper")) return;
  Motion s(system);
  // The column still holds the previous step's half increment, so position and velocity must take
  // it up before it is overwritten below.
  s.x.scaleAdd(h, &s.v, s.n);
  s.x.scaleAdd(h, &a, s.n);
  s.v.add(&a, s.n);
  float factor;
  if (s.massFixed()) {
    const float m = s.m[0];
    // Half the step over the mass: h = 0.02 and m = 2 give 0.005. The forces themselves stay
    // undivided in this branch.
    factor = h / (m + m);
  } else {
    s.f.invscale(&s.m, s.n);
    factor = h * 0.5f;
  }
  a.scale(factor, &s.f, s.n);
  s.v.add(&a, s.n);
}

void KyPsLeapFrogStepper::stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) {
  if (propertyIndex != 0) return;
  const float h = static_cast<float>(dt);
  VectorAccessor w;
  if (!halfStepColumn(system, halfStepVelocityIndex, w, "KyPsLeapFrogStepper")) return;
  Motion s(system);
  const bool fixed = s.massFixed();
  const float m = fixed ? s.m[0] : 1.0f;
  if (fixed) {
    w.scaleAdd(h / m, &s.f, s.n);
  } else {
    s.f.invscale(&s.m, s.n);
    w.scaleAdd(h, &s.f, s.n);
  }
  // The half-step velocity moves the particles; the velocity property is then that value carried
  // half a step further.
  s.x.scaleAdd(h, &w, s.n);
  s.v.set(&w, s.n);
  const float half = h * 0.5f;
  s.v.scaleAdd(fixed ? half / m : half, &s.f, s.n);
}

}  // namespace Ky
