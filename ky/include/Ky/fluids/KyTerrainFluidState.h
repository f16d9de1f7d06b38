#pragma once
// A fluid whose surface follows the KyTriangleMeshUVGrid of a collision geometry, moving with it.
#include "Ky/fluids/KyFluidState.h"

namespace Ky {

class KyCollisionGeometry;
class KyTriangleMeshUVGrid;

class KY_CORE_API KyTerrainFluidState : public KyFluidState {
 public:
  // Asserts when the geometry's shape is not a KyTriangleMeshUVGrid; such a state must not be queried.
  explicit KyTerrainFluidState(KyCollisionGeometry* geometry);
  KyCollisionGeometry* getCollisionGeometry() const { return m_collisionGeometry; }

  double getLevel(const Vector3& point) const override;
  void getMinMaxLevel(const Vector3& boxMin, const Vector3& boxMax, double& minLevel, double& maxLevel) const override;

 private:
  // The geometry's grid as it is now: a host may swap the shape, which releases the old one.
  const KyTriangleMeshUVGrid* grid() const;

  KyCollisionGeometry* m_collisionGeometry;
};

}  // namespace Ky
