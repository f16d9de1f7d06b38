/*
 * Forwards its arguments unchanged to lcpSetFrictionBounds, which gets lo, hi and state writable.
 */
#include "lcp_set_friction_bounds.h"

int32_t lcp_set_friction_bounds(int32_t n, const double* x, double* lo, double* hi, const uint32_t* link,
                                const double* mu, int32_t* state) {
  return lcpSetFrictionBounds(n, x, lo, hi, link, mu, state);
}
