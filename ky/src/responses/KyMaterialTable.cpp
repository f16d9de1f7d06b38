/*
 * Keeps a list of materials and a symmetric matrix with one contact material per pair; a
 * material's id is its index in both. Registration appends a material and then extends the matrix,
 * so that two registered materials have an entry to look up, while unregistered ones fall back to
 * material 0. Removal closes the gap and renumbers, but the table remembers the removed object and
 * its locked pair values in case it returns. Materials still in use when the table is cleared are
 * retained and reused by name. A replaceable merge function, shared by the tables, computes a
 * pair's values from its two materials.
 */
#include "Ky/responses/KyMaterialTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Ky/util/DumpFileHelper.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Materials and tables change on the host's thread only.
KyMaterialTable::MergeMaterialFn gMergeMaterialFn = &KyMaterialTable::defaultMergeMaterialFn;

// The surface speed of the pair: that of the surface that slides, either way. A belt run
// backwards has a negative one, which the larger of the two would drop for the other's 0.
double mergedSlide(double a, double b) {
  if (std::fabs(a) != std::fabs(b)) return std::fabs(a) > std::fabs(b) ? a : b;
  // Equal magnitudes, such as 3 and -3, give 3 in either order, so the result does not depend on
  // which material comes first.
  return std::max(a, b);
}

}  // namespace

// On a table that is still empty this only registers "default", which thereby gets id 0, the one
// lookups fall back to.
KyMaterialTable::KyMaterialTable() { clear(true); }

KyMaterialTable::KyMaterialTable(const KyMaterialTable& other) { *this = other; }

KyMaterialTable::~KyMaterialTable() {
  clear(false);
  // Emptied second, because clear() itself adds the materials still in use to this list.
  m_retainedMaterials.clear();
}

// Both materials forget the contact before it is deleted, or they would keep a dangling pointer to
// it. For a material paired with itself the removal runs twice on one object, matching the two
// additions in extendContactPropertyTable(). Null is ignored, so unfilled matrix entries can be
// passed.
void KyMaterialTable::destroyContactMaterial(KyContactMaterial* contact) {
  if (!contact) return;
  if (KyMaterial* first = contact->getFirstMaterial()) first->_removeDependency(contact);
  if (KyMaterial* second = contact->getSecondMaterial()) second->_removeDependency(contact);
  delete contact;
}

void KyMaterialTable::clear(bool registerDefault) {
  for (KySmartPtr<KyMaterial>& m : m_materials) {
    // Keeps the object alive for its users, so that appendMaterial() can refill that same object
    // when a material of this name is added again.
    if (m->isRegisteredAsUsed()) m_retainedMaterials.push_back(m);
    // A material the table lets go belongs to no table, whoever still holds it.
    m->m_id = KyMaterial::kInvalidID;
  }
  const size_t n = m_contactMaterials.getDimension();
  // Runs while m_materials still holds the materials, since destroying a contact calls into both
  // of them. Starting at j = i visits each pair once; the full square would delete entries twice.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i; j < n; ++j) destroyContactMaterial(m_contactMaterials.getEntry(i, j));
  }
  m_contactMaterials.clear();
  m_materials.clear();
  m_releasedMaterials.clear();
  if (registerDefault) registerMaterial("default");
}

// The pointer comparison matters as much as the id: a material of another table may carry an id
// that is valid here, yet it is a different object.
bool KyMaterialTable::isRegistered(const KyMaterial* m) const {
  return m && m->getID() < m_materials.size() && m_materials[m->getID()].get() == m;
}

KyMaterial* KyMaterialTable::getMaterial(const char* name) const {
  if (!name) return nullptr;
  for (const KySmartPtr<KyMaterial>& m : m_materials) {
    if (std::strcmp(m->getName(), name) == 0) return m.get();
  }
  return nullptr;
}

