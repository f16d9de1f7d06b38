#pragma once
// First hits of a line segment (world start and end) on the primitive types and on height
// fields: each fills the hit's point, normal and distance from the start and returns 1, or 0.
// The filter argument is not read.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"
#include "ZancLineSeg.h"

struct CxRGHeightField_;

KY_CORE_C_API int32_t ZancBoxLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                              ZancLineSegHit* hit, void* filter);
KY_CORE_C_API int32_t ZancSphereLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                 ZancLineSegHit* hit, void* filter);
// A start below the plane reports a negative distance: the segment starts inside the half space.
KY_CORE_C_API int32_t ZancPlaneLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                ZancLineSegHit* hit, void* filter);
KY_CORE_C_API int32_t ZancCapsuleLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                  ZancLineSegHit* hit, void* filter);
KY_CORE_C_API int32_t ZancConeLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                               ZancLineSegHit* hit, void* filter);
KY_CORE_C_API int32_t ZancCylinderLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                   ZancLineSegHit* hit, void* filter);
// Sets the hit's model and its feature index (the triangle index) too.
KY_CORE_C_API int32_t ZancHeightFieldLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                      ZancLineSegHit* hit, void* filter);

// The cylinder (radius r, half height h along local z of transform) against a world segment.
KY_CORE_C_API int32_t ZancCylinderLineSegCore(const double* transform, double r, double h, const double start[3],
                                              const double end[3], ZancLineSegHit* hit);

// Ray from o along the unit direction u against the box [lo, hi]: from inside the exit face.
// axis and minFace name the face; t the parameter, point the hit.
KY_CORE_C_API bool IxRayAABBIntersect(const double lo[3], const double hi[3], const double o[3], const double u[3],
                                      double point[3], double* t, uint16_t* axis, uint16_t* minFace);
KY_CORE_C_API bool IxRayAABBIntersectFromOutside(const double lo[3], const double hi[3], const double o[3],
                                                 const double u[3], double point[3], double* t, uint16_t* axis,
                                                 uint16_t* minFace);
KY_CORE_C_API bool IxRaySphereIntersect(const double* transform, double radius, const double p0[3],
                                        const double p1[3], ZancLineSegHit* hit);
// 2-D segment a-b against the rectangle [x0, x1] x [y0, y1].
KY_CORE_C_API bool IxSegmentRectEntry(const double x[2], const double y[2], const double a[2], const double b[2],
                                      double* entry);
KY_CORE_C_API bool IxSegmentRectTouch(const double x[2], const double y[2], const double a[2], const double b[2]);
// One grid cell's two triangles (corner heights counter-clockwise from (x0, y0)) against the
// segment p0-p1 in the grid's frame; point and normal go to world by transform. Returns 0 for no
// hit, 1 for the lower triangle, 2 for the upper. A corner at the lowest double (no ground) makes
// its triangles a hole.
KY_CORE_C_API int32_t IxSegmentGridCell(const double x[2], const double y[2], double h00, double h10, double h11,
                                        double h01, const double* transform, const double p0[3], const double p1[3],
                                        ZancLineSegHit* hit);
