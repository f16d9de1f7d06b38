#pragma once
// How far a point is from solving a boxed LCP: a norm of the natural residual, with
// w = A x - b and lower <= x <= upper. The largest finite double and its negative mean that a
// row has no bound on that side.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// Free rows count |w|; a row bounded on one side counts min(distance to the bound, w in the
// direction that bound allows); a row bounded on both sides counts both sides' parts.
KY_CORE_C_API double ZandsBoxResidual(int32_t n, const double* x, const double* lower, const double* upper,
                                      const double* w);
