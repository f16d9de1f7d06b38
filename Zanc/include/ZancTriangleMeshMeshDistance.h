#pragma once
// Distance between two triangle meshes: a best-first search over pairs of nodes of their trees of
// oriented boxes, exact only for leaf triangle pairs.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancDistance.h"
#include "ZancTriangleMesh.h"

struct ZancModelPair;

// Pose of mesh B in mesh A's frame (rotation rows, then translation) and the two meshes.
struct ZancMeshMeshDistanceContext {
  const ZancTriangleMesh* meshA;
  const ZancTriangleMesh* meshB;
  double bInA[12];
};

struct ZancMeshMeshDistanceEntry {
  const ZancObbNode* a;
  const ZancObbNode* b;
  int32_t split;  // below 0: B is split next while both nodes are inner
  double lower;
  double upper;
};

// Min-heap on the lower bound; the best upper bound seen belongs to it.
struct ZancMeshMeshDistanceQueue {
  ZancMeshMeshDistanceEntry* entries;
  int32_t count;
  int32_t capacity;
  double bestUpper;
};

// Slot 5: slot 6 with the request {0, largest double, 0}.
KY_CORE_C_API void ZancTriangleMeshTriangleMeshDistanceDefault(ZancModelPair* pair, ZancDistanceResult* result);
// Slot 6: bounds and triangles; the world closest points when both triangles are known.
KY_CORE_C_API void ZancTriangleMeshTriangleMeshDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                                        ZancDistanceResult* result);
// Poses are 12 doubles. Nothing found within the limits leaves both bounds at the largest double
// and the triangles at -1.
KY_CORE_C_API void ZancTriangleMeshTriangleMeshDistanceSearch(ZancMeshMeshDistanceContext* context,
                                                              const ZancObbNode* rootA, const double poseA[12],
                                                              const ZancObbNode* rootB, const double poseB[12],
                                                              double lowerLimit, double upperLimit,
                                                              double relativeTolerance, int32_t* triangleA,
                                                              int32_t* triangleB, double* lower, double* upper);
KY_CORE_C_API void ZancTriangleMeshTriangleMeshSplitA(ZancMeshMeshDistanceContext* context,
                                                      const ZancMeshMeshDistanceEntry* entry,
                                                      ZancMeshMeshDistanceQueue* queue);
KY_CORE_C_API void ZancTriangleMeshTriangleMeshSplitB(ZancMeshMeshDistanceContext* context,
                                                      const ZancMeshMeshDistanceEntry* entry,
                                                      ZancMeshMeshDistanceQueue* queue);
KY_CORE_C_API void ZancTriangleMeshTriangleMeshDistanceBounds(const ZancMeshMeshDistanceContext* context,
                                                              const ZancObbNode* a, const ZancObbNode* b,
                                                              double* lower, double* upper);
// Node B's box (axes rows, centre) in node A's box frame.
KY_CORE_C_API void ZancObbNodeRelativePose(const ZancObbNode* a, const ZancObbNode* b, const double bInA[12],
                                           double out[12]);
// Bounds of the distance between the contents of two boxes: lower D - r with r the radii projected
// on the centre line, upper D plus both half-diagonals (D the centre distance).
KY_CORE_C_API void ZancObbNodePairRadius(const ZancObbNode* a, const ZancObbNode* b, const double bInBoxA[12],
                                         double* lower, double* upper);
// Exact distance of the two leaves' triangles, B's mapped by the relative pose.
KY_CORE_C_API double ZancTriangleMeshTrianglePairDistance(const ZancTriangleMesh* meshA,
                                                          const ZancTriangleMesh* meshB, const ZancObbNode* leafA,
                                                          const ZancObbNode* leafB, const double bInA[12]);
// Both triangles in world coordinates; the closest points when a feature pair was found.
KY_CORE_C_API double ZancTriangleMeshTrianglePairClosestPoints(const ZancTriangleMesh* meshA, int32_t triangleA,
                                                               const ZancTriangleMesh* meshB, int32_t triangleB,
                                                               const double poseA[12], const double poseB[12],
                                                               double pointA[3], double pointB[3]);
