#pragma once
// Shapes held inside a box-shaped cavity (the hole is model A, the shape model B). Closed walls
// push a shape whose centre is inside back in and one whose centre has passed them further out;
// an open wall lets the shape leave, stopped only by the rim of the opening.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"

KY_CORE_C_API int32_t ZancBoxHoleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                        const double* transformB);
KY_CORE_C_API int32_t ZancBoxHoleBox(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                     const double* transformB);
KY_CORE_C_API int32_t ZancBoxHoleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                         const double* transformB);
KY_CORE_C_API int32_t ZancBoxHoleCylinder(ZancModelPair* pair, ZancIntersectResult* result,
                                          const double* transformA, const double* transformB);

// Closest points of the lines p0 + u (p1 - p0) and q0 + v (q1 - q0); false for parallel lines or
// when u lies outside [-s, 1 + s] or v outside [-t, 1 + t].
KY_CORE_C_API bool ZancLineLineClosestPointsInRange(const double p0[3], const double p1[3], const double q0[3],
                                                    const double q1[3], double s, double t, double onP[3],
                                                    double onQ[3]);
