#pragma once
// The particle-particle collision force. Each apply finds every pair of particles closer than the
// sum of their radii widened by the envelope scale, through the particle system's grid, and hands
// it to a force model. The grid's occupied cells are split into contiguous runs of about equal
// particle count, one per pool thread; a pair inside one run is visited once (bidirectional), a
// pair across runs once from each side (unidirectional), so every unit writes only its own
// particles and no lock is needed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsAccessors.h"
#include "Ky/particles/KyPsCollisionForceModels.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsGrid.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

// A model that only records pairs needs no distance: it specialises this to true.
template <class Model>
struct KyPsCollisionModelSkipsDistance : std::false_type {};

// Splits `cellCount` occupied cells (particle counts from countAt(k)) into `units` consecutive
// runs. A run closes once its particles reach particleCount / units, its surplus counting
// against the next run, or when the cells left are just enough for one per remaining unit.
template <class CountAt>
void KyPsSplitCellRuns(uint64_t cellCount, int32_t particleCount, uint64_t units, CountAt countAt, uint64_t* firsts,
                       uint64_t* counts) {
  for (uint64_t u = 0; u < units; ++u) firsts[u] = counts[u] = 0;
  const int64_t target = particleCount / static_cast<int64_t>(units);
  int64_t accumulated = 0;
  uint64_t k = 0, u = 0;
  while (u + 1 < units) {
    ++counts[u];
    accumulated += countAt(k);
    ++k;
    if (accumulated >= target || cellCount - k < units - u) {
      accumulated -= target;
      ++u;
      firsts[u] = k;
    }
  }
  counts[units - 1] = cellCount - k;
}

template <class Model>
class KyPsCollisionForce;

template <class Model>
class GatherCollisionForceUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  GatherCollisionForceUnit(int32_t threadIndex, KyPsCollisionForce<Model>* owner)
      : threadIndex(threadIndex), owner(owner) {}
  ~GatherCollisionForceUnit() override = default;
  GatherCollisionForceUnit(const GatherCollisionForceUnit&) = delete;
  GatherCollisionForceUnit& operator=(const GatherCollisionForceUnit&) = delete;
  void execute() override;

  int32_t threadIndex;
  KyPsGrid* grid = nullptr;
  KyParticleSystem* particleSystem = nullptr;
  uint64_t firstCell = 0;  // in the grid's occupied cells
  uint64_t cellCount = 0;
  VectorAccessor positions;
  float maxParticleRadius = 0.0f;
  float potentialCollisionEnvelopeScale = 0.0f;
  double timeStep = 0.0;  // the frame's, read once per apply on the host's thread
  KyPsGrid::CellList proximityCells;
  KyPsCollisionForce<Model>* owner;
};

template <class Model>
class KyPsCollisionForce : public KyPsForce {
 public:
  KyPsCollisionForce() : KyPsCollisionForce(0.1f) {}
  explicit KyPsCollisionForce(float maxParticleRadius);
  ~KyPsCollisionForce() override;
  KyPsCollisionForce(const KyPsCollisionForce&) = delete;
  KyPsCollisionForce& operator=(const KyPsCollisionForce&) = delete;

  const char* getClassName() const override { return "KyPsCollisionForce"; }
  void apply(KyParticleSystem* system) override;

  Model* getForceModel(uint64_t index) { return &forceModels[index]; }
  const Model* getForceModel(uint64_t index) const { return &forceModels[index]; }
  uint64_t getForceModelCount() const { return forceModels.size(); }
  const GatherCollisionForceUnit<Model>* getWorkUnit(uint64_t index) const { return workUnits[index]; }
  uint64_t getWorkUnitCount() const { return workUnits.size(); }
  void setMaxParticleRadius(float radius) { maxParticleRadius = radius; }
  float getMaxParticleRadius() const { return maxParticleRadius; }
  void setPotentialCollisionEnvelopeScale(float scale) { potentialCollisionEnvelopeScale = scale; }
  float getPotentialCollisionEnvelopeScale() const { return potentialCollisionEnvelopeScale; }

  // The gather split over the pool's units.
  void runUnits(uint64_t units, const KyPsGrid::CellList& cells, KyPsGrid* grid, KyParticleSystem* system,
                const VectorAccessor& positions, float maxRadius, double timeStep);
  // The radius the neighbour search covers: the set largest radius, or the system's own largest
  // when its particles are bigger (a pair of them would otherwise be found only once deep in).
  float coveredRadius(const KyParticleSystem& system) const;
  // One gather over cells [first, first + count) of the occupied list with thread t's model.
  void gather(int32_t t, uint64_t first, uint64_t count, KyPsGrid::CellList& list, const KyPsGrid& grid,
              const KyParticleSystem& system, const VectorAccessor& positions, float maxRadius, float envelopeScale,
              double timeStep);

