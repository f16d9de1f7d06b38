#pragma once
// Sphere against sphere, plane and triangle list, and the sphere's closed-form first contacts.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"

KY_CORE_C_API int32_t ZancSphereSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                       const double* transformB);
// transformB may be null: the plane is then the world plane z = 0.
KY_CORE_C_API int32_t ZancSpherePlane(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                      const double* transformB);
// Through the result's triangle view: contacts of the triangles near the sphere, simplified.
KY_CORE_C_API int32_t ZancSphereTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                             const double* transformB);
KY_CORE_C_API int32_t ZancSphereSphereFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
KY_CORE_C_API int32_t ZancSpherePlaneFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
