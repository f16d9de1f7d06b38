#include "KyMath/Curves.h"

#include <cstddef>
#include <cstdint>

namespace KyMath {

namespace {

typedef Vector3T<double> V3;

// The rules every curve shares: false for too few points or too small a count, a copy for a
// count equal to the number of points. Returns true when they decided the call (*result set).
bool commonRules(const CurvePoints& points, unsigned count, size_t minimum, CurvePoints& out, bool* result) {
  const size_t n = points.size();
  if (n < minimum || count < n) {
    *result = false;
    return true;
  }
  if (count == n) {
    if (&out != &points) out = points;
    *result = true;
    return true;
  }
  return false;
}

// Builds into a fresh list when out is the control point list itself, which the curves read to
// the end.
template <typename Build>
bool buildApart(const CurvePoints& points, unsigned count, CurvePoints& out, Build build) {
  if (&out != &points) return build(points, count, out);
  CurvePoints result;
  if (!build(points, count, result)) return false;
  out.swap(result);
  return true;
}

size_t clampIndex(std::ptrdiff_t i, size_t n) {
  if (i < 0) return 0;
  return static_cast<size_t>(i) < n ? static_cast<size_t>(i) : n - 1;
}

bool bezier(const CurvePoints& P, unsigned count, CurvePoints& out) {
  bool result;
  if (commonRules(P, count, 2, out, &result)) return result;
  const size_t n = P.size();
  if (n == 2) return CreateLinearInterpolation(P[0], P[1], count, out);
  out.assign(count, V3());
  CurvePoints q(n);
  const double step = 1.0 / (count - 1);
  double t = 0;
  for (unsigned j = 0; j < count; ++j) {
    // de Casteljau: repeated interpolation of neighbours down to one point.
    q.assign(P.begin(), P.end());
    for (size_t m = n; m > 1; --m) {
      for (size_t i = 0; i + 1 < m; ++i) q[i] = q[i] * (1 - t) + q[i + 1] * t;
    }
    out[j] = q[0];
    t += step;
  }
  out[0] = P[0];
  out[count - 1] = P[n - 1];
  return true;
}

bool catmullRom(const CurvePoints& P, unsigned count, CurvePoints& out) {
  bool result;
  if (commonRules(P, count, 3, out, &result)) return result;
  const size_t n = P.size();
  // Chord-length knots in [0, 1].
  std::vector<double> u(n);
  u[0] = 0;
  for (size_t i = 1; i < n; ++i) u[i] = u[i - 1] + (P[i] - P[i - 1]).norm();
  const double total = u[n - 1];
  for (double& k : u) k /= total;
  u[n - 1] = 1;

  out.resize(count);
  const double step = 1.0 / (count - 1);
  size_t s = 0;
  for (unsigned j = 0; j < count; ++j) {
    const double tau = j * step;
    // At most one segment per sample: after a very short segment t runs past 1 and the sample
    // takes the segment's end point.
    if (s + 1 < n && u[s + 1] < tau) ++s;
    const std::ptrdiff_t si = static_cast<std::ptrdiff_t>(s);
    const V3& p0 = P[clampIndex(si - 1, n)];
    const V3& p1 = P[clampIndex(si, n)];
    const V3& p2 = P[clampIndex(si + 1, n)];
    const V3& p3 = P[clampIndex(si + 2, n)];
    const double u0 = u[clampIndex(si, n)];
    const double t = (tau - u0) / (u[clampIndex(si + 1, n)] - u0);
    // A NaN t (coincident points) takes the segment's start.
    if (!(t >= 1e-8)) {
      out[j] = p1;
    } else if (t > 0.99999999) {
      out[j] = p2;
    } else {
      const double t2 = t * t;
      const double t3 = t2 * t;
      out[j] = (p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 + (p1 * 3 - p0 - p2 * 3 + p3) * t3) * 0.5;
    }
  }
  out[0] = P[0];
  out[count - 1] = P[n - 1];
  return true;
}

// Control indexes (a, b, c, d) of B-spline segment g of m over n points.
void bsplineSegment(size_t g, size_t m, size_t n, size_t idx[4]) {
  if (n == 3 && (m == 2 || m == 3)) {
    static const size_t kTwo[2][4] = {{0, 0, 1, 1}, {0, 1, 2, 2}};
    static const size_t kThree[3][4] = {{0, 0, 0, 1}, {0, 1, 1, 2}, {1, 2, 2, 2}};
    const size_t* row = m == 2 ? kTwo[g] : kThree[g];
    for (int i = 0; i < 4; ++i) idx[i] = row[i];
    return;
  }
  const std::ptrdiff_t gi = static_cast<std::ptrdiff_t>(g);
  for (int i = 0; i < 4; ++i) idx[i] = clampIndex(gi - 2 + i, n);
}

bool bspline(const CurvePoints& P, unsigned count, CurvePoints& out) {
  bool result;
  if (commonRules(P, count, 2, out, &result)) return result;
  const size_t n = P.size();
  out.clear();
  if (n == 2) return CreateLinearInterpolation(P[0], P[1], count, out);

  // Spread count - 1 samples over n - 1, n or n + 1 segments, evenly where one of these fits.
  const uint64_t c = count;
  const uint64_t p0 = c / (n + 1);
  uint64_t m = n;
  uint64_t p = p0;
  uint64_t offset = 0;
  uint64_t extra = 0;  // rule 10: one more sample for `extra` segments taken from both ends
  if (p0 * (n + 1) + 1 == c) {
    m = n + 1;
  } else if (p0 * n + 1 == c) {
    m = n;
  } else if (p0 * (n - 1) + 1 == c) {
    m = n - 1;
  } else if ((p0 + 1) * (n + 1) + 1 == c) {
    m = n + 1, p = p0 + 1;
  } else if ((p0 + 1) * n + 1 == c) {
    m = n, p = p0 + 1;
  } else if ((p0 + 1) * (n - 1) + 1 == c) {
    m = n - 1, p = p0 + 1;
  } else if (p0 * (n + 1) + 2 == c) {
    m = n + 1, p = p0 + 1, offset = 1;
  } else if (p0 * n + 2 == c) {
    m = n, p = p0 + 1, offset = 1;
  } else if (p0 * (n - 1) + 2 == c) {
    m = n - 1, p = p0 + 1, offset = 1;
  } else {
    m = n;
    p = (c - 1) / n;
    extra = c - 1 - n * p;
  }
  // Alternating e[0], e[m - 1], e[1], e[m - 2], ...: the first ceil(extra / 2) segments and the
  // last floor(extra / 2) get one more (extra < m, so the two ends never meet).
  const uint64_t front = (extra + 1) / 2;
  const uint64_t back = extra / 2;

  out.reserve(count);
  if (offset) out.push_back(P[0]);
  for (uint64_t g = 0; g < m; ++g) {
    const uint64_t k = p + ((g < front || g >= m - back) ? 1 : 0);
    if (offset >= k) continue;
    size_t idx[4];
    bsplineSegment(static_cast<size_t>(g), static_cast<size_t>(m), n, idx);
    for (uint64_t v = offset; v < k; ++v) {
      const double t = static_cast<double>(v) / static_cast<double>(k);
      const double t2 = t * t;
      const double t3 = t2 * t;
      const double s = 1 - t;
      const double b0 = s * s * s / 6;
      const double b1 = (3 * t3 - 6 * t2 + 4) / 6;
      const double b2 = (-3 * t3 + 3 * t2 + 3 * t + 1) / 6;
      const double b3 = t3 / 6;
      out.push_back(P[idx[0]] * b0 + P[idx[1]] * b1 + P[idx[2]] * b2 + P[idx[3]] * b3);
    }
  }
  out[0] = P[0];
  out.push_back(P[n - 1]);
  return true;
}

}  // namespace

bool CreateLinearInterpolation(const V3& a, const V3& b, unsigned count, CurvePoints& out) {
  if (count < 2) return false;
  // Copies: a or b may be elements of out.
  const V3 from = a;
  const V3 to = b;
  out.resize(count);
  const double step = 1.0 / (count - 1);
  const V3 d = to - from;
  out[0] = from;
  for (unsigned i = 1; i + 1 < count; ++i) out[i] = from + d * (i * step);
  out[count - 1] = to;
  return true;
}

bool CreateBezier(const CurvePoints& points, unsigned count, CurvePoints& out) {
  return buildApart(points, count, out, bezier);
}

bool CreateCatmullRomSpline(const CurvePoints& points, unsigned count, CurvePoints& out) {
  return buildApart(points, count, out, catmullRom);
}

bool CreateBSpline(const CurvePoints& points, unsigned count, CurvePoints& out) {
  return buildApart(points, count, out, bspline);
}

bool CreateCurve(eCurveType kind, const CurvePoints& points, unsigned count, CurvePoints& out) {
  switch (kind) {
    case eCurveBSpline:
      return CreateBSpline(points, count, out);
    case eCurveBezier:
      return CreateBezier(points, count, out);
    default:
      return CreateCatmullRomSpline(points, count, out);
  }
}

}  // namespace KyMath
