#include "lcp_set_friction_bounds.h"

#include <cmath>

#include "KyPlatform/KyLog.h"

int32_t lcp_set_friction_bounds(int32_t n, const double* x, double* lo, double* hi, const uint32_t* link,
                                const double* mu, int32_t* state) {
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (link[i] == 0xFFFFFFFFu) continue;
    double lambda = x[i - static_cast<int32_t>(link[i])];
    if (!std::isfinite(lambda)) {
      lambda = 0.0;
      Ky::LogTrace("Overriding a normal force that was infinite.\n");
    }
    double m = mu[i];
    if (!std::isfinite(m)) {
      m = 0.0;
      Ky::LogTrace("Overriding an friction coefficient that was infinite\n");
    }
    state[i] = 0;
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
