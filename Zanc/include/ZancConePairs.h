#pragma once
// Cone against plane and sphere, and the overlap-only answer for cone against box, cone and cylinder.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"
#include "ZancPrimitives.h"

// The cone's support points along the world direction d: the apex or a rim point (case 0), a rim
// point and the apex when a side line lies along the plane (case 1, two points), the base centre
// when the base faces d (case 2). points receives world positions; count their number.
KY_CORE_C_API int32_t ZancConePlaneSupport(const ZancCone* cone, const double* transform, const double d[3],
                                           double points[2][3], int32_t* count, double tolerance);
// Overlap only: the contact count is 0 and the answer is the GJK overlap of the two models.
KY_CORE_C_API int32_t ZancConeGeneric(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                      const double* transformB);
// transformB may be null: the world plane z = 0. Overlap only, no tolerance.
KY_CORE_C_API int32_t ZancConePlane(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                    const double* transformB);
KY_CORE_C_API int32_t ZancConeSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                     const double* transformB);
