// The convex contact driver and the pair routines of the Convex type against Convex, Box, Sphere,
// Capsule and Cylinder: shape records for the two models, the signed separation by GJK and
// polytope expansion, then the contact generator that suits the two shapes.
#include <cmath>
#include <cstring>

#include "convex/ConvexConvexWalk.h"
#include "ZancContactSimplify.h"
#include "ZancConvex.h"
#include "ZancConvexContacts.h"
#include "ZancConvexPairData.h"
#include "distance/ZancDistanceSlot.h"
#include "ZancFramework.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

const ZancRequest* requestOf(const ZancIntersectResult* result) {
  const ZancModelPair* pair = result->pair;
  if (pair && pair->request) return pair->request;
  return gZancDefaultRequest;
}

bool isTriangle(const cnvHull* h) { return h->polygonCount == 1 && h->vertexCount == 3; }

// Whether a face of the hull turns towards u (local, unit) as closely as the face clipping takes
// a face for the support feature.
bool facesAlong(const cnvHull* h, const double u[3]) {
  for (int32_t f = 0; f < h->polygonCount; ++f)
    if (dot3(h->polygons[f].normal, u) > 1.0 - 0.01) return true;
  return false;
}

// A sphere's contacts collected in one record of the result's pool (a buffer of the thread when
// the result has no pool), reduced with the pair's depth; the record goes back on every way out.
void sphereContacts(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b, const double uA[3],
                    const double uB[3], const double d[3], double separation, const cnvVertex* vB) {
  thread_local ZancContact tFallback[64];
  ZanPool* pool = result->contactPool;
  struct Record {
    ZanPool* pool;
    ZancContact* contacts;
    ~Record() {
      if (contacts) ZanPoolFree(pool, contacts);
    }
  } record{pool, pool ? static_cast<ZancContact*>(ZanPoolAlloc(pool)) : nullptr};
  cnvContactPatch patch{result, tFallback, 64, 0};
  if (record.contacts) {
    patch.buffer = record.contacts;
    patch.capacity = static_cast<uint32_t>(pool->record_size / static_cast<int32_t>(sizeof(ZancContact)));
  }
  addSphereConvexContacts(&patch, a->transform, a->fatness, b, uA, uB, d, separation, vB, true);
  ZancContactPatchReduce(patch.buffer, static_cast<int32_t>(patch.count), result, separation);
}

// Whether the clipped contacts stand well short of the pair's depth: the face near the direction is
// then not where the hulls meet (a vertex or edge of the other hull reaches past its plane beside
// it), and its contacts would tell the solver of too little overlap, or of a gap. Shortfalls under
// a micrometre are the lift's round-off.
bool clippedShort(const ZancIntersectResult* result, double separation, double share = 0.01) {
  if (result->contactCount <= 0) return false;
  double deepest = HUGE_VAL;
  for (int32_t i = 0; i < result->contactCount; ++i)
    deepest = std::fmin(deepest, result->contacts[i].separation - kZancFaceClipSeparationLift);
  return deepest - separation > share * -separation + 1e-6;
}

// The deepest point of A along -d, on A's rounded surface: the one contact of overlapping solids
// whose features gave none (deep or thin shapes meeting at an edge or vertex the clipping or the
// walk does not find). A triangle of a soup keeps its empty answer: a sideways push there is an
// inner edge's.
void deepestContact(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkSimplex* simplex,
                    const double d[3], double separation) {
  ZancContact c;
  std::memset(&c, 0, sizeof(c));
  ZanMatrix4TMTransformPointOrCopy(a->transform, static_cast<const double*>(simplex->lastSupportA), c.position);
  for (int k = 0; k < 3; ++k) {
    c.position[k] -= a->fatness * d[k];
    c.normal[k] = d[k];
  }
  c.separation = separation;
  ZancContactPatchReduce(&c, 1, result, separation);
}

