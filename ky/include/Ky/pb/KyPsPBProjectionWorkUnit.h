#pragma once
// The units of the position-based solve on the frame's pool: a projection unit owns the entries
// whose first particle it owns; a merge unit averages the accumulated proposals of a particle
// range. The system makes them with its solve; until then it has none.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/pb/KyPsPBConstraintContainer.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

class KyPsPBParticleSystem;

class KY_CORE_API ProjectionWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  // Its container follows the system's solver type.
  explicit ProjectionWorkUnit(KyPsPBParticleSystem* system);
  ~ProjectionWorkUnit() override;
  ProjectionWorkUnit(const ProjectionWorkUnit&) = delete;
  ProjectionWorkUnit& operator=(const ProjectionWorkUnit&) = delete;
  void execute() override;
  // Sorts the part-contact entries (from splitIndex on) by particle, each particle's in the order
  // they came, and writes each particle's key fields for them.
  void _sortOtherEntries();

  KyPsPBParticleSystem* system;
  bool sortOtherEntries = false;
  ConstraintContainer container;
  int32_t iteration = 0;
  uint64_t splitIndex = 0;  // entries before it: the solver's kernels; from it on: part contacts
  // The particle contacts the fill made come first and share one contact law, so the eight-lane
  // pass takes them without comparing their records.
  uint64_t pairContactEnd = 0;
  bool hasAVX = false;
  bool hasAVX2 = false;
  // The sort's keys; grown to the most part contacts a unit has had, then kept.
  KyArray<uint64_t> sortKeys;
};

class KY_CORE_API MergeProjectionWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  explicit MergeProjectionWorkUnit(KyPsPBParticleSystem* system) : system(system) {}
  ~MergeProjectionWorkUnit() override;
  MergeProjectionWorkUnit(const MergeProjectionWorkUnit&) = delete;
  MergeProjectionWorkUnit& operator=(const MergeProjectionWorkUnit&) = delete;
  void execute() override;

  KyPsPBParticleSystem* system;
  uint32_t firstParticle = 0;
  int32_t particleCount = 0;
};

using KyPsPBParticleKeyAccessor = KyStructuredArrays::SingleDataAccessor<KyPsPBParticleSystem::ParticleKey>;

// Appends a copy of every enabled entry of `source` to the unit that owns its first particle and,
// for a two-particle entry, one with the particles exchanged to the unit of the second. Each copy
// holds the record, except that the second side of a particle contact (types 1 and 2) gets a
// record of its own from `contactPool` (same properties, fresh caches), so that no two units
// write one record's caches at once; when the pool has none, that side is left out. An entry that
// names a slot outside [0, particleCount) (no live particle there) is left out until one is.
KY_CORE_API void distributeConstraintEntries(const ConstraintContainer& source, ProjectionWorkUnit* const* units,
                                             uint64_t unitCount, const KyPsPBParticleKeyAccessor& keys,
                                             int32_t particleCount,
                                             KyPsPBConstraintPool<KyPsPBContactConstraint>& contactPool);
// The entries of every container of both durations.
KY_CORE_API uint64_t countConstraintEntries(const std::vector<ConstraintContainer*> containers[2]);

}  // namespace Ky
