#pragma once
// The box-triangle core: a separating-axis test over the triangle normal, the box's three faces
// and nine edge axes, one-sided triangles that respect their edges' neighbours, then candidate
// points from the triangle's vertices and edges, the box's vertices and the box's edges. Everything
// in the box's frame (the box centred at the origin).
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancTriangle.h"

enum { kZancBoxTriangleCapacity = 48 };
// Candidate points with their depths and labels (0 on the box, 1 on the triangle, -1 neither).
struct ZancBoxTriangleCandidates {
  int32_t count;
  double point[kZancBoxTriangleCapacity][3];
  double depth[kZancBoxTriangleCapacity];
  int32_t label[kZancBoxTriangleCapacity];
};

// False when an axis separates by more than the threshold; otherwise true when a candidate was
// made. separation, normal (from the triangle towards the box), plane offset and features of the
// winning axis; axisCode (may be null): 3 the triangle normal, 12 + k box face k, 4j + k the edge
// axis of box axis k and triangle edge j.
KY_CORE_C_API bool ZancBoxTriangleContact(double* separation, double normal[3], double* planeOffset,
                                          ZancBoxTriangleCandidates* candidates, uint16_t* features, double threshold,
                                          const double halfExtents[3], const ZancTriangle* triangle, uint8_t* axisCode);
// The same for a triangle of a terrain's surface (a height field's or a list's): across a gap the
// triangle's folded edges give points where they lie under the box, and a vertex or edge a
// rounding outside the box still gives its point, clamped onto the box. folds: bit j, edge j folds
// though its edge data reads flat (a height field keeps no edge data unless asked).
KY_CORE_C_API bool ZancBoxTriangleSurfaceContact(double* separation, double normal[3], double* planeOffset,
                                                 ZancBoxTriangleCandidates* candidates, uint16_t* features,
                                                 double threshold, const double halfExtents[3],
                                                 const ZancTriangle* triangle, uint8_t folds, uint8_t* axisCode);
// Plain overlap of the box and the triangle (touching counts).
KY_CORE_C_API bool OverlapAABBTriangle(const double halfExtents[3], const ZancTriangle* triangle);
// A mesh triangle (mesh frame) against a box placed by boxTransform in that frame: contacts in the
// mesh frame appended to the result while it has room. True when a point was produced.
KY_CORE_C_API bool ZancTriangleMeshBoxLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle,
                                                  const double halfExtents[3], const double* boxTransform,
                                                  double threshold);

// The same with the gap across which contacts still form apart from the rounding tolerance the
// choice of axis allows: a pair's threshold is far too coarse for that choice on a small box.
KY_CORE_C_API bool ZancTriangleMeshBoxLeafContactAcrossGap(ZancIntersectResult* result, const ZancTriangle* triangle,
                                                           const double halfExtents[3], const double* boxTransform,
                                                           double tolerance, double gap);