// Runs the driver on the pair's block, or on a cold block of its own when the pair has none (the
// pool could not grow).
int32_t runPair(ZancModelPair* pair, ZancIntersectResult* result, const ZancGjkShape& a, const double* tB,
                bool cylinder) {
  const auto* convexB = reinterpret_cast<const ZancConvex*>(pair->model[1]->geometry);
  const ZancGjkShape b{convexB->hull, tB, convexB->fatnessRadius};
  ZancConvexPairData cold;
  auto* block = static_cast<ZancConvexPairData*>(pair->pairData);
  if (!block) {
    std::memset(&cold, 0, sizeof(cold));
    block = &cold;
  }
  return ZancConvexContactDriver(result, &a, &b, cylinder ? &block->cylinder : nullptr, block, block->direction,
                                 false);
}

}  // namespace

int32_t ZancConvexContactDriver(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                                ZancCylinderSupportBuffer* cylinder, ZancConvexPairData* block, double d[3],
                                bool restart) {
  ZancGjkSimplex* simplex = &block->simplex;
  if (simplex->count == 0 || dot3(d, d) <= 0.01 || restart) ZancGjkInitSimplex(simplex, cylinder, d, a, b);
  result->contactCount = 0;
  result->groupCount = 0;
  uint8_t retry = 0;
  double s = ZancGjkSignedDistance(a, b, simplex, cylinder, d, &retry);
  if (retry) {
    retry = 0;
    s = ZancGjkSignedDistance(a, b, simplex, cylinder, d, &retry);
    if (retry) {
      retry = 0;
      ZancGjkInitSimplex(simplex, cylinder, d, a, b);
      s = ZancGjkSignedDistance(a, b, simplex, cylinder, d, &retry);
    }
  }
  if (s == 0.0 && d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) return 0;
  const double separation = s - a->fatness - b->fatness;
  if (separation >= 0.0) return 0;
  const ZancRequest* request = requestOf(result);
  int32_t m = result->contactMaxCount;
  if (request && request->contactMaxCount < m) m = request->contactMaxCount;
  if (m <= 0 || std::isnan(separation)) {
    result->contactCount = 0;
    return 1;
  }
  double uA[3], uB[3];
  ZanMatrix4TMInverseRotateOrCopy(a->transform, d, uA);
  for (double& x : uA) x = -x;
  ZanMatrix4TMInverseRotateOrCopy(b->transform, d, uB);
  const auto* vA = static_cast<const cnvVertex*>(simplex->lastSupportA);
  const auto* vB = static_cast<const cnvVertex*>(simplex->lastSupportB);
  const cnvHull* hullA = cylinder ? nullptr : static_cast<const cnvHull*>(a->hull);
  const cnvHull* hullB = static_cast<const cnvHull*>(b->hull);
  // Two hulls meeting at a face are clipped too: walked, nearly parallel faces give edge crossings
  // that wander over the face, a direction anywhere between the two face normals and one depth
  // spread over the points, so a stack of hulls rocks and never rests.
  const bool clipped = (hullA && isTriangle(hullA)) || isTriangle(hullB) ||
                       (a->fatness > 0.0 && hullA && hullA->polygonCount > 0) ||
                       (b->fatness > 0.0 && hullB->polygonCount > 0);
  const bool faceOnHull = !clipped && hullA && hullA->polygonCount > 0 && hullB->polygonCount > 0 &&
                          (facesAlong(hullA, uA) || facesAlong(hullB, uB));
  const bool clip = clipped || faceOnHull;
  if (clip) {
    double cylinderPoints[2][3];
    // The hull pair keeps to the request's contact maximum, as the walk's reduction does.
    const int32_t capacity = result->contactMaxCount;
    if (faceOnHull) result->contactMaxCount = m;
    ZancConvexFaceClipContact(result, a, b, uA, uB, d, separation, cylinder ? cylinderPoints : nullptr);
    result->contactMaxCount = capacity;
    if (faceOnHull && clippedShort(result, separation)) {
      result->contactCount = 0;
      result->groupCount = 0;
      CnvGetContactListWalk(result, a, b, uA, uB, d, separation, vA, vB);
    } else if (!faceOnHull && (!hullA || !isTriangle(hullA)) && !isTriangle(hullB) &&
               clippedShort(result, separation, 0.5)) {
      // A rounded hull clipped on a face some degrees off the direction measures its points along
      // that face's normal, inside its prism; where the roundings meet beside the face (at a
      // rounded edge) those points tell of half the overlap or of a gap. The deepest point
      // along the direction is the contact then.
      result->contactCount = 0;
      result->groupCount = 0;
    }
  } else if (cylinder) {
    CnvGetContactListWalkForCylinder(result, a, b, uA, uB, d, separation, vB);
  } else if (a->fatness > 0.0 && hullA->polygonCount == 0 && hullA->vertexCount == 2) {
    CnvGetContactListWalkForCapsule(result, a, b, uA, uB, d, separation, vB);
  } else if (a->fatness > 0.0 && hullA->polygonCount == 0 && hullA->vertexCount == 1) {
    sphereContacts(result, a, b, uA, uB, d, separation, vB);
  } else {
    CnvGetContactListWalk(result, a, b, uA, uB, d, separation, vA, vB);
  }
  if (result->contactCount == 0 && (!hullA || !isTriangle(hullA)) && !isTriangle(hullB))
    deepestContact(result, a, simplex, d, separation);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = d[k];
  return 1;
}

