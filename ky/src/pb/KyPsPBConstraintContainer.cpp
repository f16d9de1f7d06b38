/*
 * Applies a list of constraints to particle positions and keeps the particle indices in that list
 * valid while the particle system sorts, deletes or restores particles. The tracker builds a map
 * from old to new indices for each such event and then notifies its observers; the container's
 * handlers use that map to renumber entries and drop those whose particle is gone. In a solver
 * pass, project runs each entry's kernel, which calls the function registered for the entry's
 * type. The kernel then either adds proposals to a sum to be averaged or moves the particle
 * directly, depending on the solver type chosen before the entries were added.
 */
#include "Ky/pb/KyPsPBConstraintContainer.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "Ky/pb/KyPsPBParticleSystem.h"
#include "KyPlatform/KyMemory.h"
#include "pb/KyPsPBAccumulate.h"

namespace Ky {

// ---- Tracker ----

ParticlePermutationTracker::Observer::~Observer() = default;

ParticlePermutationTracker::ParticlePermutationTracker() = default;

ParticlePermutationTracker::~ParticlePermutationTracker() {
  // Only the pointer arrays are released here; the observers themselves are not owned.
  KyMemory::destroy(observers);
  KyMemory::destroy(deletionObservers);
}

bool ParticlePermutationTracker::hasObserver(const Observer* observer) const {
  for (uint64_t i = 0; i < observerCount; ++i)
    if (observers[i] == observer) return true;
  return false;
}

namespace {

// Appends to a list kept through the memory API; false when it could not grow.
bool appendObserver(ParticlePermutationTracker::Observer**& list, uint64_t& count, uint64_t& capacity,
                    ParticlePermutationTracker::Observer* observer) {
  if (count == capacity) {
    // Capacity runs 8, 16, 32 and so on. The old list stays in place until the new one is filled,
    // so a failed allocation loses nothing.
    const uint64_t grownCapacity = capacity ? 2 * capacity : 8;
    auto* grown = static_cast<ParticlePermutationTracker::Observer**>(
        KyMemory::create(grownCapacity * sizeof(ParticlePermutationTracker::Observer*)));
    if (!grown) return false;
    for (uint64_t i = 0; i < count; ++i) grown[i] = list[i];
    KyMemory::destroy(list);
    list = grown;
    capacity = grownCapacity;
  }
  list[count++] = observer;
  return true;
}

}  // namespace

void ParticlePermutationTracker::Observer::particlesDeleted(KyParticleSystem*, int32_t) {}

// A repeated registration is ignored: an observer called twice for one event would apply the map
// to indices that are already new.
void ParticlePermutationTracker::addObserver(Observer* observer) {
  if (!observer || hasObserver(observer)) return;
  appendObserver(observers, observerCount, observerCapacity, observer);
}

// This list hears of deletions and restores but not of sorts. The duplicate check covers this list
// alone, so an observer belongs in one of the two, not both.
void ParticlePermutationTracker::addDeletionObserver(Observer* observer) {
  if (!observer) return;
  for (uint64_t i = 0; i < deletionObserverCount; ++i)
    if (deletionObservers[i] == observer) return;
  appendObserver(deletionObservers, deletionObserverCount, deletionObserverCapacity, observer);
}

// Before the grid update each slot is stamped with its own index. The stamps travel with the
// particles through the sort, so afterwards the stamp in slot k is the old index of the particle
// now there.
void ParticlePermutationTracker::listen(int32_t event, KyParticleSystem* system, double, int32_t, void*) {
  if (!system || preUpdateIndex < 0 || permutation < 0) return;
  const int32_t n = system->getParticleCount();
  KyStructuredArrays::SingleData& stamps = system->getSingleData(preUpdateIndex);
  if (!stamps.data) return;
  if (event == KyParticleSystem::kEventPreGridUpdate) {
    for (int32_t k = 0; k < n; ++k) *reinterpret_cast<uint32_t*>(stamps.getEntryAt(k)) = static_cast<uint32_t>(k);
    return;
  }
  if (event != KyParticleSystem::kEventPostGridUpdate) return;
  KyStructuredArrays::SingleData& map = system->getSingleData(permutation);
  for (int32_t k = 0; k < n; ++k) {
    // Turns the stamps into a map from old to new: a particle that went from slot 5 to slot 2
    // leaves stamp 5 in slot 2, so map[5] becomes 2.
    const uint32_t old = *reinterpret_cast<const uint32_t*>(stamps.getEntryAt(k));
    *reinterpret_cast<uint32_t*>(map.getEntryAt(static_cast<int32_t>(old))) = static_cast<uint32_t>(k);
  }
  // Observers are called only once the map is complete, as they read it from the system.
  for (uint64_t i = 0; i < observerCount; ++i) observers[i]->particlesPermuted(system);
}

// Handles a deletion that has already happened: the particle count is the new one, and the list
// holds old indices in ascending order, possibly repeated. The old count is rebuilt from the two
// to replay what the compaction did.
void ParticlePermutationTracker::listen(int32_t event, KyParticleSystem* system, int32_t* particles, int32_t count,
                                        int32_t, void*) {
  if (event != KyParticleSystem::kEventDeleted || !system || !particles || count <= 0) return;
  // A restore's deaths are followed by the serials at its end.
  if (restoring) return;
  if (preUpdateIndex < 0 || permutation < 0) return;
  KyStructuredArrays::SingleData& occupants = system->getSingleData(preUpdateIndex);
  KyStructuredArrays::SingleData& map = system->getSingleData(permutation);
  if (!occupants.data || !map.data) return;
  // The compaction took one particle off the end for every distinct index of the sorted list.
  int32_t distinct = 0;
  // Counting this way needs equal indices side by side: 2, 2, 5 counts as two particles.
  for (int32_t k = 0; k < count; ++k)
    if (k == 0 || particles[k] != particles[k - 1]) ++distinct;
  const int32_t newCount = system->getParticleCount();
  const int32_t oldCount = newCount + distinct;
  const int32_t written = system->getAddedParticleCount();
  const int32_t mapped = oldCount + written;
  // Both arrays must cover the old live particles and the written ones behind them; the check
  // comes before anything is stored.
  if (mapped > occupants.entryCount || mapped > map.entryCount) return;
  auto at = [&occupants](int32_t i) -> uint32_t& { return *reinterpret_cast<uint32_t*>(occupants.getEntryAt(i)); };
  auto to = [&map](int32_t i) -> uint32_t& { return *reinterpret_cast<uint32_t*>(map.getEntryAt(i)); };
  // Replays the compaction on the old indices: each hole gets the particle then last.
  for (int32_t i = 0; i < oldCount; ++i) at(i) = static_cast<uint32_t>(i);
  int32_t live = oldCount;
  // The walk goes from the highest index down, so the particle at the end is never one still to be
  // deleted. With 6 particles and 1 and 4 deleted, slot 4 takes 5, then slot 1 takes what slot 4
  // now holds, again 5. Slots 0 to 3 end up with 0, 5, 2, 3, so map[5] is 1.
  for (int32_t k = count - 1; k >= 0; --k) {
    if (k < count - 1 && particles[k] == particles[k + 1]) continue;
    // A deleted particle that is itself the last one leaves no hole to fill; the live count just
    // shrinks past it.
    if (particles[k] < live - 1) at(particles[k]) = at(live - 1);
    --live;
  }
  // All old indices are marked deleted first and the survivors then overwrite their marks, so
  // whatever is left marked is gone.
  for (int32_t i = 0; i < oldCount; ++i) to(i) = kDeletedParticle;
  for (int32_t i = 0; i < newCount; ++i) to(static_cast<int32_t>(at(i))) = static_cast<uint32_t>(i);
  // Written, not yet admitted particles followed the live ones down.
  for (int32_t j = 0; j < written; ++j) to(oldCount + j) = static_cast<uint32_t>(newCount + j);
  // The length is passed along because the map is valid only up to it; entries beyond are left
  // from earlier events.
  for (uint64_t i = 0; i < observerCount; ++i) observers[i]->particlesDeleted(system, mapped);
  for (uint64_t i = 0; i < deletionObserverCount; ++i) deletionObservers[i]->particlesDeleted(system, mapped);
}

// Notes which serial sits in which slot before a restore, so that endRestore can match particles
// by serial. While restoring is set, deletion events are ignored. If the serials cannot be read it
// stays unset, and endRestore then does nothing.
void ParticlePermutationTracker::beginRestore(KyParticleSystem* system) {
  restoreSlots.clear();
  restoring = false;
  if (!system || serial < 0) return;
  const KyStructuredArrays::SingleData& serials = system->getSingleData(serial);
  if (!serials.data) return;
  const int32_t n = system->getParticleCount();
  restoring = true;
  restoreSlots.reserve(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k)
    restoreSlots.emplace_back(*reinterpret_cast<const uint32_t*>(serials.getEntryAt(k)), k);
  // Sorted by serial for the binary search in endRestore.
  std::sort(restoreSlots.begin(), restoreSlots.end());
}

// Builds the same kind of map as a deletion, but from serials: a particle that had serial 42 in
// slot 7 before and has it in slot 3 now gives map[7] = 3.
void ParticlePermutationTracker::endRestore(KyParticleSystem* system, int32_t restored) {
  if (!restoring) return;
  restoring = false;
  if (!system || serial < 0 || permutation < 0) return;
  const KyStructuredArrays::SingleData& serials = system->getSingleData(serial);
  KyStructuredArrays::SingleData& map = system->getSingleData(permutation);
  if (!serials.data || !map.data) return;
  auto to = [&map](int32_t i) -> uint32_t& { return *reinterpret_cast<uint32_t*>(map.getEntryAt(i)); };
  // Slots past the live ones (written, not admitted) were dropped by the restore too.
  const int32_t mapped = map.entryCount;
  // Every old slot counts as gone until a matching serial shows that its particle survived.
  for (int32_t i = 0; i < mapped; ++i) to(i) = kDeletedParticle;
  // Written, not yet admitted particles have no serial of their own before their admission.
  int32_t last = restored < serials.entryCount ? restored : serials.entryCount;
  // The scan stops at the smallest of the restored count, the serial array's length and the live
  // count.
  if (last > system->getParticleCount()) last = system->getParticleCount();
  for (int32_t r = 0; r < last; ++r) {
    const uint32_t s = *reinterpret_cast<const uint32_t*>(serials.getEntryAt(r));
    // Pairing the serial with the lowest possible slot makes the search land on the first entry
    // with that serial, whatever its slot.
    const auto it = std::lower_bound(restoreSlots.begin(), restoreSlots.end(), std::make_pair(s, INT32_MIN));
    // A serial that was not there before belongs to a particle the restore brought back; it had no
    // old slot, so there is nothing to map.
    if (it != restoreSlots.end() && it->first == s && it->second < mapped) to(it->second) = static_cast<uint32_t>(r);
  }
  restoreSlots.clear();
  // A restore is reported as a deletion, so holders of indices renumber or drop them by the same
  // path.
  for (uint64_t i = 0; i < observerCount; ++i) observers[i]->particlesDeleted(system, mapped);
  for (uint64_t i = 0; i < deletionObserverCount; ++i) deletionObservers[i]->particlesDeleted(system, mapped);
}

// ---- Container ----

ConstraintContainer::ConstraintContainer() : projectOne(&projectJacobiOne), projectTwo(&projectJacobiTwo) {
  if (entries.capacity() < kReservedEntries) entries.reserve(kReservedEntries);
}

ConstraintContainer::~ConstraintContainer() {
  for (void*& block : laneScratch) {
    KyMemory::destroyAligned(block);
    block = nullptr;
  }
  clear();
}

// Each record is given back through its own destroy before the entries go.
void ConstraintContainer::clear() {
  for (ConstraintEntry& e : entries) e.constraint->destroy();
  entries.clear();
}

// An entry takes its kernel when it is added, so entries from the former scheme would go on using
// the old one; hence the list is emptied. An unknown type empties it too but leaves the default
// kernels as they were.
void ConstraintContainer::setSolverType(uint32_t type) {
  solverType = type;
  clear();
  switch (type) {
    case 0:
      projectOne = &projectJacobiOne;
      projectTwo = &projectJacobiTwo;
      break;
    case 1:
      projectOne = &projectProjectedOne;
      projectTwo = &projectProjectedTwo;
      break;
    case 2:
      projectOne = &projectGaussSeidelOne;
      projectTwo = &projectGaussSeidelTwo;
      break;
    default:
      break;
  }
}

// A null kernel means the default of the current solver type. The -1 as second particle marks an
// entry with one particle, and the deletion and permutation code leaves it alone.
void ConstraintContainer::add(uint64_t type, int32_t particle1, KyPsPBConstraint* constraint,
                              KyPsPBProjectionKernel kernel) {
  entries.push_back(ConstraintEntry{constraint, type, kernel ? kernel : projectOne, &permuteOneParticle, particle1, -1,
                                    {-1.0f, -1.0f, -1.0f, -1.0f}});
}

void ConstraintContainer::add(uint64_t type, int32_t particle1, int32_t particle2, KyPsPBConstraint* constraint,
                              KyPsPBProjectionKernel kernel) {
  entries.push_back(ConstraintEntry{constraint, type, kernel ? kernel : projectTwo, &permuteTwoParticles, particle1,
                                    particle2, {-1.0f, -1.0f, -1.0f, -1.0f}});
}

// Unlike clear and applyDeletion, this does not call destroy: the record stays with the caller.
// The order of the other entries is kept.
bool ConstraintContainer::remove(const KyPsPBConstraint* constraint) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->constraint == constraint) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

