#pragma once
// Shapes held inside a spherical cavity (the hole is model A, the shape model B): contacts on the
// cavity wall with normals pointing out from the hole's centre.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"

KY_CORE_C_API int32_t ZancSphereHoleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                           const double* transformB);
KY_CORE_C_API int32_t ZancSphereHoleBox(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                        const double* transformB);
KY_CORE_C_API int32_t ZancSphereHoleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                            const double* transformB);
KY_CORE_C_API int32_t ZancSphereHoleCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                             const double* transformB);
