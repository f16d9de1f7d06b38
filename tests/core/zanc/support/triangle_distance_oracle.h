#pragma once
// An independent exact triangle distance for brute-force checks of the mesh distance routines: the
// minimum over the corners against the other triangle and the edge pairs. Triangles of no area are
// their edges; the triangles are taken as disjoint.
#include <array>
#include <cmath>

namespace ZancTest {
namespace oracle {

struct P {
  double x, y, z;
};
inline P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline P operator*(double s, P a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double len(P a) { return std::sqrt(dot(a, a)); }

inline double pointSegment(P p, P a, P b) {
  const P d = b - a;
  const double dd = dot(d, d);
  const double t = dd > 0 ? std::fmin(1.0, std::fmax(0.0, dot(p - a, d) / dd)) : 0.0;
  return len(p - (a + t * d));
}

inline double pointTriangle(P p, const std::array<P, 3>& t) {
  const P n = cross(t[1] - t[0], t[2] - t[0]);
  bool inside = dot(n, n) > 1e-24;
  for (int k = 0; k < 3 && inside; ++k) inside = dot(cross(t[(k + 1) % 3] - t[k], p - t[k]), n) >= 0;
  if (inside) return std::fabs(dot(p - t[0], n)) / len(n);
  double best = 1e300;
  for (int k = 0; k < 3; ++k) best = std::fmin(best, pointSegment(p, t[k], t[(k + 1) % 3]));
  return best;
}

// Segments: an end against the other segment, or both interiors by the closed form.
inline double segmentSegment(P p1, P q1, P p2, P q2) {
  double best = std::fmin(std::fmin(pointSegment(p1, p2, q2), pointSegment(q1, p2, q2)),
                          std::fmin(pointSegment(p2, p1, q1), pointSegment(q2, p1, q1)));
  // The closed form for non-parallel lines, when its parameters fall inside both segments.
  const P d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const double a = dot(d1, d1), e = dot(d2, d2), b = dot(d1, d2), c = dot(d1, r), f = dot(d2, r);
  const double den = a * e - b * b;
  if (den > 1e-18 * a * e) {
    const double s = (b * f - c * e) / den, t = (a * f - b * c) / den;
    if (s >= 0 && s <= 1 && t >= 0 && t <= 1) best = std::fmin(best, len((p1 + s * d1) - (p2 + t * d2)));
  }
  return best;
}

inline double triangleTriangle(const std::array<P, 3>& a, const std::array<P, 3>& b) {
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    best = std::fmin(best, pointTriangle(a[k], b));
    best = std::fmin(best, pointTriangle(b[k], a));
    for (int j = 0; j < 3; ++j) best = std::fmin(best, segmentSegment(a[k], a[(k + 1) % 3], b[j], b[(j + 1) % 3]));
  }
  return best;
}

}  // namespace oracle
}  // namespace ZancTest