// Runs the entries from first up to but not including last, in list order; last must not exceed
// the number of entries. The order matters to the kernels that move particles in place.
void ConstraintContainer::project(uint64_t first, uint64_t last, const VectorAccessor& projected,
                                  const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor& counts,
                                  const FloatAccessor& masses, const KyPsPBConstraintRegistry& registry,
                                  unsigned iteration, double timeStep) {
  ConstraintEntry* e = entries.data();
  for (uint64_t i = first; i < last; ++i)
    e[i].project(e[i], projected, predicted, counts, masses, registry, iteration, timeStep);
}

void ConstraintContainer::particlesPermuted(KyParticleSystem* system) {
  if (!system || !system->isOfClassType(KyPsPBParticleSystem::getStaticClassType())) return;
  KyPsPBPermutationAccessor permutation;
  static_cast<KyPsPBParticleSystem*>(system)->getParticlePermutation(&permutation, 0);
  // Only the live particles were sorted and mapped; the rest of the map is stale.
  if (permutation.entryCount > system->getParticleCount()) permutation.entryCount = system->getParticleCount();
  applyPermutation(permutation);
}

void ConstraintContainer::applyPermutation(const KyPsPBPermutationAccessor& permutation) {
  for (ConstraintEntry& e : entries) e.permute(permutation, e);
}

