/*
 * Answers volume, centre, bounds and farthest points for a shape by calling the library's type
 * table at the record's typeId, so one body serves shapes that differ only in their record. It
 * also keeps the list of collision geometries that use the shape, and its materials, which are
 * registered in the material table of the first owner's universe. Changes flow outwards:
 * updateOwners() refreshes the owners, and rebuildInUse() takes them out of their space while the
 * record is changed.
 */
#include "Ky/geometry/KyGeometry.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyExtremePoint.h"
#include "KyUniverseMaterials.h"
#include "ZancFramework.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyGeometry, KyBase)

namespace {
const ZancGeometryTypeTable* types() { return gZancGeometryTypeTable; }
}  // namespace

KyGeometry::KyGeometry() { KyCollisionDetection_INCREF(); }

KyGeometry::~KyGeometry() {
  // Must come before m_owners is cleared: the universe whose table holds the materials is found
  // through the first owner.
  _unregisterMaterials(firstOwnerUniverse());
  destroyZancGeometry();
  KyCollisionDetection_DECREF();
  m_owners.clear();
  m_materialMap.clear();
}

// The typeId is checked against the table's range before it is used as an index. m_record is
// cleared on the way out, so a second call does nothing.
void KyGeometry::destroyZancGeometry() {
  if (!m_record) return;
  const auto* t = types();
  ZancGeometryDestroyFn destroy =
      t && m_record->typeId >= 0 && m_record->typeId < t->count ? t->destroy[m_record->typeId] : nullptr;
  if (destroy) destroy(m_record);
  m_record = nullptr;
}

void KyGeometry::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                          eSmallestEnclosingLockedAxes, bool) const {
  LogDebug("KyGeometry::computeSmallestEnclosing: not implemented.\n");
}

void KyGeometry::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>&, KyTransform*,
                                          eSmallestEnclosingLockedAxes, bool) const {
  LogDebug("KyGeometry::computeSmallestEnclosing: not implemented.\n");
}

int KyGeometry::getDefaultRequestID(const KyGeometry* geometry) {
  if (!geometry) return 0;
  // Mesh tree, mesh grid, height field, tiled height field, level set.
  for (int type : {307, 306, 303, 430, 411})
    if (geometry->isOfClassType(type)) return 1;
  return 0;
}

// Computed on first demand and kept until m_massPropertiesValid is cleared. Without a record the
// flag stays false, so a record set later is still measured.
void KyGeometry::_computeMassProperties() {
  if (m_massPropertiesValid) return;
  if (!m_record) {
    m_volume = 0.0;
    m_com = KyMath::Vector3T<double>();
    return;
  }
  double frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double inertia[9];
  double volume = 0.0;
  // The frame goes in as the identity and comes back with the centre of mass in its translation,
  // elements 12 to 14. The inertia is asked for only because the call fills it.
  types()->getMassProperties[m_record->typeId](m_record, frame, inertia, &volume);
  m_volume = volume;
  m_com = KyMath::Vector3T<double>(frame[12], frame[13], frame[14]);
  m_massPropertiesValid = true;
}

double KyGeometry::getVolume() {
  _computeMassProperties();
  return m_volume;
}

const KyMath::Vector3T<double>& KyGeometry::getCOM() {
  _computeMassProperties();
  return m_com;
}

// Without a record min and max are left as the caller had them, unlike getBoundingSphere(), which
// answers zeros.
void KyGeometry::getBoundingBox(const double* transform, double* min, double* max) const {
  if (!m_record) return;
  double box[6];
  types()->getAABB[m_record->typeId](m_record, transform, min, max, box);
}

void KyGeometry::getBoundingSphere(double* centre, double* radius) const {
  *radius = 0.0;
  if (!m_record) {
    centre[0] = centre[1] = centre[2] = 0.0;
    return;
  }
  types()->getBoundingSphere[m_record->typeId](m_record, centre, radius);
}

double KyGeometry::getBoundingSphereRadius() const {
  double centre[3];
  double radius = 0.0;
  getBoundingSphere(centre, &radius);
  return radius;
}

void KyGeometry::getExtremePoint(const double* transform, const double* direction, double* point) const {
  if (!m_record) return;
  KyExtremePointOf(m_record, transform, direction, point);
}

bool KyGeometry::isHole() const {
  if (!m_record) return false;
  const int id = m_record->typeId;
  return id == kZancSphereHoleTypeId || id == kZancBoxHoleTypeId || id == kZancCylinderHoleTypeId;
}

KyUniverse* KyGeometry::firstOwnerUniverse() const { return m_owners.empty() ? nullptr : m_owners[0]->getUniverse(); }

void KyGeometry::_registerMaterials(KyUniverse* universe) {
  KyMaterialTable* table = materialTableOf(universe);
  if (!table) return;
  for (KySmartPtr<KyMaterial>& entry : m_materialMap) {
    // The table may answer with a different object than the one given. The usage is noted on that
    // object and the entry is switched to it, so that _unregisterMaterials() later ends the usage
    // on the same one.
    KyMaterial* registered = table->registerMaterial(entry.get());
    if (!registered) continue;
    registered->registerUsage(this);
    if (registered != entry.get()) entry = registered;
  }
}

