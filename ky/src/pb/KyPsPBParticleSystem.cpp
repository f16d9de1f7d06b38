#include "Ky/pb/KyPsPBParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "Ky/pb/KyPsPBConstraintFunctions.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPsPBParticleSystem, KyParticleSystem)

namespace {

// Reports carry the system's own source name and line numbers.
constexpr const char* kSource = "ky/src/KyPsPBParticleSystem";
constexpr uint64_t kPoolRecords = 10000;

// Serials run 0, 1, 2 ... over the system's life: never reused, so a restored particle is known
// by the serial its saved record carries.
class SerialInitializer : public KyPsPropertyInitializer {
 public:
  const char* getClassName() const override { return "KyPsPropertyInitializer"; }
  void initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first, int32_t count) override {
    KyStructuredArrays::SingleDataAccessor<uint32_t> serials;
    serials.loadAt(*system->getPropertyData(propertyIndex), first);
    for (int32_t k = 0; k < count && k < serials.entryCount; ++k) serials[k] = next++;
  }

 private:
  uint32_t next = 0;
};

}  // namespace

// The constraint entries of a saved moment, by duration and type, each holding its record. Shared
// by the copies of a state; the system takes its records back when it goes first.
class KyPsPBSavedConstraints final : public KyRefCount {
 public:
  struct List {
    uint32_t solverType;  // the container's, whose kernels the entries carry
    std::vector<ConstraintEntry> entries;
  };

  KyPsPBSavedConstraints(KyPsPBParticleSystem* owner, int32_t slots) : system(owner), recordCount(slots) {
    system->savedConstraintSets.push_back(this);
  }
  ~KyPsPBSavedConstraints() override { releaseRecords(); }
  KyPsPBSavedConstraints(const KyPsPBSavedConstraints&) = delete;
  KyPsPBSavedConstraints& operator=(const KyPsPBSavedConstraints&) = delete;

  void releaseRecords() {
    if (!system) return;
    for (std::vector<List>& byType : lists)
      for (List& list : byType)
        for (ConstraintEntry& e : list.entries)
          if (e.constraint) e.constraint->destroy();
    std::vector<KyPsPBSavedConstraints*>& sets = system->savedConstraintSets;
    sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
    system = nullptr;
  }

  KyPsPBParticleSystem* system;
  int32_t recordCount;  // slots the save wrote: the live particles and those written behind them
  std::vector<List> lists[2];
};

KyPsPBParticleSystem::KyPsPBParticleSystem(int capacity, float maxParticleRadius)
    : KyParticleSystem(capacity, kLayoutSeparate),
      gravityForce(new KyPsGravityForce()),
      permutationTracker(new ParticlePermutationTracker()),
      constraintFunctions(new KyPsPBConstraintRegistry()),
      contactConstraintPool(kPoolRecords),
      partContactConstraintPool(kPoolRecords) {
  setSolverType(kSolverJacobi);
  collisionForce.setMaxParticleRadius(maxParticleRadius);
  m_responseType = 4;  // the universe's default position-based particle response
  // Positions move only through the projection, never through the base's stepper.
  setPropertyStepper(nullptr, getParticlePositionIndex());

  predictedPositionIndex = addVariableProperty(12, true);
  setParticleMass(1.0f, 0.1f, true);
  setParticleRadius(0.1f, 0.01f, true);
  projectedPositionIndex = addVariableProperty(12, false);
  constraintCountIndex = addVariableProperty(1, false);
  permutationIndex = addVariableProperty(4, true);
  particleKeyIndex = addVariableProperty(static_cast<int32_t>(sizeof(ParticleKey)), false);
  // The grid re-sort carries these stamps along; the particle IDs stay the host's.
  preUpdateIndexIndex = addVariableProperty(4, true);
  permutationTracker->setProperties(preUpdateIndexIndex, permutationIndex);
  serialIndex = addVariableProperty(4, true);
  {
    KySmartPtr<KyPsPropertyInitializer> serials(new SerialInitializer());
    setPropertyInitializer(serials.get(), serialIndex);
  }
  permutationTracker->setSerialProperty(serialIndex);

  if (getEventCount() > kEventPreGridUpdate) addEventListener(kEventPreGridUpdate, permutationTracker.get());
  if (getEventCount() > kEventPostGridUpdate) addEventListener(kEventPostGridUpdate, permutationTracker.get());
  // The compaction of a deletion moves the last particles into the holes: constraints follow.
  if (getEventCount() > kEventDeleted) addEventListener(kEventDeleted, permutationTracker.get());

  registerConstraintType(KyPsPBPartContactConstraintFn_Version2018c(this));
  const uint64_t unidirectional = registerConstraintType(KyPsPBUnidirectionalContactConstraintFn_Version2018c(this));
  KyAssertImplementation(kSource, 997, unidirectional == kUnidirectionalContactType,
                         "KyPsPBParticleSystem::CONSTRUCTOR: internal error: invalid order of default constraint "
                         "types.\n");
  registerConstraintType(KyPsPBBidirectionalContactConstraintFn_Version2018c(this));
  registerConstraintType(&KyPsPBDistanceConstraint::constraintFn);

  if (getForceCount() < kMaxForces) addForce(gravityForce.get());
  // Room for the parts a step's particles push, so a step rarely grows it.
  partContactCounts.reserve(64);
}