KyMaterial* KyMaterialTable::getMaterial(size_t id) const {
  if (m_materials.empty()) return nullptr;
  // An id past the end gives material 0, not null; null comes back only from an empty table.
  return (id < m_materials.size() ? m_materials[id] : m_materials[0]).get();
}

// A new name starts as a copy of material 0, if there is one. The prototype is only a template:
// the returned pointer is the table's own object, not the prototype.
KyMaterial* KyMaterialTable::registerMaterial(const char* name) {
  if (!name) return nullptr;
  if (KyMaterial* existing = getMaterial(name)) return existing;
  KySmartPtr<KyMaterial> prototype(new KyMaterial());
  if (!m_materials.empty()) *prototype = *m_materials[0];
  prototype->setName(name);
  return registerMaterial(prototype.get());
}

KyMaterial* KyMaterialTable::registerMaterial(const KyMaterial* m) {
  if (!m) return nullptr;
  if (isRegistered(m)) return const_cast<KyMaterial*>(m);
  // A name already taken wins: the existing material is returned and the values of m are not
  // applied to it.
  if (KyMaterial* existing = getMaterial(m->getName())) return existing;
  std::vector<KeptPair> pairs;
  KyMaterial* added = appendMaterial(m, &pairs);
  // Must precede the loop below, which writes into matrix entries that do not exist until the new
  // row is filled.
  extendContactPropertyTable(m_materials.size());
  // Puts back the locked values saved by removeMaterial(). Partners are found by object, not by
  // old id: if steel (1) was removed, ice moved from 2 to 1 and steel returns as 2, so their
  // values go to entry (2, 1). Partners no longer registered are skipped.
  for (const KeptPair& kept : pairs) {
    KyMaterial* other = kept.other.get();
    if (!isRegistered(other)) continue;
    if (KyContactMaterial* entry = m_contactMaterials.getEntry(added->getID(), other->getID())) *entry = *kept.values;
  }
  return added;
}