void KyGeometry::_unregisterMaterials(KyUniverse* universe) {
  KyMaterialTable* table = materialTableOf(universe);
  if (!table) return;
  for (KySmartPtr<KyMaterial>& entry : m_materialMap) {
    if (!entry) continue;
    // The usage ends before the table is asked to remove the material.
    entry->unregisterUsage(this);
    table->removeMaterial(entry.get());
  }
}

const KyArray<KySmartPtr<KyMaterial>>& KyGeometry::createMaterialMap(int count, KyMaterial* defaultMaterial) {
  KyUniverse* universe = firstOwnerUniverse();
  _unregisterMaterials(universe);
  m_materialMap.clear();
  m_givenMaterials.clear();
  const KySmartPtr<KyMaterial> held(defaultMaterial);
  for (int i = 0; i < count; ++i) m_materialMap.push_back(held);
  // Registering swaps in the table's copies; the given material may be shared with other holders.
  if (universe && materialTableOf(universe)) m_givenMaterials.resize(static_cast<size_t>(count), held);
  _registerMaterials(universe);
  return m_materialMap;
}

bool KyGeometry::setMaterial(int index, KyMaterial* material) {
  // A negative index is caught before the cast, which would turn it into a huge size_t.
  if (index < 0 || static_cast<size_t>(index) >= m_materialMap.size()) return false;
  KySmartPtr<KyMaterial>& entry = m_materialMap[static_cast<size_t>(index)];
  KyMaterialTable* table = materialTableOf(firstOwnerUniverse());
  if (!table) {
    entry = material;
    if (static_cast<size_t>(index) < m_givenMaterials.size()) m_givenMaterials[static_cast<size_t>(index)] = nullptr;
    return true;
  }
  // Keeps a reference through the exchange, since the material may be the very one the entry holds
  // and is registered only after the old entry has been taken out.
  const KySmartPtr<KyMaterial> held(material);
  if (m_givenMaterials.size() < m_materialMap.size()) m_givenMaterials.resize(m_materialMap.size());
  m_givenMaterials[static_cast<size_t>(index)] = material;
  if (entry) {
    entry->unregisterUsage(this);
    table->removeMaterial(entry.get());
  }
  KyMaterial* registered = material ? table->registerMaterial(material) : nullptr;
  if (registered) registered->registerUsage(this);
  entry = registered;
  return true;
}

void KyGeometry::addOwner(KyCollisionGeometry* owner) {
  if (!owner || hasOwner(owner)) return;
  // The owner remembers its place in the list, which lets hasOwner() and removeOwner() work
  // without a search. An owner already listed is not added twice.
  owner->m_ownerIndex = m_owners.size();
  m_owners.push_back(owner);
}

// A shape shared by many geometries (a tile, a wheel) must not cost their count for each one
// that goes.
void KyGeometry::removeOwner(KyCollisionGeometry* owner) {
  if (!hasOwner(owner)) return;
  // Fills the gap with the last owner: removing index 1 of four moves the owner at 3 to 1 and
  // leaves three. The order is not kept, so m_owners[0], which firstOwnerUniverse() reads, can
  // change.
  const size_t at = owner->m_ownerIndex;
  KyCollisionGeometry* last = m_owners.back();
  m_owners[at] = last;
  last->m_ownerIndex = at;
  m_owners.pop_back();
  // Comes last because the owner may itself be the last one, whose index was written just above.
  owner->m_ownerIndex = KyCollisionGeometry::kNoOwnerIndex;
}

// The identity test matters as well as the range: an index kept for another geometry's list can be
// in range here and point at a different owner.
bool KyGeometry::hasOwner(KyCollisionGeometry* owner) const {
  return owner && owner->m_ownerIndex < m_owners.size() && m_owners[owner->m_ownerIndex] == owner;
}

// Three passes rather than one, so that the mass and space properties of the whole list are
// renewed before the first sleeper is woken.
void KyGeometry::updateOwners() {
  for (KyCollisionGeometry* owner : m_owners) owner->updateMassPropertiesPart();
  for (KyCollisionGeometry* owner : m_owners) owner->updateSpaceProperties();
  for (KyCollisionGeometry* owner : m_owners) owner->_wakeSleepersOnIt();
}

// Runs the callback while the owners are out of their space, then announces the change, puts the
// owners back and refreshes them. KyConvexMesh::initFromVertices() uses it to swap hulls inside
// the record that the owners point at.
void KyGeometry::rebuildInUse(void (*rebuild)(void* context), void* context) {
  struct Left {
    KyCollisionGeometry* holder;
    KyArray<KyCollisionGeometry*> apart;
  };
  KyArray<Left> left;
  // Owners in one composite share the geometry that is in the space: it leaves once.
  for (KyCollisionGeometry* owner : m_owners) {
    Left entry{nullptr, {}};
    entry.holder = owner->_leaveSpace(entry.apart);
    // A null holder means there is nothing to put back for this owner. The apart list travels with
    // its holder, as _reenterSpace() needs it again.
    if (entry.holder) left.push_back(std::move(entry));
  }
  rebuild(context);
  notifyDeformation();
  for (const Left& entry : left) entry.holder->_reenterSpace(entry.apart);
  updateOwners();
}

}  // namespace Ky
