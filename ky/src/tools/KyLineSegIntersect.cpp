/*
 * Finds where line segments hit collision geometries: in one geometry, across a universe, or for a
 * whole array of segments. The single-geometry query picks a routine by shape type and falls back
 * to listing all hits when the first one lies in a filter box. The universe query runs it on one
 * geometry after another, cutting the segment at each hit, and the array query tries the geometry
 * hit by the preceding segment first. Result records are read as well as written, because the
 * previous answer seeds the next query, so they must be initialised before the call. The triangle
 * and box tests at the end stand alone.
 */
#include "Ky/tools/KyLineSegIntersect.h"

#include <cmath>
#include <limits>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "geometry/KyTriListMemProvider.h"
#include "ZancLineSeg.h"
#include "ZancModel.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMeshLineSeg.h"
#include "mesh/ZancTriangleQueries.h"

namespace Ky {

namespace {

// Stored as the distance of an array segment without a hit; no finite distance is larger.
constexpr double kNoHitDistance = std::numeric_limits<double>::max();

ZancLineSegFirstHitFn firstHitRoutine(const ZancModel* model) {
  if (!model || !model->geometry || !gZancLineSegFirstHitTable) return nullptr;
  const int32_t type = model->geometry->typeId;
  // The type indexes the table, so values outside 0 to capacity - 1 are refused. An empty table
  // entry also comes back as null, which the caller reports as no hit.
  if (type < 0 || type >= kZancGeometryTypeCapacity) return nullptr;
  return gZancLineSegFirstHitTable[type];
}

bool insideFilterBox(const KyCollisionGeometry* geometry, const double point[3]) {
  for (const KyOBB& box : geometry->getFilterBoxesAbsolute())
    if (box.contains(point)) return true;
  return false;
}

// The engine geometry of the model hit; a composite child's model names its own geometry.
KyCollisionGeometry* geometryHit(KyCollisionGeometry* tested, const ZancModel* subModel) {
  if (subModel && subModel->collisionGeometry) return static_cast<KyCollisionGeometry*>(subModel->collisionGeometry);
  return tested;
}

void copyHit(KyLineSegIntersectResult* result, KyCollisionGeometry* geometry, const ZancLineSegHit& hit) {
  result->geometry = geometry;
  for (int k = 0; k < 3; ++k) {
    result->position[k] = hit.point[k];
    result->normal[k] = hit.normal[k];
  }
  result->distance = hit.distance;
  result->featureIndex = hit.featureIndex;
}

ZancTriangleList* defaultTriangleList() { return KyTriListMemProvider::instance().getDefaultTriList(); }

}  // namespace

bool KyLineSegIntersectWithCollisionGeometry(KyCollisionGeometry* geometry, const double start[3], const double end[3],
                                             bool anyHit, KyLineSegIntersectResult* result,
                                             KyLineSegIntersectSub* filter) {
  if (!geometry) return false;
  ZancModel* model = geometry->getZancModel();
  ZancLineSegFirstHitFn firstHit = firstHitRoutine(model);
  if (!firstHit) return false;

  ZancLineSegHit hit = {};
  hit.featureIndex = -1;
  if (result) {
    // The previous answer seeds the record: a triangle shape tries the triangle it hit last.
    hit.model = result->geometry ? result->geometry->getZancModel() : nullptr;
    for (int k = 0; k < 3; ++k) {
      hit.point[k] = result->position[k];
      hit.normal[k] = result->normal[k];
    }
    hit.distance = result->distance;
    // A feature index means something on its own shape only: a routine that sets none must not
    // hand back another shape's triangle.
    if (hit.model == model) hit.featureIndex = result->featureIndex;
  }
  hit.anyHit = anyHit ? 1 : 0;
  hit.scratch = defaultTriangleList();

  if (!firstHit(model, start, end, &hit, filter)) return false;

  // The first hit is masked by a filter box, but one further along may still count. All hits are
  // therefore collected, those inside boxes dropped, and the first remaining one returned; if none
  // remains, result is not changed.
  if (!geometry->getFilterBoxesAbsolute().empty() && insideFilterBox(geometry, hit.point)) {
    KyArray<KyLineSegIntersectResult> hits;
    if (!KyLineSegIntersectWithCollisionGeometry(geometry, start, end, hits, filter)) return false;
    if (result) *result = hits[0];
    return true;
  }
  if (result) copyHit(result, geometryHit(geometry, hit.subModel), hit);
  return true;
}

bool KyLineSegIntersectWithCollisionGeometry(KyCollisionGeometry* geometry, const double start[3], const double end[3],
                                             KyArray<KyLineSegIntersectResult>& results,
                                             KyLineSegIntersectSub* filter) {
  results.clear();
  if (!geometry || !geometry->getZancModel() || !geometry->getZancModel()->geometry) return false;
  KyArray<ZancLineSegHit> hits;
  ZancLineSegHitList list = {defaultTriangleList(), &hits, 0};
  ZancLineSegIntersectList(geometry->getZancModel(), start, end, &list, filter);

  size_t kept = 0;
  const bool hasBoxes = !geometry->getFilterBoxesAbsolute().empty();
  // Kept hits move to the front in their existing order; kept never exceeds k, so no unread hit is
  // overwritten.
  for (size_t k = 0; k < hits.size(); ++k)
    if (!hasBoxes || !insideFilterBox(geometry, hits[k].point)) hits[kept++] = hits[k];

  results.resize(kept);
  for (size_t k = 0; k < kept; ++k) copyHit(&results[k], geometryHit(geometry, hits[k].subModel), hits[k]);
  return kept > 0;
}

bool KyLineSegIntersect(const KyUniverse* universe, const KyMath::Vector3T<double>& start,
                        const KyMath::Vector3T<double>& end, bool anyHit, KyLineSegIntersectResult* result,
                        KyLineSegIntersectSub* filter) {
  if (!universe) return false;
  KyLineSegIntersectResult local;
  // A record is needed even if the caller wants none, because the hit position becomes the new end
  // of the segment.
  if (!result) result = &local;
  const double s[3] = {start[0], start[1], start[2]};
  // Each hit shortens the segment, so later geometries only answer nearer hits.
  double e[3] = {end[0], end[1], end[2]};
  bool found = false;
  for (KyCollisionGeometry* geometry : universe->getCollisionGeometries()) {
    if (filter) {
      // The filter answers 0 to test the geometry and 2 to stop the search, keeping a hit already
      // found; other values skip this geometry.
      const int answer = filter->collisionFilter(geometry);
      if (answer == 2) break;
      if (answer != 0) continue;
    }
    if (!KyLineSegIntersectWithCollisionGeometry(geometry, s, e, anyHit, result, filter)) continue;
    found = true;
    // A segment from 0 to 10 hit at 6 is tested from 0 to 6 on the next geometry. A miss leaves
    // result alone, so it ends up holding the last, nearest hit.
    for (int k = 0; k < 3; ++k) e[k] = result->position[k];
    if (anyHit) break;
  }
  return found;
}

namespace {

// The triangle a terrain grid was hit on last: tried alone before anything else.
bool hitUVGridTriangle(KyCollisionGeometry* geometry, const double start[3], const double end[3],
                       const KyLineSegIntersectResult& previous, KyLineSegIntersectResult* result) {
  KyGeometry* shape = geometry->getGeometry();
  if (!shape || !shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType())) return false;
  KyTriangleMeshUVGrid* grid = static_cast<KyTriangleMeshUVGrid*>(shape);
  const int t = previous.featureIndex;
  // The index comes from an earlier result, so it is checked against this grid's triangle count
  // before use.
  if (t < 0 || t >= grid->getTriangleCount()) return false;
  double* corner[3] = {nullptr, nullptr, nullptr};
  const double* normal = nullptr;
  grid->getTriangleVertexAndNormalPointers(t, &corner[0], &corner[1], &corner[2], &normal);
  ZancUserTriangle triangle = {};
  for (int k = 0; k < 3; ++k) triangle.vertex[k] = corner[k];
  triangle.normal = normal;
  triangle.triangleIndex = static_cast<uint32_t>(t);
  ZancLineSegHit hit = {};
  hit.model = geometry->getZancModel();
  hit.featureIndex = -1;
  hit.scratch = defaultTriangleList();
  if (!ZancLineSegIntersectTriangle(geometry->getZancModel(), start, end, &triangle, &hit)) return false;
  copyHit(result, geometry, hit);
  return true;
}

}  // namespace

