#include "Ky/KyPart.h"

#include "ZanPool.h"
#include "ZandBody.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPart, KyBase)

namespace {
ZanPool bodyPool;
bool bodyPoolMade = false;
}  // namespace

ZanPool* KyPart::_getBodyPool() {
  if (!bodyPoolMade) {
    ZanPoolInit(&bodyPool, 1000, static_cast<int32_t>(sizeof(ZandBody)), 0, 2.0f, 16);
    bodyPoolMade = true;
  }
  return &bodyPool;
}

KyPart::KyPart() = default;

KyPart::~KyPart() {
  // Each geometry leaves the set as it goes; walk a copy.
  const std::vector<KyCollisionGeometry*> geometries(m_collisionGeometries.begin(), m_collisionGeometries.end());
  for (KyCollisionGeometry* geometry : geometries) {
    geometry->m_part = nullptr;
    delete geometry;
  }
}

bool KyPart::addCollisionGeometry(KyCollisionGeometry* geometry) {
  if (!geometry) return false;
  if (!m_collisionGeometries.insert(geometry).second) return false;
  if (geometry->m_part && geometry->m_part != this) geometry->m_part->_forgetCollisionGeometry(geometry);
  geometry->m_part = this;
  return true;
}

void KyPart::_forgetCollisionGeometry(KyCollisionGeometry* geometry) { m_collisionGeometries.erase(geometry); }

}  // namespace Ky
