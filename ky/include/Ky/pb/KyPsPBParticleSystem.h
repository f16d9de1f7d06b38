#pragma once
// Particles moved by position-based dynamics: each step predicts positions, turns contacts and
// host constraints into position constraints, projects them in a fixed number of iterations and
// derives velocities from the change of position. Constraint types are registered functions;
// each type has a one-step and a persistent container. Persistent entries follow the particles
// through every grid re-sort; a deletion releases the entries naming a deleted particle and
// renumbers those naming a moved one, in every container. A saved state keeps the entries of its
// moment, and its restore puts them back with the particles.
#include <cstdint>
#include <utility>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsCollisionForce.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/pb/KyPsPBConstraint.h"
#include "Ky/pb/KyPsPBConstraintContainer.h"
#include "Ky/pb/KyPsPBGatherContactsModel.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"

struct ZandBody;

namespace Ky {

class KyPsPBSavedConstraints;
class MergeProjectionWorkUnit;
class ProjectionWorkUnit;

class KY_CORE_API KyPsPBParticleSystem : public KyParticleSystem {
  // Keeps the base's class name.
  KY_DECLARE_CLASS_TYPE_NAMED(428, "KyParticleSystem")

 public:
  enum eSolverType : int32_t { kSolverJacobi = 0, kSolverProjectedInPlace = 1, kSolverGaussSeidel = 2 };
  enum eConstraintDuration : int32_t { kDurationOneStep = 0, kDurationPersistent = 1 };
  enum eContactType : int32_t { kPartContact = 0, kParticleContact = 1 };
  // The default constraint types.
  enum : uint64_t { kPartContactType = 0, kUnidirectionalContactType = 1, kBidirectionalContactType = 2,
                    kDistanceType = 3 };

  using ConstraintFunction = KyPsPBConstraintFunction;

  struct Timings {
    Timings() = default;
    Timings(const Timings&) = default;
    Timings& operator=(const Timings&) = default;
    Timings& operator=(Timings&& other) { return *this = static_cast<const Timings&>(other); }
    double preCollisionTime = 0.0;
    double gridUpdateTime = 0.0;
    double contactGatheringTime = 0.0;
    double solveTime = 0.0;
    double integrationTime = 0.0;
    double totalTime = 0.0;
  };

  // Where a particle's entries are in its projection unit's container after the fill.
  struct ParticleKey {
    int32_t unitIndex;
    int32_t firstPairEntry;  // -1 when none
    int32_t pairEntryCount;
    int32_t firstOtherEntry;  // -1 until the unit sorted its part contacts
    int32_t otherEntryCount;
  };

  // The contact entries of one particle in its projection unit, after a step.
  class KY_CORE_API DynamicsContactIterator {
   public:
    DynamicsContactIterator() = default;  // the end
    DynamicsContactIterator(const DynamicsContactIterator&) = default;
    DynamicsContactIterator& operator=(const DynamicsContactIterator&) = default;
    ~DynamicsContactIterator() = default;

    int32_t getParticleIndex1() const { return particleIndex; }
    int32_t getParticleIndex2() const { return (*container)[static_cast<uint64_t>(entryIndex)].particle2; }
    const KyPsPBConstraint* getContactConstraint() const {
      return (*container)[static_cast<uint64_t>(entryIndex)].constraint;
    }
    eContactType getType() const { return contactType; }

    DynamicsContactIterator& operator++() {
      if (remaining >= 1) {
        ++entryIndex;
        --remaining;
      } else {
        *this = DynamicsContactIterator();
      }
      return *this;
    }
    DynamicsContactIterator operator++(int) {
      DynamicsContactIterator before(*this);
      ++*this;
      return before;
    }
    // The contact type is not compared.
    bool operator==(const DynamicsContactIterator& o) const {
      return container == o.container && entryIndex == o.entryIndex && particleIndex == o.particleIndex &&
             remaining == o.remaining;
    }
    bool operator!=(const DynamicsContactIterator& o) const { return !(*this == o); }

   private:
    friend class KyPsPBParticleSystem;
    DynamicsContactIterator(eContactType type, const ConstraintContainer* container, int32_t particle, int32_t first,
                            int32_t count)
        : container(container), particleIndex(particle), entryIndex(first), remaining(count - 1), contactType(type) {}

