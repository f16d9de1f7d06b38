#pragma once
// The units of the position-based solve on the frame's pool: a projection unit owns the entries
// whose first particle it owns; a merge unit averages the accumulated proposals of a particle
// range. The system makes them with its solve; until then it has none.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/KyPsPBConstraintContainer.h"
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

  KyPsPBParticleSystem* system;
  bool sortOtherEntries = false;
  ConstraintContainer container;
  int32_t iteration = 0;
  uint64_t splitIndex = 0;  // entries before it: the solver's kernels; from it on: part contacts
  bool hasAVX = false;
  bool hasAVX2 = false;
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

}  // namespace Ky