void ConstraintContainer::particlesDeleted(KyParticleSystem* system, int32_t mappedCount) {
  if (!system || !system->isOfClassType(KyPsPBParticleSystem::getStaticClassType())) return;
  KyPsPBPermutationAccessor permutation;
  static_cast<KyPsPBParticleSystem*>(system)->getParticlePermutation(&permutation, 0);
  // The map is indexed by old slots here, so its valid length is mappedCount and not the particle
  // count, which has already changed.
  applyDeletion(permutation, mappedCount);
}

// Compacts the list in place and keeps its order. If the second of four entries is dropped, the
// third and fourth move to places 1 and 2 and the list is cut to three.
void ConstraintContainer::applyDeletion(const KyPsPBPermutationAccessor& permutation, int32_t mappedCount) {
  const auto gone = [&](int32_t p) {
    return p >= 0 && p < mappedCount && permutation[p] == ParticlePermutationTracker::kDeletedParticle;
  };
  const auto renumber = [&](int32_t p) {
    return p >= 0 && p < mappedCount ? static_cast<int32_t>(permutation[p]) : p;
  };
  ConstraintEntry* e = entries.data();
  const uint64_t n = entries.size();
  uint64_t kept = 0;
  // A one-particle entry's second index is -1, which neither test touches.
  for (uint64_t i = 0; i < n; ++i) {
    if (gone(e[i].particle1) || gone(e[i].particle2)) {
      // The entry's holder goes back as clear() gives it back.
      if (e[i].constraint) e[i].constraint->destroy();
      continue;
    }
    // Renumbering waits until both particles are known to be alive, or the deleted mark could be
    // stored as an index.
    e[i].particle1 = renumber(e[i].particle1);
    e[i].particle2 = renumber(e[i].particle2);
    if (kept != i) e[kept] = e[i];
    ++kept;
  }
  // What is cut off are leftovers of entries that were moved down or already given back, so
  // nothing is destroyed here.
  entries.resize(kept);
}

