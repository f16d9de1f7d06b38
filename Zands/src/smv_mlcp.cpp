/*
 * Holds one boxed problem by pointer and picks starting row states from its bounds; the problem
 * arrays are neither copied nor solved here. A reset must come before reset_indices, which reads
 * the bounds and writes through the index pointer that reset chose.
 */
#include "smv_mlcp.h"

#include "KyPlatform/KyLog.h"

namespace {

constexpr double kAbsentBoundThreshold = 10000.0;

}  // namespace

smv_mlcp::smv_mlcp(int32_t n_, const double* M_, const double* q_, const double* lo_, const double* hi_, double* z_,
                   double* w_, int32_t* index_)
    : smv_mlcp() {
  reset(n_, M_, q_, lo_, hi_, z_, w_, index_);
}

int32_t smv_mlcp::reset(int32_t n_, const double* M_, const double* q_, const double* lo_, const double* hi_,
                        double* z_, double* w_, int32_t* index_) {
  if (n_ > kSmvMlcpMaxSize) {
    // The solver's arrays hold 16 rows; a larger constraint cannot be solved here.
    Ky::LogDebug("smv_mlcp::reset: size %d exceeds 16.\n", n_);
    n_ = 0;
  }
  n = n_ > 0 ? n_ : 0;
  M = M_;
  q = q_;
  lo = lo_;
  hi = hi_;
  z = z_;
  w = w_;
  return reset(index_);
}

int32_t smv_mlcp::reset(int32_t* index_) {
  for (int32_t i = 0; i < n; ++i) internal_index[i] = 0;
  index = index_ ? index_ : internal_index;
  return 0;
}

int32_t smv_mlcp::reset_indices() {
  for (int32_t i = 0; i < n; ++i) {
    // Both tests include the threshold itself: lo = -10000 with hi = 5 gives 4, while lo = 0 gives
    // 2 whatever hi is.
    const bool noLower = lo[i] <= -kAbsentBoundThreshold;
    const bool noUpper = hi[i] >= kAbsentBoundThreshold;
    if (noLower && noUpper) {
      index[i] = 0;
    } else if (noLower) {
      index[i] = 4;
    } else {
      index[i] = 2;
    }
  }
  return 0;
}
