#pragma once
// The dynamics extension that applies fluid forces in a universe (at most one per universe): each
// step it offers every registered geometry on a dynamic part to the fluid states, densest first,
// until one of them reports contact; with many geometries the work is shared over the frame's pool.
#include <cstdint>
#include <memory>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

class KyCollisionGeometry;
class KyFluidState;

class KY_CORE_API KyFluidInteractionUniverseUpdate : public KyDynamicsExtension {
 public:
  KyFluidInteractionUniverseUpdate() = default;
  ~KyFluidInteractionUniverseUpdate() override;

  void step() override;

  // Each geometry once.
  void addCollisionGeometry(KyCollisionGeometry* geometry);
  bool removeCollisionGeometry(KyCollisionGeometry* geometry);
  bool hasCollisionGeometry(const KyCollisionGeometry* geometry) const;
  const KyArray<KyCollisionGeometry*>& getCollisionGeometries() const { return m_geometries; }

  // The fluid states, densest first (the newest first among equal densities); each is given the
  // gravity of the update's universe. The update deletes the states it still holds.
  void addFluidState(KyFluidState* state);
  bool removeFluidState(KyFluidState* state);
  // Null for an index outside the list.
  KyFluidState* getFluidState(int index) const;
  int getFluidStateCount() const { return static_cast<int>(m_states.size()); }
  // Densest first again after densities were changed behind the update's back.
  void reorderFluidState();

  // Whether the fluid forces may be computed on the frame's threads.
  void setMultithreaded(bool on) { m_multithreaded = on; }
  bool getMultithreaded() const { return m_multithreaded; }
  void setMultiThreaded(bool on) { m_multithreaded = on; }
  bool getMultiThreaded() const { return m_multithreaded; }

  // One share of the geometries for a pool thread; its range is consumed by running it. Each
  // unit has cache lines of its own, as units run side by side.
  class alignas(64) FluidUpdaterWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
   public:
    void execute() override;
    const KyArray<KyFluidState*>* fluidStates = nullptr;
    KyCollisionGeometry* const* begin = nullptr;
    KyCollisionGeometry* const* end = nullptr;
  };
  // The shares of the last threaded step, as geometry counts (for tests).
  int getWorkUnitShare(int unit) const { return m_lastShares[static_cast<size_t>(unit)]; }
  int getWorkUnitCount() const { return static_cast<int>(m_units.size()); }

 private:
  void sortByPart();
  void shareOut(size_t threads);

  KyArray<KyCollisionGeometry*> m_geometries;
  KyArray<KyFluidState*> m_states;
  std::vector<std::unique_ptr<FluidUpdaterWorkUnit>> m_units;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> m_unitList;
  std::vector<int> m_lastShares;
  std::vector<uint64_t> m_costs;  // per geometry, for the shares; only grows
  bool m_multithreaded = false;
};

// The fluid force of one geometry's shape; false until the fluid forces exist.
KY_CORE_API bool KyAddSphereFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddCylinderFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddCapsuleFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddBoxFluidInteractionForceNoAddedMass(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddTriangleMeshDataFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddConvexMeshFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddCompositeFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
// For cylinders that stand for pieces of a cable: as the cylinder, without drag on the flat ends.
KY_CORE_API bool KyAddCableSegmentFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);
// For BV-tree meshes under one flat surface: the level at the mesh's centre cuts the whole mesh.
KY_CORE_API bool KyAddTriangleMeshFluidInteractionForcePlanar(KyCollisionGeometry* geometry, const KyFluidState* state);
KY_CORE_API bool KyAddCylinderSideFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state);

}  // namespace Ky
