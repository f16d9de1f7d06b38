#include "KyMath/BoundingSphere.h"

namespace KyMath {

typedef Vector3T<double> V3;

void BoundingSphere::expandBy(const V3& v) {
  if (!isValid()) {
    center = v;
    radius = 0;
    return;
  }
  const V3 dv = v - center;
  const double r = dv.norm();
  if (r > radius) {
    const double dr = (r - radius) / 2;
    center += dv * (dr / r);
    radius += dr;
  }
}

void BoundingSphere::expandRadiusBy(const V3& v) {
  if (!isValid()) {
    center = v;
    radius = 0;
    return;
  }
  const double r = (v - center).norm();
  if (r > radius) radius = r;
}

void BoundingSphere::expandBy(const BoundingSphere& s) {
  if (!s.isValid()) return;
  if (!isValid()) {
    *this = s;
    return;
  }
  const double d = (center - s.center).norm();
  if (radius >= s.radius + d) return;
  if (s.radius >= radius + d) {
    *this = s;
    return;
  }
  // d > 0 here: with d = 0 one sphere holds the other.
  const double r = (radius + d + s.radius) / 2;
  center += (s.center - center) * ((r - radius) / d);
  radius = r;
}

void BoundingSphere::expandRadiusBy(const BoundingSphere& s) {
  if (!s.isValid()) return;
  if (!isValid()) {
    *this = s;
    return;
  }
  const double r = (s.center - center).norm() + s.radius;
  if (r > radius) radius = r;
}

void BoundingSphere::expandBy(const BoundingBoxT<double>& b) {
  if (!b.isValid()) return;
  // The smallest sphere holding this one and the sphere around the box. (Growing a box by the
  // sphere's points farthest from the corners and taking that box's sphere can lose most of this
  // sphere: a point box at the center shrank it to radius 0.)
  expandBy(BoundingSphere(b.getCenter(), b.getRadius()));
}

void BoundingSphere::expandRadiusBy(const BoundingBoxT<double>& b) {
  if (!b.isValid()) return;
  if (!isValid()) {
    center = b.getCenter();
    radius = b.getRadius();
    return;
  }
  for (unsigned k = 0; k < 8; ++k) expandRadiusBy(b.corner(k));
}

}  // namespace KyMath
