/*
 * Scales a vector to unit length in place and returns its old length; a zero vector stays
 * unchanged.
 */
#include "lsVec3.h"

#include <cmath>

double lsVec3::normalize() {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length > 0.0) {
    x /= length;
    y /= length;
    z /= length;
  }
  return length;
}
