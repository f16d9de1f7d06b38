#pragma once
// Request and result of a pair distance query (interaction slot 6).
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancModel;

struct ZancDistanceRequest {
  double stopDistance;       // the search may end at a distance at or below this
  double maxDistance;        // parts whose lower bound is at or above this need no closer look
  double relativeTolerance;  // best-first searches may end within this share of the lower bound
};

struct ZancDistanceResult {
  ZancModel* modelA;  // set by the caller
  ZancModel* modelB;
  double lower;  // the distance reported; a lower bound when a search stops early
  double upper;
  double pointA[3];  // world closest points
  double pointB[3];
  int32_t featureA;  // or -1
  int32_t featureB;
};
static_assert(offsetof(ZancDistanceResult, lower) == 16, "ZancDistanceResult layout");
static_assert(offsetof(ZancDistanceResult, featureA) == 80, "ZancDistanceResult layout");

struct ZancModelPair;

// Primitive pairs: (pair, result) -> 1. Each writes lower = upper = the distance and both points,
// never the features.
typedef int32_t (*ZancPrimitiveDistanceFn)(ZancModelPair* pair, ZancDistanceResult* result);
#define KY_ZANC_PRIMITIVE_DISTANCE(name) KY_CORE_C_API int32_t name(ZancModelPair* pair, ZancDistanceResult* result)
KY_ZANC_PRIMITIVE_DISTANCE(ZancSphereSphereDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancSpherePlaneDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancPlanePlaneDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancBoxPlaneDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancCapsulePlaneDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancCylinderPlaneDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancBoxSphereDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancCapsuleSphereDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancCylinderSphereDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancCapsuleCapsuleDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancBoxCapsuleDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancBoxBoxDistance);
KY_ZANC_PRIMITIVE_DISTANCE(ZancCylinderCapsuleDistance);
#undef KY_ZANC_PRIMITIVE_DISTANCE

// Closed-form cores, in the first shape's frame.
KY_CORE_C_API double ZancSphereSphereDistanceCore(const double c1[3], double r1, const double c2[3], double r2,
                                                  double p1[3], double p2[3]);
KY_CORE_C_API double ZancBoxSphereDistanceCore(const double halfExtents[3], double r, const double centre[3],
                                               double boxPoint[3], double spherePoint[3]);
KY_CORE_C_API double ZancCapsuleSphereDistanceCore(double r, double h, double rs, const double centre[3],
                                                   double capsulePoint[3], double spherePoint[3]);
KY_CORE_C_API double ZancCylinderSphereDistanceCore(double R, double h, double rs, const double centre[3],
                                                    double cylinderPoint[3], double spherePoint[3]);
// Box B given by its frame in A's (16 values): the face-pair distance when a face axis of each box
// separates them, else 0 with A's centre and B's position.
KY_CORE_C_API double ZancBoxBoxDistanceCore(const double halfExtentsA[3], const double halfExtentsB[3],
                                            const double bInA[16], double pA[3], double pB[3]);
// Squared distance of the line point + t dir to the box [-e, e], with t and the closest box point.
KY_CORE_C_API double ZancLineBoxSqrDistance(const double e[3], const double point[3], const double dir[3], double* t,
                                            double boxPoint[3]);
// Capsule (radius r, half length h) given by its frame in the box's.
KY_CORE_C_API double ZancSegmentBoxDistance(const double halfExtents[3], double r, double h,
                                            const double capsuleInBox[16], double boxPoint[3],
                                            double capsulePoint[3]);

// Slot 6 routines: the primitive dispatcher and the convex pairs (model B the Convex).
KY_CORE_C_API void ZancPrimitiveDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                         ZancDistanceResult* result);
KY_CORE_C_API void ZancConvexConvexDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                            ZancDistanceResult* result);
KY_CORE_C_API void ZancConvexSphereDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                            ZancDistanceResult* result);
KY_CORE_C_API void ZancConvexCapsuleDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                             ZancDistanceResult* result);
KY_CORE_C_API void ZancConvexBoxDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                         ZancDistanceResult* result);
KY_CORE_C_API void ZancConvexCylinderDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                              ZancDistanceResult* result);
