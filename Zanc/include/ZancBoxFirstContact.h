#pragma once
// Times of first contact of the box family: both shapes reduced to boxes and swept in translation
// over sub-steps whose count grows with the combined turning; Box x Plane in closed form.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"

// 1 when the two boxes, moving with their linear velocities for time h from the given transforms,
// are kept apart by none of the 15 axes; entry receives the latest entry time, in [0, h].
KY_CORE_C_API int32_t ZancBoxBoxSweptOverlap(const double halfExtentsA[3], const double transformA[16],
                                             const double velocityA[3], const double halfExtentsB[3],
                                             const double transformB[16], const double velocityB[3], double h,
                                             double* entry);
// The sub-stepped sweep of the pair's models as boxes of the given half extents. 1 with out->time the
// time of first contact within dt, or 0 with out->time = dt.
KY_CORE_C_API int32_t ZancBoxSweepFirstContact(ZancModelPair* pair, double dt, const double halfExtentsA[3],
                                               const double halfExtentsB[3], ZancTimeOfFirstContact* out);

KY_CORE_C_API int32_t ZancBoxBoxFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
KY_CORE_C_API int32_t ZancBoxSphereFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
KY_CORE_C_API int32_t ZancBoxCapsuleFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
KY_CORE_C_API int32_t ZancBoxCylinderFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
// Closed form: the box's lowest point along the plane normal against the relative velocity.
KY_CORE_C_API int32_t ZancBoxPlaneFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
