/*
 * Holds the out-of-line destructor of the constraint state, which is defaulted.
 */
#include "Ky/KyConstraintState.h"

namespace Ky {

KyConstraintState::~KyConstraintState() = default;

}  // namespace Ky
