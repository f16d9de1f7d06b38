#pragma once
// The Convex geometry type: a convex hull rounded by a fatness radius, with the hull-walking
// support search and the two transform helpers that take a null transform as the identity.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"
#include "cnv/cnvHull.h"

struct ZancConvex {
  ZancGeometry header;
  cnvHull* hull;  // owned
  double fatnessRadius;
  double boundingRadius;      // farthest vertex from the centroid, plus the fatness
  cnvVertex* supportHint[6];  // climb starts for world -x, +x, -y, +y, -z, +z
  double centroid[3];         // mean of the hull vertices
};

// 0xFFFF until the type is registered.
KY_CORE_C_API uint16_t gZancConvexTypeId;

KY_CORE_C_API void ZancConvexRegisterType(void);
// Takes ownership of the hull; null when the memory API gives nothing.
KY_CORE_C_API ZancConvex* ZancConvexCreate(cnvHull* hull, double fatnessRadius);

KY_CORE_C_API void ZancConvexDestroy(ZancGeometry* g);
KY_CORE_C_API void ZancConvexGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);
KY_CORE_C_API void ZancConvexGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancConvexGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancConvexGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API int32_t ZancConvexGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* v);
KY_CORE_C_API bool ZancConvexGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);

// Walks from start (the first vertex when null) to a vertex of largest position . d; equal values
// never move the walk. Writes that value.
KY_CORE_C_API cnvVertex* ZancHullSupportHillClimb(const cnvHull* hull, const cnvVertex* start, const double d[3],
                                                  double* value);
// Two vertices joined to each other, no faces; freed by cnvDestroyHull.
KY_CORE_C_API cnvHull* cnvCreateSegmentHull(const double p0[3], const double p1[3]);
// out = R^T v (column k . v); v copied for a null transform.
KY_CORE_C_API void ZanMatrix4TMInverseRotateOrCopy(const double* t, const double v[3], double out[3]);
// out = R p + t; p copied for a null transform.
KY_CORE_C_API void ZanMatrix4TMTransformPointOrCopy(const double* t, const double p[3], double out[3]);
