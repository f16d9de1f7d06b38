/*
 * Keeps the living solver factories and gives each solver name a numeric id. Factories enter and
 * leave through their constructor and destructor, and lookups go from name to factory, name to id,
 * or id to name. Ids are stored by name, not by factory.
 */
#include "Ky/frame/KyConstraintSolverRegistry.h"

#include <cstdio>
#include <new>

#include "KyPlatform/KyLog.h"

namespace Ky {

KyConstraintSolverRegistry& KyConstraintSolverRegistry::instance() {
  // Never destroyed: solvers deleted at or after static destruction still look their factory up.
  static KyConstraintSolverRegistry* registry = new KyConstraintSolverRegistry();
  return *registry;
}

void KyConstraintSolverRegistry::registerFactory(KyConstraintSolverFactory* factory) {
  if (!factory) return;
  const std::string& name = factory->getName();
  // A duplicate name is only logged; the factory is still added and the id stored again.
  if (getFactory(name)) {
    LogDebug("ConstraintSolverRegistry: Registering more than one factory with the name \"%s\" causes undefined "
             "behavior.\n",
             name.c_str());
  }
  unsigned int id;
  // These two names have fixed ids whatever the order of registration; other names take the next
  // free number.
  if (name == "std_constraint_solver") {
    id = 0;
  } else if (name == "itr_constraint_solver") {
    id = 1;
  } else {
    id = m_nextId++;
  }
  m_ids[name] = id;
  m_factories.insert(factory);
}

void KyConstraintSolverRegistry::unregisterFactory(KyConstraintSolverFactory* factory) {
  if (!factory) return;
  m_factories.erase(factory);
  m_ids.erase(factory->getName());
}

KyConstraintSolverFactory* KyConstraintSolverRegistry::getFactory(const std::string& name) const {
  for (KyConstraintSolverFactory* factory : m_factories) {
    if (factory->getName() == name) return factory;
  }
  return nullptr;
}

unsigned int KyConstraintSolverRegistry::getId(const std::string& name) const {
  const auto found = m_ids.find(name);
  if (found != m_ids.end()) return found->second;
  char message[512];
  std::snprintf(message, sizeof(message), "The name [%s] is not the name of a valid constraint solver.\n",
                name.c_str());
  // The text is passed as an argument, so a percent sign in the name is not read as a format.
  LogDebug("%s", message);
  return INVALID_ID;
}

bool KyConstraintSolverRegistry::isIdValid(unsigned int id) const {
  for (const auto& entry : m_ids) {
    if (entry.second == id) return true;
  }
  return false;
}

// Returns null when no registered factory has the id.
const char* KyConstraintSolverRegistry::getSolverName(unsigned int id) const {
  for (KyConstraintSolverFactory* factory : m_factories) {
    const auto found = m_ids.find(factory->getName());
    if (found != m_ids.end() && found->second == id) return factory->getName().c_str();
  }
  return nullptr;
}

}  // namespace Ky
