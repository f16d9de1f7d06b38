#include "ZandsBoxResidual.h"

#include <algorithm>
#include <cmath>

#include "ZandsConstraints.h"

double ZandsBoxResidual(int32_t n, const double* x, const double* lower, const double* upper, const double* w) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double e = ZandsBoxResidualTerm(x[i], lower[i], upper[i], w[i]);
    sum += e * e;
  }
  return std::sqrt(sum);
}
