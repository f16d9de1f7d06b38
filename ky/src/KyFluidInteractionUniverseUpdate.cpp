#include "Ky/KyFluidInteractionUniverseUpdate.h"

#include <algorithm>

#include "Ky/KyFluidState.h"
#include "Ky/KyUniverse.h"

namespace Ky {

KyFluidInteractionUniverseUpdate::~KyFluidInteractionUniverseUpdate() {
  KyArray<KyFluidState*> states;
  states.swap(m_states);
  for (KyFluidState* s : states) {
    s->_setUniverse(nullptr);
    delete s;
  }
}

void KyFluidInteractionUniverseUpdate::addFluidState(KyFluidState* state) {
  if (!state || std::find(m_states.begin(), m_states.end(), state) != m_states.end()) return;
  auto at = std::find_if(m_states.begin(), m_states.end(),
                         [state](const KyFluidState* s) { return s->getDefaultDensity() <= state->getDefaultDensity(); });
  m_states.insert(at, state);
  if (KyUniverse* universe = getUniverse()) state->setGravity(universe->getGravity());
}

bool KyFluidInteractionUniverseUpdate::removeFluidState(KyFluidState* state) {
  auto at = std::find(m_states.begin(), m_states.end(), state);
  if (at == m_states.end()) return false;
  m_states.erase(at);
  return true;
}

KyFluidState* KyFluidInteractionUniverseUpdate::getFluidState(int index) const {
  return index >= 0 && index < getFluidStateCount() ? m_states[static_cast<size_t>(index)] : nullptr;
}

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

bool KyAddCompositeFluidInteractionForce(KyCollisionGeometry*, const KyFluidState*) { return false; }

}  // namespace Ky
