#include "ZancSegmentClip.h"

#include <cmath>

bool IxSegmentCylinderClip(double* smin, double* smax, const double p0[3], const double d[3], double r, double h,
                           uint8_t* entry, uint8_t* exit) {
  *entry = 255;
  *exit = 255;
  const double a = d[0] * d[0] + d[1] * d[1];
  const double b = p0[0] * d[0] + p0[1] * d[1];
  const double k = p0[0] * p0[0] + p0[1] * p0[1] - r * r;
  const double disc = b * b - a * k;
  if (disc < 0.0) return false;
  // The side crossings and the interval are compared with numerators multiplied across.
  const double late = -b - *smax * a;
  if (late >= 0.0 && late * late > disc) return false;
  const double early = *smin * a + b;
  if (early >= 0.0 && early * early > disc) return false;
  const double root = std::sqrt(disc);

  double z0 = -p0[2], dz = d[2];
  if (dz < 0.0) {
    z0 = p0[2];
    dz = -dz;
  }
  if (z0 - h > *smax * dz || *smin * dz > z0 + h) return false;
  if ((z0 - h) * a > dz * (root - b) || dz * (-b - root) > (z0 + h) * a) return false;

  double sIn, sOut;
  if (a < 1e-16) {
    // Along the axis: only the caps bound the line.
    if (k > 0.0) return false;
    // No length at all (a sweep by a zero depth): a point, within the caps by the test above. A
    // direction of -0 turned the cap bounds into +inf and -inf, an empty interval taken as a hit.
    if (dz == 0.0) return true;
    sIn = (z0 - h) / dz;
    sOut = (z0 + h) / dz;
    *entry = *exit = 1;
  } else if (std::fabs(dz) < 1e-8) {
    if (std::fabs(p0[2]) > h) return false;
    sIn = (-b - root) / a;
    sOut = (root - b) / a;
    *entry = *exit = 0;
  } else {
    if ((z0 - h) * a > dz * (-b - root)) {
      sIn = (z0 - h) / dz;
      *entry = 1;
    } else {
      sIn = (-b - root) / a;
      *entry = 0;
    }
    if (dz * (root - b) > (z0 + h) * a) {
      sOut = (z0 + h) / dz;
      *exit = 1;
    } else {
      sOut = (root - b) / a;
      *exit = 0;
    }
  }
  if (sIn > *smin) *smin = sIn;
  if (sOut < *smax) *smax = sOut;
  return true;
}

int32_t IxSegmentBoxClip(double* smin, double* smax, const double o[3], const double d[3], const double inv[3],
                         const double e[3]) {
  return ZancClip::box(smin, smax, o, d, inv, e);
}
