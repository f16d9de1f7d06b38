#pragma once
// Overlap of two convex shapes by GJK on their support functions.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"
#include "ZancModel.h"

// Support of the Minkowski difference A - B along d, in world coordinates.
struct ZancGjkShapes {
  ZancGeometryGetSupportFn supportA;
  ZancGeometry* geometryA;
  const double* transformA;
  ZancGeometryGetSupportFn supportB;
  ZancGeometry* geometryB;
  const double* transformB;
};

// Distance GJK on the support functions: true when the shapes overlap, come within 1e-4 of each
// other or the iterations run out; false once the distance has converged above that.
KY_CORE_API bool ZancGjkRun(const ZancGjkShapes& shapes, int32_t maxIterations);
// The two models through the registry's support functions, at most 40 iterations. False when a
// type has no support function.
KY_CORE_API bool ZancGjkOverlap(const ZancModel* a, const ZancModel* b, const double* transformA,
                                const double* transformB);
