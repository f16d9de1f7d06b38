/*
 * Holds the contact values for a pair of materials, either merged from the two by KyMaterialTable
 * or set by hand. The inherited setters end in updateValue, which can lock the object so that a
 * later unforced update leaves hand-set values alone. A change to an entry listed by its first
 * material also wakes sleeping contacts of the pair, while copies held elsewhere change quietly.
 */
#include "Ky/responses/KyContactMaterial.h"

#include <algorithm>
#include <string>

#include "Ky/util/DumpFileHelper.h"
#include "Ky/responses/KyMaterialTable.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KyContactMaterial::KyContactMaterial()
    : m_locked(false), m_automaticLocking(true), m_integratedSlipDisplacement(false),
      m_clampFrictionBoundsToEllipse(true) {}

// The delegated constructor has to run first: update reads the lock flags it sets. With either
// material null, no merge takes place.
KyContactMaterial::KyContactMaterial(KyMaterial* first, KyMaterial* second) : KyContactMaterial() {
  m_firstMaterial = first;
  m_secondMaterial = second;
  update(false);
}

// A copy starts locked with automatic locking off, whatever the source had, so an unforced update
// cannot merge over the copied values.
KyContactMaterial::KyContactMaterial(const KyContactMaterial& other)
    : KyMaterialBase(other),
      m_locked(true),
      m_automaticLocking(false),
      m_integratedSlipDisplacement(other.m_integratedSlipDisplacement),
      m_clampFrictionBoundsToEllipse(other.m_clampFrictionBoundsToEllipse),
      m_firstMaterial(other.m_firstMaterial),
      m_secondMaterial(other.m_secondMaterial) {}

KyContactMaterial::~KyContactMaterial() = default;

namespace {

// When c is a table's entry (its first material lists it; the copies contacts hold are not):
// wakes the sleeping bodies of contacts between its two materials, so that a host's change of the
// entry reaches them.
void wakeSleepingContactsOfTableEntry(const KyContactMaterial& c) {
  const KyMaterial* first = c.getFirstMaterial();
  const KyMaterial* second = c.getSecondMaterial();
  if (!first || !second) return;
  const KyArray<KyContactMaterial*>& table = first->getDependencies();
  if (std::find(table.begin(), table.end(), &c) == table.end()) return;
  first->_wakeSleepingContacts(second);
}

}  // namespace

// The material pair and the automatic locking setting stay as they were, so a table entry keeps
// serving its own pair. The wake comes last, when the new values are in place.
KyContactMaterial& KyContactMaterial::operator=(const KyContactMaterial& other) {
  if (this == &other) return *this;
  KyMaterialBase::operator=(other);
  m_locked = other.m_locked;
  m_integratedSlipDisplacement = other.m_integratedSlipDisplacement;
  m_clampFrictionBoundsToEllipse = other.m_clampFrictionBoundsToEllipse;
  wakeSleepingContactsOfTableEntry(*this);
  return *this;
}

void KyContactMaterial::copyAllInternal(const KyContactMaterial& other) {
  if (this == &other) return;
  // Contacts refill their copies this way every step: the assignment's values, without its wake.
  KyMaterialBase::operator=(other);
  m_locked = other.m_locked;
  m_integratedSlipDisplacement = other.m_integratedSlipDisplacement;
  m_clampFrictionBoundsToEllipse = other.m_clampFrictionBoundsToEllipse;
  m_automaticLocking = other.m_automaticLocking;
  m_firstMaterial = other.m_firstMaterial;
  m_secondMaterial = other.m_secondMaterial;
}

void KyContactMaterial::setLocked(bool locked) {
  // Unlocking drops hand-set values for a fresh merge. m_locked is still true at that point, so
  // the merge has to be forced. It does not wake anything while m_merging is set, hence the
  // separate wake at the end.
  const bool remerge = m_locked && !locked;
  if (remerge) update(true);
  m_locked = locked;
  if (remerge) wakeSleepingContactsOfTableEntry(*this);
}

void KyContactMaterial::update(bool force) {
  if (!m_firstMaterial || !m_secondMaterial) return;
  if (m_locked && !force) return;
  // A setter called during the merge ends in updateValue. With automatic locking left on, it would
  // lock the object and shut out later unforced merges.
  const bool automaticLocking = m_automaticLocking;
  m_automaticLocking = false;
  m_merging = true;
  // Materials named "ice" and "steel" give "ice+steel".
  setKyName(std::string(m_firstMaterial->getName()) + "+" + m_secondMaterial->getName());
  KyMaterialTable::updateContactMaterial(m_firstMaterial.get(), m_secondMaterial.get(), this);
  m_merging = false;
  m_automaticLocking = automaticLocking;
}

void KyContactMaterial::dump(const char* path) const {
  DumpFileHelper helper(path);
  FILE* file = helper.getFilePtr();
  if (!file) {
    LogDebug("KyContactMaterial::dump: unable to open file %s for writing.\n", path);
    return;
  }
  KyMaterialBase::dump(path);
  std::fprintf(file, "This material is : %s\n", m_locked ? "Locked" : "Not Locked");
  std::fprintf(file, "This material is : %s\n", m_automaticLocking ? "Automat Locking" : "Not Automat Locking");
  std::fprintf(file, "Integrated Slip Displacement : %s\n", m_integratedSlipDisplacement ? "Activated" : "Not Activated");
  std::fprintf(file, "Clamp Friction Bounds To Ellipse : %s\n",
               m_clampFrictionBoundsToEllipse ? "Activated" : "Not Activated");
  std::fputs("\n", file);
}

// With automatic locking on, setRestitution(0.5) stores 0.5 and then locks here, so a later
// update(false) returns early and 0.5 stays.
void KyContactMaterial::updateValue() {
  if (m_automaticLocking) m_locked = true;
  if (!m_merging) wakeSleepingContactsOfTableEntry(*this);
}

// Lock flags and the material pair do not count, but the name does, through the base comparison.
bool operator==(const KyContactMaterial& a, const KyContactMaterial& b) {
  return static_cast<const KyMaterialBase&>(a) == static_cast<const KyMaterialBase&>(b) &&
         a.getIntegratedSlipDisplacement() == b.getIntegratedSlipDisplacement() &&
         a.getClampFrictionBoundsToEllipse() == b.getClampFrictionBoundsToEllipse();
}

bool operator!=(const KyContactMaterial& a, const KyContactMaterial& b) { return !(a == b); }

}  // namespace Ky
