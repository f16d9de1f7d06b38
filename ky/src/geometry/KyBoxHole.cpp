/*
 * Offers a box-shaped hole by its full side lengths, on top of a record that stores half extents,
 * a mask of removed faces and a skin thickness. Construction replaces sizes that are not finite;
 * setDimensions() refuses bad ones and changes nothing. A resize updates the bounding radius
 * before dimensionsChanged() is called, whereas changes to faces or skin are written straight to
 * the record.
 */
#include "Ky/geometry/KyBoxHole.h"

#include <cmath>

#include "KyShapeArguments.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyBoxHole, KyGeometry)

namespace {
// Both constructors: bad sizes are reported; a size that is not finite becomes 1.
ZancGeometry* createBoxHoleRecord(const double* d) {
  KyShapeArguments::sizes("KyBoxHole", "KyBoxHole", {d[0], d[1], d[2]});
  return reinterpret_cast<ZancGeometry*>(ZancBoxHoleCreate(KyShapeArguments::finiteOrUnit(d[0]),
                                                           KyShapeArguments::finiteOrUnit(d[1]),
                                                           KyShapeArguments::finiteOrUnit(d[2])));
}
}  // namespace

KyBoxHole::KyBoxHole(double dx, double dy, double dz) {
  const double d[3] = {dx, dy, dz};
  setZancGeometry(createBoxHoleRecord(d));
}

KyBoxHole::KyBoxHole(const double* d) {
  setZancGeometry(createBoxHoleRecord(KyShapeArguments::sizesOrUnit("KyBoxHole", d)));
}

ZancBoxHole* KyBoxHole::hole() const { return reinterpret_cast<ZancBoxHole*>(getZancGeometry()); }

KyGeometry* KyBoxHole::clone() const {
  double d[3] = {0.0, 0.0, 0.0};
  getDimensions(d);
  return new KyBoxHole(d);
}

void KyBoxHole::setDimensions(double dx, double dy, double dz) {
  ZancBoxHole* b = hole();
  if (!b || !KyShapeArguments::sizes("KyBoxHole", "setDimensions", {dx, dy, dz})) return;
  double* h = b->halfExtents;
  h[0] = 0.5 * dx;
  h[1] = 0.5 * dy;
  h[2] = 0.5 * dz;
  // Taken from the half extents alone, without the skin: sizes 6, 4, 12 give 3, 2, 6 and a radius
  // of 7.
  b->boundingRadius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  // The hole answers volume and centre as its solid box: keep them in step.
  dimensionsChanged();
}

void KyBoxHole::setDimensions(const double* d) {
  if (KyShapeArguments::notNull("KyBoxHole", "setDimensions", d)) setDimensions(d[0], d[1], d[2]);
}
void KyBoxHole::setDimensions(const KyMath::Vector3T<double>& d) { setDimensions(d.x, d.y, d.z); }

void KyBoxHole::getDimensions(double* out) const {
  if (const ZancBoxHole* b = hole())
    for (int i = 0; i < 3; ++i) out[i] = 2.0 * b->halfExtents[i];
}

void KyBoxHole::printContent(std::ostream& out) const {
  if (const ZancBoxHole* b = hole())
    out << " dX=" << 2.0 * b->halfExtents[0] << " dY=" << 2.0 * b->halfExtents[1] << " dZ=" << 2.0 * b->halfExtents[2];
}

void KyBoxHole::setFaceRemoved(int axis, bool positive, bool negative) {
  ZancBoxHole* b = hole();
  // Shifts by an axis outside 0 to 2 would touch the other axes' bits.
  if (!b || axis < 0 || axis > 2) return;
  uint32_t mask = b->removedFaceMask;
  // Removing a face first restores the faces of the other axes, so removed faces share one axis.
  // With both flags false, just this axis is restored.
  if (positive || negative) mask = 0;
  // Bits 0 to 2 are the positive faces and bits 3 to 5 the negative ones. For axis 1 these are 2
  // and 16, so removing both gives a mask of 18.
  const uint32_t pos = 1u << axis;
  const uint32_t neg = 1u << (axis + 3);
  mask = positive ? (mask | pos) : (mask & ~pos);
  mask = negative ? (mask | neg) : (mask & ~neg);
  b->removedFaceMask = mask;
}

void KyBoxHole::getFaceRemoved(int axis, bool* positive, bool* negative) const {
  const ZancBoxHole* b = hole();
  // An invalid axis or a missing record reads as no face removed, and either output pointer may be
  // null.
  const bool valid = b && axis >= 0 && axis <= 2;
  if (positive) *positive = valid && (b->removedFaceMask & (1u << axis)) != 0;
  if (negative) *negative = valid && (b->removedFaceMask & (1u << (axis + 3))) != 0;
}

void KyBoxHole::setSkinThickness(double thickness) {
  if (ZancBoxHole* b = hole()) b->header.skinThickness = thickness;
}

double KyBoxHole::getSkinThickness() const {
  const ZancBoxHole* b = hole();
  return b ? b->header.skinThickness : 0.0;
}

}  // namespace Ky
