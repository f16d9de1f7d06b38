#pragma once
// Shapes held inside a cylindrical cavity (the hole is model A, the shape model B). The wall keeps
// a shape inside, a closed cap pushes it back to the middle (or further out once its centre has
// passed the cap), and an open cap lets it leave, stopped only by the rim. Contacts are made for
// penetration only; their normals point from the shape into the container's material.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"

KY_CORE_C_API int32_t ZancCylinderHoleSphere(ZancModelPair* pair, ZancIntersectResult* result,
                                             const double* transformA, const double* transformB);
KY_CORE_C_API int32_t ZancCylinderHoleBox(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                          const double* transformB);
KY_CORE_C_API int32_t ZancCylinderHoleCapsule(ZancModelPair* pair, ZancIntersectResult* result,
                                              const double* transformA, const double* transformB);
KY_CORE_C_API int32_t ZancCylinderHoleCylinder(ZancModelPair* pair, ZancIntersectResult* result,
                                               const double* transformA, const double* transformB);