namespace {

// A slot the map does not cover (a written, not yet admitted particle, or none) keeps its index.
int32_t permuted(const KyPsPBPermutationAccessor& permutation, int32_t p) {
  return p >= 0 && p < permutation.entryCount ? static_cast<int32_t>(permutation[p]) : p;
}

}  // namespace

void ConstraintContainer::permuteOneParticle(const KyPsPBPermutationAccessor& permutation, ConstraintEntry& entry) {
  entry.particle1 = permuted(permutation, entry.particle1);
}

void ConstraintContainer::permuteTwoParticles(const KyPsPBPermutationAccessor& permutation, ConstraintEntry& entry) {
  entry.particle1 = permuted(permutation, entry.particle1);
  entry.particle2 = permuted(permutation, entry.particle2);
}

// ---- Kernels ----

namespace {

// A particle contact evaluated from its second particle keeps that side's factors and bridge
// budget in the record's second fields: the one-sided function reads and writes the first ones,
// which belong to the entry's first particle.
inline void swapContactSides(const ConstraintEntry& e) {
  // The type test is what makes the cast below valid; records of other types are left untouched.
  if (e.type != KyPsPBParticleSystem::kUnidirectionalContactType || !e.constraint) return;
  auto* c = static_cast<KyPsPBContactConstraint*>(e.constraint);
  std::swap(c->positionFactor1, c->positionFactor2);
  std::swap(c->velocityFactor1, c->velocityFactor2);
  std::swap(c->bridgeBudget1, c->bridgeBudget2);
}

// The share of a pair's correction that particle a takes: its inverse mass's. A particle without
// mass takes it all (each half, when neither has any).
inline float massShare(float ma, float mb) {
  // Masses 1 and 3 give shares of 0.75 and 0.25, so the lighter particle moves more. The two
  // shares of a pair add up to 1, also when one mass is missing (1 and 0) or both are (0.5 each).
  // The negated test also catches NaN.
  if (!(ma > 0.0f)) return mb > 0.0f ? 1.0f : 0.5f;
  if (!(mb > 0.0f)) return 0.0f;
  const float wa = 1.0f / ma;
  const float wb = 1.0f / mb;
  return wa / (wa + wb);
}

inline float massShare(const FloatAccessor& masses, int32_t a, int32_t b) { return massShare(masses[a], masses[b]); }

}  // namespace

