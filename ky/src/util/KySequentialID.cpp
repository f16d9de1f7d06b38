/*
 * Explicitly instantiates the generator template, emitting its members here for KySequentialID.
 */
#include "Ky/util/KySequentialID.h"

namespace Ky {

template class KySequentialIDGenerator<KySequentialID>;

}  // namespace Ky
