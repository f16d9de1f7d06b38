#include "ZancTriangleMeshTriangleMesh.h"

#include <cfloat>
#include <cmath>

#include "ZancContactSimplify.h"
#include "ZancModel.h"
#include "ZancObbNode.h"
#include "framework/ZancPairRoutine.h"
#include "ZancTriTri.h"
#include "ZancTriangleMeshLineSeg.h"
#include "ZancTriangleTriangle.h"
#include "ZancVec3.h"
#include "lsVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

namespace {

constexpr int32_t kMergeLimit = 12;
constexpr int32_t kSmallMergeLimit = 4;
constexpr int32_t kSmallAppendLimit = 30;
// The single-precision 0.2 the small-mesh depth has always used.
const double kSmallDepthBase = static_cast<double>(0.2f);

inline bool isLeafNode(const ZancObbNode* n) { return !n->child[0] && !n->child[1]; }

void rotate12(const double pose[12], const double v[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = v[0] * pose[i] + v[1] * pose[3 + i] + v[2] * pose[6 + i];
}

void worldCorners(const ZancTriangleMesh* mesh, uint32_t t, const double pose[12], double out[3][3]) {
  for (int k = 0; k < 3; ++k) {
    const KyMath::Vector3T<double>* v = mesh->corners[3 * t + k].vertex;
    const double p[3] = {v->x, v->y, v->z};
    ZancPose12TransformPoint(pose, p, out[k]);
  }
}

void worldNormal(const ZancTriangleMesh* mesh, uint32_t t, const double pose[12], double out[3]) {
  double n[3];
  ZancTriangleMeshTriangleNormal(mesh, static_cast<int32_t>(t), n);
  rotate12(pose, n, out);
}

double sumOfExtents(const ZancObbNode* n) {
  return n->box.halfExtents[0] + n->box.halfExtents[1] + n->box.halfExtents[2];
}

void writeContact(ZancContact& c, const double position[3], const double normal[3], double depth, uint32_t ta,
                  uint32_t tb) {
  for (int k = 0; k < 3; ++k) {
    c.position[k] = position[k];
    c.normal[k] = normal[k];
  }
  c.separation = depth;
  c.volume = 0.0;
  c.dimension0 = c.dimension1 = 0;
  c.surfaceIndex = -1;
  c.index1 = static_cast<int32_t>(ta);
  c.index2 = static_cast<int32_t>(tb);
  c.model0 = c.model1 = nullptr;
  c.pair = nullptr;
}

// The two triangles of a leaf pair in world coordinates, intersected.
struct LeafPair {
  uint32_t ta, tb;
  double A[3][3], B[3][3];
  double points[kIxTriangleTrianglePointCapacity][3];
  int32_t count;
  int32_t code;
};

bool intersectLeaves(const ZancObbNode* a, const ZancTriangleMesh* meshA, const double poseA[12],
                     const ZancObbNode* b, const ZancTriangleMesh* meshB, const double poseB[12], LeafPair* p) {
  if (ZancObbOverlapFlat(&a->box, poseA, &b->box, poseB) != 0) return false;
  p->ta = a->leafTriangle;
  p->tb = b->leafTriangle;
  worldCorners(meshA, p->ta, poseA, p->A);
  worldCorners(meshB, p->tb, poseB, p->B);
  p->code = IxTriangleTriangleIntersectLine(p->A[0], p->A[1], p->A[2], p->B[0], p->B[1], p->B[2], p->points, 0,
                                            &p->count);
  return p->code != kIxTriTriNone;
}

// Whether the segment ends on a true boundary of triangle t (world corners P): an edge without
// neighbour, or one across which the surface turns away from the other mesh. Where the surface
// runs on flat or folds up (neighbour information and a sine below 0.001, as the box-triangle
// core reads its edges) its neighbour carries the face on past the end.
bool endsOnBoundary(const LeafPair& p, const ZancTriangleMesh* mesh, uint32_t t, const double (*P)[3]) {
  double longest = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double* a = P[k];
    const double* b = P[(k + 1) % 3];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    longest = std::fmax(longest, dot3(e, e));
  }
  const double near = 1e-14 * longest;  // (1e-7 of the longest edge) squared
  for (int k = 0; k < 3; ++k) {
    const Ky::KyTriangleMeshData::HalfEdge& h = mesh->corners[3 * t + static_cast<uint32_t>(k)];
    if (static_cast<double>(h.cosine) != -2.0 && static_cast<double>(h.sine) < 0.001) continue;
    const double* a = P[k];
    const double* b = P[(k + 1) % 3];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ee = dot3(e, e);
    if (!(ee > 0.0)) continue;
    for (int i = 0; i < 2; ++i) {
      const double* q = p.points[i];
      const double d[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
      double c[3];
      cross3(d, e, c);
      if (dot3(c, c) / ee <= near) return true;
    }
  }
  return false;
}

// The contact normal of a segment and, for the larger-mesh step, its edge filters.
bool segmentNormal(const LeafPair& p, const ZancTriangleMesh* meshA, const ZancTriangleMesh* meshB,
                   const double nA[3], const double nB[3], bool filter, double n[3]) {
  const double minusB[3] = {-nB[0], -nB[1], -nB[2]};
  const double minusA[3] = {-nA[0], -nA[1], -nA[2]};
  auto alongB = [&]() {
    for (int k = 0; k < 3; ++k) n[k] = nB[k];
    return !filter || ZancTriangleEdgeNormalFilter(meshA, static_cast<int32_t>(p.ta), p.A, nA, minusB);
  };
  auto againstA = [&]() {
    for (int k = 0; k < 3; ++k) n[k] = minusA[k];
    return !filter || ZancTriangleEdgeNormalFilter(meshB, static_cast<int32_t>(p.tb), p.B, nB, minusA);
  };
  // A segment ends where one triangle's edge crosses the other's face. An edge across which the
  // surface runs on is no end of it: the triangle whose true boundary the segment reaches crosses
  // the other's face, as with the segment lying inside the other's, and when neither does, both
  // surfaces cross inside and the larger triangle's face decides, whole, as it dominates the blend
  // below. A box's side meeting a floor triangle whose edges lie under the box otherwise took the
  // side's normal, or a blend leaning towards it, and pushed the box along a frictionless floor.
  const bool boundA = p.code != kIxTriTriSegmentOfB && endsOnBoundary(p, meshA, p.ta, p.A);
  const bool boundB = p.code != kIxTriTriSegmentOfA && endsOnBoundary(p, meshB, p.tb, p.B);
  if (boundA && !boundB) return alongB();
  if (boundB && !boundA) return againstA();
  const double aA = ZancTriangleMeshTriangleArea(meshA, static_cast<int32_t>(p.ta));
  const double aB = ZancTriangleMeshTriangleArea(meshB, static_cast<int32_t>(p.tb));
  if (!boundA) return aB >= aA ? alongB() : againstA();
  // A's face pushes A back along -nA while the faces oppose each other or stand square, and along
  // +nA when they face the same way; between, its say turns smoothly through zero (at 60 degrees).
  // Switching at the square made the two sides of a resting box (a side standing on a floor) tilt
  // their normals the same way as soon as it leaned by a hair, and the box slid off.
  const double facing = dot3(nA, nB);
  const double w = facing > 0.0 ? 1.0 - 2.0 * facing : 1.0;
  for (int k = 0; k < 3; ++k) n[k] = aB * nB[k] - w * aA * nA[k];
  if (ZancVec3NormalizeAbove(n, 1e-14) < 1e-14) return alongB();
  if (!filter) return true;
  const double minusN[3] = {-n[0], -n[1], -n[2]};
  return ZancTriangleEdgeNormalFilter(meshB, static_cast<int32_t>(p.tb), p.B, nB, n) &&
         ZancTriangleEdgeNormalFilter(meshA, static_cast<int32_t>(p.ta), p.A, nA, minusN);
}

double segmentDepth(const LeafPair& p, const double nA[3], const double nB[3], const double n[3]) {
  ZancTriTriTest test{};
  for (int k = 0; k < 3; ++k) {
    test.vertex[k] = p.A[k];
    test.vertex[3 + k] = p.B[k];
    test.direction[k] = n[k];
  }
  test.normal[0] = nA;
  test.normal[1] = nB;
  test.depth = DBL_MAX;
  TriTriIntersect(&test);
  return test.depth < 0.0 ? test.depth : 0.0;
}

// Appends the contact at the count when there is room and passes it to the merging.
void append(ZancIntersectResult* result, const ZancMeshMergeContext* context, int32_t limit, int32_t room,
            const double position[3], const double normal[3], double depth, uint32_t ta, uint32_t tb) {
  if (result->contactCount >= room) return;
  writeContact(result->contacts[result->contactCount], position, normal, depth, ta, tb);
  ZancMeshContactAdd(result, context, limit);
}

int32_t pairContacts(ZancIntersectResult* result, ZancMeshMergeContext* context, const ZancObbNode* a,
                     const ZancTriangleMesh* meshA, const double poseA[12], const ZancObbNode* b,
                     const ZancTriangleMesh* meshB, const double poseB[12], bool small) {
  LeafPair p;
  if (!intersectLeaves(a, meshA, poseA, b, meshB, poseB, &p)) return 0;
  double nA[3], nB[3];
  worldNormal(meshA, p.ta, poseA, nA);
  worldNormal(meshB, p.tb, poseB, nB);
  const int32_t limit = small ? kSmallMergeLimit : kMergeLimit;
  int32_t room = result->contactMaxCount;
  if (small && room > kSmallAppendLimit) room = kSmallAppendLimit;
  if (p.count != 2) {
    for (int32_t i = 0; i < p.count; ++i) append(result, context, limit, room, p.points[i], nB, 0.0, p.ta, p.tb);
    return 1;
  }
  double n[3];
  if (!segmentNormal(p, meshA, meshB, nA, nB, !small, n)) {
    ++context->filtered;
    return 0;
  }
  const double depth = segmentDepth(p, nA, nB, n);
  for (int i = 0; i < 2; ++i) append(result, context, limit, room, p.points[i], n, depth, p.ta, p.tb);
  return 1;
}

double distanceSquared(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return dot3(d, d);
}

// The pair's later member takes the earlier one in: the mean position and the merged normal and depth.
void absorb(ZancContact& keep, const ZancContact& other, double mergeCosine) {
  for (int k = 0; k < 3; ++k) keep.position[k] = 0.5 * (keep.position[k] + other.position[k]);
  const double dot = dot3(keep.normal, other.normal);
  if (dot >= mergeCosine) {
    if (other.separation < keep.separation) keep.separation = other.separation;
  } else if (!(dot < -0.9)) {
    lsVec3 s{keep.normal[0] + other.normal[0], keep.normal[1] + other.normal[1], keep.normal[2] + other.normal[2]};
    s.normalize();
    keep.normal[0] = s.x;
    keep.normal[1] = s.y;
    keep.normal[2] = s.z;
    keep.separation = 0.5 * (keep.separation + other.separation);
  }
}

void centreInWorld(const ZancTriangleMesh* mesh, const double pose[12], double out[3]) {
  ZancPose12TransformPoint(pose, mesh->centre, out);
}

// How far inside a mesh a depth probe along s starts: 0.1, or the half extent of the mesh's
// bounds along s when that is less.
double probeStart(const ZancTriangleMesh* mesh, const double pose[12], const double s[3]) {
  double reach = 0.0;
  for (int k = 0; k < 3; ++k) reach += std::fabs(dot3(pose + 3 * k, s)) * mesh->halfExtents[k];
  return reach < 0.1 ? reach : 0.1;
}

}  // namespace

double ZancVec3NormalizeAbove(double v[3], double threshold) {
  const double l = std::sqrt(dot3(v, v));
  if (l > threshold)
    for (int k = 0; k < 3; ++k) v[k] /= l;
  return l;
}

void ZancPose12TransformPoint(const double pose[12], const double p[3], double out[3]) {
  const double x = p[0], y = p[1], z = p[2];
  for (int i = 0; i < 3; ++i) out[i] = x * pose[i] + y * pose[3 + i] + z * pose[6 + i] + pose[9 + i];
}

void ZancPose12FromTransform(const double* t, double pose[12]) {
  static const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!t) t = kIdentity;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) pose[3 * r + k] = t[4 * r + k];
}

