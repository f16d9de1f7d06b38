#pragma once
// The boxed mixed LCP of one small constraint: w = M z + q with lo <= z <= hi, every row free
// (w = 0), at its lower bound (z = lo, w >= 0) or at its upper bound (z = hi, w <= 0). The largest
// finite double and its negative mean that a row has no bound on that side.
#include <cstdint>

#include "Ky/KyCoreExport.h"

constexpr int32_t kSmvMlcpMaxSize = 16;

class KY_CORE_API smv_mlcp {
 public:
  smv_mlcp() = default;
  // See reset.
  smv_mlcp(int32_t n, const double* M, const double* q, const double* lo, const double* hi, double* z, double* w,
           int32_t* index);
  // Copies every field, the index pointer included.
  smv_mlcp(const smv_mlcp&) = default;
  smv_mlcp& operator=(const smv_mlcp&) = default;

  // Stores the problem; the states go to `index`, or to the internal array when it is null (whose
  // first n entries are cleared). Sizes above 16 are refused with a debug line and kept at 0.
  // Returns 0.
  int32_t reset(int32_t n, const double* M, const double* q, const double* lo, const double* hi, double* z,
                double* w, int32_t* index);
  // The same for the index array alone.
  int32_t reset(int32_t* index);
  // States from the bounds, treating bounds beyond +-10000 as absent: free when both are, upper
  // when only the lower one is, lower otherwise. Returns 0.
  int32_t reset_indices();

  int32_t n = 0;
  const double* M = nullptr;  // n x n, row-major
  const double* q = nullptr;
  const double* lo = nullptr;
  const double* hi = nullptr;
  double* z = nullptr;  // written by the solver
  double* w = nullptr;  // written by the solver
  int32_t internal_index[kSmvMlcpMaxSize] = {};
  int32_t* index = nullptr;  // 0 free, 2 lower, 4 upper
};
