#include "Ky/particles/KyPsCollisionForceModels.h"

#include <cmath>

#include "Ky/particles/KyParticleSystem.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

void KyPsSimpleCollisionForceModel::init(KyParticleSystem* system) {
  system->getParticleVelocity(&velocities, 0);
  system->getParticleForce(&forces, 0);
  system->getParticleMass(&masses, 0);
}

// The normal force acts whenever the centres are apart, also head-on (no sliding); only the
// friction needs a sliding direction. Coincident particles have no normal and get nothing.
template <bool Both>
void KyPsSimpleCollisionForceModel::apply(float overlap, float distance, const float delta[3], int32_t i,
                                          int32_t j, double timeStep) {
  if (!(distance > 0.0f)) return;
  const float inv = 1.0f / distance;
  const float n[3] = {delta[0] * inv, delta[1] * inv, delta[2] * inv};
  const float* vi = velocities.at(i);
  const float* vj = velocities.at(j);
  const float w[3] = {vi[0] - vj[0], vi[1] - vj[1], vi[2] - vj[2]};
  const float vn = w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
  const float t[3] = {w[0] - n[0] * vn, w[1] - n[1] * vn, w[2] - n[2] * vn};
  const float lt = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);

  // An explicit step carries a spring stiffer than the grains' mass holds past its rest point,
  // further each step: held to the bound, with the lighter grain's mass so both sides agree.
  float k = stiffness;
  if (masses.data) {
    const float mi = masses[i], mj = masses[j];
    k = static_cast<float>(stiffnessAt(mj < mi ? mj : mi, timeStep));
  }
  const float spring = overlap * k;
  const float damper = -vn * damping;
  const float F = spring + damper;
  // Magnitude friction * F * min(|t|, 1) against the sliding, none while F pulls: a drag of mu
  // per unit of sliding speed. No sliding direction, no friction.
  float mu = 0.0f;
  if (static_cast<double>(lt) > 1e-7) {
    const float m = F / lt;
    float g = m < F ? m : F;
    if (g < 0.0f) g = 0.0f;
    mu = g * friction;
  }
  float* fi = forces.at(i);
  float* fj = forces.at(j);
  if (!dampingScratch) {
    for (int k = 0; k < 3; ++k) fi[k] += n[k] * F;
    if (Both)
      for (int k = 0; k < 3; ++k) fj[k] -= n[k] * F;
    if (mu == 0.0f) return;
    for (int k = 0; k < 3; ++k) fi[k] -= t[k] * mu;
    if (Both)
      for (int k = 0; k < 3; ++k) fj[k] += t[k] * mu;
    return;
  }
  // The spring now; the damper and the friction, which act on velocities, once every contact of
  // both grains is known (with their drag coefficients).
  PairDrag pair{i, j, {0.0f, 0.0f, 0.0f}, Both};
  for (int k = 0; k < 3; ++k) {
    fi[k] += n[k] * spring;
    pair.drag[k] = n[k] * damper - t[k] * mu;
  }
  dampingScratch[4 * static_cast<size_t>(i) + 3] += damping + mu;
  if (Both) {
    for (int k = 0; k < 3; ++k) fj[k] -= n[k] * spring;
    dampingScratch[4 * static_cast<size_t>(j) + 3] += damping + mu;
  }
  pairDrags.push_back(pair);
}

void KyPsSimpleCollisionForceModel::scaleDampingScratch(KyParticleSystem* system, float* scratch, int32_t count,
                                                        double timeStep) {
  const float h = static_cast<float>(timeStep);
  for (int32_t i = 0; i < count; ++i) {
    float* d = scratch + 4 * static_cast<size_t>(i);
    d[0] = 1.0f;
    if (!(d[3] > 0.0f)) continue;
    // Explicit drags that sum beyond mass / (2 h) overshoot: a grain among several others would
    // swing back faster than it came, and a pile would never rest.
    const float bound = 0.5f * system->getParticleMassValue(i) / (h * d[3]);
    if (h > 0.0f && bound < 1.0f) d[0] = bound;
  }
}

void KyPsSimpleCollisionForceModel::applyPairDrags(const float* scratch) {
  for (const PairDrag& pair : pairDrags) {
    const float si = scratch[4 * static_cast<size_t>(pair.i)];
    const float sj = scratch[4 * static_cast<size_t>(pair.j)];
    const float s = sj < si ? sj : si;
    float* fi = forces.at(pair.i);
    for (int k = 0; k < 3; ++k) fi[k] += s * pair.drag[k];
    if (!pair.both) continue;
    float* fj = forces.at(pair.j);
    for (int k = 0; k < 3; ++k) fj[k] -= s * pair.drag[k];
  }
}

void KyPsSimpleCollisionForceModel::applyForceUnidirectional(float overlap, float distance, const float delta[3],
                                                             int32_t i, int32_t j, float*, float*,
                                                             double timeStep) {
  apply<false>(overlap, distance, delta, i, j, timeStep);
}

void KyPsSimpleCollisionForceModel::applyForceBidirectional(float overlap, float distance, const float delta[3],
                                                            int32_t i, int32_t j, float*, float*,
                                                            double timeStep) {
  apply<true>(overlap, distance, delta, i, j, timeStep);
}

KyPsGenericCollisionForceModel::CollisionCallback::~CollisionCallback() = default;

KyPsGenericCollisionForceModel::CollisionCallback* KyPsGenericCollisionForceModel::CollisionCallback::clone() const {
  return new CollisionCallback();
}

void KyPsGenericCollisionForceModel::CollisionCallback::init(KyParticleSystem*) {}

namespace {
void reportMissingCallback() {
  LogDebug(
      "KyPsGenericCollisionForceModel::CollisionCallback: no collision callback implementation given. Call "
      "KyPsGenericCollisionForceModel::setCollisionCallback.\n");
}
}  // namespace

void KyPsGenericCollisionForceModel::CollisionCallback::applyForceUnidirectional(float, float, const float*, int32_t,
                                                                                 int32_t, float*, float*, double) {
  reportMissingCallback();
}

void KyPsGenericCollisionForceModel::CollisionCallback::applyForceBidirectional(float, float, const float*, int32_t,
                                                                                int32_t, float*, float*, double) {
  reportMissingCallback();
}

KyPsGenericCollisionForceModel::KyPsGenericCollisionForceModel() : collisionCallback(new CollisionCallback()) {}

KyPsGenericCollisionForceModel::KyPsGenericCollisionForceModel(const KyPsGenericCollisionForceModel& other)
    : collisionCallback(other.collisionCallback->clone()) {}

KyPsGenericCollisionForceModel& KyPsGenericCollisionForceModel::operator=(const KyPsGenericCollisionForceModel& other) {
  if (this == &other) return *this;
  CollisionCallback* copy = other.collisionCallback->clone();
  delete collisionCallback;
  collisionCallback = copy;
  return *this;
}

KyPsGenericCollisionForceModel::~KyPsGenericCollisionForceModel() { delete collisionCallback; }

void KyPsGenericCollisionForceModel::setCollisionCallback(CollisionCallback* callback) {
  if (!callback || callback == collisionCallback) return;
  delete collisionCallback;
  collisionCallback = callback;
}

}  // namespace Ky
