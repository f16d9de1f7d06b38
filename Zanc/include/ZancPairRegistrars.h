#pragma once
// Registrars of the pair interaction table and the line-segment tables for the primitive shapes,
// the triangle list, the height field and the triangle mesh against primitives. The collision
// library's start runs each once, after every geometry type is registered (the capsule registrar
// registers its type itself). Each returns 1.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"

KY_CORE_C_API int32_t ZancPrimitiveBaseRegisterPairs(void);
// Runs ZancPrimitiveBaseRegisterPairs first.
KY_CORE_C_API int32_t ZancPrimitiveRegisterPairs(void);
KY_CORE_C_API int32_t ZancHoleRegisterPairs(void);
// Registers the capsule type first.
KY_CORE_C_API int32_t ZancCapsuleRegisterPairs(void);
KY_CORE_C_API int32_t ZancHeightFieldRegisterPairs(void);
KY_CORE_C_API int32_t ZancTriangleMeshRegisterPairs(void);
// Writes the intersect slot of element (a, b) and its mirror, keeping the element's other slots.
// Unregistered types write nothing.
KY_CORE_C_API void ZancInteractionSetIntersectSlot(uint16_t a, uint16_t b, ZancIntersectFn intersect);