KyPsPBParticleSystem::~KyPsPBParticleSystem() {
  // Saved states outliving the system give their records back while the pools live.
  while (!savedConstraintSets.empty()) savedConstraintSets.back()->releaseRecords();
  for (MergeProjectionWorkUnit* unit : mergeUnits) delete unit;
  for (ProjectionWorkUnit* unit : projectionUnits) delete unit;
  mergeUnits.clear();
  projectionUnits.clear();
  // Containers go before the pools, so every record they release returns to a live pool.
  for (std::vector<ConstraintContainer*>& list : constraintContainers) {
    for (ConstraintContainer* container : list) delete container;
    list.clear();
  }
  delete constraintFunctions;
  constraintFunctions = nullptr;
}

const KyMath::Vector3T<double> KyPsPBParticleSystem::getGravity() const {
  double g[3];
  gravityForce->getGravity(g);
  return KyMath::Vector3T<double>(g[0], g[1], g[2]);
}

void KyPsPBParticleSystem::setWaterBridgeSizeScale(float scale) {
  KyAssertImplementation(kSource, 1053, scale >= 0.0f,
                         "KyPsCollisionForce::setWaterBridgeSizeScale: scale must be zero or positive.\n");
  waterBridgeSizeScale = scale;
}

void KyPsPBParticleSystem::setPotentialCollisionEnvelopeScale(float scale) {
  KyAssertImplementation(kSource, 1060, scale >= 0.0f,
                         "KyPsCollisionForce::setPotentialCollisionEnvelopeScale: scale must be zero or positive.\n");
  potentialCollisionEnvelopeScale = scale;
}

float KyPsPBParticleSystem::getSleepDisplacementThreshold() const { return std::sqrt(sleepDisplacementThresholdSquared); }

void KyPsPBParticleSystem::setSolverType(eSolverType type) {
  solverType = type;
  for (std::vector<ConstraintContainer*>& list : constraintContainers)
    for (ConstraintContainer* container : list) container->setSolverType(static_cast<uint32_t>(type));
  for (ProjectionWorkUnit* unit : projectionUnits) unit->container.setSolverType(static_cast<uint32_t>(type));
}

// ---- Property views ----

void KyPsPBParticleSystem::loadProperty(SingleData* view, int32_t index, int32_t first) const {
  if (index < 0 || index >= getPropertyCount()) {
    *view = SingleData{};
    return;
  }
  const SingleData& s = getSingleData(index);
  *view = s;
  if (view->data) view->data += static_cast<int64_t>(s.stride) * first;
  view->entryCount = s.entryCount - first;
  if (view->entryCount == 1) view->stride = 0;
}

void KyPsPBParticleSystem::getLastParticlePosition(VectorAccessor* accessor, int first) const {
  // Before the first step the current positions are the step's start.
  loadProperty(accessor, lastPositionIndex >= 0 ? lastPositionIndex : getParticlePositionIndex(), first);
}

void KyPsPBParticleSystem::getPredictedParticlePosition(VectorAccessor* accessor, int first) const {
  loadProperty(accessor, predictedPositionIndex, first);
}

void KyPsPBParticleSystem::getProjectedParticlePosition(VectorAccessor* accessor, int first) const {
  loadProperty(accessor, projectedPositionIndex, first);
}

void KyPsPBParticleSystem::getParticleConstraintCount(KyStructuredArrays::SingleDataAccessor<unsigned char>* accessor,
                                                      int first) const {
  loadProperty(accessor, constraintCountIndex, first);
}

void KyPsPBParticleSystem::getParticlePermutation(KyStructuredArrays::SingleDataAccessor<unsigned int>* accessor,
                                                  int first) const {
  loadProperty(accessor, permutationIndex, first);
}

void KyPsPBParticleSystem::stateRestoring() { permutationTracker->beginRestore(this); }

void KyPsPBParticleSystem::stateRestored(int32_t restored) { permutationTracker->endRestore(this, restored); }