// The function starts from the predicted position and returns how many proposals its correction
// stands for. The kernel adds to the sum and count only, so it does not itself change the position
// that later entries start from.
void ConstraintContainer::projectJacobiOne(ConstraintEntry& e, const VectorAccessor& projected,
                                           const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor& counts,
                                           const FloatAccessor&, const KyPsPBConstraintRegistry& registry,
                                           unsigned iteration, double h) {
  float c1[3] = {0.0f, 0.0f, 0.0f}, c2[3] = {0.0f, 0.0f, 0.0f};
  float* x = predicted.at(e.particle1);
  const unsigned char n = registry[e.type](e.particle1, -1, e.constraint, iteration, h, x, nullptr, c1, c2);
  // With x at 2, corrections of 0.5 and -0.1 with one proposal each add 2.5 and 1.9. From an empty
  // sum that makes 4.4 over a count of 2, or 2.2: x plus the mean correction.
  KyPsPBAccumulate(projected.at(e.particle1), counts[e.particle1], c1, x, n);
}

// Moves the entry's first particle only and drops c2. For the second particle to move as well, it
// needs an entry of its own with the pair reversed.
void ConstraintContainer::projectJacobiTwo(ConstraintEntry& e, const VectorAccessor& projected,
                                           const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor& counts,
                                           const FloatAccessor& masses, const KyPsPBConstraintRegistry& registry,
                                           unsigned iteration, double h) {
  float c1[3] = {0.0f, 0.0f, 0.0f}, c2[3] = {0.0f, 0.0f, 0.0f};
  const float share = massShare(masses, e.particle1, e.particle2);
  float* x1 = predicted.at(e.particle1);
  float* x2 = predicted.at(e.particle2);
  const unsigned char n = registry[e.type](e.particle1, e.particle2, e.constraint, iteration, h, x1, x2, c1, c2);
  // Only the correction is scaled. The position is added n times in full by KyPsPBAccumulate, and
  // scaling it too would pull the mean towards the origin.
  const float shared[3] = {share * c1[0], share * c1[1], share * c1[2]};
  KyPsPBAccumulate(projected.at(e.particle1), counts[e.particle1], shared, x1, n);
}

