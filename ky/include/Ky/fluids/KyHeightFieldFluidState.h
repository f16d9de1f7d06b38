#pragma once
// A fluid whose surface follows the KyHeightField of a collision geometry, moving with it.
#include "Ky/fluids/KyFluidState.h"
#include "Ky/util/KyPointer.h"

namespace Ky {

class KyCollisionGeometry;
class KyHeightField;

class KY_CORE_API KyHeightFieldFluidState : public KyFluidState {
 public:
  // Asserts when the geometry's shape is not a KyHeightField; such a state must not be queried.
  explicit KyHeightFieldFluidState(KyCollisionGeometry* geometry);
  ~KyHeightFieldFluidState() override;
  // Null once the geometry is deleted.
  KyCollisionGeometry* getCollisionGeometry() const { return m_collisionGeometry.get(); }

  double getLevel(const Vector3& point) const override;
  void getMinMaxLevel(const Vector3& boxMin, const Vector3& boxMax, double& minLevel, double& maxLevel) const override;

 private:
  // The geometry's field as it is now: a host may swap the shape, which releases the old one.
  const KyHeightField* field() const;

  // Watched: a host may delete the surface's geometry (its part, say) before the fluid.
  KyPointer<KyCollisionGeometry> m_collisionGeometry;
};

}  // namespace Ky
