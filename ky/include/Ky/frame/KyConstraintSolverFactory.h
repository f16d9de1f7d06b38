#pragma once
// Named factories of constraint solvers. Each factory registers itself by name with the
// process-wide KyConstraintSolverRegistry, which gives the name a stable id, and remembers the
// living solvers it made. The engine's three factories are registered while KyCore loads; a host
// may add its own with KyConstraintSolverFactoryImpl<T>.
#include <string>
#include <typeinfo>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"

class constraint_solver;

namespace Ky {

class KY_CORE_API KyConstraintSolverFactory {
 public:
  typedef KySet<constraint_solver*, std::less<constraint_solver*>> SolverSet;

  // Registers the factory under `name`, which gives the name its id.
  explicit KyConstraintSolverFactory(const std::string& name);
  KyConstraintSolverFactory(const KyConstraintSolverFactory&) = delete;
  KyConstraintSolverFactory& operator=(const KyConstraintSolverFactory&) = delete;
  // Unregisters the factory and forgets its solvers without deleting them: they belong to the
  // solver sets that hold them, which may outlive the factory.
  virtual ~KyConstraintSolverFactory();

  // The run-time type of the solvers this factory makes.
  virtual const std::type_info& getSolverType() const = 0;
  // A new solver, not yet in the created set; null when none can be made.
  virtual constraint_solver* createSolver() = 0;

  const std::string& getName() const { return m_name; }
  const SolverSet& getConstraintList() const { return m_solvers; }

  // createSolver, and the result (when not null) enters the created set.
  constraint_solver* create();
  // Empties the created set and deletes every solver that was in it.
  void destroyAll();
  // Takes one solver out of the created set; whether it was there.
  bool onConstraintSolverDestroyed(constraint_solver* solver);

  // The registered factory whose created set holds the solver, or null.
  static KyConstraintSolverFactory* findFactoryCreatorOf(const constraint_solver* solver);

 private:
  std::string m_name;
  SolverSet m_solvers;
};

// The factory of solver class T.
template <typename T>
class KyConstraintSolverFactoryImpl : public KyConstraintSolverFactory {
 public:
  explicit KyConstraintSolverFactoryImpl(const std::string& name) : KyConstraintSolverFactory(name) {}
  const std::type_info& getSolverType() const override { return typeid(T); }
  constraint_solver* createSolver() override { return new T(); }
};

}  // namespace Ky
