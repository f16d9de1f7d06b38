#include "Ky/frame/KyConstraintFactory.h"

#include <vector>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/frame/KyConstraintRegistry.h"

namespace Ky {

namespace {

// By address only: the pointer may name a constraint that is gone, whose creation index the
// set's order would read.
bool holds(const KyConstraintFactory::ConstraintSet& set, const KyConstraint* constraint) {
  for (const KyConstraint* c : set)
    if (c == constraint) return true;
  return false;
}

}  // namespace

KyConstraintFactory::KyConstraintFactory(const std::string& name) : m_name(name) {
  KyConstraintRegistry::instance().registerFactory(this);
}

KyConstraintFactory::~KyConstraintFactory() {
  destroyAll();
  KyConstraintRegistry::instance().unregisterFactory(this);
}

KyConstraint* KyConstraintFactory::createConstraint() {
  KyConstraint* constraint = newConstraint();
  if (!constraint) return nullptr;
  constraint->addSubscriber(this);
  m_constraints.insert(constraint);
  return constraint;
}

void KyConstraintFactory::notify(int event, KyBase* object) {
  if (event != 0) return;
  // The object is being destroyed: find it by address, not through its dynamic type.
  for (auto it = m_constraints.begin(); it != m_constraints.end(); ++it) {
    if (static_cast<KyBase*>(*it) != object) continue;
    m_constraints.erase(it);
    return;
  }
}

void KyConstraintFactory::destroyAll() {
  const std::vector<KyConstraint*> constraints(m_constraints.begin(), m_constraints.end());
  for (KyConstraint* constraint : constraints) {
    // Deleting one constraint may have deleted another already.
    if (holds(m_constraints, constraint)) delete constraint;
  }
  m_constraints.clear();
}

KyConstraintFactory* KyConstraintFactory::findFactoryCreatorOf(KyConstraint* constraint) {
  for (KyConstraintFactory* factory : KyConstraintRegistry::instance().getFactories()) {
    if (holds(factory->m_constraints, constraint)) return factory;
  }
  return nullptr;
}

}  // namespace Ky
