#pragma once
// The forward solve of one diagonal tile, which the factor and the solves both take: inline and
// file-local in each, as it sits in their inner loops.

namespace {

// Overwrites a with the solution of L x = a, L a diagonal tile and d its inverse pivots.
inline void forwardTile(const double* L, const double* d, double* a) {
  const double x0 = a[0] * d[0];
  const double x1 = (a[1] - L[4] * x0) * d[1];
  const double x2 = (a[2] - L[8] * x0 - L[9] * x1) * d[2];
  const double x3 = (a[3] - L[12] * x0 - L[13] * x1 - L[14] * x2) * d[3];
  a[0] = x0;
  a[1] = x1;
  a[2] = x2;
  a[3] = x3;
}

}  // namespace
