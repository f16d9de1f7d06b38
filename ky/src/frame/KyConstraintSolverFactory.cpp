/*
 * Creates constraint solvers and remembers them, so that the factory behind a given solver can be
 * found. A factory is in the registry from construction to destruction.
 */
#include "Ky/frame/KyConstraintSolverFactory.h"

#include "Ky/frame/KyConstraintSolverRegistry.h"
#include "ZandsConstraintSolver.h"

namespace Ky {

KyConstraintSolverFactory::KyConstraintSolverFactory(const std::string& name) : m_name(name) {
  KyConstraintSolverRegistry::instance().registerFactory(this);
}

KyConstraintSolverFactory::~KyConstraintSolverFactory() {
  KyConstraintSolverRegistry::instance().unregisterFactory(this);
  // Only forgets the solvers; destroyAll is what deletes them.
  m_solvers.clear();
}

constraint_solver* KyConstraintSolverFactory::create() {
  constraint_solver* solver = createSolver();
  if (solver) m_solvers.insert(solver);
  return solver;
}

void KyConstraintSolverFactory::destroyAll() {
  // Works on a copy with the set already emptied, because a solver's destruction may report back
  // and erase from the set during the loop.
  const SolverSet solvers = m_solvers;
  m_solvers.clear();
  for (constraint_solver* solver : solvers) delete solver;
}

bool KyConstraintSolverFactory::onConstraintSolverDestroyed(constraint_solver* solver) {
  return m_solvers.erase(solver) != 0;
}

KyConstraintSolverFactory* KyConstraintSolverFactory::findFactoryCreatorOf(const constraint_solver* solver) {
  for (KyConstraintSolverFactory* factory : KyConstraintSolverRegistry::instance().getFactories()) {
    if (factory->m_solvers.contains(const_cast<constraint_solver*>(solver))) return factory;
  }
  return nullptr;
}

}  // namespace Ky
