#pragma once
// Dense vector helpers of the solvers and the stepper: n doubles, four entries at a time, then the
// rest.
#include <cmath>
#include <cstdint>

#include "Ky/KyCoreExport.h"

// destination <- source
KY_CORE_C_API void ZandsVectorCopy(int32_t n, const double* source, double* destination);
// x <- alpha x; alpha exactly 0 writes zeros without reading x.
KY_CORE_C_API void ZandsVectorScale(int32_t n, double alpha, double* x);
// y <- y + alpha x
KY_CORE_C_API void ZandsVectorAxpy(int32_t n, double alpha, const double* x, double* y);
// b <- b - a
KY_CORE_C_API void ZandsVectorSubtract(int32_t n, const double* a, double* b);
// out <- beta out + alpha x y (element-wise); beta exactly 0 does not read out.
KY_CORE_C_API void ZandsVectorMultiplyAdd(int32_t n, double alpha, const double* x, const double* y, double beta,
                                          double* out);
// Entries that are not finite become 0.
inline void ZandsVectorZeroNonFinite(int32_t n, double* x) {
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) x[i] = 0.0;
  }
}