// Adds m to the list only; the caller has to extend the contact matrix afterwards. The source is,
// in order, the released object itself, a retained object of the same name, or a new copy. Pair
// values are handed over only in the first case, and only if pairs is given.
KyMaterial* KyMaterialTable::appendMaterial(const KyMaterial* m, std::vector<KeptPair>* pairs) {
  // Retained materials nobody uses any more, or that another table took, are let go.
  for (size_t i = m_retainedMaterials.size(); i-- > 0;) {
    const KyMaterial* r = m_retainedMaterials[i].get();
    if (!r->isRegisteredAsUsed() || r->getID() != KyMaterial::kInvalidID)
      m_retainedMaterials.erase(m_retainedMaterials.begin() + i);
  }
  KySmartPtr<KyMaterial> material;
  // A material this table let go when its last user left (a part that goes out of the universe
  // and back): the very object returns, not a copy that its holders would never reach.
  for (size_t i = 0; i < m_releasedMaterials.size(); ++i) {
    // The id test excludes an object that some table has registered since its release; such a
    // material is copied instead.
    if (m_releasedMaterials[i].material.get() == m && m->getID() == KyMaterial::kInvalidID) {
      material = const_cast<KyMaterial*>(m);
      // Has to happen before the erase below, which destroys the released record and the pairs in
      // it.
      if (pairs) pairs->swap(m_releasedMaterials[i].pairs);
      m_releasedMaterials.erase(m_releasedMaterials.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  for (size_t i = 0; !material && i < m_retainedMaterials.size(); ++i) {
    if (std::strcmp(m_retainedMaterials[i]->getName(), m->getName()) == 0) {
      material = m_retainedMaterials[i];
      *material = *m;
      // The local smart pointer already holds the object, so dropping the list's reference does
      // not destroy it.
      m_retainedMaterials.erase(m_retainedMaterials.begin() + i);
      break;
    }
  }
  if (!material) material = new KyMaterial(*m);
  // The size before the push is the index the material is about to get.
  material->m_id = m_materials.size();
  m_materials.push_back(material);
  return material.get();
}

// Makes the table complete for ids 0 to n - 1: empty material slots get a named placeholder, and
// missing pairs get a contact material. Existing entries are left alone, so their values stay as
// they are.
void KyMaterialTable::extendContactPropertyTable(size_t n) {
  if (n == 0) return;
  if (n > m_materials.size()) m_materials.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (m_materials[i]) continue;
    // Large enough: the fixed text takes 11 characters, a 64-bit index at most 20, and the
    // terminator 1, which makes 32.
    char name[48];
    std::snprintf(name, sizeof(name), "Material (%zu)", i);
    m_materials[i] = new KyMaterial();
    m_materials[i]->setName(name);
    m_materials[i]->m_id = i;
  }
  if (n > m_contactMaterials.getDimension()) m_contactMaterials.grow(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i; j < n; ++j) {
      // A reference to the matrix slot, so that the assignment below stores the new contact in the
      // table.
      KyContactMaterial*& entry = m_contactMaterials.getEntry(i, j);
      if (entry) continue;
      KyMaterial* first = m_materials[i].get();
      KyMaterial* second = m_materials[j].get();
      entry = new KyContactMaterial(first, second);
      first->_addDependency(entry);
      second->_addDependency(entry);
    }
  }
}

// Refuses unregistered materials, those in use, and material 0, which lookups need as their
// fallback. Ids above the removed one go down by one, so an id kept elsewhere may name another
// material afterwards; pointers to the remaining materials stay valid.
bool KyMaterialTable::removeMaterial(KyMaterial* m) {
  if (!isRegistered(m) || m->getID() == 0 || m->isRegisteredAsUsed()) return false;
  const size_t id = m->getID();
  // Drops the records whose material is gone, as nothing could come back for them.
  m_releasedMaterials.erase(std::remove_if(m_releasedMaterials.begin(), m_releasedMaterials.end(),
                                           [](const Released& r) { return !r.material; }),
                            m_releasedMaterials.end());
  m_releasedMaterials.push_back(Released{m, {}});
  const size_t n = m_contactMaterials.getDimension();
  for (size_t k = 0; k < n; ++k) {
    KyContactMaterial*& entry = m_contactMaterials.getEntry(id, k);
    // Values only: the kept copy holds neither material, so it keeps neither alive.
    if (entry && entry->isLocked() && k < m_materials.size()) {
      auto values = std::make_shared<KyContactMaterial>();
      *values = *entry;
      // For k == id the partner is m itself. That pair is restored too, since the same object is
      // registered again before the kept values are applied.
      m_releasedMaterials.back().pairs.push_back(KeptPair{m_materials[k].get(), std::move(values)});
    }
    destroyContactMaterial(entry);
    entry = nullptr;
  }
  // Marks m as outside every table; appendMaterial() checks this before it takes the released
  // object back.
  m->m_id = KyMaterial::kInvalidID;
  const bool removed = m_contactMaterials.removeRowAndColumn(id);
  KY_ASSERT(removed, "Trying to remove contact material failed. I crash");
  // May release the last reference: m is not touched after this.
  m_materials.erase(m_materials.begin() + id);
  // Restores the rule that id equals index: removing id 2 of 5 turns 3 and 4 into 2 and 3. Without
  // it isRegistered() would reject the shifted materials.
  for (size_t k = id; k < m_materials.size(); ++k) m_materials[k]->m_id = k;
  return true;
}

KyContactMaterial* KyMaterialTable::getContactMaterial(const KyMaterial* a, const KyMaterial* b) const {
  if (m_materials.empty()) {
    // Only the failing case reaches the assertion: the lookup stays a few loads.
    KY_ASSERT(false, "Invalid materials.\n");
    return nullptr;
  }
  // Null or unregistered materials count as material 0, so null with material 3 gives entry (0,
  // 3).
  const size_t i = isRegistered(a) ? a->getID() : 0;
  const size_t j = isRegistered(b) ? b->getID() : 0;
  return m_contactMaterials.getEntry(i, j);
}

KyContactMaterial* KyMaterialTable::getContactMaterial(size_t i, size_t j) const {
  // Unlike the lookup by material, an index out of range gives null and no fallback.
  if (i >= m_materials.size() || j >= m_materials.size()) return nullptr;
  return m_contactMaterials.getEntry(i, j);
}

// No fallback to material 0 here: with an unregistered material the write would land in the
// entries that other unregistered materials share.
bool KyMaterialTable::setContactMaterial(const KyMaterial* a, const KyMaterial* b, const KyContactMaterial& values) {
  if (!isRegistered(a) || !isRegistered(b)) return false;
  KyContactMaterial* entry = m_contactMaterials.getEntry(a->getID(), b->getID());
  if (!entry) return false;
  *entry = values;
  return true;
}

KyMaterialTable& KyMaterialTable::operator=(const KyMaterialTable& other) {
  if (this == &other) return *this;
  clear(false);
  // Appended in the other table's order, so equal ids mean the same material in both and the pairs
  // below can be copied index by index. The other table's material 0 comes along, hence
  // clear(false) above.
  for (const KySmartPtr<KyMaterial>& m : other.m_materials) appendMaterial(m.get());
  extendContactPropertyTable(other.m_materials.size());
  const size_t n = std::min(m_contactMaterials.getDimension(), other.m_contactMaterials.getDimension());
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i; j < n; ++j) {
      KyContactMaterial* mine = m_contactMaterials.getEntry(i, j);
      const KyContactMaterial* theirs = other.m_contactMaterials.getEntry(i, j);
      if (mine && theirs) *mine = *theirs;
    }
  }
  return *this;
}

