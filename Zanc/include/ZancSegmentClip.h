#pragma once
// Clipping of a line p0 + s d, for s in [smin, smax], against a solid in the solid's own frame.
// Both routines keep no state and may run on any number of threads at once.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// Finite cylinder along z, centred at the origin, radius r, half height h. True when part of the
// line within the interval may lie inside; the interval is then narrowed to the line's crossings
// (codes 0 side, 1 cap). False leaves the interval as it was, with both codes 255.
KY_CORE_C_API bool IxSegmentCylinderClip(double* smin, double* smax, const double p0[3], const double d[3], double r,
                                         double h, uint8_t* entry, uint8_t* exit);

// Axis-aligned box of half extents e centred at the origin. inv holds 1/d per component (only read
// where |d| > 1e-14; smaller components count as parallel). 1 when the narrowed interval is not
// empty, else 0 (the interval may then be partly narrowed).
KY_CORE_C_API int32_t IxSegmentBoxClip(double* smin, double* smax, const double o[3], const double d[3],
                                       const double inv[3], const double e[3]);

namespace ZancClip {
// IxSegmentBoxClip for the library's own hot loops, inlined.
inline int32_t box(double* smin, double* smax, const double o[3], const double d[3], const double inv[3],
                   const double e[3]) {
  double lo = *smin, hi = *smax;
  int32_t ok = 1;
  for (int i = 0; i < 3; ++i) {
    if (d[i] > 1e-14) {
      const double a = (-e[i] - o[i]) * inv[i], b = (e[i] - o[i]) * inv[i];
      if (a > lo) lo = a;
      if (b < hi) hi = b;
    } else if (d[i] < -1e-14) {
      const double a = (e[i] - o[i]) * inv[i], b = (-e[i] - o[i]) * inv[i];
      if (a > lo) lo = a;
      if (b < hi) hi = b;
    } else if (o[i] < -e[i] || o[i] > e[i]) {
      ok = 0;
      break;
    }
    if (lo > hi) {
      ok = 0;
      break;
    }
  }
  *smin = lo;
  *smax = hi;
  return ok;
}
}  // namespace ZancClip
