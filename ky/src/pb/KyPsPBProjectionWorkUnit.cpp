#include "Ky/pb/KyPsPBProjectionWorkUnit.h"

#include <algorithm>

#include "Ky/pb/KyPsPBParticleSystem.h"
#include "pb/KyPsPBCpuFeatures.h"

namespace Ky {

ProjectionWorkUnit::ProjectionWorkUnit(KyPsPBParticleSystem* system) : system(system) {
  const KyPsPBCpuFeatures features = KyPsPBGetCpuFeatures();
  hasAVX = features.avx;
  hasAVX2 = features.avx2;
  container.setSolverType(static_cast<uint32_t>(system->getSolverType()));
}

ProjectionWorkUnit::~ProjectionWorkUnit() = default;

void ProjectionWorkUnit::execute() {
  if (sortOtherEntries) {
    _sortOtherEntries();
    system->_applyConstraintCorrections(&container, splitIndex, container.size(), iteration);
  } else if (system->simdEnabled && system->contactLanesMatchFunction &&
             system->solverType == KyPsPBParticleSystem::kSolverJacobi && hasAVX) {
    const uint64_t pairs = std::min(pairContactEnd, splitIndex);
    system->_applyContactLanes(&container, 0, pairs, iteration, hasAVX2);
    system->_applyConstraintCorrectionsSIMD(&container, pairs, splitIndex, iteration, hasAVX2);
  } else {
    system->_applyConstraintCorrections(&container, 0, splitIndex, iteration);
  }
}

void ProjectionWorkUnit::_sortOtherEntries() {
  const uint64_t end = container.size();
  if (splitIndex >= end) return;
  ConstraintEntry* entries = container.getEntries().data();
  // A particle's part contacts are projected one after the other, so their order shows in the
  // result. They must keep the order they came in (the contact routines' order for the particle,
  // the same on any thread count), not one that depends on where the other particles' contacts
  // fell in the list: the sort is stable. Later iterations find the range sorted.
  const auto byParticle = [](const ConstraintEntry& a, const ConstraintEntry& b) { return a.particle1 < b.particle1; };
  if (!std::is_sorted(entries + splitIndex, entries + end, byParticle)) {
    const uint64_t n = end - splitIndex;
    if (sortKeys.size() < n) sortKeys.resize(n);
    // Particle above, place in the range below: unique keys, so any sort gives the stable order.
    for (uint64_t i = 0; i < n; ++i)
      sortKeys[i] = static_cast<uint64_t>(static_cast<uint32_t>(entries[splitIndex + i].particle1)) << 32 | i;
    std::sort(sortKeys.data(), sortKeys.data() + n);
    // Place i takes the entry of place sortKeys[i]'s low half: follow each cycle once, marking the
    // places done in the top bit (a particle index never reaches it).
    constexpr uint64_t kDone = uint64_t{1} << 63;
    constexpr uint64_t kPlace = 0xFFFFFFFFu;
    ConstraintEntry* range = entries + splitIndex;
    for (uint64_t i = 0; i < n; ++i) {
      if (sortKeys[i] & kDone) continue;
      const ConstraintEntry held = range[i];
      uint64_t j = i;
      for (;;) {
        const uint64_t from = sortKeys[j] & kPlace;
        sortKeys[j] |= kDone;
        if (from == i) {
          range[j] = held;
          break;
        }
        range[j] = range[from];
        j = from;
      }
    }
  }
  KyPsPBParticleKeyAccessor keys;
  system->_getParticleKey(&keys, 0);
  int32_t current = -1;
  bool first = true;
  for (uint64_t i = splitIndex; i < end; ++i) {
    const int32_t p = entries[i].particle1;
    KyPsPBParticleSystem::ParticleKey& key = keys[p];
    if (first || p != current) {
      key.firstOtherEntry = static_cast<int32_t>(i);
      key.otherEntryCount = 0;
      current = p;
      first = false;
    }
    ++key.otherEntryCount;
  }
}

MergeProjectionWorkUnit::~MergeProjectionWorkUnit() = default;

void MergeProjectionWorkUnit::execute() {
  VectorAccessor predicted, projected;
  KyPsPBConstraintCountAccessor counts;
  system->getPredictedParticlePosition(&predicted, 0);
  system->getProjectedParticlePosition(&projected, 0);
  system->getParticleConstraintCount(&counts, 0);
  const int32_t first = static_cast<int32_t>(firstParticle);
  for (int32_t k = first; k < first + particleCount; ++k) {
    const unsigned char n = counts[k];
    if (n == 0) continue;
    const float r = static_cast<float>(1.0 / static_cast<double>(n));
    float* x = predicted.at(k);
    const float* p = projected.at(k);
    for (int a = 0; a < 3; ++a) x[a] = p[a] * r;
  }
}

// ---- Distribution ----

namespace {

// The second side of a particle contact gets a record of its own: one record evaluated from both
// sides at once by two units would have its caches written by both.
KyPsPBConstraint* secondSideRecord(const ConstraintEntry& e, KyPsPBConstraintPool<KyPsPBContactConstraint>& pool) {
  if (e.type != KyPsPBParticleSystem::kUnidirectionalContactType &&
      e.type != KyPsPBParticleSystem::kBidirectionalContactType)
    return e.constraint->duplicate();
  KyPsPBConstraint* copy = pool.create();
  if (!copy) return nullptr;
  static_cast<KyPsPBContactConstraint*>(copy)->properties =
      static_cast<const KyPsPBContactConstraint*>(e.constraint)->properties;
  copy->enable(e.constraint->isEnabled());
  return copy;
}

}  // namespace

void distributeConstraintEntries(const ConstraintContainer& source, ProjectionWorkUnit* const* units,
                                 uint64_t unitCount, const KyPsPBParticleKeyAccessor& keys, int32_t particleCount,
                                 KyPsPBConstraintPool<KyPsPBContactConstraint>& contactPool) {
  const auto live = [particleCount](int32_t p) { return p >= 0 && p < particleCount; };
  const uint64_t n = source.size();
  for (uint64_t i = 0; i < n; ++i) {
    const ConstraintEntry& e = source[i];
    if (!e.constraint->isEnabled()) continue;
    // The kernels and the keys are read at these indices: a written, not yet admitted particle's
    // slot (or one past the arrays) has no position of this step.
    if (!live(e.particle1) || (e.particle2 != -1 && !live(e.particle2))) continue;
    const int32_t u1 = keys[e.particle1].unitIndex;
    if (u1 >= 0 && static_cast<uint64_t>(u1) < unitCount) {
      ConstraintEntry copy = e;
      copy.constraint = e.constraint->duplicate();
      units[u1]->container.getEntries().push_back(copy);
    }
    if (e.particle2 == -1) continue;
    const int32_t u2 = keys[e.particle2].unitIndex;
    if (u2 < 0 || static_cast<uint64_t>(u2) >= unitCount) continue;
    KyPsPBConstraint* record = secondSideRecord(e, contactPool);
    if (!record) continue;
    ConstraintEntry copy = e;
    copy.constraint = record;
    copy.particle1 = e.particle2;
    copy.particle2 = e.particle1;
    units[u2]->container.getEntries().push_back(copy);
  }
}

uint64_t countConstraintEntries(const std::vector<ConstraintContainer*> containers[2]) {
  uint64_t total = 0;
  for (int d = 0; d < 2; ++d)
    for (const ConstraintContainer* c : containers[d]) total += c->size();
  return total;
}

}  // namespace Ky
