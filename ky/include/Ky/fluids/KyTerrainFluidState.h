#pragma once
// A fluid whose surface follows the KyTriangleMeshUVGrid of a collision geometry, moving with it.
#include "Ky/fluids/KyFluidState.h"
#include "Ky/util/KyPointer.h"

namespace Ky {

class KyCollisionGeometry;
class KyTriangleMeshUVGrid;

class KY_CORE_API KyTerrainFluidState : public KyFluidState {
 public:
  // Asserts when the geometry's shape is not a KyTriangleMeshUVGrid; such a state must not be queried.
  explicit KyTerrainFluidState(KyCollisionGeometry* geometry);
  ~KyTerrainFluidState() override;
  // Null once the geometry is deleted.
  KyCollisionGeometry* getCollisionGeometry() const { return m_collisionGeometry.get(); }

  double getLevel(const Vector3& point) const override;
  void getMinMaxLevel(const Vector3& boxMin, const Vector3& boxMax, double& minLevel, double& maxLevel) const override;

 private:
  // The geometry's grid as it is now: a host may swap the shape, which releases the old one.
  const KyTriangleMeshUVGrid* grid() const;

  // Watched: a host may delete the surface's geometry (its part, say) before the fluid.
  KyPointer<KyCollisionGeometry> m_collisionGeometry;
};

}  // namespace Ky
