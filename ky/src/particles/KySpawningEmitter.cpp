#include "Ky/particles/KySpawningEmitter.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "Ky/particles/KyParticleSystem.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

// Not a sphere emitter by identity: its vector continues with the emitter base's.
KY_DEFINE_CLASS_TYPE(KySpawningEmitter, KyPsEmitter)

namespace {
constexpr int32_t kSpawnedEvent = 7;

// A counter is read and raised in the width of its property's entries: a wider access reaches the
// next particles' counters (and past the last entry), a narrower one misses the high bits. The
// raise wraps in that width.
template <typename T>
bool takeSpawn(char* entry, int32_t minimum, int32_t maximum) {
  T value;
  std::memcpy(&value, entry, sizeof value);
  if (value < minimum || value > maximum) return false;
  using U = std::make_unsigned_t<T>;
  const U raised = static_cast<U>(static_cast<U>(value) + 1u);
  std::memcpy(entry, &raised, sizeof raised);
  return true;
}

using TakeSpawnFn = bool (*)(char*, int32_t, int32_t);

// Null for an entry size that is no integer's: such a counter lets no particle spawn.
TakeSpawnFn takeSpawnFor(int32_t size) {
  switch (size) {
    case 1:
      return &takeSpawn<int8_t>;
    case 2:
      return &takeSpawn<int16_t>;
    case 4:
      return &takeSpawn<int32_t>;
    case 8:
      return &takeSpawn<int64_t>;
    default:
      return nullptr;
  }
}

}  // namespace

KySpawningEmitter::KySpawningEmitter() : KySphereEmitter(kSpawning) {}

int32_t KySpawningEmitter::drawIndex(int32_t n) {
  const int32_t r = static_cast<int32_t>(uniform() * n);
  return r < n ? r : n - 1;
}

void KySpawningEmitter::listen(int32_t, KyParticleSystem* source, double timeStep, int32_t, void*) {
  // An unbuilt target or source has no arrays yet.
  if (!m_enabled || !m_system || !source || !m_system->isBuilt() || !source->isBuilt()) return;
  KyParticleSystem* const target = m_system;
  target->initAddedParticles();
  const double next = m_toSpawn + timeStep * m_fractionToSpawnPerSecond * source->getParticleCount();
  // A fraction or step that is not a number owes nothing (a NaN count would spawn every particle).
  if (!std::isnan(next)) m_toSpawn = next;
  if (m_toSpawn < 1.0) return;
  const int32_t first = target->getParticleCount();
  if (first == target->getParticleMaxCount()) return;
  int32_t* const parents = source->getTmpArray();
  if (!parents) {
    LogDebug("KySpawningEmitter::listen: temporary array in use, no spawn this step.\n");
    return;
  }
  int32_t k = 0;
  findParticleToSpawn(source, parents, k);
  if (k > 0) {
    const ParentViews views(target, first, source);
    for (int32_t j = 0; j < k; ++j) {
      randomPositionAndVelocity(views.positions.at(j), views.velocities.at(j));
      // The list is read from its end.
      placeAboutParent(views, j, parents[k - 1 - j]);
    }
    source->notifyEventListeners(kSpawnedEvent, parents, k, m_counterProperty, target);
    initAddedParticles(first + k - target->getParticleCount());
  }
  source->releaseTmpArray();
}

void KySpawningEmitter::findParticleToSpawn(KyParticleSystem* source, int32_t* indices, int32_t& count) {
  count = 0;
  const int32_t room = m_system->getParticleMaxCount() - m_system->getParticleCount();
  // Compared before the conversion: the owed count grows without bound while the target is full.
  const int32_t limit = m_toSpawn < room ? static_cast<int32_t>(m_toSpawn) : room;
  int32_t n = source->getParticleCount();
  if (m_counterProperty < 0) {
    if (limit >= n) {
      for (int32_t i = 0; i < n; ++i) indices[i] = i;
      count = n;
    } else {
      for (; count < limit; ++count) indices[count] = drawIndex(n);
    }
  } else if (m_counterProperty < source->getPropertyCount()) {
    const TakeSpawnFn take = takeSpawnFor(source->getPropertyData(m_counterProperty)->size);
    for (int32_t attempt = 0; take && attempt < n && count < limit; ++attempt, n = source->getParticleCount()) {
      const int32_t r = drawIndex(n);
      indices[count] = r;
      if (take(source->getPropertyValueAt(m_counterProperty, r), m_counterMin, m_counterMax)) ++count;
    }
  }
  m_toSpawn -= count;
}

}  // namespace Ky
