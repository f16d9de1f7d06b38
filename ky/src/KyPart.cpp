/*
 * Ties a part to its simulation body and keeps its collision geometries in step with the universe
 * it belongs to. The body is created with the part and carries a pointer back to it; velocities,
 * accelerations and the centre of mass are read straight from its solver block. The part owns its
 * geometries and deletes them, and setUniverse moves geometries and body together from one
 * universe to another.
 */
#include "Ky/KyPart.h"

#include "Ky/KyUniverse.h"
#include "ZanPool.h"
#include "ZandBody.h"
#include "ZandWorld.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPart, KyBase)

namespace {
ZanPool bodyPool;
bool bodyPoolMade = false;
}  // namespace

// The pool is set up on first use and only once, since a second ZanPoolInit would reset a pool
// already in use.
ZanPool* KyPart::_getBodyPool() {
  if (!bodyPoolMade) {
    ZanPoolInit(&bodyPool, 1000, static_cast<int32_t>(sizeof(ZandBody)), 0, 2.0f, 16);
    bodyPoolMade = true;
  }
  return &bodyPool;
}

KyPart::KyPart() : m_body(ZandBodyCreate()) { attachBody(); }

KyPart::KyPart(double mass) : m_body(ZandBodyCreate()) {
  attachBody();
  // Zero mass leaves the default control state. A negative mass still makes the part dynamic but
  // keeps the default m_mass.
  if (mass != 0.0) {
    m_control = m_appliedControl = kDynamic;
    if (mass > 0.0) m_mass = mass;
  }
}

void KyPart::attachBody() {
  if (m_body) m_body->ownerPart = this;
}

KyPart::~KyPart() {
  if (m_universe) m_universe->removePart(this);
  // The geometries go before the body their models follow; each leaves the set as it goes.
  while (!m_collisionGeometries.empty()) delete m_collisionGeometries[m_collisionGeometries.size() - 1];
  if (m_body) {
    // Constraints and world links go before the body returns to the pool, or they would point at a
    // freed record.
    ZandBodyRemoveConstraints(m_body);
    ZandWorldRemoveBody(m_body);
    ZanPoolFree(_getBodyPool(), m_body);
    m_body = nullptr;
  }
}

bool KyPart::addCollisionGeometry(KyCollisionGeometry* geometry) {
  if (!geometry) return false;
  // A geometry already in this part's set ends the call with false. One held by another part is
  // dropped from that part's set before setPart, so two parts do not both delete it.
  if (!m_collisionGeometries.insert(geometry).second) return false;
  if (geometry->m_part && geometry->m_part != this) geometry->m_part->_forgetCollisionGeometry(geometry);
  geometry->setPart(this);
  if (m_universe) m_universe->addCollisionGeometry(geometry);
  _updateMass();
  return true;
}

const KyTransform& KyPart::getTransform() const {
  return *reinterpret_cast<const KyTransform*>(m_body->partTransform);
}

KyMath::Vector3T<double> KyPart::getCOMPositionAbsolute() const {
  if (!m_body) return KyMath::Vector3T<double>();
  const double* t = m_body->solver.transform;
  // Elements 12 to 14 hold the translation of the 4x4 matrix.
  return KyMath::Vector3T<double>(t[12], t[13], t[14]);
}

KyMath::Vector3T<double> KyPart::getLinearAcceleration() const {
  if (!m_body) return KyMath::Vector3T<double>();
  const double* a = m_body->solver.acceleration;
  return KyMath::Vector3T<double>(a[0], a[1], a[2]);
}

namespace {
KyMath::Vector3T<double> vec3(const double* v) { return KyMath::Vector3T<double>(v[0], v[1], v[2]); }
}  // namespace

KyMath::Vector3T<double> KyPart::getLinearVelocity() const {
  return m_body ? vec3(m_body->solver.velocity) : KyMath::Vector3T<double>();
}
KyMath::Vector3T<double> KyPart::getAngularVelocity() const {
  // The angular part starts at element 4; elements 0 to 2 are the linear part.
  return m_body ? vec3(m_body->solver.velocity + 4) : KyMath::Vector3T<double>();
}
KyMath::Vector3T<double> KyPart::getAngularAcceleration() const {
  return m_body ? vec3(m_body->solver.acceleration + 4) : KyMath::Vector3T<double>();
}

void KyPart::setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* previous = m_universe;
  m_universe = universe;
  if (previous) {
    // Last first, so the old universe's set shrinks from its end.
    for (size_t i = m_collisionGeometries.size(); i-- > 0;) previous->removeCollisionGeometry(m_collisionGeometries[i]);
    if (m_body) {
      // Connected bodies are woken while this one has not yet been removed from the old universe.
      ZandBodyWakeConnected(m_body);
      previous->removeZandBody(m_body);
    }
  }
  if (!universe) return;
  for (size_t i = 0; i < m_collisionGeometries.size(); ++i) universe->addCollisionGeometry(m_collisionGeometries[i]);
  if (m_body) {
    universe->insertZandBody(m_body);
    if (m_appliedControl == kDynamic) {
      ZandBodyWake(m_body, 0);
      m_body->stillCounter = 0;
    }
  }
}

void KyPart::_forgetCollisionGeometry(KyCollisionGeometry* geometry) { m_collisionGeometries.erase(geometry); }

}  // namespace Ky