bool ZancTriangleEdgeNormalFilter(const ZancTriangleMesh* mesh, int32_t triangle, const double (*p)[3],
                                  const double a[3], const double b[3]) {
  double axb[3];
  cross3(a, b, axb);
  const Ky::KyTriangleMeshData::HalfEdge* c = mesh->corners + 3 * triangle;
  for (int k = 0; k < 3; ++k) {
    if (static_cast<double>(c[k].cosine) == -2.0) continue;
    const double* p0 = p[k];
    const double* p1 = p[(k + 1) % 3];
    double e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double l = std::sqrt(dot3(e, e));
    if (l != 0.0)
      for (double& x : e) x /= l;
    if (dot3(axb, e) >= 0.4 + static_cast<double>(c[k].sine)) return false;
  }
  return true;
}

void ZancMeshContactMerge(ZancContact* existing, const ZancContact* candidate, double mergeCosine) {
  const double dot = dot3(existing->normal, candidate->normal);
  if (dot >= mergeCosine) {
    if (candidate->separation < existing->separation) existing->separation = candidate->separation;
  } else if (!(dot < -0.9)) {
    lsVec3 s{existing->normal[0] + candidate->normal[0], existing->normal[1] + candidate->normal[1],
             existing->normal[2] + candidate->normal[2]};
    s.normalize();
    existing->normal[0] = s.x;
    existing->normal[1] = s.y;
    existing->normal[2] = s.z;
    existing->separation = 0.5 * (existing->separation + candidate->separation);
  }
}

