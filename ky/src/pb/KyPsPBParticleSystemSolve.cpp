// The projection of a position-based particle system: the work units, their fill from the
// gathered particle pairs and the registered constraints, and the Jacobi and sequential schemes.
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

constexpr const char* kSource = "ky/src/KyPsPBParticleSystem";

KyPlatform::ThreadPool* framePool() { return KyFrame::instance()->getThreadPool().get(); }

// The vector owns its units through raw pointers, so surplus ones are deleted here. The list
// handed to the thread pool is rebuilt after each resize, since it would otherwise keep pointers
// to deleted units.
template <class Unit>
void resizeUnits(std::vector<Unit*>& units, std::vector<KyPlatform::ThreadPool::WorkUnit*>& list, size_t n,
                 KyPsPBParticleSystem* system) {
  while (units.size() < n) units.push_back(new Unit(system));
  while (units.size() > n) {
    delete units.back();
    units.pop_back();
  }
  list.assign(units.begin(), units.end());
}

// Walks the ordered pairs of every gather model as one list.
class PairWalk {
 public:
  // Between calls the walk is either done or stands on an existing pair. Skipping empty models
  // here sets that up for the first one, so pair() may be read as soon as done() is false.
  explicit PairWalk(KyPsCollisionForce<KyPsPBGatherContactsModel>& force) : force(force) {
    models = force.getForceModelCount();
    skipEmpty();
  }
  bool done() const { return model >= models; }
  const KyPsPBGatherContactsModel::Pair& pair() const { return force.getForceModel(model)->getContacts()[index]; }
  void next() {
    ++index;
    skipEmpty();
  }
  // Ends the walk early by moving past the last model; pair() must not be read afterwards.
  void finish() { model = models; }
  // Counts over all models, whatever the position of the walk.
  uint64_t total() const {
    uint64_t n = 0;
    for (uint64_t m = 0; m < models; ++m) n += force.getForceModel(m)->getContacts().size();
    return n;
  }

 private:
  // A loop and not a single test, because several models in a row may be empty: with sizes 0, 3,
  // 0, 2 the walk starts in model 1 and goes from its third pair to model 3.
  void skipEmpty() {
    while (model < models && index >= force.getForceModel(model)->getContacts().size()) {
      ++model;
      index = 0;
    }
  }
  KyPsCollisionForce<KyPsPBGatherContactsModel>& force;
  uint64_t models = 0;
  uint64_t model = 0;
  uint64_t index = 0;
};

}  // namespace

// Looks up the contact material of the particle material against itself. If the universe, the
// response model, its table or the entry is absent, the default properties are returned and the
// message is logged once.
KyPsPBContactProperties KyPsPBParticleSystem::particleContactProperties() {
  KyPsPBContactProperties properties;
  const KyContactMaterial* material = nullptr;
  if (KyUniverse* universe = getUniverse()) {
    const KySmartPtr<KyRigidBodyResponseModel> model = universe->getRigidBodyResponseModel();
    if (model && model->getMaterialTable())
      material = model->getMaterialTable()->getContactMaterial(getMaterial(), getMaterial());
  }
  if (!material) {
    if (!missingContactMaterialLogged)
      LogDebug("KyPsPBParticleSystem: no contact material for the particle material, using defaults.\n");
    missingContactMaterialLogged = true;
    return properties;
  }
  properties.fromMaterial(material);
  return properties;
}

void KyPsPBParticleSystem::_getParticleKey(KyStructuredArrays::SingleDataAccessor<ParticleKey>* out, int first) const {
  loadProperty(out, particleKeyIndex, first);
}

void KyPsPBParticleSystem::_resizeWorkUnitArrays() {
  KyPlatform::ThreadPool* pool = framePool();
  // At least one unit is made even without a pool, which _fillProjectionWorkUnits needs to have
  // somewhere to put the entries.
  const size_t n = std::max<size_t>(pool ? pool->getThreadCount() : 1u, 1u);
  resizeUnits(mergeUnits, mergeUnitList, n, this);
  resizeUnits(projectionUnits, projectionUnitList, n, this);
}

