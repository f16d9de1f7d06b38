/*
 * Compares two vectors component by component, absolutely near zero and relative to both
 * magnitudes elsewhere.
 */
#include "Ky/BSpline.h"

#include <cmath>

namespace Ky {

bool areAlmostEqual(const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b, double tol) {
  const double av[3] = {a.x, a.y, a.z};
  const double bv[3] = {b.x, b.y, b.z};
  for (int i = 0; i < 3; ++i) {
    const double d = std::fabs(av[i] - bv[i]);
    const double ma = std::fabs(av[i]);
    const double mb = std::fabs(bv[i]);
    if (ma <= tol || mb <= tol) {
      // Negated so that a NaN difference, which fails every comparison, counts as unequal.
      if (!(d <= tol)) return false;
    } else if (!(d / ma <= tol && d / mb <= tol)) {
      return false;
    }
  }
  return true;
}

}  // namespace Ky