int32_t ZancMeshContactAdd(ZancIntersectResult* result, const ZancMeshMergeContext* context, int32_t limit) {
  ZancContact* c = result->contacts;
  const int32_t count = result->contactCount;
  ZancContact& candidate = c[count];
  int32_t nearest = -1;
  double nearestD2 = DBL_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const double d2 = distanceSquared(c[i].position, candidate.position);
    if (d2 < context->mergeDistanceSquared) {
      ZancMeshContactMerge(&c[i], &candidate, context->mergeCosine);
      return 0;
    }
    if (d2 < nearestD2) {
      nearestD2 = d2;
      nearest = i;
    }
  }
  if (count < limit || nearest < 0) {
    result->contactCount = count + 1;
    return 0;
  }
  // Room by merging the closest pair, the candidate included.
  int32_t first = count, second = nearest;
  double best = nearestD2;
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i + 1; j < count; ++j) {
      const double d2 = distanceSquared(c[i].position, c[j].position);
      if (d2 < best) {
        best = d2;
        first = i;
        second = j;
      }
    }
  absorb(c[second], c[first], context->mergeCosine);
  if (first != count) c[first] = candidate;
  return 1;
}

int32_t ZancTriangleMeshTrianglePairContacts(ZancIntersectResult* result, ZancMeshMergeContext* context,
                                             const ZancObbNode* a, const ZancTriangleMesh* meshA,
                                             const double poseA[12], const ZancObbNode* b,
                                             const ZancTriangleMesh* meshB, const double poseB[12]) {
  return pairContacts(result, context, a, meshA, poseA, b, meshB, poseB, false);
}

