#include "Ky/tools/KyElevation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/contacts/KyIntersect.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyLog.h"
#include "geometry/KyTriListMemProvider.h"
#include "ZancFramework.h"
#include "ZancLineSeg.h"
#include "ZancModel.h"

namespace Ky {

namespace {

constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kLargest = std::numeric_limits<double>::max();
// The probe segment of the point query runs between these absolute heights.
constexpr double kProbeTop = 1000.0;
constexpr double kProbeBottom = -1000.0;
constexpr double kAlignmentTolerance = 0.001;
constexpr int kMaxDescentSteps = 1000;

bool validQuery(int upAxis, KyPart* const* parts, int partCount, const char* caller) {
  if (partCount <= 0 || !parts) return false;
  if (upAxis < 0 || upAxis > 2) {
    LogDebug("%s: up axis %d is not 0, 1 or 2.\n", caller, upAxis);
    return false;
  }
  return true;
}

void gatherRecursive(KyCollisionGeometry* geometry, KyArray<KyCollisionGeometry*>& out) {
  if (geometry->getGeometry() && geometry->isCollisionEnabled()) {
    out.push_back(geometry);
  } else if (geometry->isOfClassType(KyCompositeCollisionGeometry::getStaticClassType())) {
    for (KyCollisionGeometry* child : static_cast<KyCompositeCollisionGeometry*>(geometry)->getCollisionGeometries())
      gatherRecursive(child, out);
  }
}

// The rotation applied to a local vector: values 4k to 4k + 2 are the image of local axis k.
void rotateToWorld(const double* t, const double local[3], double world[3]) {
  for (int i = 0; i < 3; ++i) world[i] = local[0] * t[i] + local[1] * t[4 + i] + local[2] * t[8 + i];
}

void toLocal(const double* t, const double world[3], double local[3]) {
  const double d[3] = {world[0] - t[12], world[1] - t[13], world[2] - t[14]};
  for (int k = 0; k < 3; ++k) local[k] = d[0] * t[4 * k] + d[1] * t[4 * k + 1] + d[2] * t[4 * k + 2];
}

// A terrain's answer straight from its own elevation query, when its elevation axis points up.
// Returns false when the terrain is not aligned (it is then probed by segment); `found` tells
// whether it had a surface under the point.
bool askTerrain(KyCollisionGeometry* geometry, const double point[3], int up, double* elevation, double normal[3],
                bool* found) {
  KyGeometry* shape = geometry->getGeometry();
  const bool grid = shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType());
  if (!grid && !shape->isOfClassType(KyHeightField::getStaticClassType())) return false;
  // A height field's heights run along its z axis, a grid's along its own up axis.
  const int axis = grid ? static_cast<KyTriangleMeshUVGrid*>(shape)->getUpAxis() : 2;
  if (axis < 0 || axis > 2) return false;
  const double* t = geometry->getTransformAbsolute().data();
  if (std::fabs(t[4 * axis + up] - 1.0) >= kAlignmentTolerance) return false;

  // Any point of the vertical line will do: a height that is not finite would turn the terrain's
  // coordinates NaN.
  double onLine[3] = {point[0], point[1], point[2]};
  if (!std::isfinite(onLine[up])) onLine[up] = 0.0;
  double local[3];
  toLocal(t, onLine, local);
  double localNormal[3] = {0.0, 0.0, 0.0};
  double h;
  if (grid) {
    int triangle = -1;
    h = static_cast<KyTriangleMeshUVGrid*>(shape)->getElevation(local, localNormal, &triangle, kLargest);
  } else {
    h = static_cast<KyHeightField*>(shape)->getElevation(local[0], local[1], localNormal, kLargest);
  }
  // The lowest double means no surface there (off the field, or a terrain not created): taken as
  // a height it would turn the answer into minus infinity.
  *found = h != kLowest && std::isfinite(h);
  if (!*found) return true;
  local[axis] = h;
  double world[3];
  rotateToWorld(t, local, world);
  *elevation = world[up] + t[12 + up];
  rotateToWorld(t, localNormal, normal);
  return true;
}

// An infinite plane has no highest point unless it is level: what the box can rest on is the
// plane's height over the box's footprint, highest at one of its corners. A plane standing on edge
// or facing down offers nothing to rest on (the lowest double). False for any other shape.
bool planeTopUnder(KyCollisionGeometry* geometry, const double mid[3], const double size[3], int up, double* top) {
  if (!geometry->getGeometry()->isOfClassType(KyPlane::getStaticClassType())) return false;
  *top = kLowest;
  const double* t = geometry->getTransformAbsolute().data();
  const double* n = t + 8;  // the normal: the plane's local z
  if (!(n[up] > 1e-9)) return true;
  const int a = (up + 1) % 3, b = (up + 2) % 3;
  for (int corner = 0; corner < 4; ++corner) {
    const double da = mid[a] + ((corner & 1) ? 0.5 : -0.5) * size[a] - t[12 + a];
    const double db = mid[b] + ((corner & 2) ? 0.5 : -0.5) * size[b] - t[12 + b];
    *top = std::max(*top, t[12 + up] - (n[a] * da + n[b] * db) / n[up]);
  }
  return true;
}

}  // namespace

