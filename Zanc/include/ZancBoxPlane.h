#pragma once
// Box against plane: the box clipped against the half space below the plane.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancBoxBox.h"
#include "ZancInteraction.h"

// Appends, in the plane's frame, the crossings of the box's edges with z = 0 and the box's
// vertices below it. box: the box's transform in the plane's frame.
KY_CORE_C_API void ZancBoxPlaneClipEdges(ZancCandidatePoints* points, const double box[16],
                                         const double halfExtents[3]);
// The contact routine of Box x Plane (box A); penetration only. transformB may be null: the
// world plane z = 0.
KY_CORE_C_API int32_t ZancBoxPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                   const double* transformB);
