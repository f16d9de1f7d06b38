#pragma once
// Signed distance from a world point to the surface of a box, capsule, cylinder or sphere:
// positive outside, negative inside.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancModel;

// Write the distance always and the world closest point when `closest` is given; return 1.
KY_CORE_C_API int32_t ZancBoxPointSurfaceDistance(ZancModel* model, const double point[3], double* distance,
                                                  double* closest);
KY_CORE_C_API int32_t ZancCapsulePointSurfaceDistance(ZancModel* model, const double point[3], double* distance,
                                                      double* closest);
KY_CORE_C_API int32_t ZancCylinderPointSurfaceDistance(ZancModel* model, const double point[3], double* distance,
                                                       double* closest);
// World centre and radius; always writes the closest point; returns the distance.
KY_CORE_C_API double ZancSpherePointSurfaceDistance(const double centre[3], double radius, const double point[3],
                                                    double closest[3]);
// Cores in the shape frame: local point in, local closest point out, distance returned.
KY_CORE_C_API double ZancBoxPointDistanceCore(const double halfExtents[3], const double p[3], double q[3]);
KY_CORE_C_API double ZancCapsulePointDistanceCore(double radius, double halfLength, const double p[3], double q[3]);