 private:
  // Held: a frame that replaces its pool must leave this one alive.
  KySmartPtr<KyPlatform::ThreadPool> threadPool;
  KyArray<GatherCollisionForceUnit<Model>*> workUnits;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> unitList;  // the same units, as the pool takes them
  float potentialCollisionEnvelopeScale = 0.0f;
  float maxParticleRadius;
  KyArray<Model> forceModels;
  KyArray<uint64_t> splitScratch;  // firsts then counts
  KyArray<float> dampingScratch;   // the simple model's damping shares, four floats a particle
  bool stiffnessWarned = false;    // a spring too stiff for the step was reported
};

template <class Model>
void GatherCollisionForceUnit<Model>::execute() {
  owner->gather(threadIndex, firstCell, cellCount, proximityCells, *grid, *particleSystem, positions,
                maxParticleRadius, potentialCollisionEnvelopeScale, timeStep);
}

template <class Model>
KyPsCollisionForce<Model>::KyPsCollisionForce(float maxRadius) : maxParticleRadius(maxRadius) {
  type = 2;
  threadPool = KyFrame::instance()->getThreadPool();
  const uint32_t threads = threadPool ? threadPool->getThreadCount() : 1u;
  workUnits.reserve(threads);
  forceModels.reserve(threads);
  for (uint32_t t = 0; t < threads; ++t) {
    workUnits.push_back(new GatherCollisionForceUnit<Model>(static_cast<int32_t>(t), this));
    unitList.push_back(workUnits[t]);
    forceModels.push_back(Model());
  }
  splitScratch.resize(2 * static_cast<size_t>(threads));
}

template <class Model>
KyPsCollisionForce<Model>::~KyPsCollisionForce() {
  for (GatherCollisionForceUnit<Model>* unit : workUnits) delete unit;
}

template <class Model>
void KyPsCollisionForce<Model>::apply(KyParticleSystem* system) {
  if (system->getParticleCount() == 0) return;
  for (Model& model : forceModels) model.init(system);
  KyPsGrid* grid = system->getGrid();
  if (!grid) {
    LogDebug("KyPsCollisionForce::apply: particle system has no grid.\n");
    return;
  }
  VectorAccessor positions;
  system->getParticlePosition(&positions, 0);
  const double timeStep = KyFrame::instance()->getTimeStep();
  const int32_t count = system->getParticleCount();
  constexpr bool kDamped = std::is_same<Model, KyPsSimpleCollisionForceModel>::value;
  if constexpr (kDamped) {
    const float mass = system->isParticleMassFixed() ? system->getParticleMassValue(0) : 0.0f;
    const double springGain = mass > 0.0f ? forceModels[0].stiffness * timeStep * timeStep / mass : 0.0;
    if (!stiffnessWarned && springGain > Model::kStiffnessBound) {
      stiffnessWarned = true;
      LogWarn("KyPsCollisionForce::apply: a stiffness of %g on grains of %g kg at a step of %g s is beyond what the "
              "step holds (stiffness x step^2 / mass %g, above %g): the contacts push with %g per unit of overlap "
              "instead, and a pile sinks deeper into itself. Use a smaller step or heavier grains for the whole "
              "stiffness.\n",
              static_cast<double>(forceModels[0].stiffness), static_cast<double>(mass), timeStep, springGain,
              Model::kStiffnessBound, forceModels[0].stiffnessAt(mass, timeStep));
    }
    // Sized once for the system's capacity, so a growing system does not allocate in its step.
    const size_t capacity = 4 * static_cast<size_t>(std::max(count, system->getParticleMaxCount()));
    if (dampingScratch.size() < capacity) dampingScratch.resize(capacity);
    std::fill(dampingScratch.data(), dampingScratch.data() + 4 * static_cast<size_t>(count), 0.0f);
    for (Model& model : forceModels) model.bindDampingScratch(dampingScratch.data());
  }
  const KyPsGrid::CellList& cells = grid->getOccupiedCellList();
  const uint64_t units = workUnits.size();
  const float maxRadius = coveredRadius(*system);
  if (units <= 1 || cells.size() < units) {
    KyPsGrid::CellList local;
    gather(0, 0, cells.size(), local, *grid, *system, positions, maxRadius, potentialCollisionEnvelopeScale,
           timeStep);
  } else {
    runUnits(units, cells, grid, system, positions, maxRadius, timeStep);
  }
  if constexpr (kDamped) {
    Model::scaleDampingScratch(system, dampingScratch.data(), count, timeStep);
    for (Model& model : forceModels) model.applyPairDrags(dampingScratch.data());
  }
}