int32_t ZancTriangleMeshTrianglePairContactsSmall(ZancIntersectResult* result, ZancMeshMergeContext* context,
                                                  const ZancObbNode* a, const ZancTriangleMesh* meshA,
                                                  const double poseA[12], const ZancObbNode* b,
                                                  const ZancTriangleMesh* meshB, const double poseB[12]) {
  return pairContacts(result, context, a, meshA, poseA, b, meshB, poseB, true);
}

void ZancTriangleMeshTriangleMeshDescend(ZancIntersectResult* result, ZancMeshMergeContext* context,
                                         const ZancObbNode* a, const ZancTriangleMesh* meshA, const double poseA[12],
                                         const ZancObbNode* b, const ZancTriangleMesh* meshB,
                                         const double poseB[12], int32_t small) {
  const bool leafA = isLeafNode(a), leafB = isLeafNode(b);
  if (leafA && leafB) {
    pairContacts(result, context, a, meshA, poseA, b, meshB, poseB, small != 0);
    return;
  }
  bool splitA;
  if (!leafA && !leafB) {
    if (ZancObbOverlap(&a->box, poseA, &b->box, poseB) != 0) return;
    splitA = sumOfExtents(a) > sumOfExtents(b);
  } else if (leafA) {
    if (ZancObbOverlapFlatFull(&a->box, poseA, &b->box, poseB) != 0) return;
    splitA = false;
  } else {
    if (ZancObbOverlapFlatFull(&b->box, poseB, &a->box, poseA) != 0) return;
    splitA = true;
  }
  const ZancObbNode* const* children = splitA ? a->child : b->child;
  for (int i = 0; i < 2; ++i) {
    if (!children[i]) continue;
    if (splitA)
      ZancTriangleMeshTriangleMeshDescend(result, context, children[i], meshA, poseA, b, meshB, poseB, small);
    else
      ZancTriangleMeshTriangleMeshDescend(result, context, a, meshA, poseA, children[i], meshB, poseB, small);
  }
}

