/*
 * Offers a box by its full side lengths on top of a record that stores half extents. The
 * constructors always build a record, replacing sizes that are not finite, while setDimensions()
 * refuses bad sizes and leaves the box as it was. A resize must keep half extents, bounding radius
 * and hull in step before dimensionsChanged() is called.
 */
#include "Ky/geometry/KyBox.h"

#include <cmath>

#include "KyShapeArguments.h"
#include "ZancPrimitives.h"
#include "cnv/cnvHull.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyBox, KyGeometry)

namespace {
// Both constructors: bad sizes are reported; a size that is not finite becomes 1.
ZancGeometry* createBoxRecord(const double* d) {
  KyShapeArguments::sizes("KyBox", "KyBox", {d[0], d[1], d[2]});
  return reinterpret_cast<ZancGeometry*>(ZancBoxCreate(KyShapeArguments::finiteOrUnit(d[0]),
                                                       KyShapeArguments::finiteOrUnit(d[1]),
                                                       KyShapeArguments::finiteOrUnit(d[2])));
}
}  // namespace

KyBox::KyBox(double dx, double dy, double dz) {
  const double d[3] = {dx, dy, dz};
  setZancGeometry(createBoxRecord(d));
}

KyBox::KyBox(const double* d) { setZancGeometry(createBoxRecord(KyShapeArguments::sizesOrUnit("KyBox", d))); }

ZancBox* KyBox::box() const { return reinterpret_cast<ZancBox*>(getZancGeometry()); }

KyGeometry* KyBox::clone() const {
  double d[3] = {0.0, 0.0, 0.0};
  // Without a record this writes nothing, and the copy is then built from the zeros above.
  getDimensions(d);
  return new KyBox(d);
}

void KyBox::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                     eSmallestEnclosingLockedAxes lockedAxes, bool flag) const {
  computeSmallestEnclosing(points.data(), points.size(), transform, lockedAxes, flag);
}

void KyBox::setDimensions(double dx, double dy, double dz) {
  ZancBox* b = box();
  if (!b || !KyShapeArguments::sizes("KyBox", "setDimensions", {dx, dy, dz})) return;
  double* h = b->halfExtents;
  h[0] = 0.5 * dx;
  h[1] = 0.5 * dy;
  h[2] = 0.5 * dz;
  // Distance from the centre to a corner: sizes 2, 4, 4 give half extents 1, 2, 2 and a radius of
  // 3.
  b->boundingRadius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  // The hull has half extents of its own, which would otherwise stay at the old size.
  if (b->hull) cnvSetBoxHullHalfExtents(b->hull, h);
  dimensionsChanged();
}

void KyBox::setDimensions(const double* d) {
  if (KyShapeArguments::notNull("KyBox", "setDimensions", d)) setDimensions(d[0], d[1], d[2]);
}
void KyBox::setDimensions(const KyMath::Vector3T<double>& d) { setDimensions(d.x, d.y, d.z); }

void KyBox::getDimensions(double* out) const {
  if (const ZancBox* b = box())
    for (int i = 0; i < 3; ++i) out[i] = 2.0 * b->halfExtents[i];
}

namespace {
void printDimensions(std::ostream& out, const double* h) {
  out << " dX=" << 2.0 * h[0] << " dY=" << 2.0 * h[1] << " dZ=" << 2.0 * h[2];
}
}  // namespace

void KyBox::printContent(std::ostream& out) const {
  if (const ZancBox* b = box()) printDimensions(out, b->halfExtents);
}

}  // namespace Ky
