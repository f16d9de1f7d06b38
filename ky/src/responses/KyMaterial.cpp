#include "Ky/responses/KyMaterial.h"

#include "Ky/util/DumpFileHelper.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/responses/KyContactMaterial.h"
#include "KyPlatform/KyLog.h"
#include "geometry/KyUniverseMaterials.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandcTypeTable.h"
#include "ZandWorld.h"

namespace Ky {

KyMaterial::KyMaterial()
    : m_id(kInvalidID), m_integratedDisplacementMode(kIntegratedDisplacementNeutral), m_origin(nullptr) {}

KyMaterial::KyMaterial(const KyMaterial& other)
    : KyMaterialBase(other),
      KyRefCount(other),
      m_id(kInvalidID),
      m_integratedDisplacementMode(other.m_integratedDisplacementMode),
      m_origin(other.m_origin),
      m_originFilename(other.m_originFilename) {}

KyMaterial::~KyMaterial() = default;

KyMaterial& KyMaterial::operator=(const KyMaterial& other) {
  if (this == &other) return *this;
  KyMaterialBase::operator=(other);
  m_integratedDisplacementMode = other.m_integratedDisplacementMode;
  m_origin = other.m_origin;
  m_originFilename = other.m_originFilename;
  _updateDependecies();
  // As a setter's change: a body asleep on the material takes the new values too.
  _wakeSleepingContacts();
  return *this;
}

void KyMaterial::setName(const char* name) {
  KyMaterialBase::setName(name);
  _updateDependecies();
}

namespace {

// Contacts take up a material's values in the narrow phase, which a sleeping body does not get:
// the sleeping bodies touching a geometry of the material are woken, or a box asleep on a floor
// whose friction was lowered would stay put. Awake ones keep their still counts, so that a host
// setting a value every step does not keep a pile awake.
// With `only`, just the contacts of that geometry (or of the composite holding it).
void wakeContactsOf(const KyCollisionGeometry* geometry, const KyMaterial* other,
                    const KyCollisionGeometry* only = nullptr) {
  // A composite's child has no part of its own: the outermost composite's is the one.
  const KyCollisionGeometry* holder = geometry;
  while (holder && holder->getParent()) holder = holder->getParent();
  if (!holder) return;
  const KyPart* part = holder->getPart();
  const auto isOnly = [only, holder](const KyCollisionGeometry* g) { return g == only || g == holder; };
  // A merged part's contacts are its group's root body's.
  const auto wakeOn = [&](const ZandBody* root) {
    for (ZandConstraintNode* node = root->constraintNodes; node; node = node->next) {
      ZandBaseConstraint* record = node->record;
      if (record->core.innerType != kZandContact) continue;
      const ZandContactConstraint* contact = ZandContactFromRecord(record);
      if (other && contact->materials[0] != other && contact->materials[1] != other) continue;
      if (only && !isOnly(contact->geometries[0]) && !isOnly(contact->geometries[1])) continue;
      for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
        ZandBody* body = record->bodies[i];
        if (body && body->controlFlags == 0 && body->stillCounter == -1) ZandBodyWake(body, 1);
      }
    }
  };
  if (part) {
    if (part->getUniverse()) wakeOn(part->getRootZandBody());
    return;
  }
  // A geometry placed in the universe without a part has no body to hold its contacts: they are
  // on the bodies resting on it, so the sleeping ones are searched.
  const KyUniverse* universe = holder->getUniverse();
  const ZandWorld* world = universe ? universe->getZandWorld() : nullptr;
  if (!world) return;
  for (const ZandBody* body = world->bodies; body; body = body->next)
    if (body->controlFlags == 0 && body->stillCounter == -1 && (!body->rootBody || body->rootBody == body))
      wakeOn(body);
}

}  // namespace

void wakeSleepingContactsOfGeometry(const KyCollisionGeometry* geometry) {
  wakeContactsOf(geometry, nullptr, geometry);
}

void KyMaterial::updateValue() {
  _updateDependecies();
  _wakeSleepingContacts();
}

void KyMaterial::_wakeSleepingContacts(const KyMaterial* other) const {
  pruneUsage();
  for (const auto& entry : m_usage) {
    KyBase* user = entry.second.user.get();
    if (const auto* geometry = dynamic_cast<const KyCollisionGeometry*>(user)) {
      wakeContactsOf(geometry, other);
    } else if (const auto* shape = dynamic_cast<const KyGeometry*>(user)) {
      for (const KyCollisionGeometry* owner : shape->getOwners()) wakeContactsOf(owner, other);
    }
  }
}

void KyMaterial::_updateDependecies() {
  for (KyContactMaterial* contact : m_dependencies) {
    if (!contact->isLocked()) contact->update(false);
  }
}

void KyMaterial::_addDependency(KyContactMaterial* contact) {
  for (KyContactMaterial* c : m_dependencies) {
    if (c == contact) return;
  }
  m_dependencies.push_back(contact);
}

void KyMaterial::_removeDependency(KyContactMaterial* contact) {
  for (auto it = m_dependencies.begin(); it != m_dependencies.end(); ++it) {
    if (*it == contact) {
      m_dependencies.erase(it);
      return;
    }
  }
}

void KyMaterial::pruneUsage() const {
  for (auto it = m_usage.begin(); it != m_usage.end();) {
    if (it->first && !it->second.user) {
      it = m_usage.erase(it);
    } else {
      ++it;
    }
  }
}

void KyMaterial::registerUsage(KyBase* user) {
  pruneUsage();
  auto it = m_usage.find(user);
  if (it == m_usage.end()) {
    it = m_usage.emplace(user, Usage()).first;
    it->second.user = user;
  }
  ++it->second.count;
}

void KyMaterial::unregisterUsage(KyBase* user) {
  pruneUsage();
  auto it = m_usage.find(user);
  if (it == m_usage.end()) return;
  if (--it->second.count <= 0) m_usage.erase(it);
}

bool KyMaterial::isRegisteredAsUsed() const {
  pruneUsage();
  for (const auto& entry : m_usage) {
    if (entry.second.user && entry.second.count > 0) return true;
  }
  return false;
}

void KyMaterial::dump(const char* path) const {
  DumpFileHelper helper(path);
  FILE* file = helper.getFilePtr();
  if (!file) {
    LogDebug("KyMaterial::dump: unable to open file %s for writing.\n", path);
    return;
  }
  KyMaterialBase::dump(path);
  switch (m_integratedDisplacementMode) {
    case kIntegratedDisplacementNeutral:
      std::fputs("integrated displacement: \t Neutral \n", file);
      break;
    case kIntegratedDisplacementDeactivated:
      std::fputs("integrated displacement: \t Deactivated \n", file);
      break;
    case kIntegratedDisplacementActivated:
      std::fputs("integrated displacement: \t Activated \n", file);
      break;
    case kIntegratedDisplacementNever:
      std::fputs("integrated displacement: \t Never \n", file);
      break;
    default:
      break;
  }
  std::fputs("\n", file);
}

}  // namespace Ky
