#pragma once
// Vector helpers shared across the engine.
#include "Ky/KyCoreExport.h"

// Normalises v in place and returns its former length. A vector whose squared length is not
// above 0 becomes (1, 0, 0) and the squared length is returned (0 for a zero vector).
KY_CORE_C_API double ZancVec3Normalize(double v[3]);

// The 3-vector products the inner code shares; `out` may be one of the inputs.
namespace ZancVec3 {

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void cross3(const double* a, const double* b, double* out) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

}  // namespace ZancVec3
