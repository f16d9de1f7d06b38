// Distances of a Convex (model B) against Convex, Sphere, Capsule, Box and Cylinder by GJK, each
// first model described as a hull with a margin.
#include <cfloat>
#include <cstring>

#include "ZancConvex.h"
#include "ZancConvexPairData.h"
#include "ZancDistance.h"
#include "distance/ZancDistanceSlot.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancRegistrars.h"

namespace {

// One point hull and one segment hull per thread, made on first use and kept in the process-wide
// hull set, which frees them at exit.
thread_local cnvHull* tPointHull = nullptr;
thread_local cnvHull* tSegmentHull = nullptr;

}  // namespace

// A failed creation leaves the pointer null, so the next call tries again and callers must check
// the result.
cnvHull* ZancDistanceThreadPointHull() {
  if (!tPointHull) {
    tPointHull = cnvCreatePointHull();
    if (tPointHull) ZancHullSetInsert(tPointHull);
  }
  return tPointHull;
}

// The end points given here are only initial values: ZancConvexCapsuleDistance overwrites both
// vertices before each query, with vertex 0 as the top.
cnvHull* ZancDistanceThreadSegmentHull() {
  if (!tSegmentHull) {
    const double top[3] = {0.0, 0.0, 1.0}, bottom[3] = {0.0, 0.0, -1.0};
    tSegmentHull = cnvCreateSegmentHull(top, bottom);
    if (tSegmentHull) ZancHullSetInsert(tSegmentHull);
  }
  return tSegmentHull;
}

namespace {

// DBL_MAX in both bounds stands for no computed distance; pointA and pointB are left untouched.
void noDistance(ZancDistanceResult* result) {
  result->lower = result->upper = DBL_MAX;
  result->featureA = result->featureB = -1;
}

// Seeds the pair's block (a cold one on the stack when the pair has none), runs GJK and writes
// the result.
void run(ZancModelPair* pair, ZancDistanceResult* result, const ZancGjkShape& a, bool cylinder) {
  // Model 1 must be the Convex, because its geometry is cast without a check. Only the first shape
  // varies between callers.
  const auto* convexB = reinterpret_cast<const ZancConvex*>(pair->model[1]->geometry);
  const ZancGjkShape b{convexB->hull, pair->model[1]->transform, convexB->fatnessRadius};
  ZancConvexPairData cold;
  auto* block = static_cast<ZancConvexPairData*>(pair->pairData);
  if (!block) {
    std::memset(&cold, 0, sizeof(cold));
    block = &cold;
  }
  // Both GJK calls must receive the same buffer, and it is non-null only when the first shape is a
  // cylinder. ZancGjkInitSimplex has to run first, as it prepares the simplex that ZancGjkDistance
  // works on.
  ZancCylinderSupportBuffer* buffer = cylinder ? &block->cylinder : nullptr;
  ZancGjkInitSimplex(&block->simplex, buffer, block->direction, &a, &b);
  uint8_t budget = 0;
  const double d = ZancGjkDistance(&a, &b, &block->simplex, buffer, result->pointA, result->pointB, &budget);
  // The query yields one value rather than a range, so both bounds are equal, and no feature is
  // identified.
  result->lower = result->upper = d;
  result->featureA = result->featureB = -1;
}

}  // namespace

void ZancConvexConvexDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* result) {
  const auto* convexA = reinterpret_cast<const ZancConvex*>(pair->model[0]->geometry);
  run(pair, result, {convexA->hull, pair->model[0]->transform, convexA->fatnessRadius}, false);
}

// A sphere is treated as a single point at its local origin with the radius as margin.
void ZancConvexSphereDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* result) {
  cnvHull* hull = ZancDistanceThreadPointHull();
  if (!hull) return noDistance(result);
  const auto* sphere = reinterpret_cast<const ZancSphere*>(pair->model[0]->geometry);
  run(pair, result, {hull, pair->model[0]->transform, sphere->radius}, false);
}

// Reshapes the thread's shared segment for this capsule, so its contents last only until the next
// capsule query on the same thread. A half length of 0.5 and radius of 0.1 give end points at z =
// 0.5 and -0.5 with a margin of 0.1.
void ZancConvexCapsuleDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* result) {
  cnvHull* hull = ZancDistanceThreadSegmentHull();
  if (!hull) return noDistance(result);
  const auto* capsule = reinterpret_cast<const ZancCapsule*>(pair->model[0]->geometry);
  const double top[3] = {0.0, 0.0, capsule->halfLength}, bottom[3] = {0.0, 0.0, -capsule->halfLength};
  std::memcpy(hull->vertices[0].position, top, sizeof(top));
  std::memcpy(hull->vertices[1].position, bottom, sizeof(bottom));
  run(pair, result, {hull, pair->model[0]->transform, capsule->radius}, false);
}

// The box brings its own hull, so no shared hull is needed and the margin is zero.
void ZancConvexBoxDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* result) {
  const auto* box = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry);
  run(pair, result, {box->hull, pair->model[0]->transform, 0.0}, false);
}

void ZancConvexCylinderDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* result) {
  // The shape carries the cylinder's geometry itself instead of a hull, which is why the flag must
  // be true here.
  run(pair, result, {pair->model[0]->geometry, pair->model[0]->transform, 0.0}, true);
}

// Reads the type ids at call time, so they must have been assigned beforehand. Convex is the
// second key in each slot, matching the functions above, which expect it as model 1.
void ZancConvexDistanceRegister(void) {
  const int32_t convex = gZancConvexTypeId;
  const struct {
    int32_t type;
    ZancDistanceWithRequestFn fn;
  } pairs[] = {{gZancConvexTypeId, ZancConvexConvexDistance},
               {gZancSphereTypeId, ZancConvexSphereDistance},
               {gZancCapsuleTypeId, ZancConvexCapsuleDistance},
               {gZancBoxTypeId, ZancConvexBoxDistance},
               {gZancCylinderTypeId, ZancConvexCylinderDistance}};
  for (const auto& p : pairs) ZancDistanceSetSlot(p.type, convex, p.fn);
}