void ZancTriangleMeshTriangleMeshOverlapDescend(const ZancObbNode* a, const ZancTriangleMesh* meshA,
                                                const double poseA[12], const ZancObbNode* b,
                                                const ZancTriangleMesh* meshB, const double poseB[12],
                                                int32_t* counter) {
  if (*counter > 0) return;
  const bool leafA = isLeafNode(a), leafB = isLeafNode(b);
  if (leafA && leafB) {
    if (ZancObbOverlap(&a->box, poseA, &b->box, poseB) != 0) return;
    double A[3][3], B[3][3];
    worldCorners(meshA, a->leafTriangle, poseA, A);
    worldCorners(meshB, b->leafTriangle, poseB, B);
    if (IxTriangleTriangleIntersect(A[0], A[1], A[2], B[0], B[1], B[2])) ++*counter;
    return;
  }
  if (leafA) {
    if (ZancObbOverlapFlatFull(&a->box, poseA, &b->box, poseB) != 0) return;
    for (int i = 0; i < 2 && *counter == 0; ++i)
      if (b->child[i]) ZancTriangleMeshTriangleMeshOverlapDescend(a, meshA, poseA, b->child[i], meshB, poseB, counter);
    return;
  }
  const int32_t separated = leafB ? ZancObbOverlapFlatFull(&b->box, poseB, &a->box, poseA)
                                  : ZancObbOverlap(&a->box, poseA, &b->box, poseB);
  if (separated != 0) return;
  for (int i = 0; i < 2 && *counter == 0; ++i)
    if (a->child[i]) ZancTriangleMeshTriangleMeshOverlapDescend(a->child[i], meshA, poseA, b, meshB, poseB, counter);
}

