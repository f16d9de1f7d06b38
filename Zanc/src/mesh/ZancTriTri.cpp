// Triangle-triangle depth along a direction.
#include "ZancTriTri.h"

#include <cfloat>
#include <cmath>

#include "ZancVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

namespace {

// True when p lies within the prism that triangle's outline sweeps along the direction, its sides
// included. TriTriPrepare turns the side planes inward, so a negative value means outside. A point
// just computed on one side passes that side as skipEdge, or rounding could reject it; -1 tests
// all three.
inline bool insidePrism(const ZancTriTriTest* test, int triangle, const double p[3], int skipEdge) {
  for (int m = 0; m < 3; ++m) {
    if (m == skipEdge) continue;
    const double* plane = test->sidePlane[3 * triangle + m];
    if (dot3(plane, p) - plane[3] < 0.0) return false;
  }
  return true;
}

// Moves p along d onto triangle b's plane and keeps the pair when it measures less.
void projectAndKeep(ZancTriTriTest* test, int a, int b, const double p[3]) {
  const double* plane = test->plane[b];
  const double k = dot3(plane, test->direction);
  if (std::fabs(k) < 1e-14) return;
  const double t = (plane[3] - dot3(plane, p)) / k;
  // Both orders of a and b measure the same thing: how far along the direction triangle 1's point
  // must go to reach triangle 0's. From a corner of triangle 0 the travel t runs the other way,
  // hence the minus. The result may be negative, and the smallest wins.
  const double measure = a == 1 ? t : -t;
  if (measure < test->depth) {
    for (int i = 0; i < 3; ++i) {
      test->point[a][i] = p[i];
      test->point[b][i] = p[i] + t * test->direction[i];
    }
    test->depth = measure;
  }
}

}  // namespace

// A plane and its flipped copy count as the same: (0, 0, 1, 2) and (0, 0, -1, -2) hold the same
// points.
bool TriTriSamePlane(const double a[4], const double b[4]) {
  bool same = std::fabs(a[3] - b[3]) <= 1e-14;
  bool opposite = std::fabs(a[3] + b[3]) <= 1e-14;
  for (int i = 0; i < 3; ++i) {
    same = same && std::fabs(a[i] - b[i]) <= 1e-14;
    opposite = opposite && std::fabs(a[i] + b[i]) <= 1e-14;
  }
  return same || opposite;
}

int32_t TriTriPrepare(ZancTriTriTest* test) {
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 3; ++i) test->plane[t][i] = test->normal[t][i];
    test->plane[t][3] = dot3(test->plane[t], test->vertex[3 * t]);
  }
  // Returning here leaves the side planes unfilled, so a result of 0 must lead to TriTriCoplanar,
  // which doesn't read them.
  if (TriTriSamePlane(test->plane[0], test->plane[1])) return 0;
  for (int t = 0; t < 2; ++t) {
    // The cross product of direction and edge points into the triangle only when the direction
    // runs along the normal; against it, the sign flips the plane back inward for insidePrism.
    const double sign = dot3(test->direction, test->normal[t]) < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) {
      const double* v0 = test->vertex[3 * t + k];
      const double* v1 = test->vertex[3 * t + (k + 1) % 3];
      const double edge[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
      double* plane = test->sidePlane[3 * t + k];
      cross3(test->direction, edge, plane);
      for (int i = 0; i < 3; ++i) plane[i] *= sign;
      plane[3] = dot3(plane, v0);
    }
  }
  return 1;
}

bool TriTriSegmentPlane(const double start[3], const double end[3], const double plane[4], double point[3]) {
  const double d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const double k = dot3(plane, d);
  if (std::fabs(k) < 1e-14) return false;
  // Fraction of the way from start to end, both ends included: from z = 0 to z = 4 against the
  // plane z = 1, s = 1 / 4.
  const double s = (plane[3] - dot3(plane, start)) / k;
  if (s < 0.0 || s > 1.0) return false;
  for (int i = 0; i < 3; ++i) point[i] = start[i] + s * d[i];
  return true;
}

