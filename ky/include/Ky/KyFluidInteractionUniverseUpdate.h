#pragma once
// The dynamics extension that applies fluid forces in a universe (at most one per universe).
// So far it is the extension itself; its geometries, fluid states and forces come later.
#include "Ky/KyCoreExport.h"
#include "Ky/KyDynamicsExtension.h"

namespace Ky {

class KY_CORE_API KyFluidInteractionUniverseUpdate : public KyDynamicsExtension {
 public:
  KyFluidInteractionUniverseUpdate() = default;
  ~KyFluidInteractionUniverseUpdate() override;

  void step() override;
};

}  // namespace Ky
