#pragma once
// Infinite lines and finite segments through two points, in double. The parameter t names the
// point (1 - t) p1 + t p2: t = 0 at p1, t = 1 at p2. Both are exactly six doubles, so arrays of
// them can be read as point pairs.
#include <iosfwd>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

class KY_MATH_API Line3 {
 public:
  Line3() : p1_(Vector3T<double>::kZero), p2_(Vector3T<double>::kZero) {}
  Line3(const Vector3T<double>& p1, const Vector3T<double>& p2) : p1_(p1), p2_(p2) {}

  const Vector3T<double>& getPoint1() const { return p1_; }
  const Vector3T<double>& getPoint2() const { return p2_; }
  void setPoint1(const Vector3T<double>& p) { p1_ = p; }
  void setPoint2(const Vector3T<double>& p) { p2_ = p; }

  // False only when the two points are exactly equal (a NaN component counts as different).
  bool isValid() const { return !(p1_ == p2_); }
  // |d x d'|^2 <= 1e-7 |d|^2 |d'|^2 (the squared sine of the angle between them): the
  // answer does not depend on the lengths; a zero-length line is parallel to anything.
  bool isParallel(const Line3& other) const;

  // The point at parameter t.
  Vector3T<double> pointAt(double t) const { return p1_ * (1 - t) + p2_ * t; }

  // Parameter of the point nearest q, not clamped; 0 for a zero-length line.
  double closestPointFactor(const Vector3T<double>& q) const;
  // Parameter on this line of the point nearest the other line; 0 when nearly parallel (as
  // isParallel).
  double closestPointFactor(const Line3& other) const;

  // Distance to q; closest (when given) receives the nearest point of the line.
  double distanceTo(const Vector3T<double>& q, Vector3T<double>* closest = nullptr) const;
  // Distance between the lines; closest (when given) receives the nearest point of this line.
  // Parallel lines are measured from the other line's first point; a zero-length line is its
  // point.
  double distanceTo(const Line3& other, Vector3T<double>* closest = nullptr) const;
  // Line against the sphere: the result is the distance from the center minus the radius
  // (negative when the line cuts the sphere). count receives 0, 1 (tangent) or 2; points, when
  // given, must have room for two: the point nearest the center, or the two crossings, the one
  // further along the line first. Either pointer may be null.
  double distanceTo(const Vector3T<double>& center, double radius, int* count, Vector3T<double>* points) const;

  Vector3T<double> closestPointTo(const Vector3T<double>& q) const;
  Vector3T<double> closestPointTo(const Line3& other) const;

 protected:
  Vector3T<double> p1_;
  Vector3T<double> p2_;
};

// The points between p1 and p2 only; every parameter it hands out lies in [0, 1] except the
// unclamped closestPointFactor of a point, which is the line's.
class KY_MATH_API Segment3 : public Line3 {
 public:
  using Line3::Line3;

  double closestPointFactor(const Vector3T<double>& q) const { return Line3::closestPointFactor(q); }
  // The line formula clamped to [0, 1] (NaN gives 1).
  double closestPointFactor(const Segment3& other) const;

  double distanceTo(const Vector3T<double>& q, Vector3T<double>* closest = nullptr) const;
  // Distance between the segments; closest (when given) receives the nearest point of this one.
  double distanceTo(const Segment3& other, Vector3T<double>* closest = nullptr) const;

  Vector3T<double> closestPointTo(const Vector3T<double>& q) const;
  Vector3T<double> closestPointTo(const Segment3& other) const;
};

// "p1:x y z p2:x y z" in the stream's current format, no newline.
KY_MATH_API std::ostream& operator<<(std::ostream& os, const Line3& line);

static_assert(sizeof(Line3) == 6 * sizeof(double) && std::is_standard_layout<Line3>::value,
              "Line3 is its two points, six doubles");
static_assert(sizeof(Segment3) == 6 * sizeof(double) && std::is_standard_layout<Segment3>::value,
              "Segment3 is its two points, six doubles");

}  // namespace KyMath
