#include "ZandsBoxResidual.h"

#include <algorithm>
#include <cmath>

#include "ZandsConstraints.h"

double ZandsBoxResidual(int32_t n, const double* x, const double* lower, const double* upper, const double* w) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double L = lower[i];
    const double U = upper[i];
    const bool noLower = L == kZandsNoLowerBound;
    const bool noUpper = U == kZandsNoUpperBound;
    double e;
    if (noLower && noUpper) {
      e = w[i];
    } else if (noLower) {
      e = std::min(-w[i], U - x[i]);
    } else if (noUpper) {
      e = std::min(x[i] - L, w[i]);
    } else {
      const double wPlus = w[i] >= 0.0 ? w[i] : 0.0;
      const double wMinus = w[i] <= 0.0 ? w[i] : 0.0;
      e = std::fabs(std::min(-wMinus, U - x[i])) + std::fabs(std::min(wPlus, x[i] - L));
    }
    sum += e * e;
  }
  return std::sqrt(sum);
}