// A death releases its particle's entries for good; only a copy taken at the save can bring them
// back with the particle.
KySmartPtr<KyRefCount> KyPsPBParticleSystem::stateSaving() {
  auto* saved = new KyPsPBSavedConstraints(this, getParticleCount() + getAddedParticleCount());
  for (int d = 0; d < 2; ++d) {
    saved->lists[d].resize(constraintContainers[d].size());
    for (size_t t = 0; t < constraintContainers[d].size(); ++t) {
      const ConstraintContainer& container = *constraintContainers[d][t];
      KyPsPBSavedConstraints::List& list = saved->lists[d][t];
      list.solverType = container.getSolverType();
      list.entries.reserve(container.size());
      for (uint64_t i = 0; i < container.size(); ++i) {
        list.entries.push_back(container[i]);
        if (container[i].constraint) container[i].constraint->duplicate();
      }
    }
  }
  return KySmartPtr<KyRefCount>(saved);
}

void KyPsPBParticleSystem::stateRestoredFrom(KyRefCount* saved, int32_t restored) {
  // Only this system's own saves come back here.
  auto* snapshot = static_cast<KyPsPBSavedConstraints*>(saved);
  if (!snapshot || snapshot->system != this) return;
  // A slot the save wrote and the restore did not (a full system) holds none of the saved particles.
  const auto lost = [&](int32_t p) { return p >= restored && p < snapshot->recordCount; };
  for (int d = 0; d < 2; ++d) {
    for (size_t t = 0; t < constraintContainers[d].size(); ++t) {
      ConstraintContainer& container = *constraintContainers[d][t];
      container.clear();
      if (t >= snapshot->lists[d].size()) continue;  // a type registered since: empty then
      const KyPsPBSavedConstraints::List& list = snapshot->lists[d][t];
      // The solver type changed since: the entries take the kernels the container gives now.
      const bool sameKernels = list.solverType == container.getSolverType();
      for (ConstraintEntry e : list.entries) {
        const bool two = e.permute == &ConstraintContainer::permuteTwoParticles;
        if (lost(e.particle1) || (two && lost(e.particle2))) continue;
        if (!sameKernels)
          e.project = two ? container.getProjectTwo()
                          : (e.type == kPartContactType ? &ConstraintContainer::projectGaussSeidelOne
                                                        : container.getProjectOne());
        if (e.constraint) e.constraint->duplicate();
        container.getEntries().push_back(e);
      }
    }
  }
}

// ---- Constraint registry ----

uint64_t KyPsPBParticleSystem::registerConstraintType(const ConstraintFunction& function) {
  const uint64_t type = constraintFunctions->size();
  constraintFunctions->push_back(function);
  auto* oneStep = new ConstraintContainer();
  auto* persistent = new ConstraintContainer();
  // Entries take their kernels from their container: a type registered under another scheme than
  // the first would be projected into sums that scheme never merges, and hold nothing.
  oneStep->setSolverType(static_cast<uint32_t>(solverType));
  persistent->setSolverType(static_cast<uint32_t>(solverType));
  constraintContainers[kDurationPersistent].push_back(persistent);
  constraintContainers[kDurationOneStep].push_back(oneStep);
  // Only persistent indices outlive a grid update; one-step entries are made after it. A host may
  // delete particles while one-step entries are held, so those drop and follow deletions.
  permutationTracker->addObserver(persistent);
  permutationTracker->addDeletionObserver(oneStep);
  KyAssertImplementation(kSource, 2446, constraintContainers[kDurationOneStep].size() == type + 1,
                         "KyPsPBParticleSystem::registerConstraintType: internal error: constraint container invalid.\n");
  KyAssertImplementation(kSource, 2447, constraintContainers[kDurationPersistent].size() == type + 1,
                         "KyPsPBParticleSystem::registerConstraintType: internal error: constraint container invalid.\n");
  return type;
}

void KyPsPBParticleSystem::setConstraintFunction(uint64_t type, const ConstraintFunction& function) {
  const bool known = type < getConstraintTypeCount();
  KyAssertImplementation(kSource, 2459, known, "KyPsPBParticleSystem::setConstraintFunction: invalid constraint type [%d].\n",
                         static_cast<int>(type));
  if (!known) return;
  (*constraintFunctions)[type] = function;
  if (type == kUnidirectionalContactType)
    contactLanesMatchFunction = function.target<KyPsPBUnidirectionalContactConstraintFn_Version2018c>() != nullptr;
}

namespace {

// Durations index a two-element array: another value would reach past it.
bool knownDuration(int32_t duration) {
  return duration == KyPsPBParticleSystem::kDurationOneStep || duration == KyPsPBParticleSystem::kDurationPersistent;
}

void assertDuration(int line, bool known, const char* message) { KyAssertImplementation(kSource, line, known, message); }

}  // namespace

