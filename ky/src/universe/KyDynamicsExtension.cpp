/*
 * Manages the life of dynamics extensions and their links to a universe, a container and a
 * factory. An extension reports its own destruction to whichever of these it is attached to, and a
 * factory deletes the extensions it still tracks when it goes. State objects refer back to the
 * extension that made them, which guards restoring. Factories enter a process-wide registry on
 * construction and can be found there by name.
 */
#include "Ky/universe/KyDynamicsExtension.h"

#include "Ky/universe/KyDynamicsExtensionFactory.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

// KyDynamicsExtensionState.

KyDynamicsExtensionState& KyDynamicsExtensionState::operator=(const KyDynamicsExtensionState& other) {
  if (this != &other) m_extension = other.m_extension;
  return *this;
}

KyDynamicsExtensionState::~KyDynamicsExtensionState() = default;

void KyDynamicsExtensionState::restore() {
  if (KyDynamicsExtension* extension = m_extension.get()) extension->restoreStateImpl(this);
}

// KyDynamicsExtension.

KyDynamicsExtension::~KyDynamicsExtension() {
  // Each link may be null, and destroyAll clears m_factory beforehand so that the factory is not
  // called back for an extension it is deleting.
  if (m_container) m_container->removeExtension(this);
  if (m_universe) m_universe->removeExtension(this);
  if (m_factory) m_factory->onExtensionDestroyed(this);
}

const char* KyDynamicsExtension::getClassName() const { return "KyDynamicsExtension"; }

KyDynamicsExtensionState* KyDynamicsExtension::createState() const {
  KyDynamicsExtensionState* state = createStateImpl();
  auto* self = const_cast<KyDynamicsExtension*>(this);
  // Binds the state here, so overrides of createStateImpl need not do it themselves.
  if (state && state->m_extension.get() != self) state->m_extension.changeTo(self);
  return state;
}

KyDynamicsExtensionState* KyDynamicsExtension::createStateImpl() const { return new KyDynamicsExtensionState(); }

bool KyDynamicsExtension::restoreState(KyDynamicsExtensionState* state) {
  // A state made by another extension is refused before restoreStateImpl sees it.
  if (!state || state->m_extension.get() != this) return false;
  restoreStateImpl(state);
  return true;
}

void KyDynamicsExtension::setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* previous = m_universe;
  // The field is updated before the callback, so a handler that sets the same universe again
  // returns at once instead of recursing.
  m_universe = universe;
  onUniverseChanged(previous, universe);
}

void KyDynamicsExtension::setContainer(KyDynamicsExtensionContainer* container) {
  if (container == m_container) return;
  KyDynamicsExtensionContainer* previous = m_container;
  m_container = container;
  onContainerChanged(previous, container);
}

KyDynamicsExtensionContainer::~KyDynamicsExtensionContainer() = default;

// KyDynamicsExtensionFactory.

KyDynamicsExtensionFactory::KyDynamicsExtensionFactory(const std::string& name) : m_name(name) {
  KyDynamicsExtensionRegistry::instance().registerFactory(this);
}

KyDynamicsExtensionFactory::~KyDynamicsExtensionFactory() {
  // Unregistering comes first, so getFactory cannot hand out this factory while its extensions are
  // being deleted.
  KyDynamicsExtensionRegistry::instance().unregisterFactory(this);
  destroyAll();
}

KyDynamicsExtension* KyDynamicsExtensionFactory::createExtension() {
  KyDynamicsExtension* extension = create();
  // A null from create() is passed on to the caller and not tracked.
  if (extension) {
    m_extensions.insert(extension);
    extension->m_factory = this;
  }
  return extension;
}

void KyDynamicsExtensionFactory::destroyAll() {
  // One at a time from the live set, in creation order: an extension that deletes another of
  // this factory takes it out of the set as it goes, so none is deleted twice.
  while (!m_extensions.empty()) {
    KyDynamicsExtension* extension = *m_extensions.begin();
    // Erased and unlinked before the delete, because the pointer is no longer valid afterwards.
    m_extensions.erase(extension);
    extension->m_factory = nullptr;
    delete extension;
  }
}

// KyDynamicsExtensionRegistry.

KyDynamicsExtensionRegistry& KyDynamicsExtensionRegistry::instance() {
  // Built on first use, so a factory that is a static object elsewhere can register whatever the
  // initialization order. The registry is then complete before that factory's constructor ends,
  // and so is destroyed after it.
  static KyDynamicsExtensionRegistry registry;
  return registry;
}

KyDynamicsExtensionFactory* KyDynamicsExtensionRegistry::getFactory(const std::string& name) const {
  for (KyDynamicsExtensionFactory* factory : m_factories) {
    // With two factories of one name, the first in the set's order is returned.
    if (factory->getName() == name) return factory;
  }
  return nullptr;
}

void KyDynamicsExtensionRegistry::registerFactory(KyDynamicsExtensionFactory* factory) {
  if (factory) m_factories.insert(factory);
}

void KyDynamicsExtensionRegistry::unregisterFactory(KyDynamicsExtensionFactory* factory) {
  if (factory) m_factories.erase(factory);
}

}  // namespace Ky
