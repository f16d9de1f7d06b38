/*
 * Wraps a Zanc sphere hole record, whose radius and skin thickness are read and written in place
 * through the base geometry's pointer.
 */
#include "Ky/geometry/KySphereHole.h"

#include "KyShapeArguments.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KySphereHole, KyGeometry)

KySphereHole::KySphereHole(double radius) {
  KyShapeArguments::sizes("KySphereHole", "KySphereHole", {radius});
  setZancGeometry(reinterpret_cast<ZancGeometry*>(ZancSphereHoleCreate(KyShapeArguments::finiteOrUnit(radius))));
}

// The copy gets a record of its own, built from the radius alone.
KyGeometry* KySphereHole::clone() const { return new KySphereHole(getRadius()); }

void KySphereHole::setDimensions(const KyMath::Vector3T<double>& d) { setRadius(d.x); }

void KySphereHole::setRadius(double radius) {
  if (!KyShapeArguments::sizes("KySphereHole", "setRadius", {radius})) return;
  if (auto* s = reinterpret_cast<ZancSphereHole*>(getZancGeometry())) s->radius = radius;
  // The hole answers volume and centre as its solid ball: keep them in step.
  dimensionsChanged();
}

double KySphereHole::getRadius() const {
  const auto* s = reinterpret_cast<const ZancSphereHole*>(getZancGeometry());
  return s ? s->radius : 0.0;
}

void KySphereHole::setSkinThickness(double thickness) {
  // The skin belongs to the generic geometry record, so unlike the radius it needs no cast to the
  // hole's own type. Without a record the call does nothing.
  if (ZancGeometry* g = getZancGeometry()) g->skinThickness = thickness;
}

double KySphereHole::getSkinThickness() const {
  const ZancGeometry* g = getZancGeometry();
  return g ? g->skinThickness : 0.0;
}

}  // namespace Ky
