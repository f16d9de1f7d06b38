/*
 * Keeps a sphere's radius in a Zanc sphere record, which the constructor allocates and hands to
 * the base geometry. Getters and setters go back to that record each time, so the radius has no
 * second copy here to fall out of step.
 */
#include "Ky/geometry/KySphere.h"

#include "KyShapeArguments.h"
#include "KyPlatform/KyMemory.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KySphere, KyGeometry)

KySphere::KySphere(double radius) {
  if (gZancSphereTypeId == 0xFFFF) ZancSphereRegister();
  auto* s = static_cast<ZancSphere*>(ZanMemoryAPI.createZeroed(sizeof(ZancSphere)));
  if (!s) return;
  ZancGeometryInitObject(&s->header, static_cast<int16_t>(gZancSphereTypeId));
  KyShapeArguments::sizes("KySphere", "KySphere", {radius});
  s->radius = KyShapeArguments::finiteOrUnit(radius);
  setZancGeometry(&s->header);
}

KyGeometry* KySphere::clone() const { return new KySphere(getRadius()); }

void KySphere::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                        eSmallestEnclosingLockedAxes lockedAxes, bool flag) const {
  computeSmallestEnclosing(points.data(), points.size(), transform, lockedAxes, flag);
}

void KySphere::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                        bool fixedCenter) {
  computeSmallestEnclosing(points.data(), points.size(), transform, fixedCenter);
}

// Only x counts, and it is taken as the radius itself, not as a diameter.
void KySphere::setDimensions(const KyMath::Vector3T<double>& d) { setRadius(d.x); }

void KySphere::printContent(std::ostream& out) const { out << " radius=" << getRadius(); }

void KySphere::setRadius(double radius) {
  // A refused size returns before dimensionsChanged, so the old radius stays in force and nothing
  // is recomputed.
  if (!KyShapeArguments::sizes("KySphere", "setRadius", {radius})) return;
  // The cast back works because the stored address is that of the header, which must stay the
  // record's first member.
  if (auto* s = reinterpret_cast<ZancSphere*>(getZancGeometry())) s->radius = radius;
  dimensionsChanged();
}

double KySphere::getRadius() const {
  const auto* s = reinterpret_cast<const ZancSphere*>(getZancGeometry());
  return s ? s->radius : 0.0;
}

}  // namespace Ky
