#pragma once
// A grouping of assemblies made by the host: the widest level a collision rule can name. The
// assembly records its container; the container keeps no list.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyAssemblyContainer {
 public:
  KyAssemblyContainer() = default;
  virtual ~KyAssemblyContainer() = default;
};

}  // namespace Ky