// Matches materials by name, because ids may differ between the tables. Materials of the same name
// take the other table's values, and new names are added. A pair is copied if it is locked on
// either side.
void KyMaterialTable::merge(const KyMaterialTable& other) {
  if (this == &other) return;
  for (const KySmartPtr<KyMaterial>& s : other.m_materials) {
    KyMaterial* d = getMaterial(s->getName());
    if (!d) d = registerMaterial(s->getName());
    *d = *s;
  }
  // A second pass, since a pair can be looked up only once both of its materials are registered
  // here.
  const size_t n = other.m_materials.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i; j < n; ++j) {
      const KyContactMaterial* c = other.getContactMaterial(i, j);
      if (!c) continue;
      const KyMaterial* a = getMaterial(other.m_materials[i]->getName());
      const KyMaterial* b = getMaterial(other.m_materials[j]->getName());
      KyContactMaterial* d = getContactMaterial(a ? a : getMaterial(size_t{0}), b ? b : getMaterial(size_t{0}));
      if (d && d != c && (d->isLocked() || c->isLocked())) *d = *c;
    }
  }
}

void KyMaterialTable::dump(const char* path) const {
  DumpFileHelper helper(path);
  FILE* file = helper.getFilePtr();
  if (!file) {
    LogDebug("KyMaterialTable::dump: unable to open file %s for writing.\n", path);
    return;
  }
  const size_t n = m_materials.size();
  std::fputs("====== Beginning the material table ========= \n\n", file);
  std::fprintf(file, "Number of registered material %u\n\n", static_cast<unsigned>(n));
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(file, "Name: %30s\t\t ID = %5u\n\n", m_materials[i]->getName(), static_cast<unsigned>(i));
    m_materials[i]->dump(path);
  }
  std::fputs("\n\n", file);
  std::fputs("====== Material table Entries ========= \n\n", file);
  std::fputs("\n\n", file);
  for (size_t i = 0; i < n; ++i) {
    // Each unordered pair is written once: 3 materials give 6 entries.
    for (size_t j = i; j < n; ++j) {
      std::fprintf(file, "\nentry (%3u, %3u)             %-12s %-12s:\n", static_cast<unsigned>(i),
                   static_cast<unsigned>(j), m_materials[i]->getName(), m_materials[j]->getName());
      if (const KyContactMaterial* contact = getContactMaterial(i, j)) contact->dump(path);
    }
  }
}

