#include "Ky/KyPsPBProjectionWorkUnit.h"

#include "Ky/KyPsPBParticleSystem.h"
#include "KyPlatform/CPU.h"

namespace Ky {

ProjectionWorkUnit::ProjectionWorkUnit(KyPsPBParticleSystem* system)
    : system(system), hasAVX(KyPlatform::CPU::is_avx_supported()), hasAVX2(KyPlatform::CPU::is_avx2_supported()) {
  container.setSolverType(static_cast<uint32_t>(system->getSolverType()));
}

ProjectionWorkUnit::~ProjectionWorkUnit() = default;

// The projection passes come with the system's solve.
void ProjectionWorkUnit::execute() {}

MergeProjectionWorkUnit::~MergeProjectionWorkUnit() = default;

// The merge comes with the system's solve.
void MergeProjectionWorkUnit::execute() {}

}  // namespace Ky
