#pragma once
// A grouping of assemblies made by the host: the widest level a collision rule can name. The
// assembly records its container; the container keeps no list.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;

class KY_CORE_API KyAssemblyContainer {
 public:
  KyAssemblyContainer() = default;
  virtual ~KyAssemblyContainer() = default;

  // Takes the assembly from its former container; the rules of its parts' geometries are
  // applied again.
  virtual void addAssembly(KyAssembly* assembly);
  virtual void removeAssembly(KyAssembly* assembly);

 private:
  // Before and after a change of the assembly's container (see KyPart::dirtyCollisionGeometries).
  static void dirtyGeometriesOf(KyAssembly* assembly, bool keepMarked);
};

}  // namespace Ky