void KyMaterialTable::setMergeMaterialFn(MergeMaterialFn fn) {
  // Null is ignored, so the function pointer can be called without a check. Setting it recomputes
  // no existing contact material.
  if (fn) gMergeMaterialFn = fn;
}

KyMaterialTable::MergeMaterialFn KyMaterialTable::getMergeMaterialFn() { return gMergeMaterialFn; }

void KyMaterialTable::updateContactMaterial(const KyMaterial* first, const KyMaterial* second, KyContactMaterial* out) {
  gMergeMaterialFn(first, second, out);
}

// Fills out from both materials and dereferences all three pointers unchecked. Per axis, equal
// friction models combine towards the weaker grip: coefficients 0.3 and 0.8 give 0.3, and the
// larger slip is taken.
void KyMaterialTable::defaultMergeMaterialFn(const KyMaterial* first, const KyMaterial* second,
                                             KyContactMaterial* out) {
  // The more compliant material gives the normal's values; a tie goes to the second.
  const KyMaterial* soft = first->getCompliance() > second->getCompliance() ? first : second;
  out->setRestitution(soft->getRestitution());
  out->setRestitutionThreshold(soft->getRestitutionThreshold());
  out->setCompliance(soft->getCompliance());
  out->setDamping(soft->getDamping());
  out->setAdhesiveForce(std::max(first->getAdhesiveForce(), second->getAdhesiveForce()));

  // The numerically larger mode wins, so the order of the enum values matters. A mode that neither
  // branch names leaves the flag in out unchanged.
  const int32_t mode = std::max<int32_t>(first->getIntegratedDisplacementMode(), second->getIntegratedDisplacementMode());
  if (mode == KyMaterial::kIntegratedDisplacementNeutral || mode == KyMaterial::kIntegratedDisplacementDeactivated ||
      mode == KyMaterial::kIntegratedDisplacementNever) {
    out->setIntegratedSlipDisplacement(false);
  } else if (mode == KyMaterial::kIntegratedDisplacementActivated) {
    out->setIntegratedSlipDisplacement(true);
  }

  for (int a = 0; a < KyMaterialBase::kAxisCount; ++a) {
    const auto axis = static_cast<KyMaterialBase::FrictionAxis>(a);
    const KyMaterialBase::FrictionModel m1 = first->getFrictionModel(axis);
    const KyMaterialBase::FrictionModel m2 = second->getFrictionModel(axis);
    if (m1 == m2) {
      out->setFrictionModel(axis, m1);
      out->setFrictionCoefficient(axis, std::min(first->getFrictionCoefficient(axis), second->getFrictionCoefficient(axis)));
      out->setBoxFrictionForce(axis, std::min(first->getBoxFrictionForce(axis), second->getBoxFrictionForce(axis)));
      out->setSlip(axis, std::max(first->getSlip(axis), second->getSlip(axis)));
      out->setStaticFrictionScale(axis,
                                  std::min(first->getStaticFrictionScale(axis), second->getStaticFrictionScale(axis)));
    } else {
      // Different models: the higher ranked one wins the axis.
      const KyMaterial* winner = KyMaterialBase::getFrictionModelTraits(m1).mergeRank >
                                         KyMaterialBase::getFrictionModelTraits(m2).mergeRank
                                     ? first
                                     : second;
      out->setFrictionModel(axis, winner->getFrictionModel(axis));
      out->setFrictionCoefficient(axis, winner->getFrictionCoefficient(axis));
      out->setBoxFrictionForce(axis, winner->getBoxFrictionForce(axis));
      out->setSlip(axis, winner->getSlip(axis));
      out->setStaticFrictionScale(axis, winner->getStaticFrictionScale(axis));
    }
    out->setSlide(axis, mergedSlide(first->getSlide(axis), second->getSlide(axis)));
  }
}

}  // namespace Ky