bool KyLineSegArrayIntersect(KyUniverse* universe, const double starts[][3], const double ends[][3], int n,
                             bool anyHit, KyLineSegIntersectResult* results, KyLineSegIntersectSub* filter) {
  if (!results) {
    LogError("KyLineSegArrayIntersect : outOverlap can't be NULL.\n");
    return false;
  }
  if (n < 1) return false;
  bool any = false;
  KyCollisionGeometry* previous = nullptr;
  for (int i = 0; i < n; ++i) {
    KyLineSegIntersectResult& result = results[i];
    double e[3] = {ends[i][0], ends[i][1], ends[i][2]};
    bool hitPrevious = false;
    // previous starts as null and is set by an earlier segment's hit, so results[i - 1] exists
    // whenever this branch runs.
    if (previous) {
      if (hitUVGridTriangle(previous, starts[i], e, results[i - 1], &result)) {
        hitPrevious = true;
        for (int k = 0; k < 3; ++k) e[k] = result.position[k];
      }
      // The remembered triangle need not be the nearest one, so the whole geometry is tested too,
      // on the segment already cut at that triangle.
      if (KyLineSegIntersectWithCollisionGeometry(previous, starts[i], e, anyHit, &result, filter)) {
        hitPrevious = true;
        for (int k = 0; k < 3; ++k) e[k] = result.position[k];
      }
    }
    KyLineSegIntersectArraySub skipPrevious(filter, previous);
    const KyMath::Vector3T<double> s(starts[i][0], starts[i][1], starts[i][2]);
    const KyMath::Vector3T<double> shortened(e[0], e[1], e[2]);
    // The segment now ends at the hit on previous, if there was one, so a hit found here replaces
    // it. Otherwise that result stands and previous is kept for the next segment.
    if (KyLineSegIntersect(universe, s, shortened, anyHit, &result, &skipPrevious)) {
      previous = result.geometry;
      any = true;
    } else if (hitPrevious) {
      any = true;
    } else {
      previous = nullptr;
      result.distance = kNoHitDistance;
    }
  }
  return any;
}

