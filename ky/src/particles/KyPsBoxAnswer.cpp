/*
 * Places a particle's centre, or a contact point, relative to a box geometry. Each query first
 * checks that the shape is exactly a box, then carries the world point into the box's frame by dot
 * products with the axes of its transform. The standing and the moving query share one
 * nearest-point routine; the moving one runs it repeatedly along the straight way. Nothing is kept
 * between calls.
 */
#include "particles/KyPsBoxAnswer.h"

#include <algorithm>
#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"

namespace Ky {

namespace {

// Null covers a missing geometry, a geometry without a shape and a shape of a class derived from
// the box, so callers need a single test.
const KyBox* boxOf(const KyCollisionGeometry* geometry) {
  const KyGeometry* shape = geometry ? geometry->getGeometry() : nullptr;
  if (!shape || !shape->isOfExactClassType(KyBox::getStaticClassType())) return nullptr;
  return static_cast<const KyBox*>(shape);
}

// The box's point nearest x, in its frame t (axes in 0-2, 4-6, 8-10, origin in 12-14), and the
// squared distance; 0 within the box.
double nearestOnBox(const double* t, const double half[3], const double x[3], double point[3]) {
  const double d[3] = {x[0] - t[12], x[1] - t[13], x[2] - t[14]};
  double q = 0.0;
  for (int k = 0; k < 3; ++k) point[k] = t[12 + k];
  for (int j = 0; j < 3; ++j) {
    const double u = d[0] * t[4 * j] + d[1] * t[4 * j + 1] + d[2] * t[4 * j + 2];
    // Clamping each axis on its own is enough because the axes are perpendicular. With half = 1, u
    // = 3 becomes 1 and adds 4 to q, while u = 0.4 stays and adds nothing.
    const double c = std::min(std::max(u, -half[j]), half[j]);
    q += (u - c) * (u - c);
    for (int k = 0; k < 3; ++k) point[k] += c * t[4 * j + k];
  }
  return q;
}

}  // namespace

bool KyPsBoxNearest(const KyCollisionGeometry* geometry, const double centre[3], double point[3], double& distance) {
  const KyBox* box = boxOf(geometry);
  if (!box) return false;
  double dims[3];
  box->getDimensions(dims);
  const double half[3] = {0.5 * dims[0], 0.5 * dims[1], 0.5 * dims[2]};
  const double q = nearestOnBox(geometry->getTransformAbsolute().data(), half, centre, point);
  distance = std::sqrt(q);
  // A centre in or on the box returns false, but point and distance have been written by then.
  return q > 0.0;
}

bool KyPsBoxFirstWithin(const KyCollisionGeometry* geometry, const double centre[3], const double move[3],
                        double reach, double way[3], double point[3]) {
  const KyBox* box = boxOf(geometry);
  if (!box || !(reach > 0.0)) return false;
  double dims[3];
  box->getDimensions(dims);
  const double half[3] = {0.5 * dims[0], 0.5 * dims[1], 0.5 * dims[2]};
  const double* t = geometry->getTransformAbsolute().data();
  auto at = [&](double s, double x[3], double p[3]) {
    for (int k = 0; k < 3; ++k) x[k] = centre[k] + s * move[k];
    return nearestOnBox(t, half, x, p);
  };
  double x[3], p[3];
  const double within = reach * reach;
  if (at(0.0, x, p) <= within) {
    for (int k = 0; k < 3; ++k) {
      way[k] = x[k];
      point[k] = p[k];
    }
    return true;
  }
  // The squared distance from a convex shape along a straight way is convex in the way's
  // parameter: a golden-section search finds its least, and before that it only falls.
  constexpr double kRatio = 0.6180339887498949;
  double a = 0.0, b = 1.0;
  // The ratio r satisfies r * r = 1 - r, so after each shrink one old probe sits where a new one
  // is needed and a pass costs one distance query. The first probes are near 0.382 and 0.618.
  double c = b - kRatio * (b - a), d = a + kRatio * (b - a);
  double fc = at(c, x, p), fd = at(d, x, p);
  for (int k = 0; k < 48 && fc > within && fd > within; ++k) {
    if (fc <= fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - kRatio * (b - a);
      fc = at(c, x, p);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + kRatio * (b - a);
      fd = at(d, x, p);
    }
  }
  double inside;
  if (fc <= within) {
    inside = c;
  } else if (fd <= within) {
    inside = d;
  } else if (at(1.0, x, p) <= within) {
    // The probes never reach the end of the way, yet the least distance lies there when the centre
    // is still approaching.
    inside = 1.0;
  } else {
    return false;
  }
  // Between the start (beyond reach) and a point within it, the first point at reach.
  double lo = 0.0, hi = inside;
  // Each halving keeps lo beyond reach and hi within it.
  for (int k = 0; k < 48; ++k) {
    const double mid = 0.5 * (lo + hi);
    (at(mid, x, p) <= within ? hi : lo) = mid;
  }
  // The last midpoint may have been beyond reach, so the answer is taken afresh at hi.
  at(hi, way, point);
  return true;
}

KyPsBoxAnswer KyPsClassifyBoxAnswer(const ZancContact& c, const KyCollisionGeometry* geometry) {
  const KyGeometry* shape = geometry ? geometry->getGeometry() : nullptr;
  if (!shape || !shape->isOfExactClassType(KyBox::getStaticClassType())) return KyPsBoxAnswer::kNotABox;
  const bool marked = c.dimension0 == 3 || c.dimension1 == 3;
  // The feature is read from the side opposite the mark: dimension0 = 3 with dimension1 = 1 gives
  // 1, an edge or corner.
  const uint8_t feature = c.dimension1 == 3 ? c.dimension0 : c.dimension1;
  if (marked && feature < 2) return KyPsBoxAnswer::kEdgeOrCorner;
  double dims[3];
  static_cast<const KyBox*>(shape)->getDimensions(dims);
  const double* t = geometry->getTransformAbsolute().data();
  const double d[3] = {c.position[0] - t[12], c.position[1] - t[13], c.position[2] - t[14]};
  for (int j = 0; j < 3; ++j) {
    const double u = d[0] * t[4 * j] + d[1] * t[4 * j + 1] + d[2] * t[4 * j + 2];
    const double half = 0.5 * dims[j];
    // The slack grows with the box: half = 1 allows 2e-6, half = 1000 about 1e-3.
    if (std::fabs(u) > half + 1e-6 * (1.0 + half)) return KyPsBoxAnswer::kOffTheBox;
  }
  return KyPsBoxAnswer::kOnTheBox;
}

}  // namespace Ky
