#include "KyFoundation/KyColor.h"

namespace Ky {

// Constant-initialised: usable from any static initialiser.
const KyColor KyColor::WHITE(1.0f, 1.0f, 1.0f, 1.0f);

}  // namespace Ky