    const ConstraintContainer* container = nullptr;
    int32_t particleIndex = -1;
    int32_t entryIndex = -1;
    int32_t remaining = 0;
    eContactType contactType = kPartContact;
  };

  KyPsPBParticleSystem(int capacity, float maxParticleRadius);
  ~KyPsPBParticleSystem() override;
  KyPsPBParticleSystem(const KyPsPBParticleSystem&) = delete;
  KyPsPBParticleSystem& operator=(const KyPsPBParticleSystem&) = delete;

  // ---- Settings ----
  const KyMath::Vector3T<double> getGravity() const;
  void setMaxParticleRadius(float radius) { collisionForce.setMaxParticleRadius(radius); }
  float getMaxParticleRadius() const { return collisionForce.getMaxParticleRadius(); }
  // Both assert a scale of zero or more (a NaN fails); under a returning handler it is stored anyway.
  void setWaterBridgeSizeScale(float scale);
  float getWaterBridgeSizeScale() const { return waterBridgeSizeScale; }
  void setPotentialCollisionEnvelopeScale(float scale);
  float getPotentialCollisionEnvelopeScale() const { return potentialCollisionEnvelopeScale; }
  void setCollisionErrorCompensationFactor(double factor) { collisionErrorCompensationFactor = factor; }
  double getCollisionErrorCompensationFactor() const { return collisionErrorCompensationFactor; }
  void setSleepDisplacementThreshold(double t) { sleepDisplacementThresholdSquared = static_cast<float>(t * t); }
  float getSleepDisplacementThreshold() const;
  // Re-types every container, which drops every constraint held (persistent ones included).
  void setSolverType(eSolverType type);
  eSolverType getSolverType() const { return solverType; }
  void setSolverIterationCount(unsigned count) { solverIterationCount = count; }
  unsigned getSolverIterationCount() const { return solverIterationCount; }
  void enableAccelerationCheck(bool enable, double threshold) {
    accelerationThresholdSquared = threshold * threshold;
    accelerationCheckEnabled = enable;
  }
  bool isAccelerationCheckEnabled() const { return accelerationCheckEnabled; }
  double getAccelerationThresholdSquared() const { return accelerationThresholdSquared; }
  const KyMath::Vector3T<double> getReferenceAccelerationDirection() const { return referenceAccelerationDirection; }
  void enableSIMD(bool enable) { simdEnabled = enable; }
  bool isSIMDEnabled() const { return simdEnabled; }
  const Timings& getTimings() const { return timings; }

  // ---- Property views from particle `first` on ----
  void getLastParticlePosition(VectorAccessor* accessor, int first) const;
  void getPredictedParticlePosition(VectorAccessor* accessor, int first) const;
  void getProjectedParticlePosition(VectorAccessor* accessor, int first) const;
  void getParticleConstraintCount(KyStructuredArrays::SingleDataAccessor<unsigned char>* accessor, int first) const;
  void getParticlePermutation(KyStructuredArrays::SingleDataAccessor<unsigned int>* accessor, int first) const;
  int32_t getLastPositionIndex() const { return lastPositionIndex; }
  int32_t getPredictedPositionIndex() const { return predictedPositionIndex; }
  int32_t getProjectedPositionIndex() const { return projectedPositionIndex; }
  int32_t getConstraintCountIndex() const { return constraintCountIndex; }
  int32_t getPermutationIndex() const { return permutationIndex; }
  int32_t getParticleKeyIndex() const { return particleKeyIndex; }
  int32_t getPreUpdateIndexIndex() const { return preUpdateIndexIndex; }
  int32_t getSerialIndex() const { return serialIndex; }
  ParticlePermutationTracker* getPermutationTracker() const { return permutationTracker.get(); }
  KyPsCollisionForce<KyPsPBGatherContactsModel>& getCollisionForce() { return collisionForce; }
  KyPsGravityForce* getGravityForce() const { return gravityForce.get(); }

