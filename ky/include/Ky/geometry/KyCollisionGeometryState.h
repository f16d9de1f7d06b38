#pragma once
// What a universe or part state keeps of a collision geometry, and the host's view of one
// broad-phase pair of two geometries.
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/util/KyPointer.h"
#include "KyMath/KyTransform.h"
#include "KyPlatform/KyArray.h"

struct ZancModelPair;

namespace Ky {

class KY_CORE_API KyCollisionGeometryState {
 public:
  KyCollisionGeometryState() = default;
  KyCollisionGeometryState(const KyCollisionGeometryState&) = default;
  KyCollisionGeometryState& operator=(const KyCollisionGeometryState&) = default;
  virtual ~KyCollisionGeometryState() = default;

  // Restores into its geometry while that still exists.
  void restore();
  KyCollisionGeometry* getCollisionGeometry() const { return m_collisionGeometry.get(); }

 private:
  friend class KyCollisionGeometry;
  friend class KyCompositeCollisionGeometry;  // retargets a snapshot onto its clone

  KyPointer<KyCollisionGeometry> m_collisionGeometry;
  KyTransform m_transform = KyTransform::createIdentity();  // only without part and parent
  bool m_massEnabled = false;
  bool m_collisionEnabled = false;
  int m_responseID = 0;  // -1: the geometry had none
  bool m_fluidInteractionEnabled = false;
  KyCollisionGeometry::TemporaryDisabledStatus m_temporaryStatus = KyCollisionGeometry::kTemporaryDisabledNone;
  bool m_static = false;
  bool m_fastMoving = false;
  // Whether the geometry had a record of its own: without one it floats by the fluid's defaults,
  // which a default record would replace.
  bool m_hasFluidData = false;
  KyCollisionGeometry::FluidInteractionData m_fluidData;
};

class KY_CORE_API KyCompositeCollisionGeometryState : public KyCollisionGeometryState {
 public:
  KyCompositeCollisionGeometryState() = default;
  KyCompositeCollisionGeometryState(const KyCompositeCollisionGeometryState&) = delete;
  KyCompositeCollisionGeometryState& operator=(const KyCompositeCollisionGeometryState&) = delete;
  ~KyCompositeCollisionGeometryState() override;

  KyArray<KyCollisionGeometryState*>& getChildStates() { return m_children; }

 private:
  KyArray<KyCollisionGeometryState*> m_children;  // owned
};

// A copyable view of one pair record, which may be null.
class KY_CORE_API KyCollisionGeometryPair {
 public:
  explicit KyCollisionGeometryPair(ZancModelPair* pair = nullptr) : m_pair(pair) {}

  // The geometries of the pair's two models, in the pair's order; nothing for a null pair.
  void getCollisionGeometryPair(KyCollisionGeometry** first, KyCollisionGeometry** second) const;
  bool getWasIntersecting() const;
  // The pair's chain of dynamics contacts; an empty view for a null pair.
  KyDynamicsContactInput getDynamicsContactInput() const;
  void* getUserData() const;
  void setUserData(void* data);
  ZancModelPair* getZancModelPair() const { return m_pair; }

 private:
  ZancModelPair* m_pair;
};

}  // namespace Ky