// Corrects the projected position in place, so each entry starts from what earlier ones left for
// the particle. Nothing is averaged, so the returned proposal count is not used.
void ConstraintContainer::projectProjectedOne(ConstraintEntry& e, const VectorAccessor& projected,
                                              const VectorAccessor&, const KyPsPBConstraintCountAccessor&,
                                              const FloatAccessor&, const KyPsPBConstraintRegistry& registry,
                                              unsigned iteration, double h) {
  float c1[3] = {0.0f, 0.0f, 0.0f}, c2[3] = {0.0f, 0.0f, 0.0f};
  float* p = projected.at(e.particle1);
  registry[e.type](e.particle1, -1, e.constraint, iteration, h, p, nullptr, c1, c2);
  for (int a = 0; a < 3; ++a) p[a] += c1[a];
}

void ConstraintContainer::projectProjectedTwo(ConstraintEntry& e, const VectorAccessor& projected,
                                              const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor&,
                                              const FloatAccessor& masses, const KyPsPBConstraintRegistry& registry,
                                              unsigned iteration, double h) {
  float c1[3] = {0.0f, 0.0f, 0.0f}, c2[3] = {0.0f, 0.0f, 0.0f};
  const float share = massShare(masses, e.particle1, e.particle2);
  float* p = projected.at(e.particle1);
  // The first particle is read where earlier entries have moved it, the second at its predicted
  // position, which this kernel does not change.
  registry[e.type](e.particle1, e.particle2, e.constraint, iteration, h, p, predicted.at(e.particle2), c1, c2);
  for (int a = 0; a < 3; ++a) p[a] += share * c1[a];
}

// Works directly on the predicted positions, so the next entry that uses this particle already
// sees the move. The projected positions and the counts stay untouched.
void ConstraintContainer::projectGaussSeidelOne(ConstraintEntry& e, const VectorAccessor&,
                                                const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor&,
                                                const FloatAccessor&, const KyPsPBConstraintRegistry& registry,
                                                unsigned iteration, double h) {
  float c1[3] = {0.0f, 0.0f, 0.0f}, c2[3] = {0.0f, 0.0f, 0.0f};
  float* x = predicted.at(e.particle1);
  registry[e.type](e.particle1, -1, e.constraint, iteration, h, x, nullptr, c1, c2);
  for (int a = 0; a < 3; ++a) x[a] += c1[a];
}

// Moves both particles of the pair in one call. The function is evaluated once from each side, and
// both results are in hand before either position changes, so the second side does not react to
// the first one's move.
void ConstraintContainer::projectGaussSeidelTwo(ConstraintEntry& e, const VectorAccessor&,
                                                const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor&,
                                                const FloatAccessor& masses, const KyPsPBConstraintRegistry& registry,
                                                unsigned iteration, double h) {
  float a1[3] = {0.0f, 0.0f, 0.0f}, b1[3] = {0.0f, 0.0f, 0.0f}, s[3] = {0.0f, 0.0f, 0.0f};
  float* x1 = predicted.at(e.particle1);
  float* x2 = predicted.at(e.particle2);
  const KyPsPBConstraintFunction& f = registry[e.type];
  f(e.particle1, e.particle2, e.constraint, iteration, h, x1, x2, a1, s);
  // s only takes the output for the opposite particle, which is not used; it is zeroed so that
  // both calls start alike.
  s[0] = s[1] = s[2] = 0.0f;
  swapContactSides(e);
  f(e.particle2, e.particle1, e.constraint, iteration, h, x2, x1, b1, s);
  // The second swap puts each side's factors and budget back in its own fields, including any
  // change the call made, so the next iteration finds the record in the entry's order.
  swapContactSides(e);
  const float share1 = massShare(masses[e.particle1], masses[e.particle2]);
  const float share2 = massShare(masses[e.particle2], masses[e.particle1]);
  for (int a = 0; a < 3; ++a) {
    // Each side's own correction is scaled by its own share, so with masses 1 and 3 the first
    // particle takes 0.75 of a1 and the second 0.25 of b1.
    x1[a] += share1 * a1[a];
    x2[a] += share2 * b1[a];
  }
}

}  // namespace Ky
