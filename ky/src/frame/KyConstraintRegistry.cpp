#include "Ky/frame/KyConstraintRegistry.h"

namespace Ky {

KyConstraintRegistry& KyConstraintRegistry::instance() {
  // Never destroyed: factories of static storage may unregister after the registry would go.
  static KyConstraintRegistry* registry = new KyConstraintRegistry();
  return *registry;
}

KyConstraintFactory* KyConstraintRegistry::getFactory(const std::string& name) const {
  for (KyConstraintFactory* factory : m_factories)
    if (factory->getName() == name) return factory;
  return nullptr;
}

void KyConstraintRegistry::registerFactory(KyConstraintFactory* factory) {
  if (factory) m_factories.insert(factory);
}

bool KyConstraintRegistry::unregisterFactory(KyConstraintFactory* factory) {
  if (!factory) return false;
  return m_factories.erase(factory) != 0;
}

}  // namespace Ky
