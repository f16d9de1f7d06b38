#pragma once
// Small helpers the pivoting LCP solver's files share, inline so that the loops calling them see
// them whole: the product of two six-wide rows every entry of A takes, a dot product, and the
// solve's statistics.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ZandsConstraints.h"
#include "lcp_problem_data.h"

// The product of two six-wide rows (a row of J M^-1 or of J, or a body's velocity) in the one
// order of additions every entry of A and every product with it takes: the entries agree to the
// bit wherever they are formed.
inline double rowProduct(const double* a, const double* b) {
  return ((a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3])) + (a[4] * b[4] + a[5] * b[5]);
}

// The sum of a[k] b[k] for k < n, in four partial sums: a single sum is one chain of dependent
// additions.
inline double lcpDot(const double* a, const double* b, int32_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += a[k] * b[k];
    s1 += a[k + 1] * b[k + 1];
    s2 += a[k + 2] * b[k + 2];
    s3 += a[k + 3] * b[k + 3];
  }
  for (; k < n; ++k) s0 += a[k] * b[k];
  return (s0 + s1) + (s2 + s3);
}

// Adds a solve's passes, and a failure, to the record's statistics when it keeps them.
inline void recordStatistics(ZandsConstraints* record, int32_t iterations, int32_t code) {
  ZandsSolverStatistics* stats = record ? record->statistics : nullptr;
  if (!stats) return;
  stats->iterationSum += iterations;
  stats->iterationMax = std::max(stats->iterationMax, iterations);
  if (code != kLcpSolved) stats->failureCount += 1;
}

// A pass whose states no longer change is the answer only when its x is finite: non-finite data
// (a NaN in b) leaves every comparison of the pivot rule false and the states as they are.
inline bool lcpAllFinite(const double* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}
