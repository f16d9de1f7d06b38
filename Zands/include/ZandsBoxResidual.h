#pragma once
// How far a point is from solving a boxed LCP: a norm of the natural residual, with
// w = A x - b and lower <= x <= upper. The largest finite double and its negative mean that a
// row has no bound on that side.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsConstraints.h"

// One row's share of the residual below, before squaring.
inline double ZandsBoxResidualTerm(double x, double L, double U, double w) {
  const bool noLower = L == kZandsNoLowerBound;
  const bool noUpper = U == kZandsNoUpperBound;
  if (noLower && noUpper) return w;
  if (noLower) return std::min(-w, U - x);
  if (noUpper) return std::min(x - L, w);
  const double wPlus = w >= 0.0 ? w : 0.0;
  const double wMinus = w <= 0.0 ? w : 0.0;
  return std::fabs(std::min(-wMinus, U - x)) + std::fabs(std::min(wPlus, x - L));
}

// Free rows count |w|; a row bounded on one side counts min(distance to the bound, w in the
// direction that bound allows); a row bounded on both sides counts both sides' parts.
KY_CORE_C_API double ZandsBoxResidual(int32_t n, const double* x, const double* lower, const double* upper,
                                      const double* w);
