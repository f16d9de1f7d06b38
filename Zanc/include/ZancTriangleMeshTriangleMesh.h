#pragma once
// Two triangle meshes: both trees are descended at once, leaf triangle pairs intersected, and the
// intersection points turned into contacts that merge as they come, their number held at 12 (4 for
// small meshes, which then share one normal and a depth measured by two segments through the
// contacts). With no room for contacts the descent only answers whether the meshes touch.
// Poses inside are 12 doubles: the rotation rows (images of x, y, z), then the translation.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancTriangleMesh.h"

struct ZancMeshMergeContext {
  int32_t limit;
  double mergeDistanceSquared;
  double mergeCosine;
  // Intersecting triangle pairs whose every normal an edge filter refused.
  int32_t filtered;
};

KY_CORE_C_API int32_t ZancTriangleMeshTriangleMesh(ZancModelPair* pair, ZancIntersectResult* result,
                                                   const double* transformA, const double* transformB);
// The driver without the final simplification.
KY_CORE_C_API int32_t ZancTriangleMeshTriangleMeshContacts(ZancIntersectResult* result, ZancModel* modelA,
                                                           ZancModel* modelB);
KY_CORE_C_API void ZancTriangleMeshTriangleMeshDescend(ZancIntersectResult* result, ZancMeshMergeContext* context,
                                                       const ZancObbNode* a, const ZancTriangleMesh* meshA,
                                                       const double poseA[12], const ZancObbNode* b,
                                                       const ZancTriangleMesh* meshB, const double poseB[12],
                                                       int32_t small);
KY_CORE_C_API int32_t ZancTriangleMeshTrianglePairContacts(ZancIntersectResult* result, ZancMeshMergeContext* context,
                                                           const ZancObbNode* a, const ZancTriangleMesh* meshA,
                                                           const double poseA[12], const ZancObbNode* b,
                                                           const ZancTriangleMesh* meshB, const double poseB[12]);
KY_CORE_C_API int32_t ZancTriangleMeshTrianglePairContactsSmall(ZancIntersectResult* result,
                                                                ZancMeshMergeContext* context, const ZancObbNode* a,
                                                                const ZancTriangleMesh* meshA, const double poseA[12],
                                                                const ZancObbNode* b, const ZancTriangleMesh* meshB,
                                                                const double poseB[12]);
// False when the pair (a, b) turns too far about an edge with neighbour information.
KY_CORE_C_API bool ZancTriangleEdgeNormalFilter(const ZancTriangleMesh* mesh, int32_t triangle,
                                                const double (*corners)[3], const double a[3], const double b[3]);
// The candidate written at index contactCount joins the contacts: merged into a near one, kept,
// or, at the limit, the closest pair merged to make room. 1 when the limit forced a merge.
KY_CORE_C_API int32_t ZancMeshContactAdd(ZancIntersectResult* result, const ZancMeshMergeContext* context,
                                         int32_t limit);
KY_CORE_C_API void ZancMeshContactMerge(ZancContact* existing, const ZancContact* candidate, double mergeCosine);
KY_CORE_C_API int32_t ZancTriangleMeshTriangleMeshFallback(ZancIntersectResult* result, ZancModel* modelA,
                                                           const double poseA[12], ZancModel* modelB,
                                                           const double poseB[12]);
KY_CORE_C_API void ZancTriangleMeshTriangleMeshOverlapDescend(const ZancObbNode* a, const ZancTriangleMesh* meshA,
                                                              const double poseA[12], const ZancObbNode* b,
                                                              const ZancTriangleMesh* meshB, const double poseB[12],
                                                              int32_t* counter);
// Divides v by its length only when the length exceeds the threshold; returns the length.
KY_CORE_C_API double ZancVec3NormalizeAbove(double v[3], double threshold);
KY_CORE_C_API void ZancPose12TransformPoint(const double pose[12], const double p[3], double out[3]);
// The 12-double pose of a 4 x 4 transform (null: the identity).
KY_CORE_C_API void ZancPose12FromTransform(const double* transform, double pose[12]);
