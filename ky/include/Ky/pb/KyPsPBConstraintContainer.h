#pragma once
// Flat lists of position-based constraint entries, one per constraint type and duration, with the
// projection kernels of the solver type, and the tracker that rewrites stored particle indices
// when the particle grid re-sorts the particles or the system deletes some.
#include <cstdint>
#include <utility>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsAccessors.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/pb/KyPsPBConstraint.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyParticleSystem;
struct ConstraintEntry;

using KyPsPBConstraintRegistry = KyArray<KyPsPBConstraintFunction>;
using KyPsPBConstraintCountAccessor = KyStructuredArrays::SingleDataAccessor<unsigned char>;
using KyPsPBPermutationAccessor = KyStructuredArrays::SingleDataAccessor<uint32_t>;

// Projects one entry: (entry, projected-position accumulators, predicted positions, constraint
// counts, masses, constraint functions, iteration, time step).
using KyPsPBProjectionKernel = void (*)(ConstraintEntry& entry, const VectorAccessor& projected,
                                        const VectorAccessor& predicted, const KyPsPBConstraintCountAccessor& counts,
                                        const FloatAccessor& masses, const KyPsPBConstraintRegistry& registry,
                                        unsigned iteration, double timeStep);
using KyPsPBPermuteFunction = void (*)(const KyPsPBPermutationAccessor& permutation, ConstraintEntry& entry);

struct ConstraintEntry {
  KyPsPBConstraint* constraint;  // one holder
  uint64_t type;                 // index of the constraint function
  KyPsPBProjectionKernel project;
  KyPsPBPermuteFunction permute;
  int32_t particle1;
  int32_t particle2;  // -1 for one-particle entries
  float cache[4];     // the eight-lane pass keeps its per-entry values here; -1.0 when made
};

class KY_CORE_API ParticlePermutationTracker : public KyPsEventListener {
 public:
  class KY_CORE_API Observer {
   public:
    virtual ~Observer();
    virtual void particlesPermuted(KyParticleSystem* system) = 0;
    // The permutation maps old index -> new index for the first `mappedCount` old indices, a
    // deleted particle to kDeletedParticle. Does nothing unless overridden.
    virtual void particlesDeleted(KyParticleSystem* system, int32_t mappedCount);
  };

  // The permutation's entry for a particle the deletion took out.
  static constexpr uint32_t kDeletedParticle = 0xFFFFFFFFu;

  ParticlePermutationTracker();
  ~ParticlePermutationTracker() override;
  ParticlePermutationTracker(const ParticlePermutationTracker&) = delete;
  ParticlePermutationTracker& operator=(const ParticlePermutationTracker&) = delete;

  // `preUpdateIndexProperty`: a persistent 4-byte property of the system, overwritten at every
  // grid update; `permutationProperty`: a 4-byte property that receives old index -> new index.
  // Until both are set the tracker does nothing.
  void setProperties(int32_t preUpdateIndexProperty, int32_t permutationProperty) {
    preUpdateIndex = preUpdateIndexProperty;
    permutation = permutationProperty;
  }
  // A persistent 4-byte property naming each particle once over the system's life; a restored
  // state is followed through it. Until it is set a restore tells the observers nothing.
  void setSerialProperty(int32_t serialProperty) { serial = serialProperty; }
  int32_t getSerialProperty() const { return serial; }
  // Not owned. Added once; told in the order added.
  void addObserver(Observer* observer);
  bool hasObserver(const Observer* observer) const;
  uint64_t getObserverCount() const { return observerCount; }
  // Told only of deletions (after the observers): lists whose indices do not outlive a grid
  // update but must not name a deleted particle meanwhile. Not owned; added once.
  void addDeletionObserver(Observer* observer);
  uint64_t getDeletionObserverCount() const { return deletionObserverCount; }

  // Event 8 stamps every particle with its index before the re-sort; event 9 turns the stamps into
  // the permutation and tells the observers. Other events are ignored.
  void listen(int32_t event, KyParticleSystem* system, double value, int32_t count, void* data) override;
  // Event 10 (the deleted indices, sorted, as the compaction left them): rebuilds the compaction
  // into the permutation (the pre-update index property serves as scratch) and tells every
  // observer, then the deletion observers. Other events are ignored.
  void listen(int32_t event, KyParticleSystem* system, int32_t* particles, int32_t count, int32_t extra,
              void* data) override;
  // A saved state's restore: `beginRestore` notes each live slot's serial before the state takes
  // particles out, adds them back and writes its records (deletions meanwhile are not followed);
  // `endRestore` maps every noted slot to the one the restore gave its particle among the first
  // `restored` live ones (deleted when the state did not hold it) and tells the observers as for a
  // deletion, so entries follow their particles and those of particles the state lacks go (and
  // those naming written, not yet admitted particles, which have no serial yet).
  void beginRestore(KyParticleSystem* system);
  void endRestore(KyParticleSystem* system, int32_t restored);

 private:
  Observer** observers = nullptr;  // through the memory API
  uint64_t observerCount = 0;
  uint64_t observerCapacity = 0;
  Observer** deletionObservers = nullptr;
  uint64_t deletionObserverCount = 0;
  uint64_t deletionObserverCapacity = 0;
  int32_t preUpdateIndex = -1;
  int32_t permutation = -1;
  int32_t serial = -1;
  bool restoring = false;
  // (serial, slot) of the live particles when a restore began, sorted by serial.
  std::vector<std::pair<uint32_t, int32_t>> restoreSlots;
};