  // ---- Constraint registry ----
  // The new type's index; it gets a one-step and a persistent container (Jacobi kernels until the
  // next setSolverType).
  uint64_t registerConstraintType(const ConstraintFunction& function);
  uint64_t getConstraintTypeCount() const { return constraintFunctions->size(); }
  const KyPsPBConstraintRegistry& getConstraintFunctions() const { return *constraintFunctions; }
  // An unknown type is asserted and changes nothing.
  void setConstraintFunction(uint64_t type, const ConstraintFunction& function);
  // The entry takes over one holder of the record. For an unknown type or duration (asserted)
  // nothing is added and the holder stays with the caller. Particles are not checked: an entry
  // naming a slot without a live particle waits, unprojected, until one is admitted there.
  void addConstraint(uint64_t type, eConstraintDuration duration, int particle, KyPsPBConstraint* constraint);
  void addConstraint(uint64_t type, eConstraintDuration duration, int particle1, int particle2,
                     KyPsPBConstraint* constraint);
  // Takes the record's first entry out; the holder goes back to the caller. An unknown type or
  // duration has nothing to take out (and no entries to count).
  void removeConstraint(uint64_t type, eConstraintDuration duration, const KyPsPBConstraint* constraint);
  uint64_t getConstraintCount(uint64_t type, eConstraintDuration duration) const;
  // Entry i's particles and record; an unknown type, duration or index (asserted) leaves the
  // outputs untouched.
  void getConstraint(uint64_t index, uint64_t type, eConstraintDuration duration, int& particle1, int& particle2,
                     KyPsPBConstraint*& constraint) const;
  // Null for any other kind.
  const KyPsPBConstraintPoolBase* getContactConstraintPool(eContactType kind) const;
  KyPsPBConstraintPool<KyPsPBContactConstraint>& getContactPool() { return contactConstraintPool; }
  KyPsPBConstraintPool<KyPsPBPartContactConstraint>& getPartContactPool() { return partContactConstraintPool; }

  // The particle's contacts of one kind as the last solve left them; the end iterator when it has
  // none (or the index is out of range, asserted).
  DynamicsContactIterator particleContactBegin(eContactType kind, int particle) const;
  DynamicsContactIterator particleContactEnd() const { return DynamicsContactIterator(); }

  // ---- Step ----
  // The universe's collision phase: predict positions, rotate the position arrays, sort the grid.
  void preCollision() override;
  // After the narrow phase: gather particle pairs, fill the projection units, project, integrate,
  // push parts and end the step. Before the first preCollision it does nothing.
  void step() override;
  // The natural logarithm of eight floats in place (also returned); a lane at or below 0 becomes
  // a NaN with every bit set, a denormal lane the logarithm of the smallest normal float.
  static float* vectorLog8(float* values);
  uint64_t getProjectionUnitCount() const { return projectionUnits.size(); }
  uint64_t getMergeUnitCount() const { return mergeUnits.size(); }

 private:
  friend class KyPsPBDynamicsContactInput;
  const ConstraintContainer* _getConstraintContainer(uint64_t type, eConstraintDuration duration) const {
    return constraintContainers[duration][type];
  }
  void loadProperty(SingleData* view, int32_t index, int32_t first) const;
  // Persistent entries follow a restored state's particles to their restored slots.
  void stateRestoring() override;
  void stateRestored(int32_t restored) override;
  // The serials: the particle IDs stay the host's to write.
  int32_t stateIdentityIndex() const override { return serialIndex; }
  // A saved state keeps the constraint entries of its moment (holding their records), and its
  // restore puts them back: links released since by a death return, those made since go.
  KySmartPtr<KyRefCount> stateSaving() override;
  void stateRestoredFrom(KyRefCount* saved, int32_t restored) override;
  friend class KyPsPBSavedConstraints;

