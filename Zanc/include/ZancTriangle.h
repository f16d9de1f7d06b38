#pragma once
// The per-triangle record of the triangle contact cores, the mesh leaf tests and the triangle-list
// and height-field routines.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancTriangle {
  const double* vertex[3];  // corners, in the frame the routine works in
  double normal[3];         // unit; zero for a degenerate triangle
  double edge[3][3];        // vertex1 - vertex0, vertex2 - vertex1, vertex0 - vertex2
  int32_t id;
  // Per edge k: value k the cosine limit of the edge's normal cone (-2: no neighbour
  // information), value k + 3 its sine.
  double edgeData[6];
};

// normal = normalise(edge0 x edge1); a triangle of no area (its cross product within rounding of
// its edges) gets a zero normal.
KY_CORE_C_API void ZancTriangleComputeNormal(ZancTriangle* triangle);
// The three edge vectors from the corners.
KY_CORE_C_API void ZancTriangleComputeEdges(ZancTriangle* triangle);
// q = the point of triangle abc nearest p. feature (when given) tells where it lies: -1 inside the
// face, k at corner k, 3 + k on edge k (from corner k to corner k + 1). A triangle of no area
// answers corner a.
KY_CORE_C_API void ZancTriangleClosestPoint(const double p[3], const double a[3], const double b[3], const double c[3],
                                            double q[3], int32_t* feature);
