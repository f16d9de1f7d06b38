#pragma once
// Overlap depth of two triangles along a direction d: the smallest (p0 - p1) . d over points p0 of
// triangle 0 and p1 of triangle 1 on a common line parallel to d. Coplanar triangles are measured
// within their plane.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancTriTriTest {
  const double* vertex[6];  // triangle 0's corners, then triangle 1's (caller)
  const double* normal[2];  // unit normals (caller)
  double direction[3];      // d (caller)
  // Per edge k of each triangle (corner k to k + 1): a plane through the edge, parallel to d, facing
  // into the triangle's prism along d.
  double sidePlane[6][4];
  double plane[2][4];  // {normal, normal . first corner}
  double point[2][3];  // result points on triangle 0 and on triangle 1
  double depth;        // result; the caller sets DBL_MAX before the test
};
static_assert(sizeof(ZancTriTriTest) == 8 * 8 + 3 * 8 + 24 * 8 + 8 * 8 + 6 * 8 + 8, "ZancTriTriTest layout");

// Runs the test; true when a depth was found.
KY_CORE_C_API bool TriTriIntersect(ZancTriTriTest* test);
// Planes and, unless the triangles share one plane, side planes. 0 when they are coplanar.
KY_CORE_C_API int32_t TriTriPrepare(ZancTriTriTest* test);
// One plane, whatever the orientation: {n, h} and {-n, -h} match within 1e-14, {-n, h} does not.
KY_CORE_C_API bool TriTriSamePlane(const double a[4], const double b[4]);
// Corners and edge crossings of triangle a inside triangle b's prism; 1 when all three corners of a
// are inside (the edges are then not needed).
KY_CORE_C_API int32_t TriTriEdgesAgainstPlane(ZancTriTriTest* test, int32_t a, int32_t b);
KY_CORE_C_API bool TriTriCoplanar(ZancTriTriTest* test);
// Crossing of the segment with the plane {normal, offset}; false when parallel or outside the segment.
KY_CORE_C_API bool TriTriSegmentPlane(const double start[3], const double end[3], const double plane[4],
                                      double point[3]);
