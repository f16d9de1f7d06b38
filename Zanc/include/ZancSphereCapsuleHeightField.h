#pragma once
// Spheres and capsules on height fields, and the single-contact query of a sphere on a grid.
#include <cstdint>

#include "CxRGHeightField.h"
#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"
#include "lsVec3.h"

// The sphere (centre in the grid's frame) against the grid's surface by a damped descent to the
// nearest surface point; an exhaustive triangle search when that point lies over a hole. depth is
// the penetration (positive when overlapping); true when it is at least minimumDepth.
KY_CORE_API bool IxSphereRGHeightFieldSingleContact(const CxRGHeightField_* grid, const lsVec3& centre, double radius,
                                                    double minimumDepth, lsVec3& point, lsVec3& normal, double& depth,
                                                    unsigned iterationLimit, double flatnessThreshold, double damping);

KY_CORE_C_API int32_t ZancSphereHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                            const double* transformB);
KY_CORE_C_API int32_t ZancCapsuleHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                             const double* transformB);