// Hands the gathered pairs out particle by particle, then appends the registered constraints, and
// writes a key for each particle that tells its unit and its range of pair entries. The pairs must
// come sorted by their first particle, since a key is written once and the gaps between particles
// are filled on the way.
void KyPsPBParticleSystem::_fillProjectionWorkUnits() {
  const uint64_t unitCount = projectionUnits.size();
  const bool ready = unitCount > 0 && collisionForce.getForceModelCount() > 0;
  KyAssertImplementation(kSource, 1476, ready, "KyPsPBParticleSystem::_fillProjectionWorkUnits: no work units.\n");
  if (!ready) return;

  // The sequential scheme projects unit after unit on one thread, so the split into units would be
  // its order of projection: one unit takes everything, and every thread count gives the same bits.
  const uint64_t fillUnits = solverType == kSolverGaussSeidel ? 1 : unitCount;
  PairWalk walk(collisionForce);
  const int64_t pairCount = static_cast<int64_t>(walk.total());
  // The target number of pairs per unit, at least 1 when there are any: 10 pairs on 4 units give
  // 2, and 3 pairs on 8 units give 1 rather than 0.
  const int64_t quota = pairCount > 0 ? std::max<int64_t>(pairCount / static_cast<int64_t>(fillUnits), 1) : 0;

  // Leaves half a quota for particles that overrun it, plus room for all registered constraints,
  // as any unit might receive them.
  const uint64_t reserve = static_cast<uint64_t>(static_cast<double>(quota) * 1.5 +
                                                 static_cast<double>(countConstraintEntries(constraintContainers)));
  if (reserve > SIZE_MAX / sizeof(ConstraintEntry)) throw std::length_error("vector<T> too long");
  for (ProjectionWorkUnit* unit : projectionUnits)
    if (unit->container.capacity() < reserve) unit->container.getEntries().reserve(reserve);

  const KyPsPBContactProperties properties = particleContactProperties();

  KyStructuredArrays::SingleDataAccessor<ParticleKey> keys;
  _getParticleKey(&keys, 0);
  const int32_t particleCount = getParticleCount();
  // Carries the overrun of one unit into the next. With a quota of 100, a unit that took 130
  // leaves 30, so the next stops after about 70; one that took 250 leaves 150, which is over the
  // quota and is reset to 0.
  int64_t taken = 0;
  int32_t last = -1;
  for (uint64_t u = 0; u < unitCount; ++u) {
    ConstraintContainer& container = projectionUnits[u]->container;
    // Units beyond fillUnits are cleared too, or they would still hold the entries of the previous
    // fill.
    container.clear();
    const int32_t unit = static_cast<int32_t>(u);
    while (u < fillUnits && !walk.done()) {
      // The last filling unit ignores the quota and takes what is left, so no pair is dropped by
      // rounding.
      if (taken >= quota && u + 1 != fillUnits) break;
      const int32_t p = walk.pair().first;
      // Pairs left from an earlier gathering may name particles deleted since; the rest of the
      // sorted walk then does too.
      if (p >= particleCount) {
        walk.finish();
        break;
      }
      // Particles without pairs still get a key, with entry -1 and count 0, so each one belongs to
      // a unit.
      for (int32_t k = last + 1; k < p; ++k) keys[k] = ParticleKey{unit, -1, 0, -1, 0};
      const int32_t firstEntry = static_cast<int32_t>(container.size());
      // Ignores the quota until the particle is finished: its pairs stay together in one unit, and
      // a first index and a count are enough to find them.
      while (!walk.done() && walk.pair().first == p) {
        const int32_t j = walk.pair().second;
        // Advances before the two checks that may skip the pair; a continue ahead of it would
        // never end the loop.
        walk.next();
        ++taken;
        if (j >= particleCount) continue;
        KyPsPBConstraint* record = contactConstraintPool.create();
        if (!record) continue;
        static_cast<KyPsPBContactConstraint*>(record)->properties = properties;
        container.add(kUnidirectionalContactType, p, j, record);
      }
      // Counts what was really added, as pairs with a deleted partner or without a record are left
      // out. If none remain, the key looks like that of a particle without pairs.
      const int32_t count = static_cast<int32_t>(container.size()) - firstEntry;
      keys[p] = ParticleKey{unit, count > 0 ? firstEntry : -1, count, -1, 0};
      last = p;
    }
    // Entries from here on come from registered constraints, not from gathered pairs.
    projectionUnits[u]->pairContactEnd = container.size();
    taken -= quota;
    if (taken > quota) taken = 0;
  }
  const int32_t lastUnit = static_cast<int32_t>(fillUnits - 1);
  // The particles after the last one with pairs go to the last filling unit; without any pairs
  // that is all of them. The keys must be complete before distributeConstraintEntries gets them.
  for (int32_t k = last + 1; k < particleCount; ++k) keys[k] = ParticleKey{lastUnit, -1, 0, -1, 0};

  ProjectionWorkUnit* const* units = projectionUnits.data();
  const uint64_t typeCount = getConstraintTypeCount();
  for (uint64_t t = 1; t < typeCount; ++t)
    for (int d = kDurationOneStep; d <= kDurationPersistent; ++d)
      distributeConstraintEntries(*constraintContainers[d][t], units, unitCount, keys, particleCount,
                                  contactConstraintPool);
  // Has to be set between the two distributions: the entries of kPartContactType added below then
  // lie behind splitIndex.
  for (ProjectionWorkUnit* unit : projectionUnits) unit->splitIndex = unit->container.size();
  if (typeCount > kPartContactType)
    for (int d = kDurationOneStep; d <= kDurationPersistent; ++d)
      distributeConstraintEntries(*constraintContainers[d][kPartContactType], units, unitCount, keys, particleCount,
                                  contactConstraintPool);
}

