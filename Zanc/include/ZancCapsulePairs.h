#pragma once
// Capsule against capsule, plane and sphere, their cores, and the capsule's first contacts.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancInteraction.h"

// One contact of a capsule core, in the frame the core works in.
struct ZancCapsuleCoreContact {
  double point[3];
  double normal[3];
  double distance;
  uint16_t features;
  int32_t end1;  // end of the first shape: -1, 0 (side) or +1
  int32_t end2;
};

// A sphere (centre p, radius rs) against a capsule (radius rc, half length h along z) in the
// capsule's frame: overlap only. The normal points from the sphere towards the capsule; the point
// lies on the capsule's surface.
KY_CORE_C_API bool ZancSphereCapsuleCore(const double p[3], double rs, double rc, double h, double* distance,
                                         double normal[3], double point[3], uint16_t* features, int32_t* endIndex,
                                         int32_t* surfaceIndex);
// Capsule 1 (r1, h1) at the origin of its frame against capsule 2 (r2, h2) placed by relative;
// up to two contacts, normals from capsule 2 towards capsule 1, points on capsule 1. Returns their count.
KY_CORE_C_API int32_t ZancCapsuleCapsuleCore(double r1, double h1, double r2, double h2, const double* relative,
                                             ZancCapsuleCoreContact out[2]);
// A capsule (centre g, unit axis a) in the frame of the plane z = 0: the clipped points (at most
// six) with their end features (+1, -1, 0 for the sides). False when the lowest point is above thr.
KY_CORE_C_API bool ZancCapsulePlaneCore(const double g[3], const double a[3], double r, double h, double thr,
                                        double* lowest, double points[6][3], int32_t features[6], int32_t* count);

KY_CORE_C_API int32_t ZancCapsuleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                         const double* transformB);
// transformB may be null: the world plane z = 0.
KY_CORE_C_API int32_t ZancCapsulePlane(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                       const double* transformB);
KY_CORE_C_API int32_t ZancCapsuleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                        const double* transformB);
// Through the result's triangle view: the capsule triangle core on each triangle near the capsule,
// straight into the result, stopping four contacts before its capacity.
KY_CORE_C_API int32_t ZancCapsuleTriangleList(ZancModelPair* pair, ZancIntersectResult* result,
                                              const double* transformA, const double* transformB);
// Both shapes as boxes (a capsule or cylinder as (r, r, r + h), a sphere as a cube of half extent r)
// through the sub-stepped sweep.
KY_CORE_C_API int32_t ZancCapsuleCapsuleFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
KY_CORE_C_API int32_t ZancCapsuleSphereFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
