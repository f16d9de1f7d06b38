/*
 * Feeds new particles into a target system, either by rate or count when the target announces its
 * step, or in equal shares around listed parent particles of a source system. Both paths write
 * positions and velocities into the rows past the target's count, then fill the other properties
 * and hand the rows over. The number owed lives in m_pending, which carries fractions and unmet
 * demand from step to step. Derived shapes supply the random draws, and an optional history keeps
 * successive positions apart.
 */
#include "Ky/particles/KyPsEmitter.h"

#include <cmath>
#include <limits>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "KyPlatform/KyMemory.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPsEmitter, KyPsEventListener)

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr int32_t kPreStepEvent = 5;

inline float squaredDistance(const float* a, const float* b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

KyPsEmitter::KyPsEmitter() : m_type(kUnspecified) {}

KyPsEmitter::KyPsEmitter(EmitterType type) : m_type(type) {}

KyPsEmitter::~KyPsEmitter() {
  for (KyPsPropertyInitializer*& slot : m_initializers) KyPsPropertyInitializer::clearSlot(slot);
  ZanMemoryAPI.destroy(m_history);
}

bool KyPsEmitter::listensTo(int32_t event) const { return event == kPreStepEvent; }

// Null detaches the emitter, and the current target given again changes nothing. The old target is
// left completely before m_system changes; self is declared outside the block so that its
// reference lasts until the return.
void KyPsEmitter::emitInto(KyParticleSystem* system) {
  if (system == m_system) return;
  // The old system may hold the last reference: keep the emitter alive until the move is done.
  KySmartPtr<KyPsEmitter> self;
  if (m_system) {
    self = this;
    if (subscribesToTarget()) m_system->removeEventListener(kPreStepEvent, this);
    m_system->removeEmitter(this);
  }
  m_system = system;
  if (!m_system) return;
  m_system->addEmitter(this);
  // An emitter emits when its target announces its step: attached and not listening, it would
  // silently make nothing. The event's set keeps a host's own subscription from counting twice.
  if (subscribesToTarget()) m_system->addEventListener(kPreStepEvent, this);
}

// Rate and fixed count exclude each other, so each setter clears the other's values. m_pending is
// left alone: particles already owed are still made.
void KyPsEmitter::setRate(float rate, float deviation) {
  m_rate = rate;
  m_rateDev = deviation;
  m_numToGenerate = 0;
}

void KyPsEmitter::setNumToGenerate(int32_t n) {
  // Zero or a negative count is ignored and so does not stop the emitter. An accepted count is
  // added anew at each step by updatePending, and is also the number wanted per parent in the
  // event with an index list.
  if (n <= 0) return;
  m_numToGenerate = n;
  m_rate = 0.0;
  m_rateDev = 0.0;
}

// The index is that of a property in the target system, as initAddedParticles looks it up; one
// outside the slots is ignored.
void KyPsEmitter::setPropertyInitializer(KyPsPropertyInitializer* initializer, int32_t index) {
  if (index < 0 || index >= kMaxInitializers) return;
  KyPsPropertyInitializer::assignSlot(m_initializers[index], initializer);
}

KyPsPropertyInitializer* KyPsEmitter::getPropertyInitializer(int32_t index) const {
  return index >= 0 && index < kMaxInitializers ? m_initializers[index] : nullptr;
}

void KyPsEmitter::setHistorySize(int32_t size, int32_t tries) {
  if (size < 0) size = 0;
  if (size == m_historySize) return;
  ZanMemoryAPI.destroy(m_history);
  m_history = nullptr;
  // The size stays 0 until the buffer exists, so a failed allocation leaves an emitter that draws
  // without a history.
  m_historySize = 0;
  if (size > 0) {
    m_history = static_cast<float*>(ZanMemoryAPI.create(static_cast<uint64_t>(size) * 3 * sizeof(float)));
    if (!m_history) return;
    // An unused entry is so far away that its squared distance overflows to infinity, which never
    // counts as the nearest.
    for (int32_t i = 0; i < 3 * size; ++i) m_history[i] = kLargestFloat;
    m_historySize = size;
  }
  m_historyTries = tries;
  m_historyIndex = 0;
}

double KyPsEmitter::updatePending(double timeStep) {
  const double u = uniform();
  // Whole particles owed from earlier steps (a full system) were charged to the budget then.
  const double charged = m_pending >= 1.0 ? std::trunc(m_pending) : 0.0;
  // The rate is drawn anew each step, within m_rateDev either side of m_rate, and the fraction
  // carries over. At a steady 100 per second and a step of 0.016, 1.6 are owed: one is made, 0.6
  // stays, and the next step owes 2.2.
  const double next = ((u * (2.0 * m_rateDev) - m_rateDev + m_rate) * timeStep + m_numToGenerate) + m_pending;
  // A rate or step that is not a number owes nothing: a NaN count would stop no loop, and would
  // stay NaN whatever rate came later.
  if (std::isnan(next)) return m_pending;
  m_pending = next;
  // A negative budget means no limit. Only whole particles new in this step are charged: with
  // charged = 3 and m_pending = 5.5, fresh is 2.5 and the budget drops by 2.
  if (m_maxToGenerate >= 0) {
    const double fresh = m_pending - charged;
    if (fresh >= m_maxToGenerate) {
      // The last of the budget is granted without a fraction: with 2 left and fresh = 4.7,
      // m_pending becomes charged + 2. From then on the budget is 0 and nothing new is owed.
      m_pending = charged + m_maxToGenerate;
      m_maxToGenerate = 0;
    } else if (fresh >= 1.0) {
      m_maxToGenerate -= static_cast<int32_t>(fresh);
    }
  }
  return m_pending;
}

bool KyPsEmitter::getNewParticle(float* p, float* v) {
  // canDraw has to be asked before any draw, because the mesh emitter's draw uses its mesh
  // unchecked.
  if (m_pending < 1.0 || !canDraw()) return false;
  if (m_historySize <= 0) {
    randomPositionAndVelocity(p, v);
    m_pending -= 1.0;
    return true;
  }
  // At least one candidate, so the slot is always written.
  const int32_t tries = m_historyTries < 1 ? 1 : m_historyTries;
  float best = -kLargestFloat;
  for (int32_t t = 0; t < tries; ++t) {
    float cp[3];
    float cv[3];
    randomPositionAndVelocity(cp, cv);
    float nearest = kLargestFloat;
    for (int32_t h = 0; h < m_historySize; ++h) {
      const float d = squaredDistance(cp, m_history + 3 * h);
      if (d < nearest) nearest = d;
    }
    // A candidate's score is its squared distance to the nearest remembered position, and the
    // highest score wins: of 0.2, 1.5 and 0.9 the second is kept.
    if (nearest > best) {
      best = nearest;
      for (int e = 0; e < 3; ++e) {
        p[e] = cp[e];
        v[e] = cv[e];
      }
    }
  }
  // The position is remembered as drawn, before moveNewParticles or placeAboutParent shifts it, so
  // the spacing holds in the emitter's own frame.
  float* slot = m_history + 3 * m_historyIndex;
  slot[0] = p[0];
  slot[1] = p[1];
  slot[2] = p[2];
  // The history is a ring: once full, the oldest entry is overwritten.
  if (++m_historyIndex == m_historySize) m_historyIndex = 0;
  m_pending -= 1.0;
  return true;
}

void KyPsEmitter::listen(int32_t, KyParticleSystem*, double timeStep, int32_t, void*) {
  // An unbuilt target has no arrays to write into yet.
  if (!m_enabled || !m_system || !m_system->isBuilt()) return;
  KyParticleSystem* const target = m_system;
  target->initAddedParticles();
  if (updatePending(timeStep) < 1.0) return;
  const int32_t first = target->getParticleCount();
  // A full target leaves m_pending as updatePending raised it, so the owed particles come when
  // rows are free again.
  if (first == target->getParticleMaxCount()) return;
  VectorAccessor positions;
  VectorAccessor velocities;
  target->getParticlePosition(&positions, first);
  target->getParticleVelocity(&velocities, first);
  int32_t made = 0;
  if (m_historySize <= 0 && canDraw()) {
    // Without a history each particle is one draw: the same particles as the loop below, with
    // the owed count taken off at once (subtracting whole numbers from it is exact).
    const int32_t room = target->getParticleMaxCount() - first;
    // Comparing before the cast keeps a huge m_pending out of the conversion to int32_t. With 7.4
    // owed and room for 5, five are made and 2.4 stay owed.
    const int32_t owed = m_pending < room ? static_cast<int32_t>(m_pending) : room;
    randomPositionsAndVelocities(positions, velocities, owed);
    made = owed;
    // Now either less than one particle is owed or the target is full, so the loop below adds
    // nothing after a batch.
    m_pending -= made;
  }
  while (first + made < target->getParticleMaxCount() && getNewParticle(positions.at(made), velocities.at(made))) ++made;
  if (made > 0) moveNewParticles(first, made);
  // While the target's count is still first, this is simply made; zero adds nothing.
  initAddedParticles(first + made - target->getParticleCount());
}

void KyPsEmitter::moveNewParticles(int32_t first, int32_t made) {
  VectorAccessor positions;
  VectorAccessor velocities;
  m_system->getParticlePosition(&positions, first);
  m_system->getParticleVelocity(&velocities, first);
  const double* m = m_followedTransform;
  // The transform keeps its axes in 0-2, 4-6 and 8-10 and its origin in 12-14. Positions get the
  // rotation and the origin, velocities the rotation alone.
  if (m) {
    const float t[3] = {static_cast<float>(m[12]), static_cast<float>(m[13]), static_cast<float>(m[14])};
    for (int32_t i = 0; i < made; ++i) {
      float* p = positions.at(i);
      float* v = velocities.at(i);
      // All components are copied first, since p and v are overwritten while the sums still need
      // the old values.
      const double px = p[0], py = p[1], pz = p[2];
      const double vx = v[0], vy = v[1], vz = v[2];
      for (int e = 0; e < 3; ++e) {
        p[e] = static_cast<float>(m[e] * px + m[4 + e] * py + m[8 + e] * pz) + t[e];
        v[e] = static_cast<float>(m[e] * vx + m[4 + e] * vy + m[8 + e] * vz);
      }
    }
  }
  const float f = m_inheritVelocityFactor;
  if (f == 0.0f) return;
  if (m_inheritedAngular && m) {
    // One spin velocity, taken at the step's first particle, for every particle of the step.
    const float* p0 = positions.at(0);
    // The positions have already been moved, so taking off the transform's origin gives the lever
    // arm in world axes.
    const float d[3] = {p0[0] - static_cast<float>(m[12]), p0[1] - static_cast<float>(m[13]),
                        p0[2] - static_cast<float>(m[14])};
    const double* w = m_inheritedAngular;
    // This is the cross product w x d: a spin of (0, 0, 2) at the arm (1, 0, 0) gives (0, 2, 0).
    const float u[3] = {static_cast<float>(w[1] * d[2] - w[2] * d[1]), static_cast<float>(w[2] * d[0] - w[0] * d[2]),
                        static_cast<float>(w[0] * d[1] - w[1] * d[0])};
    for (int32_t i = 0; i < made; ++i) {
      float* v = velocities.at(i);
      for (int e = 0; e < 3; ++e) v[e] += f * u[e];
    }
  }
  if (m_inheritedLinear) {
    const double* l = m_inheritedLinear;
    const float add[3] = {static_cast<float>(f * l[0]), static_cast<float>(f * l[1]), static_cast<float>(f * l[2])};
    velocities.add(add, made);
  }
}

void KyPsEmitter::listen(int32_t, KyParticleSystem* source, int32_t* indices, int32_t count, int32_t, void*) {
  if (!m_enabled || !m_system || !source || !m_system->isBuilt() || !source->isBuilt()) return;
  KyParticleSystem* const target = m_system;
  target->initAddedParticles();
  if (m_pending < 1.0) return;
  const int32_t first = target->getParticleCount();
  const int32_t maxCount = target->getParticleMaxCount();
  if (first == maxCount || count <= 0 || !indices) return;
  // Free rows are shared out before any particle is made, so early parents cannot use up the room
  // of later ones. Ten free rows and four parents allow two each; more parents than rows allow
  // none.
  const int32_t room = (maxCount - first) / count;
  const int32_t per = m_numToGenerate < room ? m_numToGenerate : room;
  if (per <= 0) return;
  const ParentViews views(target, first, source);
  int32_t made = 0;
  const int32_t sources = source->getParticleCount();
  for (int32_t j = 0; j < count; ++j) {
    // A death list is heard before its invalid requests are dropped: an index no live particle
    // holds has no position to emit about.
    if (indices[j] < 0 || indices[j] >= sources) continue;
    // Each parent gets its own allowance, which getNewParticle counts down to 0. The loop needs no
    // test for room because per * count fits in the free rows.
    m_pending = per;
    while (getNewParticle(views.positions.at(made), views.velocities.at(made))) {
      placeAboutParent(views, made, indices[j]);
      ++made;
    }
  }
  initAddedParticles(first + made - target->getParticleCount());
}

// Target rows are viewed from first, so new particles count from 0, while parent rows are viewed
// from 0 so that a listed index addresses its parent directly.
KyPsEmitter::ParentViews::ParentViews(KyParticleSystem* target, int32_t first, KyParticleSystem* source) {
  target->getParticlePosition(&positions, first);
  target->getParticleVelocity(&velocities, first);
  source->getParticlePosition(&parentPositions, 0);
  source->getParticleVelocity(&parentVelocities, 0);
}

void KyPsEmitter::placeAboutParent(const ParentViews& views, int32_t i, int32_t parent) const {
  const float f = m_inheritVelocityFactor;
  float* p = views.positions.at(i);
  float* v = views.velocities.at(i);
  const float* pp = views.parentPositions.at(parent);
  const float* pv = views.parentVelocities.at(parent);
  // The draw serves as an offset from the parent, so an emitter position other than zero shifts it
  // too. With a factor of 0.5, a parent speed of 4 adds 2.
  for (int e = 0; e < 3; ++e) {
    if (f != 0.0f) v[e] += f * pv[e];
    p[e] += pp[e];
  }
}

void KyPsEmitter::initAddedParticles(int32_t n) {
  KyParticleSystem* const target = m_system;
  if (!target || n <= 0) return;
  const int32_t first = target->getParticleCount();
  const int32_t positionIndex = target->getParticlePositionIndex();
  const int32_t velocityIndex = target->getVelocityIndex();
  for (int32_t i = 0; i < target->getPropertyCount(); ++i) {
    // Position and velocity were written by the draw, and an initializer would overwrite them.
    if (i == positionIndex || i == velocityIndex) continue;
    KyPsPropertyInitializer* initializer = getPropertyInitializer(i);
    // The emitter's own initializer takes precedence; the target's serves where none is set.
    if (!initializer) initializer = target->getPropertyInitializer(i);
    target->initBornProperty(initializer, i, first, n);
  }
  // This comes last, once the new rows have all their properties.
  target->addNewParticles(n);
}

// Takes a point in the unit cube, scales it to length 1, then picks the octant with three more
// draws. The draws 0.3, 0 and 0.4 have length 0.5 and become 0.6, 0 and 0.8 before the signs.
void KyPsEmitter::randomUnitDirection(float* d) {
  d[0] = static_cast<float>(uniform());
  d[1] = static_cast<float>(uniform());
  d[2] = static_cast<float>(uniform());
  const float s = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  d[0] *= s;
  d[1] *= s;
  d[2] *= s;
  // Each component is not negative: a draw below 0.5 (as a float) makes it negative, without
  // a branch on the coin flip.
  for (int e = 0; e < 3; ++e) d[e] = std::copysign(d[e], static_cast<float>(uniform()) - 0.5f);
}

void KyPsEmitter::randomPointInTriangle(float* p, const double* q1, const double* q2, const double* q3) {
  double u = uniform();
  double v = uniform();
  // u and v cover a parallelogram, and its far half is folded back onto the triangle, which keeps
  // the density even without drawing again: 0.8 and 0.7 become 0.2 and 0.3.
  if (u + v > 1.0) {
    u = 1.0 - u;
    v = 1.0 - v;
  }
  for (int e = 0; e < 3; ++e) p[e] = static_cast<float>((q2[e] - q1[e]) * u + q1[e] + (q3[e] - q1[e]) * v);
}

}  // namespace Ky
