#pragma once
// The process-wide registry of constraint-solver factories: gives every solver name an unsigned
// id. "std_constraint_solver" is always 0 and "itr_constraint_solver" always 1; any other name
// gets the next id of a counter that starts at 2, and an id is never given twice in a run.
// No lock: registrations come from one thread.
#include <map>
#include <string>

#include "Ky/frame/KyConstraintSolverFactory.h"
#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"

namespace Ky {

class KY_CORE_API KyConstraintSolverRegistry {
 public:
  typedef KySet<KyConstraintSolverFactory*, std::less<KyConstraintSolverFactory*>> FactorySet;

  static constexpr unsigned int INVALID_ID = 0xFFFFFFFFu;

  // Made on first use and kept for the whole process, so solvers and factories destroyed during
  // static destruction still find it.
  static KyConstraintSolverRegistry& instance();

  KyConstraintSolverRegistry(const KyConstraintSolverRegistry&) = delete;
  KyConstraintSolverRegistry& operator=(const KyConstraintSolverRegistry&) = delete;

  // Ordered by address.
  const FactorySet& getFactories() const { return m_factories; }
  // The first factory, by address, of that name; null when none.
  KyConstraintSolverFactory* getFactory(const std::string& name) const;
  // INVALID_ID, with a DEBUG line, for a name no factory holds.
  unsigned int getId(const std::string& name) const;
  bool isIdValid(unsigned int id) const;
  // The name of the first factory, by address, with that id; null when none.
  const char* getSolverName(unsigned int id) const;

 private:
  friend class KyConstraintSolverFactory;
  KyConstraintSolverRegistry() = default;
  ~KyConstraintSolverRegistry() = default;

  void registerFactory(KyConstraintSolverFactory* factory);
  void unregisterFactory(KyConstraintSolverFactory* factory);

  FactorySet m_factories;
  std::map<std::string, unsigned int> m_ids;
  unsigned int m_nextId = 2;
};

}  // namespace Ky