bool KyLineSegTriangleIntersect(const double vertex0[3], const double vertex1[3], const double vertex2[3],
                                const double normal[3], const double start[3], const double end[3], double point[3],
                                double& distance) {
  const double d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A segment this short has no usable direction.
  if (length < 1e-14) return false;
  double best = 2.0;  // no earlier hit
  return IxLineSegTriangleIntersect(vertex0, vertex1, vertex2, normal, start, 0, d, length, &best, point, &distance) != 0;
}

bool KyLineSegIntersectAABB(const double boxMin[3], const double boxMax[3], const double origin[3],
                            const double direction[3], double maxParameter) {
  // Per axis: the plane the ray may enter through, or none when the origin lies between the two.
  bool inside = true;
  double candidate[3];
  bool hasCandidate[3];
  for (int a = 0; a < 3; ++a) {
    hasCandidate[a] = true;
    if (origin[a] < boxMin[a]) {
      candidate[a] = boxMin[a];
      inside = false;
    } else if (origin[a] > boxMax[a]) {
      candidate[a] = boxMax[a];
      inside = false;
    } else {
      hasCandidate[a] = false;
      candidate[a] = 0.0;
    }
  }
  // An origin inside the box or on its surface counts as a hit whatever the direction and
  // maxParameter.
  if (inside) return true;
  // -1 marks an axis without a plane to enter through or with no movement along it. For a box from
  // 0 to 1, origin (-1, 0.5, 0.5) and direction (2, 0, 0), t is (0.5, -1, -1).
  double t[3];
  for (int a = 0; a < 3; ++a)
    t[a] = hasCandidate[a] && direction[a] != 0.0 ? (candidate[a] - origin[a]) / direction[a] : -1.0;
  // The ray is within the box only after crossing the last of its entry planes, so the largest
  // parameter is the one to test.
  int best = 0;
  for (int a = 1; a < 3; ++a)
    if (t[a] > t[best]) best = a;
  if (t[best] < 0.0) return false;
  for (int a = 0; a < 3; ++a) {
    // On the chosen axis the point lies on the plane by construction, and rounding could put it
    // just outside. The other axes also reject a ray that starts outside the box and runs parallel
    // to it.
    if (a == best) continue;
    const double p = origin[a] + t[best] * direction[a];
    if (p < boxMin[a] || p > boxMax[a]) return false;
  }
  // The parameter counts multiples of direction, so it is a distance only when direction has unit
  // length.
  return t[best] <= maxParameter;
}

}  // namespace Ky
