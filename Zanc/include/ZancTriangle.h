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
