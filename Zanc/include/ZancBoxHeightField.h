#pragma once
// Box against height fields and triangle lists: the box-triangle core on each triangle under the
// box, the contacts collected in a buffer and simplified.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancBoxTriangle.h"
#include "ZancInteraction.h"

// One grid triangle (box frame) through the core into the result's current buffer; true when it
// added a contact.
KY_CORE_C_API bool ZancBoxHeightFieldTriangle(const ZancTriangle* triangle, const double halfExtents[3],
                                              double threshold, const double* boxTransform,
                                              ZancIntersectResult* result);
// The worker that walks the grid under the box.
KY_CORE_C_API bool ZancBoxHeightFieldContacts(ZancModelPair* pair, ZancIntersectResult* result,
                                              const double* boxTransform, const double* heightFieldTransform,
                                              double threshold);
KY_CORE_C_API int32_t ZancBoxHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                         const double* transformB);
KY_CORE_C_API int32_t ZancBoxTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                          const double* transformB);