template <class Model>
float KyPsCollisionForce<Model>::coveredRadius(const KyParticleSystem& system) const {
  float largest = system.getParticleRadiusCommon();
  if (largest == 0.0f && system.getRadiusPropIndex() >= 0) {
    FloatAccessor radii;
    system.getParticleRadius(&radii, 0);
    if (radii.data)
      for (int32_t i = 0; i < system.getParticleCount(); ++i) largest = std::max(largest, radii[i]);
  }
  return std::max(maxParticleRadius, largest);
}

template <class Model>
void KyPsCollisionForce<Model>::runUnits(uint64_t units, const KyPsGrid::CellList& cells, KyPsGrid* grid,
                                         KyParticleSystem* system, const VectorAccessor& positions,
                                         float maxRadius, double timeStep) {
  uint64_t* firsts = splitScratch.data();
  uint64_t* counts = firsts + units;
  KyPsSplitCellRuns(
      cells.size(), system->getParticleCount(), units, [&](uint64_t k) { return cells[k]->particleCount; }, firsts,
      counts);
  for (uint64_t u = 0; u < units; ++u) {
    GatherCollisionForceUnit<Model>* unit = workUnits[u];
    unit->firstCell = firsts[u];
    unit->cellCount = counts[u];
    unit->proximityCells.clear();
    unit->grid = grid;
    unit->particleSystem = system;
    unit->positions = positions;
    unit->maxParticleRadius = maxRadius;
    unit->potentialCollisionEnvelopeScale = potentialCollisionEnvelopeScale;
    unit->timeStep = timeStep;
  }
  threadPool->execute(unitList);
}

template <class Model>
void KyPsCollisionForce<Model>::gather(int32_t t, uint64_t first, uint64_t count, KyPsGrid::CellList& list,
                                       const KyPsGrid& grid, const KyParticleSystem& system,
                                       const VectorAccessor& positions, float maxRadius, float envelopeScale,
                                       double timeStep) {
  const KyPsGrid::CellList& cells = grid.getOccupiedCellList();
  if (cells.empty() || count == 0) return;
  Model& model = forceModels[static_cast<size_t>(t)];
  const int32_t unitStart = cells[first]->firstParticle;
  const int32_t unitEnd = cells[first + count - 1]->endParticle() - 1;
  const float s = 1.0f + envelopeScale;
  const float searchRadius = (maxRadius + maxRadius) * s;
  const float commonRadius = system.getParticleRadiusCommon();
  FloatAccessor radii;
  if (commonRadius == 0.0f && system.getRadiusPropIndex() >= 0) system.getParticleRadius(&radii, 0);
  auto radiusOf = [&](int32_t i) { return commonRadius != 0.0f ? commonRadius : (radii.data ? radii[i] : 0.0f); };

  const KyPsGrid::Cell* cell = cells[first];
  for (uint64_t c = 0; c < count && cell; ++c, cell = cell->next) {
    list.clear();
    grid.getProximityCell(cell, searchRadius, list);
    for (int32_t i = cell->firstParticle; i < cell->endParticle(); ++i) {
      const float ri = radiusOf(i);
      float* pi = positions.at(i);
      for (size_t o = 0; o < list.size(); ++o) {
        const KyPsGrid::Cell* other = list[o];
        for (int32_t j = other->firstParticle; j < other->endParticle(); ++j) {
          if (unitStart <= j && j <= i) continue;  // visited from its lower index, or i itself
          float* pj = positions.at(j);
          float delta[3] = {pi[0] - pj[0], pi[1] - pj[1], pi[2] - pj[2]};
          const float r = (ri + radiusOf(j)) * s;
          const float d2 = (delta[1] * delta[1] + delta[0] * delta[0]) + delta[2] * delta[2];
          if (static_cast<double>(r) * static_cast<double>(r) < static_cast<double>(d2)) continue;
          const bool unidirectional = j < unitStart || j > unitEnd;
          if constexpr (KyPsCollisionModelSkipsDistance<Model>::value) {
            if (unidirectional)
              model.applyForceUnidirectional(i, j);
            else
              model.applyForceBidirectional(i, j);
            continue;
          }
          const float distance = std::sqrt(d2);
          const float overlap = -(distance - r);
          if (unidirectional)
            model.applyForceUnidirectional(overlap, distance, delta, i, j, pi, pj, timeStep);
          else
            model.applyForceBidirectional(overlap, distance, delta, i, j, pi, pj, timeStep);
        }
      }
    }
  }
}

extern template class KY_CORE_API KyPsCollisionForce<KyPsSimpleCollisionForceModel>;
extern template class KY_CORE_API KyPsCollisionForce<KyPsGenericCollisionForceModel>;

}  // namespace Ky