void KyPsPBParticleSystem::addConstraint(uint64_t type, eConstraintDuration duration, int particle,
                                         KyPsPBConstraint* constraint) {
  const bool known = type < getConstraintTypeCount();
  KyAssertImplementation(kSource, 2466, known, "KyPsPBParticleSystem::addConstraint: invalid constraint type.\n");
  if (!known) return;
  const bool lasts = knownDuration(duration);
  assertDuration(2466, lasts, "KyPsPBParticleSystem::addConstraint: invalid constraint duration.\n");
  if (!lasts) return;
  ConstraintContainer* container = constraintContainers[duration][type];
  // Part contacts are always projected in place on the predicted positions.
  container->add(type, particle, constraint,
                 type == kPartContactType ? &ConstraintContainer::projectGaussSeidelOne : nullptr);
}

void KyPsPBParticleSystem::addConstraint(uint64_t type, eConstraintDuration duration, int particle1, int particle2,
                                         KyPsPBConstraint* constraint) {
  const bool known = type < getConstraintTypeCount();
  KyAssertImplementation(kSource, 2474, known, "KyPsPBParticleSystem::addConstraint: invalid constraint type.\n");
  if (!known) return;
  const bool lasts = knownDuration(duration);
  assertDuration(2474, lasts, "KyPsPBParticleSystem::addConstraint: invalid constraint duration.\n");
  if (!lasts) return;
  constraintContainers[duration][type]->add(type, particle1, particle2, constraint);
}

void KyPsPBParticleSystem::removeConstraint(uint64_t type, eConstraintDuration duration,
                                            const KyPsPBConstraint* constraint) {
  // Nothing to take out of a container that does not exist.
  if (type >= getConstraintTypeCount() || !knownDuration(duration)) return;
  constraintContainers[duration][type]->remove(constraint);
}

uint64_t KyPsPBParticleSystem::getConstraintCount(uint64_t type, eConstraintDuration duration) const {
  if (type >= getConstraintTypeCount() || !knownDuration(duration)) return 0;
  return constraintContainers[duration][type]->size();
}

void KyPsPBParticleSystem::getConstraint(uint64_t index, uint64_t type, eConstraintDuration duration, int& particle1,
                                         int& particle2, KyPsPBConstraint*& constraint) const {
  const bool known = type < getConstraintTypeCount();
  KyAssertImplementation(kSource, 2494, known, "KyPsPBParticleSystem::getConstraint: invalid constraint type.\n");
  if (!known) return;
  const bool listed = knownDuration(duration) && index < constraintContainers[duration][type]->size();
  KyAssertImplementation(kSource, 2494, listed, "KyPsPBParticleSystem::getConstraint: invalid constraint index.\n");
  if (!listed) return;
  const ConstraintEntry& entry = (*constraintContainers[duration][type])[index];
  particle1 = entry.particle1;
  particle2 = entry.particle2;
  constraint = entry.constraint;
}

const KyPsPBConstraintPoolBase* KyPsPBParticleSystem::getContactConstraintPool(eContactType kind) const {
  switch (kind) {
    case kPartContact:
      return &partContactConstraintPool;
    case kParticleContact:
      return &contactConstraintPool;
    default:
      return nullptr;
  }
}

KyPsPBParticleSystem::DynamicsContactIterator KyPsPBParticleSystem::particleContactBegin(eContactType kind,
                                                                                         int particle) const {
  const bool inRange = particle >= 0 && particle < getParticleCount();
  KyAssertImplementation(kSource, 2637, inRange,
                         "KyPsPBParticleSystem::particleContactBegin: internal error: particle index out of bounds.\n");
  if (!inRange || particleKeyIndex < 0 || !getSingleData(particleKeyIndex).data) return DynamicsContactIterator();
  const ParticleKey& key = *reinterpret_cast<const ParticleKey*>(getPropertyValueAt(particleKeyIndex, particle));
  if (key.unitIndex < 0 || static_cast<uint64_t>(key.unitIndex) >= projectionUnits.size())
    return DynamicsContactIterator();
  int32_t first = 0, count = 0;
  if (kind == kPartContact) {
    first = key.firstOtherEntry;
    count = key.otherEntryCount;
  } else if (kind == kParticleContact) {
    first = key.firstPairEntry;
    count = key.pairEntryCount;
  }
  if (count < 1 || first < 0) return DynamicsContactIterator();
  const ConstraintContainer& container = projectionUnits[static_cast<size_t>(key.unitIndex)]->container;
  // Keys outlive a cleared container (a solver change) until the next fill: such a range is gone.
  if (static_cast<uint64_t>(first) + static_cast<uint64_t>(count) > container.size()) return DynamicsContactIterator();
  return DynamicsContactIterator(kind, &container, particle, first, count);
}

}  // namespace Ky
