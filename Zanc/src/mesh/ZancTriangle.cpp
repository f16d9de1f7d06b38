/*
 * Derives a triangle's edge vectors and unit normal from its corners, and finds the point of a
 * triangle nearest to a given point. The normal is built from the stored edges, so these must be
 * computed first, and again after a corner moves. The nearest-point search uses neither: it works
 * on bare corner arrays and keeps no state.
 */
#include "ZancTriangle.h"

#include <cmath>
#include <cstring>

void ZancTriangleComputeEdges(ZancTriangle* t) {
  for (int k = 0; k < 3; ++k) {
    const double* a = t->vertex[k];
    const double* b = t->vertex[(k + 1) % 3];
    for (int j = 0; j < 3; ++j) t->edge[k][j] = b[j] - a[j];
  }
}

void ZancTriangleComputeNormal(ZancTriangle* t) {
  const double* e0 = t->edge[0];
  const double* e1 = t->edge[1];
  double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Corners on one line leave only rounding in the cross product, pointing anywhere: such a
  // triangle has no area and so no normal.
  const double a = std::sqrt(e0[0] * e0[0] + e0[1] * e0[1] + e0[2] * e0[2]);
  const double b = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  // The bound scales with both edge lengths, so it tests the angle between them and not the
  // triangle's size. An edge of zero length fails it too, which avoids dividing by zero.
  if (l > 1e-13 * a * b) {
    for (double& c : n) c /= l;
  } else {
    n[0] = n[1] = n[2] = 0.0;
  }
  for (int j = 0; j < 3; ++j) t->normal[j] = n[j];
}

// feature may be null; otherwise it receives 0, 1 or 2 for corner a, b or c, 3 for edge ab, 4 for
// bc, 5 for ca, and -1 for the interior.
void ZancTriangleClosestPoint(const double p[3], const double a[3], const double b[3], const double c[3], double q[3],
                              int32_t* feature) {
  int32_t where = -1;
  double ab[3], ac[3], ap[3], bp[3], cp[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = b[k] - a[k];
    ac[k] = c[k] - a[k];
    ap[k] = p[k] - a[k];
    bp[k] = p[k] - b[k];
    cp[k] = p[k] - c[k];
  }
  const auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
  if (d1 <= 0.0 && d2 <= 0.0) {
    where = 0;
    std::memcpy(q, a, 3 * sizeof(double));
  } else if (d3 >= 0.0 && d4 <= d3) {
    where = 1;
    std::memcpy(q, b, 3 * sizeof(double));
  } else if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    where = 3;
    // d1 - d3 equals the squared length of ab. With a = (0, 0, 0), b = (4, 0, 0) and p = (1, -2,
    // 0), d1 = 4 and d3 = -12, so v = 0.25 and q = (1, 0, 0).
    const double v = d1 / (d1 - d3);
    for (int k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k];
  } else if (d6 >= 0.0 && d5 <= d6) {
    where = 2;
    std::memcpy(q, c, 3 * sizeof(double));
  } else if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    where = 5;
    const double w = d2 / (d2 - d6);
    for (int k = 0; k < 3; ++k) q[k] = a[k] + w * ac[k];
  } else if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    where = 4;
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int k = 0; k < 3; ++k) q[k] = b[k] + w * (c[k] - b[k]);
  } else {
    // va, vb and vc are the unscaled weights of a, b and c; a zero sum can't be normalised, so
    // corner a is the answer then.
    const double den = va + vb + vc;
    if (!(den != 0.0)) {
      where = 0;
      std::memcpy(q, a, 3 * sizeof(double));
    } else {
      const double v = vb / den, w = vc / den;
      for (int k = 0; k < 3; ++k) q[k] = a[k] + ab[k] * v + ac[k] * w;
    }
  }
  if (feature) *feature = where;
}