class KY_CORE_API ConstraintContainer : public ParticlePermutationTracker::Observer {
 public:
  enum { kReservedEntries = 10000, kLaneScratchCount = 15 };

  ConstraintContainer();
  // Releases every entry's record.
  ~ConstraintContainer() override;
  ConstraintContainer(const ConstraintContainer&) = delete;
  ConstraintContainer& operator=(const ConstraintContainer&) = delete;

  // Gives back every entry's holder and empties the list; the reserved room stays.
  void clear();
  // Clears, then installs the kernels of solver type 0 (Jacobi), 1 (projected in place) or
  // 2 (Gauss-Seidel); any other value keeps the kernels it had.
  void setSolverType(uint32_t type);
  uint32_t getSolverType() const { return solverType; }
  KyPsPBProjectionKernel getProjectOne() const { return projectOne; }
  KyPsPBProjectionKernel getProjectTwo() const { return projectTwo; }

  // Appends an entry that takes over one holder of `constraint`; `kernel` null means the
  // container's kernel for the particle count.
  void add(uint64_t type, int32_t particle1, KyPsPBConstraint* constraint, KyPsPBProjectionKernel kernel = nullptr);
  void add(uint64_t type, int32_t particle1, int32_t particle2, KyPsPBConstraint* constraint,
           KyPsPBProjectionKernel kernel = nullptr);
  // Takes the first entry of `constraint` out (later ones shift down); the holder goes back to
  // the caller. False when absent.
  bool remove(const KyPsPBConstraint* constraint);

  uint64_t size() const { return entries.size(); }
  uint64_t capacity() const { return entries.capacity(); }
  ConstraintEntry& operator[](uint64_t i) { return entries[i]; }
  const ConstraintEntry& operator[](uint64_t i) const { return entries[i]; }
  KyArray<ConstraintEntry>& getEntries() { return entries; }
  const KyArray<ConstraintEntry>& getEntries() const { return entries; }

  // Runs every entry of [first, last) through its own kernel.
  void project(uint64_t first, uint64_t last, const VectorAccessor& projected, const VectorAccessor& predicted,
               const KyPsPBConstraintCountAccessor& counts, const FloatAccessor& masses,
               const KyPsPBConstraintRegistry& registry, unsigned iteration, double timeStep);

  // Reads the system's permutation and rewrites every entry's particle indices.
  void particlesPermuted(KyParticleSystem* system) override;
  void applyPermutation(const KyPsPBPermutationAccessor& permutation);
  // Releases every entry that names a deleted particle (as `clear` does) and renumbers the
  // others, keeping their order. Indices outside [0, mappedCount) are left as they are.
  void particlesDeleted(KyParticleSystem* system, int32_t mappedCount) override;
  void applyDeletion(const KyPsPBPermutationAccessor& permutation, int32_t mappedCount);

  static void permuteOneParticle(const KyPsPBPermutationAccessor& permutation, ConstraintEntry& entry);
  static void permuteTwoParticles(const KyPsPBPermutationAccessor& permutation, ConstraintEntry& entry);

  // The kernels. Jacobi adds each proposal to the accumulator and counts it (saturating at 255);
  // projected-in-place adds to the accumulator only; Gauss-Seidel moves the predicted positions.
  // Two-particle kernels move particle 1 by its mass share w1 / (w1 + w2).
  static void projectJacobiOne(ConstraintEntry&, const VectorAccessor&, const VectorAccessor&,
                               const KyPsPBConstraintCountAccessor&, const FloatAccessor&,
                               const KyPsPBConstraintRegistry&, unsigned, double);
  static void projectJacobiTwo(ConstraintEntry&, const VectorAccessor&, const VectorAccessor&,
                               const KyPsPBConstraintCountAccessor&, const FloatAccessor&,
                               const KyPsPBConstraintRegistry&, unsigned, double);
  static void projectProjectedOne(ConstraintEntry&, const VectorAccessor&, const VectorAccessor&,
                                  const KyPsPBConstraintCountAccessor&, const FloatAccessor&,
                                  const KyPsPBConstraintRegistry&, unsigned, double);
  static void projectProjectedTwo(ConstraintEntry&, const VectorAccessor&, const VectorAccessor&,
                                  const KyPsPBConstraintCountAccessor&, const FloatAccessor&,
                                  const KyPsPBConstraintRegistry&, unsigned, double);
  static void projectGaussSeidelOne(ConstraintEntry&, const VectorAccessor&, const VectorAccessor&,
                                    const KyPsPBConstraintCountAccessor&, const FloatAccessor&,
                                    const KyPsPBConstraintRegistry&, unsigned, double);
  // Both sides are evaluated from the positions as they were, then both move.
  static void projectGaussSeidelTwo(ConstraintEntry&, const VectorAccessor&, const VectorAccessor&,
                                    const KyPsPBConstraintCountAccessor&, const FloatAccessor&,
                                    const KyPsPBConstraintRegistry&, unsigned, double);

  // Aligned scratch arrays of the eight-lane pass, grown and filled by it; freed here.
  void* getLaneScratch(int i) const { return laneScratch[i]; }
  void setLaneScratch(int i, void* block) { laneScratch[i] = block; }
  uint64_t getLaneCapacity() const { return laneCapacity; }
  void setLaneCapacity(uint64_t capacity) { laneCapacity = capacity; }

 private:
  KyArray<ConstraintEntry> entries;
  uint32_t solverType = 0;
  KyPsPBProjectionKernel projectOne;
  KyPsPBProjectionKernel projectTwo;
  void* laneScratch[kLaneScratchCount] = {};
  uint64_t laneCapacity = 0;
};

}  // namespace Ky
