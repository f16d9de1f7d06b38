#pragma once
// Told when parts and constraints join or leave the assembly it is registered with.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;
class KyConstraint;
class KyPart;

class KY_CORE_API KyAssemblyObserver {
 public:
  KyAssemblyObserver() = default;
  KyAssemblyObserver(const KyAssemblyObserver&) = delete;
  KyAssemblyObserver& operator=(const KyAssemblyObserver&) = delete;
  // Unregisters from its assembly.
  virtual ~KyAssemblyObserver();

  virtual void onPartAdded(KyPart* /*part*/) {}
  virtual void onPartRemoved(KyPart* /*part*/) {}
  virtual void onConstraintAdded(KyConstraint* /*constraint*/) {}
  virtual void onConstraintRemoved(KyConstraint* /*constraint*/) {}

  KyAssembly* getAssembly() const { return m_assembly; }

 private:
  friend class KyAssembly;
  KyAssembly* m_assembly = nullptr;
};

}  // namespace Ky