void KyElevation::gatherElevationGeometries(KyPart* const* parts, int partCount, KyArray<KyCollisionGeometry*>& out) {
  out.clear();
  if (!parts || partCount <= 0) return;
  out.reserve(static_cast<size_t>(partCount));
  for (int i = 0; i < partCount; ++i) {
    if (!parts[i]) continue;
    for (KyCollisionGeometry* geometry : parts[i]->getCollisionGeometries()) gatherRecursive(geometry, out);
  }
}

double KyElevation::getObjectListPositionElevation(const double point[3], int upAxis, KyPart* const* parts,
                                                   int partCount, double* normal) {
  if (!validQuery(upAxis, parts, partCount, "KyElevation::getObjectListPositionElevation")) return kLowest;
  const int up = upAxis;
  // A point that is not finite across the up axis has no vertical line to probe along (a segment
  // routine would answer NaN for it).
  for (int k = 0; k < 3; ++k) {
    if (k != up && !std::isfinite(point[k])) {
      LogDebug("KyElevation::getObjectListPositionElevation: the point must be finite across the up axis.\n");
      return kLowest;
    }
  }
  double start[3] = {point[0], point[1], point[2]};
  double end[3] = {point[0], point[1], point[2]};
  start[up] = kProbeTop;
  end[up] = kProbeBottom;

  double bestNormal[3] = {0.0, 0.0, 0.0};
  // Depth of the chosen surface below the segment start; nothing accepted while `accepted` is false.
  double best = kLowest;
  bool accepted = false;
  ZancTriangleList* scratch = KyTriListMemProvider::instance().getDefaultTriList();

  KyArray<KyCollisionGeometry*> geometries;
  gatherElevationGeometries(parts, partCount, geometries);
  for (KyCollisionGeometry* geometry : geometries) {
    double e = 0.0, n[3] = {0.0, 0.0, 0.0};
    bool found = false;
    if (askTerrain(geometry, point, up, &e, n, &found)) {
      if (found && (!accepted || e > start[up] - best)) {
        accepted = true;
        best = start[up] - e;
        std::copy(n, n + 3, bestNormal);
        // Later segment probes only look above this surface.
        end[up] = e;
      }
      continue;
    }
    ZancModel* model = geometry->getZancModel();
    if (!model || !model->geometry || !gZancLineSegFirstHitTable) continue;
    const int32_t type = model->geometry->typeId;
    if (type < 0 || type >= kZancGeometryTypeCapacity || !gZancLineSegFirstHitTable[type]) continue;
    ZancLineSegHit hit = {};
    hit.model = model;
    hit.featureIndex = -1;
    hit.scratch = scratch;
    if (!gZancLineSegFirstHitTable[type](model, start, end, &hit, nullptr)) continue;
    if (accepted && !(hit.distance < best)) continue;
    accepted = true;
    best = hit.distance;
    std::copy(hit.normal, hit.normal + 3, bestNormal);
    scratch = hit.scratch;
  }
  if (normal) std::copy(bestNormal, bestNormal + 3, normal);
  return accepted ? start[up] - best : kLowest;
}

