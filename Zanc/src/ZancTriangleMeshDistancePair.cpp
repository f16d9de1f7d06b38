/*
 * Finds the smallest distance between two triangles and the point on each where it is reached.
 * When the triangles do not cut through each other, the closest pair has a corner on one side or
 * lies on two edges, so it is enough to try the 6 corner-to-triangle and 9 edge-to-edge candidates
 * and keep the least squared distance. The normals passed in are not used, and triangles or edges
 * without extent go through fallbacks instead of being rejected.
 */
#include "ZancTriangleMeshDistancePair.h"

#include <cfloat>
#include <cmath>


namespace {

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void sub3(const double* a, const double* b, double* o) {
  o[0] = a[0] - b[0];
  o[1] = a[1] - b[1];
  o[2] = a[2] - b[2];
}

// Closest point of triangle (a, b, c) to p, by the point's Voronoi region.
void closestOnTriangle(const double p[3], const double* a, const double* b, const double* c, double q[3]) {
  double ab[3], ac[3], ap[3];
  sub3(b, a, ab);
  sub3(c, a, ac);
  sub3(p, a, ap);
  const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  auto set = [&](const double* base, const double* dir, double t) {
    for (int k = 0; k < 3; ++k) q[k] = base[k] + t * dir[k];
  };
  if (d1 <= 0.0 && d2 <= 0.0) return set(a, ab, 0.0);
  double bp[3];
  sub3(p, b, bp);
  const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return set(b, ab, 0.0);
  const double vc = d1 * d4 - d3 * d2;
  // Beside edge ab: a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (1,-1,5) give d1 = 2 and d3 =
  // -2, so the step is 0.5 and q = (1,0,0).
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return set(a, ab, d1 / (d1 - d3));
  double cp[3];
  sub3(p, c, cp);
  const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return set(c, ab, 0.0);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return set(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    double bc[3];
    sub3(c, b, bc);
    return set(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  const double den = va + vb + vc;
  // Guards the divisions below for a triangle with no area.
  if (den == 0.0) return set(a, ab, 0.0);
  const double v = vb / den, w = vc / den;
  for (int k = 0; k < 3; ++k) q[k] = a[k] + ab[k] * v + ac[k] * w;
}

// Closest points of the segments p0 p1 and q0 q1, clamped to both.
void closestOnSegments(const double* p0, const double* p1, const double* q0, const double* q1, double onP[3],
                       double onQ[3]) {
  double d1[3], d2[3], r[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  sub3(p0, q0, r);
  const double a = dot3(d1, d1), e = dot3(d2, d2), f = dot3(d2, r);
  double s = 0.0, t = 0.0;
  if (a <= 0.0 && e <= 0.0) {
  } else if (a <= 0.0) {
    t = std::fmin(1.0, std::fmax(0.0, f / e));
  } else {
    const double c = dot3(d1, r);
    if (e <= 0.0) {
      s = std::fmin(1.0, std::fmax(0.0, -c / a));
    } else {
      const double b = dot3(d1, d2), den = a * e - b * b;
      // Parallel segments have den = 0; s may then start anywhere, since t is solved from it and s
      // again if t is clamped.
      s = den > 0.0 ? std::fmin(1.0, std::fmax(0.0, (b * f - c * e) / den)) : 0.0;
      t = (b * s + f) / e;
      // Clamping t moves the best s, so s is solved again for that end. Segment (0,0,0)-(1,0,0)
      // against (3,1,0)-(4,1,0) starts at s = 0 and t = -3; t becomes 0, and s = 3 is clamped to
      // 1.
      if (t < 0.0) {
        t = 0.0;
        s = std::fmin(1.0, std::fmax(0.0, -c / a));
      } else if (t > 1.0) {
        t = 1.0;
        s = std::fmin(1.0, std::fmax(0.0, (b - c) / a));
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    onP[k] = p0[k] + s * d1[k];
    onQ[k] = q0[k] + t * d2[k];
  }
}

}  // namespace

double ZancTriangleMeshTrianglePairDistanceCore(const double* const a[3], const double* /*na*/,
                                                const double* const b[3], const double* /*nb*/, double pa[3],
                                                double pb[3], int32_t* found) {
  double best = DBL_MAX;
  // x must lie on triangle a and y on triangle b, as they are copied to pa and pb; a tie keeps the
  // earlier candidate.
  auto consider = [&](const double* x, const double* y) {
    double d[3];
    sub3(x, y, d);
    const double d2 = dot3(d, d);
    if (d2 < best) {
      best = d2;
      for (int k = 0; k < 3; ++k) {
        pa[k] = x[k];
        pb[k] = y[k];
      }
    }
  };
  double q[3];
  for (int k = 0; k < 3; ++k) {
    closestOnTriangle(a[k], b[0], b[1], b[2], q);
    consider(a[k], q);
    closestOnTriangle(b[k], a[0], a[1], a[2], q);
    consider(q, b[k]);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double onP[3], onQ[3];
      closestOnSegments(a[i], a[(i + 1) % 3], b[j], b[(j + 1) % 3], onP, onQ);
      consider(onP, onQ);
    }
  if (found) *found = 1;
  return std::sqrt(best);
}
