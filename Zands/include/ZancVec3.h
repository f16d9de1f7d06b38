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

// t is a column-major 4 x 4 rigid transform: the point's coordinates in its frame, and back.
inline void toLocal(const double* t, const double p[3], double out[3]) {
  const double d[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  for (int j = 0; j < 3; ++j) out[j] = dot3(d, t + 4 * j);
}

inline void toWorld(const double* t, const double l[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = t[i] * l[0] + t[4 + i] * l[1] + t[8 + i] * l[2] + t[12 + i];
}

}  // namespace ZancVec3
