#pragma once
// Cuts a face triangle by a fluid plane and hands on its wet pieces, each keeping the winding of
// the triangle. s are the signed distances of the corners (negative in the fluid); a corner is
// wet when s <= 0, or s < -1e-7 with strictWet (convex hulls, so a corner on the level is dry).
// visit(const Vector3 piece[3], const double depth[3]) gets the corners' depths -s, 0 on a cut.
#include "KyMath/Vector3T.h"

namespace Ky {
namespace FluidTriangleClip {

using Vector3 = KyMath::Vector3T<double>;

inline bool isWet(double s, bool strictWet) { return strictWet ? s < -1e-7 : s <= 0.0; }

// The point where the level crosses edge x-y.
inline Vector3 cut(const Vector3& x, const Vector3& y, double sx, double sy) {
  return x + (y - x) * (sx / (sx - sy));
}

template <class Visit>
int clipTriangle(const Vector3 q[3], const double s[3], bool strictWet, const Visit& visit) {
  const bool wet[3] = {isWet(s[0], strictWet), isWet(s[1], strictWet), isWet(s[2], strictWet)};
  const int count = int(wet[0]) + int(wet[1]) + int(wet[2]);
  if (count == 0) return 0;
  if (count == 3) {
    const double d[3] = {-s[0], -s[1], -s[2]};
    visit(q, d);
    return 1;
  }
  if (count == 1) {
    // Rotate to (A, B1, B2) with A wet.
    const int a = wet[0] ? 0 : (wet[1] ? 1 : 2), b1 = (a + 1) % 3, b2 = (a + 2) % 3;
    const Vector3 piece[3] = {q[a], cut(q[a], q[b1], s[a], s[b1]), cut(q[a], q[b2], s[a], s[b2])};
    const double d[3] = {-s[a], 0.0, 0.0};
    visit(piece, d);
    return 1;
  }
  // Two wet: rotate to (A, B, D) with D dry.
  const int dry = !wet[0] ? 0 : (!wet[1] ? 1 : 2), a = (dry + 1) % 3, b = (dry + 2) % 3;
  const Vector3 qc = cut(q[b], q[dry], s[b], s[dry]);
  const Vector3 pc = cut(q[a], q[dry], s[a], s[dry]);
  const Vector3 first[3] = {q[a], q[b], qc};
  const double d1[3] = {-s[a], -s[b], 0.0};
  visit(first, d1);
  const Vector3 second[3] = {q[a], qc, pc};
  const double d2[3] = {-s[a], 0.0, 0.0};
  visit(second, d2);
  return 2;
}

// A convex polygon's corners fanned into triangles (r0, rj, r(j-1)), j = 2 .. m-1: the hull
// lists corners clockwise about the outward normal, so these wind counter-clockwise.
template <class Visit>
void fanPolygon(const Vector3* corners, int count, const Visit& visit) {
  for (int j = 2; j < count; ++j) {
    const Vector3 tri[3] = {corners[0], corners[j], corners[j - 1]};
    visit(tri);
  }
}

}  // namespace FluidTriangleClip
}  // namespace Ky
