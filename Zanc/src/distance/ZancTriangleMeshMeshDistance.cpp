/*
 * Finds the closest triangle pair of two triangle meshes by a best-first search over their box
 * trees. The entry point turns both model transforms into poses, searches from the two root nodes
 * and then computes the points for the triangles the search named. A heap ordered by lower bound
 * holds node pairs; a popped pair is split into child pairs, bounded by their boxes or, for two
 * leaves, by the exact triangle distance. The context carries B's pose in A's frame, which must be
 * set before bounds are taken, and the queue carries the least upper bound, which prunes pairs.
 */
#include "ZancTriangleMeshMeshDistance.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancGeometryMath.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancTriangleDistance.h"
#include "distance/ZancTriangleMeshDistancePair.h"
#include "ZancVec3.h"

namespace {

using ZancVec3::dot3;

inline bool isLeaf(const ZancObbNode* n) { return !n->child[0] && !n->child[1]; }

// Row-vector pose: p R + t.
inline void mapPoint(const double pose[12], const double p[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = p[0] * pose[j] + p[1] * pose[3 + j] + p[2] * pose[6 + j] + pose[9 + j];
}
inline void rotateVector(const double pose[12], const double v[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = v[0] * pose[j] + v[1] * pose[3 + j] + v[2] * pose[6 + j];
}

void poseFromTransform(const double* t, double out[12]) {
  // The source keeps its rows four doubles apart and the pose packs them three apart, so t[4..6]
  // lands in out[3..5] and the fourth value of a row is skipped.
  for (int k = 0; k < 3; ++k) std::memcpy(out + 3 * k, t + 4 * k, 3 * sizeof(double));
  std::memcpy(out + 9, t + 12, 3 * sizeof(double));
}

void nodeFrame(const ZancObbNode* n, double out[12]) {
  std::memcpy(out, n->box.axes, 9 * sizeof(double));
  std::memcpy(out + 9, n->box.centre, 3 * sizeof(double));
}

// A triangle owns three consecutive corners, so corner 1 of triangle 2 is corners[7]. Callers read
// the result as three doubles, which needs the other two coordinates to follow x directly.
const double* meshVertex(const ZancTriangleMesh* mesh, int32_t triangle, int k) {
  return &mesh->corners[3 * triangle + k].vertex->x;
}

// The heap's storage lives for one search.
bool queueReserve(ZancMeshMeshDistanceQueue* q, int32_t needed) {
  if (needed <= q->capacity) return true;
  int32_t capacity = q->capacity > 0 ? 2 * q->capacity : 64;
  while (capacity < needed) capacity *= 2;
  void* p = ZanMemoryAPI.resize(q->entries, static_cast<uint64_t>(capacity) * sizeof(ZancMeshMeshDistanceEntry));
  if (!p) return false;
  q->entries = static_cast<ZancMeshMeshDistanceEntry*>(p);
  q->capacity = capacity;
  return true;
}

// A new entry rises only above parents with a strictly greater lower bound.
void queuePush(ZancMeshMeshDistanceQueue* q, const ZancMeshMeshDistanceEntry& e) {
  if (!queueReserve(q, q->count + 1)) return;
  int32_t i = q->count++;
  while (i > 0) {
    const int32_t parent = (i - 1) / 2;
    if (!(q->entries[parent].lower > e.lower)) break;
    q->entries[i] = q->entries[parent];
    i = parent;
  }
  q->entries[i] = e;
}

// Needs a non-empty queue. The last entry fills the hole left by the root: the smaller child moves
// up until no child lies below the last entry's bound.
void queuePop(ZancMeshMeshDistanceQueue* q) {
  const ZancMeshMeshDistanceEntry last = q->entries[--q->count];
  const int32_t n = q->count;
  if (n == 0) return;
  int32_t i = 0;
  for (;;) {
    int32_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && q->entries[child + 1].lower < q->entries[child].lower) ++child;
    if (!(q->entries[child].lower < last.lower)) break;
    q->entries[i] = q->entries[child];
    i = child;
  }
  q->entries[i] = last;
}

void pushChild(ZancMeshMeshDistanceContext* context, ZancMeshMeshDistanceQueue* queue, const ZancObbNode* a,
               const ZancObbNode* b, int32_t split) {
  ZancMeshMeshDistanceEntry e{a, b, split, 0.0, 0.0};
  ZancTriangleMeshTriangleMeshDistanceBounds(context, a, b, &e.lower, &e.upper);
  // The test after this one uses <= because a leaf pair has equal bounds: at distance 3 it sets
  // bestUpper to 3 and must still be queued, or the closest pair itself would be lost.
  if (e.upper < queue->bestUpper) queue->bestUpper = e.upper;
  if (e.lower <= queue->bestUpper) queuePush(queue, e);
}

// Follows the first child present down to a leaf, so that a stopped search can name a triangle for
// a whole subtree.
int32_t firstLeafTriangle(const ZancObbNode* n) {
  while (!isLeaf(n)) n = n->child[0] ? n->child[0] : n->child[1];
  return static_cast<int32_t>(n->leafTriangle);
}

}  // namespace

void ZancObbNodeRelativePose(const ZancObbNode* a, const ZancObbNode* b, const double bInA[12], double out[12]) {
  double frameA[12], frameB[12], meshBInBoxA[12];
  nodeFrame(a, frameA);
  nodeFrame(b, frameB);
  // Mesh B's pose is first expressed in A's box frame, then B's box frame is carried through it,
  // giving box B as seen from box A.
  ZancTransformRelative(meshBInBoxA, bInA, frameA);
  ZancMatrix3Transform(out, frameB, meshBInBoxA);
}

void ZancObbNodePairRadius(const ZancObbNode* a, const ZancObbNode* b, const double bInBoxA[12], double* lower,
                           double* upper) {
  const double* q = bInBoxA + 9;
  const double D = std::sqrt(dot3(q, q));
  const double* hA = a->box.halfExtents;
  const double* hB = b->box.halfExtents;
  // Every point of a box lies within its half-diagonal of the centre, so D plus both half-diagonals
  // bounds the closest pair from above; radii projected on the centre line do not.
  const double diagonals = std::sqrt(dot3(hA, hA)) + std::sqrt(dot3(hB, hB));
  *upper = D + diagonals;
  if (D > 0.0) {
    const double u[3] = {q[0] / D, q[1] / D, q[2] / D};
    // r is the reach of both boxes along the centre line. Two aligned cubes of half-extent 1 with
    // centres 10 apart on x have r = 1 + 1 = 2, so lower is 8 and upper 10 + 3.46 = 13.46.
    // Overlapping projections make lower negative.
    double r = hA[0] * std::fabs(u[0]) + hA[1] * std::fabs(u[1]) + hA[2] * std::fabs(u[2]);
    for (int k = 0; k < 3; ++k) r += hB[k] * std::fabs(dot3(u, bInBoxA + 3 * k));
    *lower = D - r;
  } else {
    *lower = -diagonals;
  }
}

double ZancTriangleMeshTrianglePairDistance(const ZancTriangleMesh* meshA, const ZancTriangleMesh* meshB,
                                            const ZancObbNode* leafA, const ZancObbNode* leafB,
                                            const double bInA[12]) {
  const int32_t ta = static_cast<int32_t>(leafA->leafTriangle);
  const int32_t tb = static_cast<int32_t>(leafB->leafTriangle);
  double b[3][3], nb[3];
  for (int k = 0; k < 3; ++k) mapPoint(bInA, meshVertex(meshB, tb, k), b[k]);
  rotateVector(bInA, meshB->normals + 3 * tb, nb);
  const double* a[3] = {meshVertex(meshA, ta, 0), meshVertex(meshA, ta, 1), meshVertex(meshA, ta, 2)};
  const double* bp[3] = {b[0], b[1], b[2]};
  double pa[3], pb[3];
  return ZancTriangleMeshTrianglePairDistanceCore(a, meshA->normals + 3 * ta, bp, nb, pa, pb, nullptr);
}

double ZancTriangleMeshTrianglePairClosestPoints(const ZancTriangleMesh* meshA, int32_t triangleA,
                                                 const ZancTriangleMesh* meshB, int32_t triangleB,
                                                 const double poseA[12], const double poseB[12], double pointA[3],
                                                 double pointB[3]) {
  double a[3][3], b[3][3], na[3], nb[3];
  for (int k = 0; k < 3; ++k) {
    mapPoint(poseA, meshVertex(meshA, triangleA, k), a[k]);
    mapPoint(poseB, meshVertex(meshB, triangleB, k), b[k]);
  }
  rotateVector(poseA, meshA->normals + 3 * triangleA, na);
  rotateVector(poseB, meshB->normals + 3 * triangleB, nb);
  const double* ap[3] = {a[0], a[1], a[2]};
  const double* bp[3] = {b[0], b[1], b[2]};
  double pa[3], pb[3];
  int32_t found = 0;
  const double d = ZancTriangleMeshTrianglePairDistanceCore(ap, na, bp, nb, pa, pb, &found);
  // Without a closest feature pair pa and pb are unset, so the caller's points keep their values.
  if (found) {
    std::memcpy(pointA, pa, sizeof(pa));
    std::memcpy(pointB, pb, sizeof(pb));
  }
  return d;
}

void ZancTriangleMeshTriangleMeshDistanceBounds(const ZancMeshMeshDistanceContext* context, const ZancObbNode* a,
                                                const ZancObbNode* b, double* lower, double* upper) {
  if (isLeaf(a) && isLeaf(b)) {
    const double d = ZancTriangleMeshTrianglePairDistance(context->meshA, context->meshB, a, b, context->bInA);
    *lower = *upper = d;
    return;
  }
  double pose[12];
  ZancObbNodeRelativePose(a, b, context->bInA, pose);
  ZancObbNodePairRadius(a, b, pose, lower, upper);
}

void ZancTriangleMeshTriangleMeshSplitA(ZancMeshMeshDistanceContext* context, const ZancMeshMeshDistanceEntry* entry,
                                        ZancMeshMeshDistanceQueue* queue) {
  for (const ZancObbNode* child : entry->a->child)
    if (child) pushChild(context, queue, child, entry->b, entry->split - 1);
}

void ZancTriangleMeshTriangleMeshSplitB(ZancMeshMeshDistanceContext* context, const ZancMeshMeshDistanceEntry* entry,
                                        ZancMeshMeshDistanceQueue* queue) {
  for (const ZancObbNode* child : entry->b->child)
    if (child) pushChild(context, queue, entry->a, child, entry->split + 1);
}

void ZancTriangleMeshTriangleMeshDistanceSearch(ZancMeshMeshDistanceContext* context, const ZancObbNode* rootA,
                                                const double poseA[12], const ZancObbNode* rootB,
                                                const double poseB[12], double lowerLimit, double upperLimit,
                                                double relativeTolerance, int32_t* triangleA, int32_t* triangleB,
                                                double* lower, double* upper) {
  ZancMeshMeshDistanceQueue queue{nullptr, 0, 0, DBL_MAX};
  ZancTransformRelative(context->bInA, poseB, poseA);
  ZancMeshMeshDistanceEntry root{rootA, rootB, 0, 0.0, 0.0};
  // The root's upper bound does not enter bestUpper, which stays at DBL_MAX until a child pair is
  // bounded. Two single-leaf trees can therefore pass the tests below and reach the leaf branch.
  ZancTriangleMeshTriangleMeshDistanceBounds(context, rootA, rootB, &root.lower, &root.upper);
  queuePush(&queue, root);
  bool found = false;
  while (queue.count > 0) {
    if (!(queue.bestUpper > lowerLimit)) break;
    // A copy, since the pop and the pushes that follow rewrite the heap's slots.
    const ZancMeshMeshDistanceEntry top = queue.entries[0];
    // The top holds the least lower bound in the queue, so once it reaches the limit no queued
    // pair can be under it. With tolerance 0.1 and lower 10, a bestUpper of 10.5 stops the search
    // (0.5 is not above 1), while 12 goes on. A leaf pair that came from a split also stops here
    // for tolerances of zero or more, as bestUpper is then at most its distance.
    if (!(top.lower < upperLimit) || !(queue.bestUpper - top.lower > top.lower * relativeTolerance)) break;
    queuePop(&queue);
    const bool leafA = isLeaf(top.a), leafB = isLeaf(top.b);
    if (leafA && leafB) {
      *lower = *upper = top.lower;
      *triangleA = static_cast<int32_t>(top.a->leafTriangle);
      *triangleB = static_cast<int32_t>(top.b->leafTriangle);
      found = true;
      break;
    }
    // With two inner nodes the count decides: 0 splits A and gives -1, which splits B and gives 0
    // again, so the trees are descended in turn. A leaf cannot be split, so the other side is.
    const bool splitB = leafA || (!leafB && top.split < 0);
    if (splitB)
      ZancTriangleMeshTriangleMeshSplitB(context, &top, &queue);
    else
      ZancTriangleMeshTriangleMeshSplitA(context, &top, &queue);
  }
  if (!found) {
    // A stop before the leaf branch reports the top pair's own bounds and a triangle from under
    // each of its nodes; for a leaf pair these are the exact distance and its triangles. An empty
    // queue leaves the triangle outputs as the caller set them.
    if (queue.count > 0) {
      *lower = queue.entries[0].lower;
      *upper = queue.entries[0].upper;
      *triangleA = firstLeafTriangle(queue.entries[0].a);
      *triangleB = firstLeafTriangle(queue.entries[0].b);
    } else {
      *lower = *upper = DBL_MAX;
    }
  }
  if (queue.entries) ZanMemoryAPI.destroy(queue.entries);
}

void ZancTriangleMeshTriangleMeshDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                          ZancDistanceResult* result) {
  const ZancModel* modelA = pair->model[0];
  const ZancModel* modelB = pair->model[1];
  const auto* meshA = reinterpret_cast<const ZancTriangleMesh*>(modelA->geometry);
  const auto* meshB = reinterpret_cast<const ZancTriangleMesh*>(modelB->geometry);
  double poseA[12], poseB[12];
  poseFromTransform(modelA->transform, poseA);
  poseFromTransform(modelB->transform, poseB);
  // Set before the early return and the search, as -1 tells the last test that no triangles were
  // named.
  result->featureA = result->featureB = -1;
  if (!meshA->tree || !meshA->tree->nodes || !meshB->tree || !meshB->tree->nodes) {
    result->lower = result->upper = DBL_MAX;
    return;
  }
  ZancMeshMeshDistanceContext context{meshA, meshB, {}};
  ZancTriangleMeshTriangleMeshDistanceSearch(&context, &meshA->tree->nodes[0], poseA, &meshB->tree->nodes[0], poseB,
                                             request->stopDistance, request->maxDistance,
                                             request->relativeTolerance, &result->featureA, &result->featureB,
                                             &result->lower, &result->upper);
  // The search works in A's mesh frame and keeps no points, so they are computed here under both
  // model poses.
  if (result->featureA >= 0 && result->featureB >= 0)
    ZancTriangleMeshTrianglePairClosestPoints(meshA, result->featureA, meshB, result->featureB, poseA, poseB,
                                              result->pointA, result->pointB);
}

void ZancTriangleMeshTriangleMeshDistanceDefault(ZancModelPair* pair, ZancDistanceResult* result) {
  // With zero tolerance and no far limit the search runs until bestUpper meets the least lower
  // bound or falls to zero.
  const ZancDistanceRequest request{0.0, DBL_MAX, 0.0};
  ZancTriangleMeshTriangleMeshDistance(pair, &request, result);
}
