/*
 * Holds a cylindrical hole as a library record, with the same scheme of checked sizes, halved
 * height and renewed bounding radius as the solid cylinder. Beyond the sizes it keeps a mask of
 * removed end faces and a skin thickness, which are written straight to the record without
 * dimensionsChanged().
 */
#include "Ky/geometry/KyCylinderHole.h"

#include <cmath>

#include "KyShapeArguments.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCylinderHole, KyGeometry)

namespace {
void updateBoundingRadius(ZancCylinderHole* r) {
  // Half the height enters here, not the full one: radius 5 and height 24 give sqrt(25 + 144) =
  // 13.
  r->boundingRadius = std::sqrt(r->radius * r->radius + r->halfHeight * r->halfHeight);
}
}  // namespace

KyCylinderHole::KyCylinderHole(double radius, double height) {
  KyShapeArguments::sizes("KyCylinderHole", "KyCylinderHole", {radius, height});
  setZancGeometry(reinterpret_cast<ZancGeometry*>(
      ZancCylinderHoleCreate(KyShapeArguments::finiteOrUnit(radius), KyShapeArguments::finiteOrUnit(height))));
}

ZancCylinderHole* KyCylinderHole::hole() const { return reinterpret_cast<ZancCylinderHole*>(getZancGeometry()); }

KyGeometry* KyCylinderHole::clone() const { return new KyCylinderHole(getRadius(), getHeight()); }

// Takes the radius from x and the full height from y, and checks the pair first so that one bad
// size cannot leave a half-made change.
void KyCylinderHole::setDimensions(const KyMath::Vector3T<double>& d) {
  if (!KyShapeArguments::sizes("KyCylinderHole", "setDimensions", {d.x, d.y})) return;
  setRadius(d.x);
  setHeight(d.y);
}

// The hole answers volume and centre as its solid cylinder: the setters keep them in step.
void KyCylinderHole::setRadius(double radius) {
  if (!KyShapeArguments::sizes("KyCylinderHole", "setRadius", {radius})) return;
  if (ZancCylinderHole* c = hole()) {
    c->radius = radius;
    updateBoundingRadius(c);
  }
  dimensionsChanged();
}

void KyCylinderHole::setHeight(double height) {
  if (!KyShapeArguments::sizes("KyCylinderHole", "setHeight", {height})) return;
  if (ZancCylinderHole* c = hole()) {
    c->halfHeight = 0.5 * height;
    updateBoundingRadius(c);
  }
  dimensionsChanged();
}

double KyCylinderHole::getRadius() const { return hole() ? hole()->radius : 0.0; }
double KyCylinderHole::getHeight() const { return hole() ? 2.0 * hole()->halfHeight : 0.0; }

void KyCylinderHole::setFaceRemoved(bool top, bool bottom) {
  // Bit 0 stands for the top and bit 1 for the bottom, so removing both stores 3 and removing
  // neither stores 0.
  if (ZancCylinderHole* c = hole()) c->removedEndMask = (top ? 1u : 0u) + (bottom ? 2u : 0u);
}

// Either pointer may be null when the caller wants one face only; without a record the answer is
// false.
void KyCylinderHole::getFaceRemoved(bool* top, bool* bottom) const {
  const ZancCylinderHole* c = hole();
  if (top) *top = c && (c->removedEndMask & 1u);
  if (bottom) *bottom = c && (c->removedEndMask & 2u);
}

void KyCylinderHole::setSkinThickness(double thickness) {
  if (ZancCylinderHole* c = hole()) c->header.skinThickness = thickness;
}
double KyCylinderHole::getSkinThickness() const { return hole() ? hole()->header.skinThickness : 0.0; }

}  // namespace Ky
