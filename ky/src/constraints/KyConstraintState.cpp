/*
 * Defines the destructor here, outside the header, with default behaviour.
 */
#include "Ky/constraints/KyConstraintState.h"

namespace Ky {

KyConstraintState::~KyConstraintState() = default;

}  // namespace Ky
