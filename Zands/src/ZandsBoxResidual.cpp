#include "ZandsBoxResidual.h"

#include <algorithm>
#include <cmath>

#include "ZandsConstraints.h"
#include "ZandsKernels.h"

namespace {

// The squared terms of rows [0, n & ~3), four rows at a time without a branch per row (a small
// solve's rows alternate between kinds of bounds), summed one by one in row order: the scalar
// loop's bits, which the caller continues.
__attribute__((target("avx"))) double leadingSquaresAVX(int32_t n, const double* x, const double* lower,
                                                        const double* upper, const double* w) {
  double sum = 0.0;
  alignas(32) double squares[4];
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    _mm256_store_pd(squares, ZandsBoxResidualTermsSquared4(_mm256_loadu_pd(x + i), _mm256_loadu_pd(lower + i),
                                                           _mm256_loadu_pd(upper + i), _mm256_loadu_pd(w + i)));
    sum += squares[0];
    sum += squares[1];
    sum += squares[2];
    sum += squares[3];
  }
  return sum;
}

}  // namespace

double ZandsBoxResidual(int32_t n, const double* x, const double* lower, const double* upper, const double* w) {
  double sum = 0.0;
  int32_t i = 0;
  if (n >= 4 && ZandsUsesAVX()) {
    sum = leadingSquaresAVX(n, x, lower, upper, w);
    i = n & ~3;
  }
  for (; i < n; ++i) {
    const double e = ZandsBoxResidualTerm(x[i], lower[i], upper[i], w[i]);
    sum += e * e;
  }
  return std::sqrt(sum);
}
