#pragma once
// How far a point is from solving a boxed LCP: a norm of the natural residual, with
// w = A x - b and lower <= x <= upper. The largest finite double and its negative mean that a
// row has no bound on that side.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <immintrin.h>

#include "Ky/KyCoreExport.h"
#include "ZandsConstraints.h"

// One row's share of the residual below, before squaring.
inline double ZandsBoxResidualTerm(double x, double L, double U, double w) {
  const bool noLower = L == kZandsNoLowerBound;
  const bool noUpper = U == kZandsNoUpperBound;
  if (noLower && noUpper) return w;
  if (noLower) return std::min(-w, U - x);
  if (noUpper) return std::min(x - L, w);
  const double wPlus = w >= 0.0 ? w : 0.0;
  const double wMinus = w <= 0.0 ? w : 0.0;
  return std::fabs(std::min(-wMinus, U - x)) + std::fabs(std::min(wPlus, x - L));
}

// ZandsBoxResidualTerm of four rows at once, squared, for processors with AVX: every case is
// taken in each lane and the row's own is kept, each with the scalar form's operations and bits
// (std::min(a, b) is b < a ? b : a, as _mm256_min_pd(b, a)).
__attribute__((target("avx"))) inline __m256d ZandsBoxResidualTermsSquared4(__m256d x, __m256d L, __m256d U,
                                                                           __m256d w) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d noLower = _mm256_cmp_pd(L, _mm256_set1_pd(kZandsNoLowerBound), _CMP_EQ_OQ);
  const __m256d noUpper = _mm256_cmp_pd(U, _mm256_set1_pd(kZandsNoUpperBound), _CMP_EQ_OQ);
  const __m256d upperGap = _mm256_sub_pd(U, x);
  const __m256d lowerGap = _mm256_sub_pd(x, L);
  const __m256d upperOnly = _mm256_min_pd(upperGap, _mm256_xor_pd(w, sign));
  const __m256d lowerOnly = _mm256_min_pd(w, lowerGap);
  const __m256d wPlus = _mm256_and_pd(w, _mm256_cmp_pd(w, zero, _CMP_GE_OQ));
  const __m256d wMinus = _mm256_and_pd(w, _mm256_cmp_pd(w, zero, _CMP_LE_OQ));
  const __m256d both = _mm256_add_pd(_mm256_andnot_pd(sign, _mm256_min_pd(upperGap, _mm256_xor_pd(wMinus, sign))),
                                     _mm256_andnot_pd(sign, _mm256_min_pd(lowerGap, wPlus)));
  __m256d e = _mm256_blendv_pd(both, lowerOnly, noUpper);
  e = _mm256_blendv_pd(e, upperOnly, noLower);
  e = _mm256_blendv_pd(e, w, _mm256_and_pd(noLower, noUpper));
  return _mm256_mul_pd(e, e);
}

// Free rows count |w|; a row bounded on one side counts min(distance to the bound, w in the
// direction that bound allows); a row bounded on both sides counts both sides' parts.
KY_CORE_C_API double ZandsBoxResidual(int32_t n, const double* x, const double* lower, const double* upper,
                                      const double* w);
