#pragma once
// The process-wide registry of constraint factories, ordered by address. No lock: registrations
// come from one thread.
#include <string>

#include "Ky/frame/KyConstraintFactory.h"
#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"

namespace Ky {

class KY_CORE_API KyConstraintRegistry {
 public:
  typedef KySet<KyConstraintFactory*, std::less<KyConstraintFactory*>> FactorySet;

  // Made on first use.
  static KyConstraintRegistry& instance();

  KyConstraintRegistry(const KyConstraintRegistry&) = delete;
  KyConstraintRegistry& operator=(const KyConstraintRegistry&) = delete;

  const FactorySet& getFactories() const { return m_factories; }
  // The first factory, by address, of that name; null when none.
  KyConstraintFactory* getFactory(const std::string& name) const;

 private:
  friend class KyConstraintFactory;
  KyConstraintRegistry() = default;
  ~KyConstraintRegistry() = default;

  // Null is ignored; a second registration keeps one entry.
  void registerFactory(KyConstraintFactory* factory);
  // False for null; otherwise whether it was registered.
  bool unregisterFactory(KyConstraintFactory* factory);

  FactorySet m_factories;
};

}  // namespace Ky
