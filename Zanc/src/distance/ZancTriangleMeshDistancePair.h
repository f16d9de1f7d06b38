#pragma once
// The exact distance of two triangles as the mesh-mesh distance search uses it.
#include <cstdint>

// Corners and unit normals in one frame. Returns the distance, 0 when no closest feature pair was
// found (intersecting triangles); *found (when given) tells which, and only then are pa, pb set.
double ZancTriangleMeshTrianglePairDistanceCore(const double* const a[3], const double na[3],
                                                const double* const b[3], const double nb[3], double pa[3],
                                                double pb[3], int32_t* found);
