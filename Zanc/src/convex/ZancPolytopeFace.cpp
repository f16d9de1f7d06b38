/*
 * Derives a triangular face's plane from its corners a, b and c, storing a normal and the offset d
 * for which every plane point p satisfies dot(normal, p) = d.
 */
#include "ZancPolytopeFace.h"

#include <cmath>

#include "ZancVec3.h"

void ZancFacePlane(ZancPolytopeFace* face, int32_t flag) {
  double ab[3], bc[3], n[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = face->b[i] - face->a[i];
    bc[i] = face->c[i] - face->b[i];
  }
  ZancVec3::cross3(ab, bc, n);
  const double length = std::sqrt(ZancVec3::dot3(n, n));
  if (flag == kZancFacePlaneArea) {
    if (length == 0.0)
      for (int i = 0; i < 3; ++i) n[i] = (face->a[i] + face->b[i] + face->c[i]) / 3.0;
  } else if (length > 0.0) {
    for (double& x : n) x /= length;
  } else {
    // A zero-area face has no cross product to normalise, so the direction of the corner sum
    // stands in.
    for (int i = 0; i < 3; ++i) n[i] = face->a[i] + face->b[i] + face->c[i];
    const double s = std::sqrt(ZancVec3::dot3(n, n));
    if (s > 0.0)
      for (double& x : n) x /= s;
  }
  for (int i = 0; i < 3; ++i) face->normal[i] = n[i];
  face->d = ZancVec3::dot3(n, face->a);
}
