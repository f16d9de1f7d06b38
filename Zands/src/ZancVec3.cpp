/*
 * Normalises a vector in place and returns its old length; a zero vector becomes (1, 0, 0).
 */
#include "ZancVec3.h"

#include <cmath>

extern "C" double ZancVec3Normalize(double v[3]) {
  const double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (s > 0.0) {
    const double length = std::sqrt(s);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return length;
  }
  v[0] = 1.0;
  v[1] = 0.0;
  v[2] = 0.0;
  return s;
}
