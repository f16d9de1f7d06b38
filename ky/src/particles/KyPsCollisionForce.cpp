/*
 * Instantiates the collision force template for the simple and generic models.
 */
#include "Ky/particles/KyPsCollisionForce.h"

namespace Ky {

template class KyPsCollisionForce<KyPsSimpleCollisionForceModel>;
template class KyPsCollisionForce<KyPsGenericCollisionForceModel>;

}  // namespace Ky
