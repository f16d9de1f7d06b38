#include "convex/ZancGjk.h"
#include "ZancVec3.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {
using ZancVec3::dot3;

// One shape's support point along d (normalised unless zero) and h = point . d.
double support(ZancGeometryGetSupportFn fn, ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const double l = std::sqrt(dot3(d, d));
  const double u[3] = {l > 0.0 ? d[0] / l : d[0], l > 0.0 ? d[1] / l : d[1], l > 0.0 ? d[2] / l : d[2]};
  fn(g, t, u, p);
  return dot3(p, d);
}

// The simplex of difference points w_i = a_i - b_i reduced to the smallest subset whose affine hull
// holds the point nearest the origin, with its weights. False when no subset is well posed.
bool subalgorithm(double a[4][3], double b[4][3], double lambda[4], int32_t* count) {
  double w[4][3];
  const int32_t n = *count;
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) w[i][k] = a[i][k] - b[i][k];
  double bestD2 = DBL_MAX, bestL[4] = {0, 0, 0, 0};
  int32_t bestMask = 0;
  for (int32_t mask = 1; mask < (1 << n); ++mask) {
    int32_t idx[4], m = 0;
    for (int32_t i = 0; i < n; ++i)
      if (mask & (1 << i)) idx[m++] = i;
    // Weights on the affine hull: minimise |sum l_i w_i|^2 with sum l_i = 1, through the
    // differences from the first point (a Gram system of size m - 1).
    double l[4] = {1, 0, 0, 0};
    if (m > 1) {
      double e[3][3], G[3][3], r[3];
      for (int32_t i = 1; i < m; ++i)
        for (int k = 0; k < 3; ++k) e[i - 1][k] = w[idx[i]][k] - w[idx[0]][k];
      const int32_t q = m - 1;
      for (int32_t i = 0; i < q; ++i) {
        r[i] = -dot3(e[i], w[idx[0]]);
        for (int32_t j = 0; j < q; ++j) G[i][j] = dot3(e[i], e[j]);
      }
      // Gaussian elimination with partial pivoting.
      double x[3] = {0, 0, 0};
      bool ok = true;
      for (int32_t c = 0; c < q && ok; ++c) {
        int32_t piv = c;
        for (int32_t i = c + 1; i < q; ++i)
          if (std::fabs(G[i][c]) > std::fabs(G[piv][c])) piv = i;
        if (std::fabs(G[piv][c]) < 1e-20) ok = false;
        if (!ok) break;
        for (int32_t j = 0; j < q; ++j) std::swap(G[c][j], G[piv][j]);
        std::swap(r[c], r[piv]);
        for (int32_t i = c + 1; i < q; ++i) {
          const double f = G[i][c] / G[c][c];
          for (int32_t j = c; j < q; ++j) G[i][j] -= f * G[c][j];
          r[i] -= f * r[c];
        }
      }
      if (!ok) continue;
      for (int32_t c = q - 1; c >= 0; --c) {
        double v = r[c];
        for (int32_t j = c + 1; j < q; ++j) v -= G[c][j] * x[j];
        x[c] = v / G[c][c];
      }
      l[0] = 1.0;
      for (int32_t i = 0; i < q; ++i) {
        l[i + 1] = x[i];
        l[0] -= x[i];
      }
    }
    bool inside = true;
    for (int32_t i = 0; i < m; ++i) inside = inside && l[i] > 0.0;
    if (!inside) continue;
    double v[3] = {0, 0, 0};
    for (int32_t i = 0; i < m; ++i)
      for (int k = 0; k < 3; ++k) v[k] += l[i] * w[idx[i]][k];
    const double d2 = dot3(v, v);
    if (d2 < bestD2) {
      bestD2 = d2;
      bestMask = mask;
      for (int32_t i = 0; i < 4; ++i) bestL[i] = i < m ? l[i] : 0.0;
    }
  }
  if (!bestMask) return false;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i)
    if (bestMask & (1 << i)) {
      for (int k = 0; k < 3; ++k) {
        a[m][k] = a[i][k];
        b[m][k] = b[i][k];
      }
      lambda[m] = bestL[m];
      ++m;
    }
  *count = m;
  return true;
}

}  // namespace

bool ZancGjkRun(const ZancGjkShapes& shapes, int32_t maxIterations) {
  double a[4][3], b[4][3], lambda[4] = {1, 0, 0, 0};
  // The first points along the line between the two translations.
  const double* tA = shapes.transformA;
  const double* tB = shapes.transformB;
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = (tB ? tB[12 + k] : 0.0) - (tA ? tA[12 + k] : 0.0);
  const double nd[3] = {-d[0], -d[1], -d[2]};
  support(shapes.supportA, shapes.geometryA, tA, d, a[0]);
  support(shapes.supportB, shapes.geometryB, tB, nd, b[0]);
  int32_t count = 1;
  const double best0 = static_cast<double>(1e30f);
  double best = best0;
  for (int32_t it = 0; it < maxIterations; ++it) {
    if (count == 1)
      lambda[0] = 1.0;
    else
      subalgorithm(a, b, lambda, &count);  // a failure keeps the simplex as it is
    if (count > 3) return true;
    double pA[3] = {0, 0, 0}, pB[3] = {0, 0, 0};
    for (int32_t i = 0; i < count; ++i)
      for (int k = 0; k < 3; ++k) {
        pA[k] += lambda[i] * a[i][k];
        pB[k] += lambda[i] * b[i][k];
      }
    const double v[3] = {pB[0] - pA[0], pB[1] - pA[1], pB[2] - pA[2]};
    const double d2 = dot3(v, v);
    // Overlapping, or nearer than 1e-4: overlap.
    if (d2 < 1e-8) return true;
    const double nv[3] = {-v[0], -v[1], -v[2]};
    const double g = support(shapes.supportA, shapes.geometryA, tA, v, a[count]) +
                     support(shapes.supportB, shapes.geometryB, tB, nv, b[count]);
    // The distance has converged, or stopped decreasing: apart.
    if (std::max(0.0, g + d2) < 1e-8) return false;
    if (!(d2 < best)) return false;
    lambda[count] = 0.0;
    ++count;
    best = d2;
  }
  return true;
}

bool ZancGjkOverlap(const ZancModel* a, const ZancModel* b, const double* TA, const double* TB) {
  const ZancGeometryTypeTable* table = gZancGeometryTypeTable;
  const int32_t ta = a->geometry->typeId, tb = b->geometry->typeId;
  if (!table || ta < 0 || tb < 0 || ta >= table->count || tb >= table->count) return false;
  ZancGjkShapes shapes{table->getSupport[ta], a->geometry, TA, table->getSupport[tb], b->geometry, TB};
  if (!shapes.supportA || !shapes.supportB) return false;
  return ZancGjkRun(shapes, 40);
}