// Runs the function of each entry in order. The lane code falls back on it for other constraint
// types, for processors without AVX and when the lane arrays could not be allocated.
void KyPsPBParticleSystem::_applyConstraintCorrections(const ConstraintContainer* container, uint64_t first,
                                                       uint64_t last, int iteration) const {
  if (first >= last) return;
  VectorAccessor projected, predicted;
  KyPsPBConstraintCountAccessor counts;
  FloatAccessor masses;
  getProjectedParticlePosition(&projected, 0);
  getPredictedParticlePosition(&predicted, 0);
  getParticleConstraintCount(&counts, 0);
  getParticleMass(&masses, 0);
  const double h = KyFrame::instance()->getTimeStep();
  const unsigned k = static_cast<unsigned>(iteration);
  // The kernels take the entry as theirs to read; the container itself is not changed.
  ConstraintEntry* entries = const_cast<ConstraintContainer*>(container)->getEntries().data();
  for (uint64_t i = first; i < last; ++i)
    entries[i].project(entries[i], projected, predicted, counts, masses, *constraintFunctions, k, h);
}

// The Jacobi scheme runs three passes on the pool in each iteration: the projection units, the
// merge units over particle ranges, and the projection units again with sortOtherEntries set. The
// sequential scheme goes through all entries on the calling thread, and any other solver type does
// nothing.
void KyPsPBParticleSystem::_solveConstraints() {
  const int32_t n = getParticleCount();
  if (solverType == kSolverJacobi) {
    VectorAccessor projected;
    KyPsPBConstraintCountAccessor counts;
    for (unsigned k = 0; k < solverIterationCount; ++k) {
      getProjectedParticlePosition(&projected, 0);
      getParticleConstraintCount(&counts, 0);
      // The sums and counts are cleared in each iteration before the units run, or corrections of
      // the previous one would be added again.
      for (int32_t i = 0; i < n; ++i) {
        counts[i] = 0;
        float* p = projected.at(i);
        p[0] = p[1] = p[2] = 0.0f;
      }
      for (ProjectionWorkUnit* unit : projectionUnits) {
        // The last pass of the previous iteration left the flag set, so it is put back before the
        // first pass.
        unit->sortOtherEntries = false;
        unit->iteration = static_cast<int32_t>(k);
      }
      framePool()->execute(projectionUnitList);

      const int32_t m = static_cast<int32_t>(mergeUnits.size());
      // Splits the particles into adjacent ranges that differ by one at most: 10 particles on 4
      // units give 3, 3, 2 and 2, starting at 0, 3, 6 and 8. No particle is in two ranges.
      const int32_t base = n / m;
      int32_t rest = n - m * base;
      uint32_t next = 0;
      for (MergeProjectionWorkUnit* unit : mergeUnits) {
        unit->firstParticle = next;
        unit->particleCount = base + (rest > 0 ? 1 : 0);
        if (rest > 0) --rest;
        next += static_cast<uint32_t>(unit->particleCount);
      }
      framePool()->execute(mergeUnitList);

      // The same units run a second time, and this flag is what tells them which pass it is; it
      // may be changed only while the pool is not running them.
      for (ProjectionWorkUnit* unit : projectionUnits) unit->sortOtherEntries = true;
      framePool()->execute(projectionUnitList);
    }
    return;
  }
  if (solverType != kSolverGaussSeidel) return;
  VectorAccessor projected, predicted;
  KyPsPBConstraintCountAccessor counts;
  FloatAccessor masses;
  getProjectedParticlePosition(&projected, 0);
  getPredictedParticlePosition(&predicted, 0);
  getParticleConstraintCount(&counts, 0);
  getParticleMass(&masses, 0);
  const double h = KyFrame::instance()->getTimeStep();
  for (unsigned k = 0; k < solverIterationCount; ++k) {
    // The order of units and of entries within them is the order of projection, so a change to the
    // fill order can change the result.
    for (ProjectionWorkUnit* unit : projectionUnits) {
      ConstraintEntry* entries = unit->container.getEntries().data();
      const uint64_t size = unit->container.size();
      // Disabled constraints are tested in each iteration and stay in the container, so the entry
      // ranges in the particle keys remain valid.
      for (uint64_t i = 0; i < size; ++i)
        if (entries[i].constraint->isEnabled())
          entries[i].project(entries[i], projected, predicted, counts, masses, *constraintFunctions, k, h);
    }
  }
}

}  // namespace Ky
