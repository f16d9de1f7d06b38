/*
 * Keeps an assembly's sets of attachment points and extensions in step with the back pointers
 * those objects hold. The result of each set insert or erase decides whether the rest runs, so
 * adding a member twice or removing a stranger changes nothing. Extensions are also passed on to
 * the assembly's universe: by _setUniverse for those already held, by addExtension for later ones.
 */
#include "Ky/KyAssembly.h"

#include "Ky/KyAssemblyState.h"
#include "Ky/KyAttachmentPoint.h"
#include "Ky/KyConstraint.h"
#include "Ky/KyUniverse.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyAssembly, KyBase)

KyAssembly::~KyAssembly() {
  if (m_universe) m_universe->removeAssembly(this);
  destroyExtensions();
  // --- attachment points: each takes itself out of the set in its destructor ---
  while (!m_attachmentPoints.empty()) delete m_attachmentPoints[0];
}

// --- attachment points ---
bool KyAssembly::addAttachmentPoint(KyAttachmentPoint* point) {
  if (!point || !m_attachmentPoints.insert(point).second) return false;
  // Must come before setAssembly(this): the previous assembly's removal sets the point's assembly
  // to null.
  if (KyAssembly* previous = point->getAssembly(); previous && previous != this) previous->removeAttachmentPoint(point);
  point->setAssembly(this);
  return true;
}

KyAttachmentPoint* KyAssembly::removeAttachmentPoint(KyAttachmentPoint* point) {
  if (!point || !m_attachmentPoints.erase(point)) return nullptr;
  point->setAssembly(nullptr);
  return point;
}
// --- end attachment points ---

KyConstraint* KyAssembly::removeConstraint(KyConstraint* constraint) {
  if (!constraint || constraint->getAssembly() != this) return nullptr;
  constraint->setAssembly(nullptr);
  return constraint;
}

void KyAssembly::_setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* previous = m_universe;
  m_universe = universe;
  for (size_t i = 0; i < m_extensions.size(); ++i) {
    KyDynamicsExtension* extension = m_extensions[i];
    if (universe) {
      universe->addExtension(extension);
    } else if (previous) {
      previous->removeExtension(extension);
    }
  }
}

bool KyAssembly::addExtension(KyDynamicsExtension* extension) {
  if (!extension || !m_extensions.insert(extension).second) return false;
  // The old container lets go first; an assembly's removeExtension clears the container, which
  // would undo a setting made earlier.
  if (KyDynamicsExtensionContainer* previous = extension->getContainer()) previous->removeExtension(extension);
  setContainerOf(extension, this);
  if (m_universe) m_universe->addExtension(extension);
  return true;
}

KyDynamicsExtension* KyAssembly::removeExtension(KyDynamicsExtension* extension) {
  if (!extension || !m_extensions.erase(extension)) return nullptr;
  setContainerOf(extension, nullptr);
  return extension;
}

// Null counts as destroyed; an extension this assembly does not hold gives false and is not
// deleted.
bool KyAssembly::destroyExtension(KyDynamicsExtension* extension) {
  if (!extension) return true;
  if (removeExtension(extension) != extension) return false;
  delete extension;
  return true;
}

// The loop ends only because each deleted extension leaves the set.
void KyAssembly::destroyExtensions() {
  while (!m_extensions.empty()) delete m_extensions[0];
}

KyAssemblyState* KyAssembly::createState() const {
  KyAssemblyState* state = new KyAssemblyState();
  state->m_assembly = const_cast<KyAssembly*>(this);
  return state;
}

}  // namespace Ky
