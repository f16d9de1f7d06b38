#pragma once
// The Coulomb bound, the one friction rule of every solver: between solves each friction row's
// box becomes +-mu times the force its normal row carries. The direct and iterative solvers call
// it through lcp_set_friction_bounds or lcpSetFrictionBounds, the hybrid solver through
// ZandsHybridFrictionBounds; they differ only in how they report an override and in whether the
// rows' states are reset.
#include <cmath>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyLog.h"
#include "lcp_problem_data.h"

// How an override of a non-finite force or coefficient is reported: the direct and iterative
// solvers trace it, the hybrid solver warns (each with its own words).
enum class LcpFrictionReport { kTrace, kWarn };

// For every row i whose link is not all ones (-1): lambda = x[i - link[i]], the box becomes
// [-mu |lambda|, mu |lambda|] (closed at 0 when lambda or mu is 0) and the state 0 (free).
// Non-finite forces and coefficients count as 0, with a trace line. Returns the number of
// friction rows.
KY_CORE_C_API int32_t lcp_set_friction_bounds(int32_t n, const double* x, double* lo, double* hi,
                                              const uint32_t* link, const double* mu, int32_t* state);

// The same, inline for the solvers' sweeps; N > 0 fixes n at compile time. A null state leaves
// the states alone; with keepBounded a row at its lower or upper bound stays there as the bound
// moves (a pass near the answer), and only the others are freed.
template <int32_t N = 0, LcpFrictionReport Report = LcpFrictionReport::kTrace>
inline int32_t lcpSetFrictionBounds(int32_t size, const double* x, double* lo, double* hi, const uint32_t* link,
                                    const double* mu, int32_t* state, bool keepBounded = false) {
  const int32_t n = N > 0 ? N : size;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (link[i] == 0xFFFFFFFFu) continue;
    double lambda = x[i - static_cast<int32_t>(link[i])];
    if (!std::isfinite(lambda)) {
      lambda = 0.0;
      if constexpr (Report == LcpFrictionReport::kTrace) {
        Ky::LogTrace("Overriding a normal force that was infinite.\n");
      } else {
        Ky::LogWarn("Overriding a normal force that was infinite.\n");
      }
    }
    double m = mu[i];
    if (!std::isfinite(m)) {
      m = 0.0;
      if constexpr (Report == LcpFrictionReport::kTrace) {
        Ky::LogTrace("Overriding an friction coefficient that was infinite\n");
      } else {
        Ky::LogWarn("Overriding a friction coefficient that was infinite\n");
      }
    }
    if (state && !(keepBounded && (state[i] == kLcpStateLower || state[i] == kLcpStateUpper))) {
      state[i] = kLcpStateFree;
    }
    ++count;
    if (lambda > 0.0 && m != 0.0) {
      hi[i] = m * lambda;
      lo[i] = -m * lambda;
    } else if (lambda < 0.0 && m != 0.0) {
      hi[i] = -m * lambda;
      lo[i] = m * lambda;
    } else {
      hi[i] = 0.0;
      lo[i] = 0.0;
    }
  }
  return count;
}