int32_t ZancTriangleMeshTriangleMeshFallback(ZancIntersectResult* result, ZancModel* modelA, const double poseA[12],
                                             ZancModel* modelB, const double poseB[12]) {
  ZancContact* c = result->contacts;
  const int32_t n = result->contactCount;
  if (n == 0) return 0;
  if (n <= 2) {
    for (int32_t i = 0; i < n; ++i) {
      lsVec3 v{c[i].normal[0], c[i].normal[1], c[i].normal[2]};
      v.normalize();
      c[i].normal[0] = v.x;
      c[i].normal[1] = v.y;
      c[i].normal[2] = v.z;
    }
    return 1;
  }
  // The plane the contacts span, from the widest of their corner triangles.
  double cs[kSmallAppendLimit][3];
  int32_t best = -1;
  double bestL2 = 1e-14;
  for (int32_t i = 0; i + 1 < n && i < kSmallAppendLimit; ++i) {
    const double* p = c[i].position;
    const double* q = c[(i + 2) % n].position;
    const double* r = c[i + 1].position;
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    cross3(u, v, cs[i]);
    const double l2 = dot3(cs[i], cs[i]);
    if (l2 > bestL2) {
      bestL2 = l2;
      best = i;
    }
  }
  if (best < 0) {
    ZancPair::clear(result);
    return 0;
  }
  double s[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i + 1 < n && i < kSmallAppendLimit; ++i) {
    const double sign = dot3(cs[i], cs[best]) > 0.0 ? 1.0 : -1.0;
    for (int k = 0; k < 3; ++k) s[k] += sign * cs[i][k];
  }
  const double l = std::sqrt(dot3(s, s));
  if (l != 0.0)
    for (double& x : s) x /= l;
  double cA[3], cB[3];
  centreInWorld(reinterpret_cast<const ZancTriangleMesh*>(modelA->geometry), poseA, cA);
  centreInWorld(reinterpret_cast<const ZancTriangleMesh*>(modelB->geometry), poseB, cB);
  const double ab[3] = {cA[0] - cB[0], cA[1] - cB[1], cA[2] - cB[2]};
  if (dot3(s, ab) < 0.0)
    for (double& x : s) x = -x;
  double m[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) m[k] += c[i].position[k];
  for (double& x : m) x /= n;
  // Each probe starts inside its mesh and runs out to the surface facing the other one. A mesh
  // thinner along s than the probe's start would be probed from beyond its far side: the probe met
  // that side first, and a small mesh sunk into another read no depth at all.
  const double oB = probeStart(reinterpret_cast<const ZancTriangleMesh*>(modelB->geometry), poseB, s);
  const double oA = probeStart(reinterpret_cast<const ZancTriangleMesh*>(modelA->geometry), poseA, s);
  double from[3], to[3];
  ZancLineSegHit hit{};
  for (int k = 0; k < 3; ++k) {
    from[k] = m[k] - oB * s[k];
    to[k] = m[k] + (1.0 - oB) * s[k];
  }
  hit.featureIndex = -1;
  const double d1 = ZancTriangleMeshLineSegIntersect(modelB, from, to, &hit, nullptr) ? hit.distance : 0.0;
  for (int k = 0; k < 3; ++k) {
    from[k] = m[k] + oA * s[k];
    to[k] = m[k] - (1.0 - oA) * s[k];
  }
  hit = ZancLineSegHit{};
  hit.featureIndex = -1;
  const double d2 = ZancTriangleMeshLineSegIntersect(modelA, from, to, &hit, nullptr) ? hit.distance : 0.0;
  // With both starts at the full 0.1 this is the 0.2 the depth has always used.
  const double base = oA + oB == 0.2 ? kSmallDepthBase : oA + oB;
  const double depth = std::fmin(0.0, base - d1 - d2);
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) c[i].normal[k] = s[k];
    c[i].separation = depth;
  }
  return 1;
}

