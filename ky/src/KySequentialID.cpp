/*
 * Instantiates the generator for KySequentialID, so its members are compiled here.
 */
#include "Ky/KySequentialID.h"

namespace Ky {

template class KySequentialIDGenerator<KySequentialID>;

}  // namespace Ky
