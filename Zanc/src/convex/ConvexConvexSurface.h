#pragma once
// Queries over a hull's surface for the contact walks: best faces, point-in-face and segment-face
// tests, two bounded walks across faces, and segments against the curved primitives in their own
// frame (axis z). Everything is in the hull's (or primitive's) local frame; nothing allocates.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "cnv/cnvDirectedEdge.h"
#include "cnv/cnvHull.h"

// The polygon of the vertex whose normal is most along u (earlier wins ties); null without polygons.
KY_CORE_API const cnvPolygon* cnvBestFaceAtVertex(const cnvVertex* vertex, const double u[3]);
// The polygon other than F sharing a corner vertex with F whose normal is most along u, or null.
KY_CORE_API const cnvPolygon* cnvBestFaceAroundFace(const cnvPolygon* face, const double u[3]);
// The polygon across corner edge j of F (corner j to j + 1), or null.
KY_CORE_API const cnvPolygon* cnvFaceAcrossEdge(const cnvPolygon* face, int32_t j);
// True when x lies inside the face's prism (on an edge line counts as inside).
KY_CORE_API bool cnvFaceContainsPoint(const cnvPolygon* face, const double x[3]);
// Inside flag; edge receives the unnormalised vector of the nearest edge, or of the first violated
// one when the point is outside.
KY_CORE_API bool cnvFaceContainsPointNearestEdge(const cnvPolygon* face, const double x[3], double edge[3]);
// The line p -> q against F's plane moved by offset: -1 crossing inside the face, j >= 0 the
// crossing lies beyond edge j, -2 parallel or wholly on one side with the crossing inside. x gets
// the crossing (not written when parallel); side is +1 / -1 when both ends are above / below.
KY_CORE_API int32_t cnvSegmentFaceIntersect(const cnvPolygon* face, const double p[3], const double q[3],
                                            double offset, double x[3], int32_t* side);
// Where the segment from p (inside, below *face) to q leaves the hull, stepping from face to face
// toward u. *face always holds the last face reached.
KY_CORE_API bool cnvSegmentSurfaceWalk(const double p[3], const double q[3], const double u[3],
                                       const cnvPolygon** face, double x[3]);
// Where the segment from a (outside) to b (inside) enters the hull; *face is written on success.
KY_CORE_API bool cnvEdgeSurfaceWalk(const double a[3], const double b[3], const cnvPolygon** face, double x[3]);
// A real root of k2 t^2 + k1 t + k0: of two roots of one sign the smaller, else the larger.
KY_CORE_API bool cnvQuadraticRoot(double k2, double k1, double k0, double* t);
// p + t d for 0 <= t <= 1 on the sphere of radius r at the origin.
KY_CORE_API bool cnvSegmentSphereIntersect(const double p[3], const double d[3], double r, double* t);
// Capsule |z| <= h, radius r; part 0 for the straight part, +1 / -1 for the cap at z = +h / -h.
KY_CORE_API bool cnvSegmentCapsuleIntersect(const double p[3], const double d[3], double r, double h, double* t,
                                            int32_t* part);
// Solid cylinder |z| <= h, radius r; part +1 / -1 for a cap, 0 for the side.
KY_CORE_API bool cnvSegmentCylinderIntersect(const double p[3], const double d[3], double r, double h, double* t,
                                             int32_t* part);
