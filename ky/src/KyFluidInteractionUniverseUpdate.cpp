#include "Ky/KyFluidInteractionUniverseUpdate.h"

namespace Ky {

KyFluidInteractionUniverseUpdate::~KyFluidInteractionUniverseUpdate() = default;

void KyFluidInteractionUniverseUpdate::step() {}

}  // namespace Ky