int32_t ZancConvexConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA, const double* tB) {
  const auto* convexA = reinterpret_cast<const ZancConvex*>(pair->model[0]->geometry);
  return runPair(pair, result, {convexA->hull, tA, convexA->fatnessRadius}, tB, false);
}

int32_t ZancBoxConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA, const double* tB) {
  const auto* box = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry);
  if (!box->hull) return 0;
  return runPair(pair, result, {box->hull, tA, 0.0}, tB, false);
}

int32_t ZancSphereConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA, const double* tB) {
  cnvHull* hull = ZancDistanceThreadPointHull();
  if (!hull) return 0;
  const auto* sphere = reinterpret_cast<const ZancSphere*>(pair->model[0]->geometry);
  return runPair(pair, result, {hull, tA, sphere->radius}, tB, false);
}

int32_t ZancCapsuleConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA, const double* tB) {
  cnvHull* hull = ZancDistanceThreadSegmentHull();
  if (!hull || hull->vertexCount != 2) return 0;
  const auto* capsule = reinterpret_cast<const ZancCapsule*>(pair->model[0]->geometry);
  const double h = capsule->halfLength;
  for (int32_t v = 0; v < 2; ++v) {
    cnvVertex& vertex = hull->vertices[v];
    vertex.position[0] = vertex.position[1] = 0.0;
    vertex.position[2] = v == 0 ? h : -h;
    if (vertex.neighbours && vertex.neighbourCount > 0) vertex.neighbours[0] = &hull->vertices[1 - v];
    vertex.polygonCount = 0;
  }
  hull->polygonCount = 0;
  const int32_t touching = runPair(pair, result, {hull, tA, capsule->radius}, tB, false);
  if (!touching) return 0;
  const double r = capsule->radius + pair->model[0]->contactTolerance + pair->model[1]->contactTolerance;
  const double lo[3] = {0.0, 0.0, -h}, hi[3] = {0.0, 0.0, h};
  double eMinus[3], ePlus[3];
  ZanMatrix4TMTransformPointOrCopy(tA, lo, eMinus);
  ZanMatrix4TMTransformPointOrCopy(tA, hi, ePlus);
  for (int32_t i = 0; i < result->contactCount; ++i) {
    ZancContact& c = result->contacts[i];
    double dm[3], dp[3];
    for (int k = 0; k < 3; ++k) {
      dm[k] = c.position[k] - eMinus[k];
      dp[k] = c.position[k] - ePlus[k];
    }
    c.index1 = dot3(dm, dm) <= r * r ? -1 : (dot3(dp, dp) <= r * r ? 1 : 0);
  }
  return touching;
}

int32_t ZancCylinderConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA, const double* tB) {
  return runPair(pair, result, {pair->model[0]->geometry, tA, 0.0}, tB, true);
}
