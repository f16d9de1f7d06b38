/*
 * Gives the class its destructor here, with the default behaviour.
 */
#include "Ky/KyLineSegIntersectSub.h"

namespace Ky {

KyLineSegIntersectSub::~KyLineSegIntersectSub() = default;

}  // namespace Ky
