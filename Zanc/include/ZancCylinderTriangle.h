#pragma once
// A cylinder (radius r, half height h along z, centred at the origin) against one triangle given
// in the cylinder's frame: a separating-axis test over the triangle's face, the cylinder's axis,
// a cap axis from the edges and the edges' horizontal normals, respecting the edges' neighbour
// cones; then candidate points from the deepest cylinder point, vertices, small-triangle sweeps,
// pierce points of the cylinder's characteristic lines and the deepest points of edges.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancTriangle.h"

// Appends points, depths (negative when penetrating) and marks (0 on the cylinder, 1 on the
// triangle) at the cursors, which advance; the lists need room for 24 entries. normal points from
// the triangle towards the cylinder. True when a point was appended.
KY_CORE_C_API bool ZancCylinderTriangleContact(double* separation, double normal[3], double* planeOffset,
                                               double (**points)[3], uint16_t* features, double t, double r, double h,
                                               const ZancTriangle* triangle, double maxEdgeCos, int32_t cull,
                                               double** depths, uint32_t** marks, double scale);
// The candidate normal m must point out of the triangle across edge i and, with neighbour
// information, lie within the edge's cone; flag set when a refusal should still count the axis.
KY_CORE_C_API bool ZancCylinderTriangleEdgeAxisAllowed(const ZancTriangle* triangle, int32_t i, const double m[3],
                                                       int32_t* flag);
// The depth of X along -normal into the cylinder, not below floor; 0 outside.
KY_CORE_C_API double ZancCylinderPointDepth(const double X[3], const double normal[3], double floor, double h,
                                            double r);

// The low rim point of each cap (in the core's frame) over the triangle's face, less than gap above
// it (or sunk by a hair): a contact across the gap, at its separation. Sunk deeper too when sunk is
// set and the cap does not lie flat on the face. Over a convex edge whose cosine is above cmax, a
// rim up to half of r sin(angle) beyond it is over the face. Returns how many points (0 to 2) went
// to the lists.
KY_CORE_C_API int32_t ZancCylinderTriangleRims(const ZancTriangle* triangle, double r, double h, double gap,
                                               int32_t sunk, double cmax, double points[2][3],
                                               double separations[2]);

#include "ZancInteraction.h"

// Cylinder x TriangleList (the list is model B): the core over every triangle the list selects
// under the cylinder's box, into a buffer of gZancCylinderTriListContactBufferSize contacts.
KY_CORE_C_API int32_t ZancCylinderTriangleList(ZancModelPair* pair, ZancIntersectResult* result,
                                               const double* transformA, const double* transformB);

// Cylinder x HeightFieldQueryInterface (the height field is model B): probes under the caps' low
// rim points, then the core over the grid triangles under the cylinder's box, into a buffer of
// gZancCylinderHeightFieldQueryInterfaceContactBufferSize contacts (doubled when filled).
KY_CORE_C_API int32_t ZancCylinderHeightField(ZancModelPair* pair, ZancIntersectResult* result,
                                              const double* transformA, const double* transformB);

// The mesh descent's leaf test: one mesh triangle (mesh frame) against the cylinder (its
// transform in the mesh frame). Contacts go to the result at its count while below its capacity
// (surface index A the triangle's id, B left to the caller); the normal is added once to the
// result's reference normal. Rim points up to gap above the face are contacts too, at their
// separation (gap 0: none). True when a point was appended.
KY_CORE_C_API bool ZancTriangleMeshCylinderLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle,
                                                       double r, double h, const double* cylinderInMesh,
                                                       double threshold, double maxEdgeCos, int32_t cull,
                                                       double gap);
