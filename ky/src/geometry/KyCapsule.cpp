/*
 * Offers a capsule by radius and full straight length, on top of a record that stores the radius
 * and half the length. Construction always yields a record, while the setters refuse values that
 * fail the size check and leave the record unchanged. Negative lengths are clamped to 0 on both
 * paths.
 */
#include "Ky/geometry/KyCapsule.h"

#include <algorithm>

#include "KyShapeArguments.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCapsule, KyGeometry)

namespace {
ZancCapsule* asCapsule(ZancGeometry* g) { return reinterpret_cast<ZancCapsule*>(g); }
// The straight part may be 0 (a ball) and a negative one is taken as 0: only a length that is
// not finite is refused, so it is checked as a size of 1 otherwise.
double straightLength(double length) { return std::isfinite(length) ? 1.0 : length; }
}  // namespace

KyCapsule::KyCapsule(double radius, double length) {
  KyShapeArguments::sizes("KyCapsule", "KyCapsule", {radius, straightLength(length)});
  // The unit replacement comes before the clamp: a length that is not finite becomes 1, and a
  // length of -3 becomes 0.
  setZancGeometry(reinterpret_cast<ZancGeometry*>(ZancCapsuleCreate(
      std::max(KyShapeArguments::finiteOrUnit(radius), 0.0), std::max(KyShapeArguments::finiteOrUnit(length), 0.0))));
}

KyGeometry* KyCapsule::clone() const { return new KyCapsule(getRadius(), getLength()); }

void KyCapsule::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                         eSmallestEnclosingLockedAxes lockedAxes, bool flag) const {
  computeSmallestEnclosing(points.data(), points.size(), transform, lockedAxes, flag);
}

void KyCapsule::setDimensions(const KyMath::Vector3T<double>& d) {
  // Radius comes from x and length from y; z is not read. Both are checked before either is
  // written, so a refusal changes neither.
  if (!KyShapeArguments::sizes("KyCapsule", "setDimensions", {d.x, straightLength(d.y)})) return;
  if (ZancCapsule* c = asCapsule(getZancGeometry())) {
    c->radius = std::max(d.x, 0.0);
    // The record holds half the length: 6 is stored as 3, and -4 gives -2, which is clamped to 0.
    c->halfLength = std::max(0.5 * d.y, 0.0);
  }
  dimensionsChanged();
}

void KyCapsule::printContent(std::ostream& out) const { out << " radius=" << getRadius() << " length=" << getLength(); }

void KyCapsule::setRadius(double radius) {
  if (!KyShapeArguments::sizes("KyCapsule", "setRadius", {radius})) return;
  if (ZancCapsule* c = asCapsule(getZancGeometry())) c->radius = std::max(radius, 0.0);
  dimensionsChanged();
}

void KyCapsule::setLength(double length) {
  if (!KyShapeArguments::sizes("KyCapsule", "setLength", {straightLength(length)})) return;
  if (ZancCapsule* c = asCapsule(getZancGeometry())) c->halfLength = std::max(0.5 * length, 0.0);
  dimensionsChanged();
}

double KyCapsule::getRadius() const {
  const ZancCapsule* c = asCapsule(getZancGeometry());
  return c ? c->radius : 0.0;
}

double KyCapsule::getLength() const {
  const ZancCapsule* c = asCapsule(getZancGeometry());
  // Doubled back to the full length, which is what clone() hands to the constructor.
  return c ? 2.0 * c->halfLength : 0.0;
}

}  // namespace Ky
