#pragma once
// Per-triangle contact cores shared by the sphere, capsule and plane routines and the
// triangle-list, height-field and mesh routines, and the two mesh leaf tests built on them.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancTriangle.h"

// A sphere of radius r at the origin of the triangle's coordinates. distance is written in every
// case; on a hit (distance at most tolerance and not owned by a neighbour) the normal from the
// triangle towards the centre, the sphere's surface point facing the triangle and the features
// (A's byte 3, B's byte 2 face, 1 edge, 0 vertex).
KY_CORE_C_API bool ZancSphereTriangleContact(double* distance, double normal[3], double point[3], uint16_t* features,
                                             double tolerance, double radius, const ZancTriangle* triangle);
// Clamps normal into edge k's cone: its in-plane part normalised, scaled by the edge's sine and
// the cosine times the triangle normal added.
KY_CORE_C_API void ZancTriangleEdgeClampNormal(const ZancTriangle* triangle, int32_t k, double normal[3]);
// The plane z = 0 against a triangle in its frame: the lowest corner height, the normal (0, 0, -1),
// points appended at *points (corners at exactly the threshold, flag 1; edge crossings of z = 0,
// flag -1) and (min(count, 2) << 8) | 2. False when the lowest corner is above the threshold.
KY_CORE_C_API bool ZancPlaneTriangleContact(double* lowest, double normal[3], double** points,
                                            uint16_t* countAndFeatures, double threshold, const ZancTriangle* triangle,
                                            int32_t** flags);
// A capsule (radius, half length along its transform's z axis) against a triangle in world
// coordinates: contacts appended to the result from its count, never past its capacity. True
// when the count grew.
KY_CORE_C_API bool ZancCapsuleTriangleContact(ZancIntersectResult* result, const ZancTriangle* triangle, double radius,
                                              double halfLength, const double* transform, double tolerance);
// A mesh triangle (its own frame) against a sphere: one contact appended. False when the result was
// full; true otherwise (hit or not).
KY_CORE_C_API bool ZancTriangleMeshSphereLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle,
                                                     double radius, const double centre[3], double tolerance);
// A world triangle against a plane: its points appended. True when a point was emitted.
KY_CORE_C_API bool ZancTriangleMeshPlaneLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle,
                                                    const double* planeTransform, double threshold);
