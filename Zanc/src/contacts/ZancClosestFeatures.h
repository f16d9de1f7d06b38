#pragma once
// Local closest-feature tests shared by the triangle pair and the box-face pair: a feature pair is
// closest when every other corner of either polygon lies on the far side of the direction joining
// the pair's points. Corners are indexed as A[k], so both pointer arrays and arrays of points serve.
#include <cmath>

#include "ZancVec3.h"

namespace ZancClosestFeatures {

// The single-precision 1e-4 widened.
const double kTol = static_cast<double>(1e-4f);

using ZancVec3::dot3;
inline void sub3(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
// d scaled so that the direction tests compare like magnitudes.
inline void scaled(double d[3]) {
  const double s = 1.0 / ((std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) + 1.0) * 0.333);
  for (int k = 0; k < 3; ++k) d[k] *= s;
}
inline double length(const double* a, const double* b) {
  double d[3];
  sub3(a, b, d);
  return std::sqrt(dot3(d, d));
}

// True when the n corners of A (but skipA) lie behind p and those of B (but skipB) beyond q, along
// q - p, within tol; -1 skips none.
template <class CornersA, class CornersB>
bool onFarSides(const CornersA& A, int skipA, const double* p, const CornersB& B, int skipB, const double* q, int n,
                double tol) {
  double d[3], w[3];
  sub3(q, p, d);
  scaled(d);
  for (int k = 0; k < n; ++k) {
    if (k != skipA) {
      sub3(A[k], p, w);
      if (dot3(w, d) > tol) return false;
    }
    if (k != skipB) {
      sub3(B[k], q, w);
      if (dot3(w, d) < -tol) return false;
    }
  }
  return true;
}

// Parameter t of p's foot on the edge q0 q1, and the foot x; false for an edge of no length.
inline bool footOnEdge(const double* p, const double* q0, const double* q1, double* t, double x[3]) {
  double e[3], r[3];
  sub3(q1, q0, e);
  const double ee = dot3(e, e);
  if (ee == 0.0) return false;
  sub3(p, q0, r);
  *t = dot3(r, e) / ee;
  for (int k = 0; k < 3; ++k) x[k] = q0[k] + *t * e[k];
  return true;
}

// Parameters sp, tq of the closest points x, y of the lines through p0 p1 and q0 q1; false for
// parallel lines.
inline bool closestOnLines(const double* p0, const double* p1, const double* q0, const double* q1, double* sp,
                           double* tq, double x[3], double y[3]) {
  double d1[3], d2[3], r[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  sub3(p0, q0, r);
  const double a = dot3(d1, d1), e = dot3(d2, d2), b = dot3(d1, d2);
  const double den = b * b - a * e;
  if (den == 0.0) return false;
  const double rd1 = dot3(r, d1), rd2 = dot3(r, d2);
  *sp = (rd1 * e - rd2 * b) / den;
  *tq = (rd1 * b - rd2 * a) / den;
  for (int k = 0; k < 3; ++k) {
    x[k] = p0[k] + *sp * d1[k];
    y[k] = q0[k] + *tq * d2[k];
  }
  return true;
}

}  // namespace ZancClosestFeatures