int32_t ZancTriangleMeshTriangleMeshContacts(ZancIntersectResult* result, ZancModel* modelA, ZancModel* modelB) {
  const ZancTriangleMesh* meshA = reinterpret_cast<const ZancTriangleMesh*>(modelA->geometry);
  const ZancTriangleMesh* meshB = reinterpret_cast<const ZancTriangleMesh*>(modelB->geometry);
  ZancPair::clear(result);
  result->touching = 0;
  if (!meshA->tree || !meshB->tree || meshA->triangleCount <= 0 || meshB->triangleCount <= 0) return 0;
  double poseA[12], poseB[12];
  ZancPose12FromTransform(modelA->transform, poseA);
  ZancPose12FromTransform(modelB->transform, poseB);
  const ZancObbNode* rootA = &meshA->tree->nodes[0];
  const ZancObbNode* rootB = &meshB->tree->nodes[0];
  if (result->contactMaxCount <= 0) {
    int32_t counter = 0;
    ZancTriangleMeshTriangleMeshOverlapDescend(rootA, meshA, poseA, rootB, meshB, poseB, &counter);
    result->touching = counter > 0 ? 1 : 0;
    return result->touching;
  }
  const int32_t nA = meshA->triangleCount, nB = meshB->triangleCount;
  const bool small = nA + nB < 120 && (nA < 20 || nB < 20);
  const double dA = meshA->meshMeshContactCullingThresholds[0], dB = meshB->meshMeshContactCullingThresholds[0];
  const double cosA = meshA->meshMeshContactCullingThresholds[1], cosB = meshB->meshMeshContactCullingThresholds[1];
  const double d = dA < dB ? dA : dB;
  ZancMeshMergeContext context{kMergeLimit, d * d, cosA > cosB ? cosA : cosB, 0};
  ZancTriangleMeshTriangleMeshDescend(result, &context, rootA, meshA, poseA, rootB, meshB, poseB, small ? 1 : 0);
  // The edge filters can refuse every crossing: a mesh cube sunk into a floor of triangles smaller
  // than its faces crosses them only with its side faces, and flat edges (the floor's, the face
  // diagonals) refuse every normal those crossings give. Touching meshes then take the small-mesh
  // step, whose contacts share the normal of the plane they span and a depth measured along it.
  const bool allFiltered = !small && result->contactCount == 0 && context.filtered > 0;
  if (allFiltered) {
    ZancPair::clear(result);
    ZancTriangleMeshTriangleMeshDescend(result, &context, rootA, meshA, poseA, rootB, meshB, poseB, 1);
  }
  if (!small && !allFiltered) {
    for (int32_t i = 0; i < result->contactCount;) {
      ZancContact& c = result->contacts[i];
      lsVec3 v{c.normal[0], c.normal[1], c.normal[2]};
      if (v.normalize() < 1e-7) {
        c = result->contacts[--result->contactCount];
        continue;
      }
      c.normal[0] = v.x;
      c.normal[1] = v.y;
      c.normal[2] = v.z;
      ++i;
    }
  } else {
    ZancTriangleMeshTriangleMeshFallback(result, modelA, poseA, modelB, poseB);
  }
  if (result->contactCount > 0)
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] = result->contacts[0].normal[k];
  result->touching = result->contactCount > 0 ? 1 : 0;
  return result->touching;
}

int32_t ZancTriangleMeshTriangleMesh(ZancModelPair* pair, ZancIntersectResult* result, const double* /*transformA*/,
                                     const double* /*transformB*/) {
  const int32_t touching = ZancTriangleMeshTriangleMeshContacts(result, pair->model[0], pair->model[1]);
  const ZancRequest* request = ZancPair::request(pair);
  if (request && request->contactMaxCount == 0 && result->contactCount > 0) {
    ZancPair::clear(result);
    result->touching = 1;
    return 1;
  }
  if (result->contactCount > 0) ZancContactSimplifyResult(result, pair->request);
  return touching;
}
