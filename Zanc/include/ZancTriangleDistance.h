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
// Box [-e, e] against the triangle v with unit normal n, all in the box frame: 0 when it cannot beat
// `best`, else 1 with the distance and the two points.
KY_CORE_C_API int32_t ZancBoxTriangleDistanceCore(const double e[3], const double v[3][3], const double n[3],
                                                  double best, double* distance, double boxPoint[3],
                                                  double triPoint[3]);
// Cylinder (radius R, half height h, about z) against the triangle, as for the box.
KY_CORE_C_API int32_t ZancCylinderTriangleDistanceCore(double R, double h, const double v[3][3], const double n[3],
                                                       double best, double* distance, double cylinderPoint[3],
                                                       double triPoint[3]);
// The routine of a shape type; null for other types.
KY_CORE_C_API ZancTriangleDistanceFn ZancTriangleDistanceFor(int32_t typeId);

// 12-value frames of the tree search: a 3x3 row-major rotation whose rows are the axes, then the
// position; a point p maps to p R + t.
// (ZancMatrix3Multiply, P = A B row-major, is in ZancGeometryMath.h.)
// Frame A expressed in frame B: rotation A B^T, position (tA - tB) B^T.
KY_CORE_C_API void ZancTransformRelative(double out[12], const double A[12], const double B[12]);
// A node frame carried by a transform: rotation node x transform, position the node centre mapped.
KY_CORE_C_API void ZancMatrix3Transform(double out[12], const double node[12], const double transform[12]);

// Model A the shape, model B the HeightFieldQueryInterface.
KY_CORE_C_API void ZancHeightFieldDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                           ZancDistanceResult* result);
// Model A the TriangleMesh, model B the shape.
KY_CORE_C_API void ZancTriangleMeshDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                            ZancDistanceResult* result);
