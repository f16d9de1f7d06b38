#pragma once
// Distances of a Sphere, Box or Cylinder to triangles, and the height-field and triangle-mesh pair
// distance queries built on them.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancDistance.h"
#include "ZancFramework.h"

// Per-triangle routines: the corners in another frame, `transform` (16 values) from that frame into
// the shape's; a null normal is computed from the corners. pointA (shape) and pointB (triangle) in
// the shape's frame; upper and the features are not touched. The sphere always writes and answers
// 1; the box and cylinder write only a distance below the current lower and answer 0 when they
// cannot beat it.
typedef int32_t (*ZancTriangleDistanceFn)(const ZancGeometry* shape, const double* const corners[3],
                                          const double* normal, const double* transform, ZancDistanceResult* result);
KY_CORE_C_API int32_t ZancSphereTriangleDistance(const ZancGeometry* shape, const double* const corners[3],
                                                 const double* normal, const double* transform,
                                                 ZancDistanceResult* result);
KY_CORE_C_API int32_t ZancBoxTriangleDistance(const ZancGeometry* shape, const double* const corners[3],
                                              const double* normal, const double* transform,
                                              ZancDistanceResult* result);
KY_CORE_C_API int32_t ZancCylinderTriangleDistance(const ZancGeometry* shape, const double* const corners[3],
                                                   const double* normal, const double* transform,
                                                   ZancDistanceResult* result);
// The routine of a shape type; null for other types.
KY_CORE_C_API ZancTriangleDistanceFn ZancTriangleDistanceFor(int32_t typeId);

// Model A the shape, model B the HeightFieldQueryInterface.
KY_CORE_C_API void ZancHeightFieldDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                           ZancDistanceResult* result);
// Model A the TriangleMesh, model B the shape.
KY_CORE_C_API void ZancTriangleMeshDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                            ZancDistanceResult* result);
