#pragma once
// Box against sphere, and the sphere-box overlap test the particle code shares.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "lsVec3.h"

// Everything in the box frame. False when the sphere (centre, radius) lies farther than threshold
// from the box of half extents `halfExtents`. Otherwise the separation (negative on overlap), the
// normal from the sphere towards the box, the touching point on the box and the features
// (low byte the box feature: 2 face, 1 edge, 0 vertex; high byte 3).
KY_CORE_API bool OverlapOBBSphere(double& depth, lsVec3& normal, lsVec3& point, short& features,
                                  const double& threshold, const lsVec3& halfExtents, const double& radius,
                                  const lsVec3& centre);

// The contact routine of Box x Sphere (box A, sphere B).
KY_CORE_C_API int32_t ZancBoxSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                    const double* transformB);