  // ---- Step and projection (KyPsPBParticleSystemStep.cpp, KyPsPBParticleSystemSolve.cpp,
  // KyPsPBParticleSystemLanes.cpp) ----
  friend class ProjectionWorkUnit;
  friend class MergeProjectionWorkUnit;
  friend class KyPsPBParticleSystemTestAccess;  // tests drive the passes on hand-made containers
  void _resizeWorkUnitArrays();
  void _fillProjectionWorkUnits();
  void _solveConstraints();
  void _applyConstraintCorrections(const ConstraintContainer* container, uint64_t first, uint64_t last,
                                   int iteration) const;
  // Runs of particle-contact entries with equal contact properties take the eight-lane pass; every
  // other entry goes through its own kernel, in entry order.
  void _applyConstraintCorrectionsSIMD(ConstraintContainer* container, uint64_t first, uint64_t last, int iteration,
                                       bool useExpLog) const;
  void _applyContactLanes(ConstraintContainer* container, uint64_t first, uint64_t last, int iteration,
                          bool useExpLog) const;
  void _getParticleKey(KyStructuredArrays::SingleDataAccessor<ParticleKey>* out, int first) const;
  void _integrate();
  // Moves the start positions of particles that began the step deeper inside a part than their
  // own travel explains by what the solve took them out of it, so that the velocity leaves the
  // way out of a sudden overlap (the part moved or edited under them) uncounted.
  void _discountStartOverlaps();
  void _calculateRefAccelerationDir();
  void _applyForceToParts() const;
  // Gives every record that pushes a part held by nothing but particles its share of the part's
  // inverse mass; the others hold their part still.
  void _sharePartInverseMasses();
  // Leaves out a particle's box contacts that another box's face it touches already answers.
  void _leaveOutCoveredBoxContacts();
  void _postSolve();
  // Where the parts' contacts of the step are sought, after the prediction.
  void _placeContactSearch(float h);
  // The contact law of the particle material with itself; the defaults without a contact material.
  KyPsPBContactProperties particleContactProperties();

  eSolverType solverType = kSolverJacobi;
  unsigned solverIterationCount = 5;
  int32_t lastPositionIndex = -1;
  int32_t predictedPositionIndex = -1;
  int32_t constraintCountIndex = -1;
  int32_t projectedPositionIndex = -1;
  int32_t permutationIndex = -1;
  int32_t particleKeyIndex = -1;
  // Particle indices stamped before a grid update, read back after it by the tracker.
  int32_t preUpdateIndexIndex = -1;
  // Names each particle once over the system's life; a restore finds the particles by it.
  int32_t serialIndex = -1;
  std::vector<MergeProjectionWorkUnit*> mergeUnits;
  std::vector<ProjectionWorkUnit*> projectionUnits;
  KySmartPtr<KyPsGravityForce> gravityForce;
  KyPsCollisionForce<KyPsPBGatherContactsModel> collisionForce;
  float potentialCollisionEnvelopeScale = 0.05f;
  float waterBridgeSizeScale = 0.05f;
  double collisionErrorCompensationFactor = 0.0;
  float sleepDisplacementThresholdSquared = 0.0f;
  bool accelerationCheckEnabled = false;
  double accelerationThresholdSquared = 0.0;
  bool simdEnabled = true;
  // The eight-lane pass computes the built-in particle contact: it stands in for the type's
  // function only while that is the one registered.
  bool contactLanesMatchFunction = true;
  KySmartPtr<ParticlePermutationTracker> permutationTracker;
  std::vector<ConstraintContainer*> constraintContainers[2];
  KyPsPBConstraintRegistry* constraintFunctions;
  KyPsPBConstraintPool<KyPsPBContactConstraint> contactConstraintPool;
  KyPsPBConstraintPool<KyPsPBPartContactConstraint> partContactConstraintPool;
  KyMath::Vector3T<double> referenceAccelerationDirection;
  Timings timings;
  // The units as the pool takes them, kept so a run allocates nothing.
  std::vector<KyPlatform::ThreadPool::WorkUnit*> projectionUnitList;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> mergeUnitList;
  bool missingContactMaterialLogged = false;
  // Particle contacts per pushed body in the step; only grows.
  struct PartContactCount {
    const ZandBody* body;
    uint64_t count;
  };
  std::vector<PartContactCount> partContactCounts;
  // The step's box contacts as (particle, entry), sorted by particle; only grows.
  std::vector<std::pair<int32_t, uint32_t>> boxContactsByParticle;
  // The saved states' entries still holding records; given back before the pools go.
  std::vector<KyPsPBSavedConstraints*> savedConstraintSets;
};

}  // namespace Ky
