#pragma once
// Triangle against triangle: the interval-overlap intersection test with signed plane distances,
// its segment form for the mesh contacts, and the coplanar overlap with its common polygon.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// Room the point output of the segment and polygon forms needs (nine crossings and six corners).
enum { kIxTriangleTrianglePointCapacity = 16 };

enum {
  kIxTriTriNone = 0,
  kIxTriTriSegmentOfA = 2,  // A's interval lies inside B's: the segment crosses B's face
  kIxTriTriSegmentOfB = 3,  // B's interval lies inside A's
  kIxTriTriSegmentOverlap = 4,
  kIxTriTriCoplanar = 5,
};

// Nonzero when the triangles (a0, a1, a2) and (b0, b1, b2) intersect; touching counts.
KY_CORE_C_API int32_t IxTriangleTriangleIntersect(const double a0[3], const double a1[3], const double a2[3],
                                                  const double b0[3], const double b1[3], const double b2[3]);
// As above with the common part: a segment (codes 2, 3, 4; two points) or, for coplanar
// triangles, their common polygon (code 5, its distinct points in order). points needs
// kIxTriangleTrianglePointCapacity entries. The word `unused` is passed as 0.
KY_CORE_C_API int32_t IxTriangleTriangleIntersectLine(const double a0[3], const double a1[3], const double a2[3],
                                                      const double b0[3], const double b1[3], const double b2[3],
                                                      double (*points)[3], int32_t unused, int32_t* count);
// Coplanar triangles (normal of A given): 5 when they overlap, else 0.
KY_CORE_C_API int32_t IxTriangleTriangleCoplanar(const double normal[3], const double a0[3], const double a1[3],
                                                 const double a2[3], const double b0[3], const double b1[3],
                                                 const double b2[3]);
// The common polygon of two coplanar triangles; plane = {A's normal, d} with normal . p + d = 0.
// 5 with the points, or 0.
KY_CORE_C_API int32_t IxTriangleTriangleCoplanarPolygon(const double plane[4], const double a0[3], const double a1[3],
                                                        const double a2[3], const double b0[3], const double b1[3],
                                                        const double b2[3], double (*points)[3], int32_t* count);
// 1 when point k lies farther than sqrt(1e-14) from every earlier point.
KY_CORE_C_API int32_t IxPointIsNew(const double (*points)[3], int32_t k);
// Orders a convex polygon's points by angle in the plane of the two axes, starting from the point
// lowest on the second axis.
KY_CORE_C_API void IxSortPolygonByAngle(double (*points)[3], int32_t count, int32_t axis0, int32_t axis1);
