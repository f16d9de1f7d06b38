/*
 * Holds a cylinder as a library record that the constructor creates and hands to the base class,
 * and that the accessors then read and write in place. The record stores half the height while the
 * interface speaks of full heights, so the value is halved on the way in and doubled on the way
 * out. Size setters check the argument, write it, renew the bounding radius and then call
 * dimensionsChanged(). Without a record the getters answer zero or false.
 */
#include "Ky/geometry/KyCylinder.h"

#include <cmath>

#include "KyShapeArguments.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCylinder, KyGeometry)

namespace {
// 0.997 in single precision, widened.
constexpr double kDefaultMaxEdgeCos = static_cast<double>(0.997f);

// Distance from the centre to the rim: radius 3 and height 8 give sqrt(9 + 16) = 5. It depends on
// both sizes, so each size setter must renew it.
template <typename R>
void updateBoundingRadius(R* r) {
  r->boundingRadius = std::sqrt(r->radius * r->radius + r->halfHeight * r->halfHeight);
}
}  // namespace

KyCylinder::KyCylinder(double radius, double height) {
  KyShapeArguments::sizes("KyCylinder", "KyCylinder", {radius, height});
  ZancCylinder* c =
      ZancCylinderCreate(KyShapeArguments::finiteOrUnit(radius), KyShapeArguments::finiteOrUnit(height));
  if (c) c->maxEdgeCosForEdgeContact = kDefaultMaxEdgeCos;
  setZancGeometry(reinterpret_cast<ZancGeometry*>(c));
}

ZancCylinder* KyCylinder::cylinder() const { return reinterpret_cast<ZancCylinder*>(getZancGeometry()); }

KyGeometry* KyCylinder::clone() const { return new KyCylinder(getRadius(), getHeight()); }

void KyCylinder::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                          eSmallestEnclosingLockedAxes lockedAxes, bool flag) const {
  computeSmallestEnclosing(points.data(), points.size(), transform, lockedAxes, flag);
}

// x is the radius and y the full height; z is not read. Both are checked before either is set, so
// a refused pair changes neither.
void KyCylinder::setDimensions(const KyMath::Vector3T<double>& d) {
  if (!KyShapeArguments::sizes("KyCylinder", "setDimensions", {d.x, d.y})) return;
  setRadius(d.x);
  setHeight(d.y);
}

void KyCylinder::printContent(std::ostream& out) const {
  out << " radius=" << getRadius() << " height=" << getHeight();
}

void KyCylinder::setRadius(double radius) {
  if (!KyShapeArguments::sizes("KyCylinder", "setRadius", {radius})) return;
  if (ZancCylinder* c = cylinder()) {
    c->radius = radius;
    updateBoundingRadius(c);
  }
  dimensionsChanged();
}

void KyCylinder::setHeight(double height) {
  if (!KyShapeArguments::sizes("KyCylinder", "setHeight", {height})) return;
  if (ZancCylinder* c = cylinder()) {
    c->halfHeight = 0.5 * height;
    updateBoundingRadius(c);
  }
  dimensionsChanged();
}

double KyCylinder::getRadius() const { return cylinder() ? cylinder()->radius : 0.0; }
double KyCylinder::getHeight() const { return cylinder() ? 2.0 * cylinder()->halfHeight : 0.0; }

void KyCylinder::setMaxEdgeCosForEdgeContact(double value) {
  if (ZancCylinder* c = cylinder()) c->maxEdgeCosForEdgeContact = value;
}
double KyCylinder::getMaxEdgeCosForEdgeContact() const {
  return cylinder() ? cylinder()->maxEdgeCosForEdgeContact : 0.0;
}

void KyCylinder::setCullContactAtFlatEdge(bool cull) {
  if (ZancCylinder* c = cylinder()) c->cullContactAtFlatEdge = cull ? 1u : 0u;
}
bool KyCylinder::getCullContactAtFlatEdge() const { return cylinder() && cylinder()->cullContactAtFlatEdge != 0; }

}  // namespace Ky
