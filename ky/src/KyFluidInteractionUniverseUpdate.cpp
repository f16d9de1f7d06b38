#include "Ky/KyFluidInteractionUniverseUpdate.h"

#include <algorithm>

namespace Ky {

KyFluidInteractionUniverseUpdate::~KyFluidInteractionUniverseUpdate() = default;

void KyFluidInteractionUniverseUpdate::step() {}

void KyFluidInteractionUniverseUpdate::addCollisionGeometry(KyCollisionGeometry* geometry) {
  if (geometry && !hasCollisionGeometry(geometry)) m_geometries.push_back(geometry);
}

void KyFluidInteractionUniverseUpdate::removeCollisionGeometry(KyCollisionGeometry* geometry) {
  auto at = std::find(m_geometries.begin(), m_geometries.end(), geometry);
  if (at != m_geometries.end()) m_geometries.erase(at);
}

bool KyFluidInteractionUniverseUpdate::hasCollisionGeometry(const KyCollisionGeometry* geometry) const {
  return std::find(m_geometries.begin(), m_geometries.end(), geometry) != m_geometries.end();
}

bool KyAddSphereFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }
bool KyAddCylinderFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }
bool KyAddCapsuleFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }
bool KyAddBoxFluidInteractionForceNoAddedMass(KyCollisionGeometry*, const KyFluidState*) { return false; }
bool KyAddTriangleMeshDataFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }
bool KyAddConvexMeshFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }
bool KyAddCompositeFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }

}  // namespace Ky
