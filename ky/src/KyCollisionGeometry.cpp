/*
 * Ties a collision geometry to its part and universe and keeps its response ids. One reference on
 * the collision detection library is held from constructor to destructor. When a geometry that has
 * a model changes universe, the model is taken out of the old universe and put into the new one.
 * The id lookups are binary searches, so the list must stay in ascending order.
 */
#include "Ky/KyCollisionGeometry.h"

#include <algorithm>

#include "Ky/KyCollisionDetection.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCollisionGeometry, KyBase)

KyCollisionGeometry::KyCollisionGeometry() { KyCollisionDetection_INCREF(); }

// The part and the universe drop this geometry first, while the library reference is still held.
KyCollisionGeometry::~KyCollisionGeometry() {
  if (m_part) m_part->_forgetCollisionGeometry(this);
  if (m_universe) m_universe->removeCollisionGeometry(this);
  KyCollisionDetection_DECREF();
}

void KyCollisionGeometry::setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* previous = m_universe;
  m_universe = universe;
  // Without a model there is nothing to move, so only the pointer changes.
  if (!m_model) return;
  if (previous) previous->removeZancModel(m_model);
  if (universe) universe->insertZancModel(m_model);
}

bool KyCollisionGeometry::assignResponseID(int id) {
  // With ids 2, 5, 9 and a new 7, the search stops at 9 and 7 goes in before it, giving 2, 5, 7,
  // 9.
  auto at = std::lower_bound(m_responseIDs.begin(), m_responseIDs.end(), id);
  if (at != m_responseIDs.end() && *at == id) return false;
  m_responseIDs.insert(at, id);
  return true;
}

bool KyCollisionGeometry::removeResponseID(int id) {
  auto at = std::lower_bound(m_responseIDs.begin(), m_responseIDs.end(), id);
  if (at == m_responseIDs.end() || *at != id) return false;
  m_responseIDs.erase(at);
  return true;
}

bool KyCollisionGeometry::isResponseIDAssigned(int id) const {
  return std::binary_search(m_responseIDs.begin(), m_responseIDs.end(), id);
}

bool KyCollisionGeometry::isStatic() const { return m_static; }

void KyCollisionGeometry::setStatic(bool isStatic) { m_static = isStatic; }

bool KyCollisionGeometry::isFastMovingEnabled() const { return m_fastMoving; }

void KyCollisionGeometry::enableFastMoving(bool enable) { m_fastMoving = enable; }

}  // namespace Ky
