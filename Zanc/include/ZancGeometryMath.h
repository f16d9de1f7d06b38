#pragma once
// Small numerical routines the collision code shares: symmetric 3x3 eigen-decomposition, closest
// points of lines, segments and points, tetrahedron mass properties and the refinement of an
// oriented box towards the smallest surface. 3x3 matrices are 9 doubles, row by row. Nothing here
// allocates or keeps state.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancTriangleMesh.h"

struct ZancObbPointSet;

// Volume (signed), centre and inertia per unit volume: about the origin for one tetrahedron,
// about `centre` once combined.
struct ZancMassRecord {
  double volume;
  double centre[3];
  double inertia[9];
};
static_assert(sizeof(ZancMassRecord) == 104, "ZancMassRecord is 13 doubles");

// Jacobi rotations on a symmetric a (in place) and v (columns become the eigenvectors). The first
// sweep always runs; later ones only while the lower triangle's norm exceeds 0.001 and fewer than
// sweepLimit sweeps ran. Returns the sweeps run; the eigenvalues end on a's diagonal, unsorted.
KY_CORE_C_API int32_t ZancJacobiEigen3x3(double a[9], double v[9], int32_t sweepLimit);

// Parameters of the closest points p0 + s (p1 - p0) and q0 + t (q1 - q0) of two lines, unclamped,
// and their distance. Nearly parallel lines (within about 18 degrees) or a zero direction set the
// flag and take s = 0.5.
KY_CORE_C_API double ZancLineLineClosestParameters(const double p0[3], const double p1[3], const double q0[3],
                                                   const double q1[3], double* s, double* t, int32_t* parallel);
// Closest points of segments P and Q: onP, then onQ. Parallel segments (the flag of the line
// routine) whose projections on P overlap give instead the overlap's two ends along P, each an end
// point of P or of Q (pairCount 2, or 1 when the overlap is a point); without overlap, pairCount 0
// and the closest pair. Returns the segments' distance in every case.
KY_CORE_C_API double ZancSegmentSegmentClosestPoints(const double p0[3], const double p1[3], const double q0[3],
                                                     const double q1[3], double onP[3], double onQ[3],
                                                     int32_t* parallel, int32_t* pairCount);
// Closest point to x on the segment a b (b for a zero-length segment); returns the distance.
KY_CORE_C_API double ZancPointSegmentClosestPoint(const double x[3], const double a[3], const double b[3],
                                                  double closest[3]);
// out = a b; out must not alias a or b.
KY_CORE_C_API void ZancMatrix3Multiply(double out[9], const double a[9], const double b[9]);

// The tetrahedron (0, u, v, w); the volume is positive for right-handed u, v, w.
KY_CORE_C_API ZancMassRecord* ZancTetrahedronMassProperties(ZancMassRecord* out, const double u[3],
                                                            const double v[3], const double w[3]);
// Sum of records, its centre and its inertia about that centre per unit volume. A total volume
// not above 0 leaves the volume-weighted centre and the plain inertia sum.
KY_CORE_C_API void ZancCombineMassProperties(const ZancMassRecord* records, int32_t count, ZancMassRecord* out);

// Turns and refits the box around the listed triangles towards the smallest surface
// h0 h1 + h1 h2 + h0 h2; flat boxes stay. Ends with extents descending and right-handed axes.
KY_CORE_C_API void ZancObbNodeFitMinSurface(const ZancTriangleMesh* mesh, const uint32_t* triangles, int32_t count,
                                            ZancObbBox* box);
// The same fit with the triangles' corners already gathered into `points`; the same box.
KY_CORE_C_API void ZancObbNodeFitMinSurfaceOnPoints(const ZancTriangleMesh* mesh, const uint32_t* triangles,
                                                    int32_t count, ZancObbPointSet* points, ZancObbBox* box);