double KyElevation::getObjectListBBoxElevation(const double boxMin[3], const double boxMax[3], int upAxis,
                                               KyPart* const* parts, int partCount) {
  if (!validQuery(upAxis, parts, partCount, "KyElevation::getObjectListBBoxElevation")) return kLowest;
  const int up = upAxis;
  double size[3], mid[3];
  for (int k = 0; k < 3; ++k) {
    size[k] = boxMax[k] - boxMin[k];
    mid[k] = 0.5 * (boxMin[k] + boxMax[k]);
  }
  // A probe box cannot take a size that is not above 0 (it would never grow, nor descend), so a
  // flat, empty or inverted box would be answered from wherever the descent gave up.
  for (int k = 0; k < 3; ++k) {
    if (!(size[k] > 0.0 && std::isfinite(size[k]) && std::isfinite(mid[k]))) {
      LogDebug("KyElevation::getObjectListBBoxElevation: the box must have finite sizes larger than 0.\n");
      return kLowest;
    }
  }
  KyArray<KyCollisionGeometry*> geometries;
  gatherElevationGeometries(parts, partCount, geometries);
  if (geometries.empty()) return kLowest;

  const double radius = 0.5 * std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);

  // The highest support point of the geometries that reach the box across the up axis.
  double top = kLowest, bottom = kLargest;
  // Whether every geometry that reaches the box has a lowest point, so that a probe grown below
  // all of them has passed everything that could bear the box.
  bool bounded = true;
  KyMath::Vector3T<double> upward(0.0, 0.0, 0.0);
  upward[up] = 1.0;
  for (KyCollisionGeometry* geometry : geometries) {
    const KyMath::BoundingSphere sphere = geometry->getBoundingSphere();
    double across = 0.0;
    for (int k = 0; k < 3; ++k)
      if (k != up) across += (sphere.center[k] - mid[k]) * (sphere.center[k] - mid[k]);
    if (!(sphere.radius + radius > std::sqrt(across))) continue;
    double planeTop;
    if (planeTopUnder(geometry, mid, size, up, &planeTop)) {
      top = std::max(top, planeTop);
      bounded = false;
      continue;
    }
    ZancModel* model = geometry->getZancModel();
    if (!model || !model->geometry || !gZancGeometryTypeTable->getSupport[model->geometry->typeId]) {
      bounded = false;
      continue;
    }
    top = std::max(top, geometry->getExtremePoint(upward)[up]);
    // A shape without a bottom (a plane answers the lowest double) bounds no descent.
    const double lowest = geometry->getExtremePoint(-upward)[up];
    if (lowest > kLowest && std::isfinite(lowest))
      bottom = std::min(bottom, lowest);
    else
      bounded = false;
  }
  if (top == kLowest) return top;

  // The probe: the box with its bottom on the highest support, grown by h below and above so that
  // its bottom descends while its centre stays.
  auto* shape = new KyBox(size[0], size[1], size[2]);
  KyCollisionGeometry probe(shape);
  KyTransform placement = KyTransform::createIdentity();
  double centre[3] = {mid[0], mid[1], mid[2]};
  centre[up] = top + 0.5 * size[up];
  placement.setTranslation(KyMath::Vector3T<double>(centre[0], centre[1], centre[2]));
  probe.setTransformRelative(placement);

  KyIntersectResult result(16);
  auto touchesAny = [&](double h) {
    double dimensions[3] = {size[0], size[1], size[2]};
    dimensions[up] = 2.0 * h + size[up];
    shape->setDimensions(dimensions);
    bool touching = false;
    for (KyCollisionGeometry* geometry : geometries) {
      result.reset();
      KyIntersect::intersectPair(&probe, geometry, &result);
      if (result.getContactCount() != 0) touching = true;
    }
    return touching;
  };

  // Steps of a quarter of the box would stop a small box's descent far above a surface that lies
  // deeper than 250 box heights under the highest support: the steps then span that depth.
  double coarse = size[up] * 0.25;
  const double depth = top - bottom;
  if (std::isfinite(depth) && depth / kMaxDescentSteps > coarse) coarse = depth / kMaxDescentSteps;
  double h = 0.0, free = 0.0;
  for (int i = 0; i < kMaxDescentSteps; ++i) {
    if (touchesAny(h)) break;
    // Grown below the bottom of everything beside it without a touch: nothing lies under the box.
    if (bounded && h > depth) return kLowest;
    free = h;
    h += coarse;
  }
  const double step = coarse / 50.0;
  h = free + step;
  for (int i = 0; i < kMaxDescentSteps; ++i) {
    if (touchesAny(h)) break;
    free = h;
    h += step;
  }
  return top - free;
}

}  // namespace Ky
