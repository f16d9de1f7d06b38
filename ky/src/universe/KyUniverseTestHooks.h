#pragma once
// Test hooks of the universe; not part of the public interface.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyUniverse;

// Raises or lowers the flag the step phases hold while content must not change.
KY_CORE_API void KyUniverseSetSteppingForTest(KyUniverse* universe, bool stepping);

}  // namespace Ky
