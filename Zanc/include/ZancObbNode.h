#pragma once
// Box fits of the triangle-mesh tree and the box-against-box overlap test of its descents.
// Triangle lists are arrays of u32 triangle indices of the mesh.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancTriangleMesh.h"

struct ZancObbPointSet;

// The fits that take it store their arguments here first.
struct ZancObbFitContext {
  const ZancTriangleMesh* mesh;
  ZancObbBox* box;
  const uint32_t* triangles;
  int32_t count;
  // Scratch for the corners of a tree build's nodes; null: each fit gathers its own.
  ZancObbPointSet* points;
};

// Adds the area-weighted-by-inverse covariance of the listed triangles into K (the caller zeroes it).
KY_CORE_C_API void ZancObbNodeTriangleCovariance(ZancObbFitContext* context, double K[9]);
// Eigenvector columns of K into E, sorted by eigenvalue (largest first) when the diagonalisation
// took at most 35 sweeps; returns the sweeps. K is diagonalised in place.
KY_CORE_C_API int32_t ZancObbNodeEigenAxes(double E[9], double K[9]);
// Oriented box of the listed triangles from their covariance, then refined towards the smallest
// surface; one triangle goes to ZancObbNodeFitTriangle.
KY_CORE_C_API void ZancObbNodeFitCovariance(ZancObbFitContext* context, const ZancTriangleMesh* mesh, ZancObbBox* box,
                                            const uint32_t* triangles, int32_t count);
// Flat box of the context's first triangle, axis 0 along its longest edge; returns 1.
KY_CORE_C_API int32_t ZancObbNodeFitTriangle(ZancObbFitContext* context);
// Axis-aligned box of the listed triangles' vertices (rows of the identity, sorted by extent).
KY_CORE_C_API void ZancObbNodeFitAxisAligned(const ZancTriangleMesh* mesh, ZancObbBox* box, const uint32_t* triangles,
                                             int32_t count);
// New extents and centre along the box's present axes, each vertex weighed once per axis through
// the stamps; one triangle is refitted with new axes.
KY_CORE_C_API void ZancObbNodeRefit(ZancObbFitContext* context, const ZancTriangleMesh* mesh, ZancObbBox* box,
                                    const uint32_t* triangles, int32_t count, const uint32_t* vertexIds,
                                    uint32_t* vertexStamps, uint32_t* stampCounter);
// Axis-aligned box enclosing both boxes.
KY_CORE_C_API void ZancObbNodeEnclosePair(ZancObbBox* box, const ZancObbBox* a, const ZancObbBox* b);
// Half extents descending, rows exchanged with them (the axes may become left-handed).
KY_CORE_C_API void ZancObbNodeSortAxes(ZancObbBox* box);
// Box B (half extents of `b`, at `pose`, a column-major transform in A's frame) against the box of
// half extents `a` at A's origin: 0 when they overlap, else the first separating axis (1 to 15), or
// 16 when their bounding spheres are apart.
KY_CORE_C_API int32_t OverlapOBBOBB(const double pose[16], const double a[3], const ZancObbBox* b);

// Two tree nodes placed by the 12-double poses of their meshes (rotation rows, the images of x, y
// and z, then the translation): 0 when the boxes overlap, else the separating code (16 the sphere
// test, 1 to 3 A's axes, 4 to 6 B's, 7 to 15 the cross products A_i x B_j). Each radius sum
// carries 1e-6.
KY_CORE_C_API int32_t ZancObbOverlap(const ZancObbBox* a, const double poseA[12], const ZancObbBox* b,
                                     const double poseB[12]);
// The same with both boxes flat (leaf boxes: their third half extent left out of every radius).
KY_CORE_C_API int32_t ZancObbOverlapFlat(const ZancObbBox* a, const double poseA[12], const ZancObbBox* b,
                                         const double poseB[12]);
// The same with box A flat and box B full.
KY_CORE_C_API int32_t ZancObbOverlapFlatFull(const ZancObbBox* a, const double poseA[12], const ZancObbBox* b,
                                             const double poseB[12]);
