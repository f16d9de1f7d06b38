// Jacobi eigen-decomposition, closest points and tetrahedron mass properties.
#include "ZancGeometryMath.h"

#include <cmath>

#include "ZancVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

namespace {

inline void sub3(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

inline double dist3(const double* a, const double* b) {
  double d[3];
  sub3(a, b, d);
  return std::sqrt(dot3(d, d));
}

inline void copy3(const double* a, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i];
}

// Columns p and q of m (row-major, 3x3): col p := co p - si q, col q := co q + si p.
inline void rotateColumns(double* m, int p, int q, double co, double si) {
  for (int r = 0; r < 3; ++r) {
    const double mp = m[3 * r + p], mq = m[3 * r + q];
    m[3 * r + p] = co * mp - si * mq;
    m[3 * r + q] = co * mq + si * mp;
  }
}

inline void rotateRows(double* m, int p, int q, double co, double si) {
  for (int c = 0; c < 3; ++c) {
    const double mp = m[3 * p + c], mq = m[3 * q + c];
    m[3 * p + c] = co * mp - si * mq;
    m[3 * q + c] = co * mq + si * mp;
  }
}

// Closest pair of two segments of nonzero length whose directions may be (nearly) parallel: the
// least of the four end-to-segment distances, and of the interior pair where the lines are turned
// enough for one. Every candidate is a pair of points on the segments, so the result never falls
// below the true distance, and an ill-conditioned interior pair lies along a valley where the
// distance hardly changes.
double nearlyParallelClosestPair(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                                 double onP[3], double onQ[3]) {
  double best = ZancPointSegmentClosestPoint(p0, q0, q1, onQ);
  copy3(p0, onP);
  double other[3];
  auto tryEnd = [&](const double* end, const double* a, const double* b, bool endOnP) {
    const double g = ZancPointSegmentClosestPoint(end, a, b, other);
    if (g < best) {
      best = g;
      copy3(end, endOnP ? onP : onQ);
      copy3(other, endOnP ? onQ : onP);
    }
  };
  tryEnd(p1, q0, q1, true);
  tryEnd(q0, p0, p1, false);
  tryEnd(q1, p0, p1, false);

  double d1[3], d2[3], r[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  sub3(q0, p0, r);
  const double a = dot3(d1, d2), l1 = dot3(d1, d1), e = dot3(d2, d2);
  const double det = l1 * e - a * a;
  if (det > 0.0) {
    const double rd1 = dot3(r, d1), rd2 = dot3(r, d2);
    const double s = (e * rd1 - a * rd2) / det;
    const double t = (a * s - rd2) / e;
    if (s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0) {
      double x[3], y[3];
      for (int i = 0; i < 3; ++i) {
        x[i] = p0[i] + s * d1[i];
        y[i] = q0[i] + t * d2[i];
      }
      const double g = dist3(x, y);
      if (g < best) {
        best = g;
        copy3(x, onP);
        copy3(y, onQ);
      }
    }
  }
  return best;
}

}  // namespace

int32_t ZancJacobiEigen3x3(double a[9], double v[9], int32_t sweepLimit) {
  static const int kPairs[3][2] = {{1, 0}, {2, 0}, {2, 1}};
  int32_t sweeps = 0;
  for (;;) {
    if (sweeps > 0) {
      const double off = std::sqrt(a[3] * a[3] + a[6] * a[6] + a[7] * a[7]);
      if (off <= 0.001 || sweeps >= sweepLimit) break;
    }
    for (const auto& pq : kPairs) {
      const int p = pq[0], q = pq[1];
      const double apq = a[3 * p + q];
      double co = 1.0, si = 0.0;
      if (apq != 0.0) {
        const double theta = (a[3 * q + q] - a[3 * p + p]) / (2.0 * apq);
        const double root = std::sqrt(theta * theta + 1.0);
        const double t = theta > 0.0 ? 1.0 / (theta + root) : -1.0 / (root - theta);
        co = 1.0 / std::sqrt(t * t + 1.0);
        si = t * co;
      }
      rotateColumns(v, p, q, co, si);
      rotateColumns(a, p, q, co, si);
      rotateRows(a, p, q, co, si);
    }
    ++sweeps;
  }
  return sweeps;
}

double ZancLineLineClosestParameters(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                                     double* s, double* t, int32_t* parallel) {
  double d1[3], d2[3], r[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  sub3(q0, p0, r);
  const double a = dot3(d1, d2);
  const double e = dot3(d2, d2);
  const double l1 = dot3(d1, d1);
  const double det = e * l1 - a * a;
  // Relative to the lengths: det = |d1|^2 |d2|^2 sin^2 of the angle, so short segments are judged
  // by their angle alone.
  if (l1 == 0.0 || e == 0.0 || det < 0.1 * l1 * e) {
    *s = 0.5;
    *parallel = 1;
  } else {
    *s = (e * dot3(r, d1) - dot3(r, d2) * a) / det;
    *parallel = 0;
  }
  *t = e != 0.0 ? (a * *s - dot3(r, d2)) / e : 0.0;
  double gap[3];
  for (int i = 0; i < 3; ++i) gap[i] = r[i] + *t * d2[i] - *s * d1[i];
  return std::sqrt(dot3(gap, gap));
}

double ZancPointSegmentClosestPoint(const double x[3], const double a[3], const double b[3], double closest[3]) {
  double ab[3], ax[3];
  sub3(b, a, ab);
  sub3(x, a, ax);
  const double l = dot3(ab, ab);
  const double u = l > 0.0 ? dot3(ax, ab) / l : 2.0;
  if (u >= 0.0 && u <= 1.0) {
    for (int i = 0; i < 3; ++i) closest[i] = a[i] + u * ab[i];
  } else if (u < 0.0) {
    copy3(a, closest);
  } else {
    copy3(b, closest);
  }
  return dist3(x, closest);
}

double ZancSegmentSegmentClosestPoints(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                                       double onP[3], double onQ[3], int32_t* parallel, int32_t* pairCount) {
  double s, t;
  const double lineDistance = ZancLineLineClosestParameters(p0, p1, q0, q1, &s, &t, parallel);
  double d1[3], d2[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  const double l = dot3(d1, d1);

  // A zero-length segment is a point: its closest point on the other segment.
  if (l == 0.0) {
    *pairCount = 1;
    copy3(p0, onP);
    return ZancPointSegmentClosestPoint(p0, q0, q1, onQ);
  }
  if (dot3(d2, d2) == 0.0) {
    *pairCount = 1;
    copy3(q0, onQ);
    return ZancPointSegmentClosestPoint(q0, p0, p1, onP);
  }

  if (*parallel) {
    // The line distance taken at P's middle is not the segments' distance once the lines are
    // turned or the overlap is empty, so the distance and, without overlap, the pair come from the
    // exhaustive search.
    double nearP[3], nearQ[3];
    const double gap = nearlyParallelClosestPair(p0, p1, q0, q1, nearP, nearQ);
    double r0[3], r1[3];
    sub3(q0, p0, r0);
    sub3(q1, p0, r1);
    const double u0 = dot3(r0, d1) / l;
    const double u1 = dot3(r1, d1) / l;
    const bool firstLow = u0 <= u1;
    const double uLow = firstLow ? u0 : u1, uHigh = firstLow ? u1 : u0;
    const double* qLow = firstLow ? q0 : q1;
    const double* qHigh = firstLow ? q1 : q0;
    // Ends of the overlap of [0, 1] with [uLow, uHigh], as points and as parameters.
    const double lo = uLow < 0.0 ? 0.0 : uLow;
    const double hi = uHigh > 1.0 ? 1.0 : uHigh;
    copy3(uLow < 0.0 ? p0 : qLow, onP);
    copy3(uHigh > 1.0 ? p1 : qHigh, onQ);
    if (lo > hi) {
      *pairCount = 0;
      copy3(nearP, onP);
      copy3(nearQ, onQ);
    } else if (lo + 1e-5 > hi) {
      *pairCount = 1;
    } else {
      *pairCount = 2;
    }
    return gap;
  }

  *pairCount = 1;
  const bool sInside = s >= 0.0 && s <= 1.0;
  const bool tInside = t >= 0.0 && t <= 1.0;
  if (sInside && tInside) {
    for (int i = 0; i < 3; ++i) {
      onP[i] = p0[i] + s * d1[i];
      onQ[i] = q0[i] + t * d2[i];
    }
    return lineDistance;
  }
  if (sInside) {
    const double* qEnd = t > 1.0 ? q1 : q0;
    copy3(qEnd, onQ);
    return ZancPointSegmentClosestPoint(qEnd, p0, p1, onP);
  }
  const double* pEnd = s < 0.0 ? p0 : p1;
  const double* qEnd = t < 0.0 ? q0 : q1;
  double onQFromP[3], onPFromQ[3];
  const double dA = ZancPointSegmentClosestPoint(pEnd, q0, q1, onQFromP);
  const double dB = ZancPointSegmentClosestPoint(qEnd, p0, p1, onPFromQ);
  if (dA <= dB) {
    copy3(pEnd, onP);
    copy3(onQFromP, onQ);
    return dA;
  }
  copy3(onPFromQ, onP);
  copy3(qEnd, onQ);
  return dB;
}

void ZancMatrix3Multiply(double out[9], const double a[9], const double b[9]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

ZancMassRecord* ZancTetrahedronMassProperties(ZancMassRecord* out, const double u[3], const double v[3],
                                              const double w[3]) {
  double vw[3];
  cross3(v, w, vw);
  out->volume = dot3(u, vw) / 6.0;
  double g[3];
  for (int i = 0; i < 3; ++i) g[i] = (u[i] + v[i] + w[i]) * 0.25;
  copy3(g, out->centre);
  // K = P M P^T with P = [u v w] and M the reference tetrahedron's covariance about its centroid
  // per unit volume (3/80 on the diagonal, -1/80 off it): M = (4 Id - ones) / 80.
  double k[9];
  for (int i = 0; i < 3; ++i) {
    const double pi[3] = {u[i], v[i], w[i]};
    const double si = pi[0] + pi[1] + pi[2];
    for (int j = 0; j < 3; ++j) {
      const double pj[3] = {u[j], v[j], w[j]};
      const double sj = pj[0] + pj[1] + pj[2];
      k[3 * i + j] = (4.0 * dot3(pi, pj) - si * sj) / 80.0;
    }
  }
  const double trace = k[0] + k[4] + k[8];
  const double g2 = dot3(g, g);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out->inertia[3 * i + j] = (i == j ? trace + g2 : 0.0) - k[3 * i + j] - g[i] * g[j];
  return out;
}

void ZancCombineMassProperties(const ZancMassRecord* records, int32_t count, ZancMassRecord* out) {
  double volume = 0.0, g[3] = {0.0, 0.0, 0.0}, j[9] = {0.0};
  for (int32_t r = 0; r < count; ++r) {
    const ZancMassRecord& m = records[r];
    volume += m.volume;
    for (int i = 0; i < 3; ++i) g[i] += m.volume * m.centre[i];
    for (int i = 0; i < 9; ++i) j[i] += m.volume * m.inertia[i];
  }
  // Any positive volume is divided out: small bodies (a 2 cm cube in metres) need it too.
  if (volume > 0.0) {
    for (int i = 0; i < 3; ++i) g[i] /= volume;
    const double g2 = dot3(g, g);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        j[3 * a + b] = (j[3 * a + b] - volume * ((a == b ? g2 : 0.0) - g[a] * g[b])) / volume;
  }
  out->volume = volume;
  copy3(g, out->centre);
  for (int i = 0; i < 9; ++i) out->inertia[i] = j[i];
}
