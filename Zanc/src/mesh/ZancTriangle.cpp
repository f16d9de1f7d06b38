#include "ZancTriangle.h"

#include <cmath>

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
  if (l > 1e-13 * a * b) {
    for (double& c : n) c /= l;
  } else {
    n[0] = n[1] = n[2] = 0.0;
  }
  for (int j = 0; j < 3; ++j) t->normal[j] = n[j];
}
