#pragma once
// A grouping of assemblies made by the host: the widest level a collision rule can name. The
// assembly records its container; the container keeps the assemblies it holds only to let go of
// them when it goes first.
#include <vector>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;

class KY_CORE_API KyAssemblyContainer {
 public:
  KyAssemblyContainer() = default;
  // A copy holds no assembly: each assembly has one container.
  KyAssemblyContainer(const KyAssemblyContainer&) {}
  KyAssemblyContainer& operator=(const KyAssemblyContainer&) { return *this; }
  // Its assemblies are left in no container, and the rules of their geometries applied again.
  virtual ~KyAssemblyContainer();

  // Takes the assembly from its former container; the rules of its parts' geometries are
  // applied again.
  virtual void addAssembly(KyAssembly* assembly);
  virtual void removeAssembly(KyAssembly* assembly);

 private:
  // Before and after a change of the assembly's container (see KyPart::dirtyCollisionGeometries).
  static void dirtyGeometriesOf(KyAssembly* assembly, bool keepMarked);
  // Called by the assembly that goes, whatever an override of removeAssembly did.
  void forget(KyAssembly* assembly);
  friend class KyAssembly;

  std::vector<KyAssembly*> m_assemblies;
};

}  // namespace Ky