int32_t TriTriEdgesAgainstPlane(ZancTriTriTest* test, int32_t a, int32_t b) {
  int inside = 0;
  for (int k = 0; k < 3; ++k) {
    const double* p = test->vertex[3 * a + k];
    if (!insidePrism(test, b, p, -1)) continue;
    ++inside;
    projectAndKeep(test, a, b, p);
  }
  // Travel to b's plane varies linearly over a, so with all of a inside the prism its corners
  // already hold the smallest value. The 1 tells TriTriIntersect to skip the reverse pass.
  if (inside == 3) return 1;
  for (int k = 0; k < 3; ++k) {
    const double* v0 = test->vertex[3 * a + k];
    const double* v1 = test->vertex[3 * a + (k + 1) % 3];
    for (int m = 0; m < 3; ++m) {
      double p[3];
      if (!TriTriSegmentPlane(v0, v1, test->sidePlane[3 * b + m], p)) continue;
      if (!insidePrism(test, b, p, m)) continue;
      projectAndKeep(test, a, b, p);
    }
  }
  return 0;
}

bool TriTriCoplanar(ZancTriTriTest* test) {
  const double* d = test->direction;
  double e[3];
  // Within the shared plane the problem becomes flat: u measures along the direction and w across
  // it, so points with equal w can meet by sliding along d.
  cross3(d, test->normal[0], e);
  double u[6], w[6];
  for (int i = 0; i < 6; ++i) {
    u[i] = dot3(test->vertex[i], d);
    w[i] = dot3(test->vertex[i], e);
  }
  bool found = false;
  int bestR = 0, bestCorner = 0, bestM = 0;
  double bestS = 0.0;
  for (int r = 0; r < 2; ++r) {
    const int other = 1 - r;
    for (int k = 0; k < 3; ++k) {
      const int ck = 3 * r + k;
      for (int m = 0; m < 3; ++m) {
        const int c0 = 3 * other + m, c1 = 3 * other + (m + 1) % 3;
        // An edge running along d has no single crossing and would divide by zero; the edges
        // beside it cover its ends.
        if (w[c0] == w[c1]) continue;
        const double lo = std::fmin(w[c0], w[c1]), hi = std::fmax(w[c0], w[c1]);
        if (w[ck] < lo || w[ck] > hi) continue;
        // Counted back from c1: with w of 0 at c0, 4 at c1 and 1 at the corner, s = 3 / 4, which
        // lands a quarter of the way from c0.
        const double s = (w[c1] - w[ck]) / (w[c1] - w[c0]);
        const double ue = u[c1] - (u[c1] - u[c0]) * s;
        const double measure = r == 0 ? u[ck] - ue : ue - u[ck];
        if (measure < test->depth) {
          test->depth = measure;
          found = true;
          bestR = r;
          bestCorner = ck;
          bestM = m;
          bestS = s;
        }
      }
    }
  }
  if (!found) return false;
  const int other = 1 - bestR;
  const double* c0 = test->vertex[3 * other + bestM];
  const double* c1 = test->vertex[3 * other + (bestM + 1) % 3];
  for (int i = 0; i < 3; ++i) {
    test->point[bestR][i] = test->vertex[bestCorner][i];
    test->point[other][i] = c1[i] - (c1[i] - c0[i]) * bestS;
  }
  return true;
}

// The caller must set depth to DBL_MAX beforehand: the passes only ever lower it, and an unchanged
// value is what reports that no pair was found.
bool TriTriIntersect(ZancTriTriTest* test) {
  if (TriTriPrepare(test)) {
    if (TriTriEdgesAgainstPlane(test, 0, 1) != 1) TriTriEdgesAgainstPlane(test, 1, 0);
  } else {
    TriTriCoplanar(test);
  }
  return test->depth != DBL_MAX;
}
