/*
 * Defines the composite geometry's class type and a removeCollisionGeometry that removes nothing
 * and returns false.
 */
#include "Ky/KyCompositeCollisionGeometry.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCompositeCollisionGeometry, KyCollisionGeometry)

bool KyCompositeCollisionGeometry::removeCollisionGeometry(KyCollisionGeometry* /*child*/) { return false; }

}  // namespace Ky
