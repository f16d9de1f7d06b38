#pragma once
// Scaled-box friction: between LCP solves, each friction row's box becomes +-mu times the force
// its normal row carries.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// For every row i whose link is not all ones (-1): lambda = x[i - link[i]], the box becomes
// [-mu |lambda|, mu |lambda|] (closed at 0 when lambda or mu is 0) and the state 0 (free).
// Non-finite forces and coefficients count as 0, with a trace line. Returns the number of
// friction rows.
KY_CORE_C_API int32_t lcp_set_friction_bounds(int32_t n, const double* x, double* lo, double* hi,
                                              const uint32_t* link, const double* mu, int32_t* state);
