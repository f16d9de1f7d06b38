#include "Ky/KyCollisionGeometry.h"

#include "Ky/KyPart.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCollisionGeometry, KyBase)

KyCollisionGeometry::KyCollisionGeometry() = default;

KyCollisionGeometry::~KyCollisionGeometry() {
  if (m_part) m_part->_forgetCollisionGeometry(this);
}

bool KyCollisionGeometry::isStatic() const { return m_static; }

void KyCollisionGeometry::setStatic(bool isStatic) { m_static = isStatic; }

bool KyCollisionGeometry::isFastMovingEnabled() const { return m_fastMoving; }

void KyCollisionGeometry::enableFastMoving(bool enable) { m_fastMoving = enable; }

}  // namespace Ky
