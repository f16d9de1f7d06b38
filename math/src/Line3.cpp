#include "KyMath/Line3.h"

#include <cmath>
#include <ostream>

namespace KyMath {

namespace {

typedef Vector3T<double> V3;

// Below this, squared lengths and cross products count as zero.
constexpr double kTiny = 1e-7;

// [0, 1]; a NaN lands on 1.
double clampUnit(double t) {
  if (t < 0) return 0;
  return t <= 1 ? t : 1;
}

}  // namespace

bool Line3::isParallel(const Line3& other) const {
  // Against the lengths (a squared sine below 1e-7), so that the answer does not depend on
  // how far apart the defining points were taken; a zero-length line is parallel to anything.
  const V3 d1 = p2_ - p1_;
  const V3 d2 = other.p2_ - other.p1_;
  return d1.cross(d2).normSquared() <= kTiny * d1.normSquared() * d2.normSquared();
}

double Line3::closestPointFactor(const V3& q) const {
  const V3 d = p2_ - p1_;
  const double dd = d.dot(d);
  if (dd == 0) return 0;
  return (q - p1_).dot(d) / dd;
}

double Line3::closestPointFactor(const Line3& other) const {
  const V3 d1 = p2_ - p1_;
  const V3 d2 = other.p2_ - other.p1_;
  const V3 w = p1_ - other.p1_;
  const double a = d1.dot(d1);
  const double b = d1.dot(d2);
  const double c = d2.dot(d2);
  // a c - b^2 as |d1 x d2|^2, which keeps its digits for nearly parallel lines.
  const double den = d1.cross(d2).normSquared();
  if (den <= kTiny * a * c) return 0;
  double t = 0;
  for (size_t i = 0; i < 3; ++i) {
    t += ((d2[i] * b - d1[i] * c) / den) * w[i];
  }
  return t;
}

double Line3::distanceTo(const V3& q, V3* closest) const {
  const V3 x = pointAt(closestPointFactor(q));
  if (closest) *closest = x;
  return (x - q).norm();
}

double Line3::distanceTo(const Line3& other, V3* closest) const {
  // A zero-length line is a point; it counts as parallel to anything, and measuring from the
  // other's first point would give the distance between two points.
  const V3 d = p2_ - p1_;
  if (d.dot(d) == 0) {
    if (closest) *closest = p1_;
    return other.distanceTo(p1_);
  }
  if (isParallel(other)) return distanceTo(other.p1_, closest);
  const V3 x = pointAt(closestPointFactor(other));
  const V3 y = other.pointAt(other.closestPointFactor(*this));
  if (closest) *closest = x;
  return (x - y).norm();
}

double Line3::distanceTo(const V3& center, double radius, int* count, V3* points) const {
  V3 nearest;
  const double dist = distanceTo(center, &nearest);
  int n;
  if (!(dist <= radius)) {
    // Also a NaN centre, radius or line: nothing is cut.
    n = 0;
  } else if (std::fabs(dist - radius) <= kTiny * radius) {
    // Relative to the radius, so that a small sphere's centre is not within the tangent band and
    // the same scene counts the same at any scale.
    n = 1;
  } else {
    n = 2;
  }
  if (count) *count = n;
  if (points) {
    points[0] = nearest;
    if (n == 2) {
      const double h = std::sqrt(radius * radius - dist * dist);
      V3 e = p2_ - p1_;
      if (e.dot(e) > 0) e.normalize();
      points[1] = nearest - e * h;
      points[0] = nearest + e * h;
    }
  }
  return dist - radius;
}

V3 Line3::closestPointTo(const V3& q) const {
  V3 x;
  distanceTo(q, &x);
  return x;
}

V3 Line3::closestPointTo(const Line3& other) const {
  V3 x;
  distanceTo(other, &x);
  return x;
}

double Segment3::closestPointFactor(const Segment3& other) const {
  return clampUnit(Line3::closestPointFactor(static_cast<const Line3&>(other)));
}

double Segment3::distanceTo(const V3& q, V3* closest) const {
  const V3 x = pointAt(clampUnit(closestPointFactor(q)));
  if (closest) *closest = x;
  return (x - q).norm();
}

double Segment3::distanceTo(const Segment3& other, V3* closest) const {
  if (isParallel(other)) {
    const double t0 = closestPointFactor(other.p1_);
    const double t1 = closestPointFactor(other.p2_);
    // Other wholly beyond one end: the nearest pair is that end and the other's nearer end.
    if (t0 > 1 && t1 > t0) {
      if (closest) *closest = p2_;
      return (other.p1_ - p2_).norm();
    }
    if (t1 > 1 && t0 > t1) {
      if (closest) *closest = p2_;
      return (other.p2_ - p2_).norm();
    }
    if (t1 < 0 && t1 > t0) {
      if (closest) *closest = p1_;
      return (other.p2_ - p1_).norm();
    }
    if (t0 < 0 && t0 > t1) {
      if (closest) *closest = p1_;
      return (other.p1_ - p1_).norm();
    }
    // The ranges overlap: measure from the start of the overlap on this segment. Measured to the
    // other segment rather than its line, which is the same for truly parallel segments and
    // stays right when one of them is too short for its direction to mean anything.
    const double lo = t0 < t1 ? t0 : t1;
    const double hi = t0 < t1 ? t1 : t0;
    if (lo <= 1 && hi >= 0) {
      // Nearly parallel segments draw apart along the overlap: the nearer of its two ends.
      const V3 x = pointAt(lo > 0 ? lo : 0);
      const V3 y = pointAt(hi < 1 ? hi : 1);
      const double dx = other.distanceTo(x);
      const double dy = other.distanceTo(y);
      if (closest) *closest = dy < dx ? y : x;
      return dy < dx ? dy : dx;
    }
    // A point-like other segment beside this one.
    return distanceTo(other.p1_, closest);
  }
  // Clamping both parameters on their own can miss the nearest pair: clamp s, take the other's
  // point nearest it, then this segment's point nearest that.
  double s = clampUnit(Line3::closestPointFactor(static_cast<const Line3&>(other)));
  const double u = clampUnit(other.closestPointFactor(pointAt(s)));
  const V3 y = other.pointAt(u);
  s = clampUnit(closestPointFactor(y));
  const V3 x = pointAt(s);
  if (closest) *closest = x;
  return (x - y).norm();
}

V3 Segment3::closestPointTo(const V3& q) const {
  V3 x;
  distanceTo(q, &x);
  return x;
}

V3 Segment3::closestPointTo(const Segment3& other) const {
  V3 x;
  distanceTo(other, &x);
  return x;
}

std::ostream& operator<<(std::ostream& os, const Line3& line) {
  const V3& a = line.getPoint1();
  const V3& b = line.getPoint2();
  return os << "p1:" << a.x << " " << a.y << " " << a.z << " p2:" << b.x << " " << b.y << " " << b.z;
}

}  // namespace KyMath
