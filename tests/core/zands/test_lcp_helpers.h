#pragma once
// Dense references, random problems and the LCP condition checker shared by the matrix and LCP
// tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "ZandsConstraints.h"
#include "ZandsKernels.h"
#include "bvbCholRRT.h"
#include "lcp_problem_data.h"
#include "smv_matrix.h"

namespace lcptest {

constexpr double kMax = 1.7976931348623157e308;

inline double& at(std::vector<double>& a, int n, int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
inline double at(const std::vector<double>& a, int n, int i, int j) { return a[static_cast<size_t>(i) * n + j]; }

// Solution of A x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> denseSolve(std::vector<double> A, int n, std::vector<double> b) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(at(A, n, r, c)) > std::fabs(at(A, n, p, c))) p = r;
    }
    if (p != c) {
      for (int k = 0; k < n; ++k) std::swap(at(A, n, c, k), at(A, n, p, k));
      std::swap(b[c], b[p]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = at(A, n, r, c) / at(A, n, c, c);
      for (int k = c; k < n; ++k) at(A, n, r, k) -= f * at(A, n, c, k);
      b[r] -= f * b[c];
    }
  }
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < n; ++k) s -= at(A, n, r, k) * b[k];
    b[r] = s / at(A, n, r, r);
  }
  return b;
}

inline std::vector<double> denseMultiply(const std::vector<double>& A, int n, const double* x) {
  std::vector<double> y(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) y[i] += at(A, n, i, j) * x[j];
  }
  return y;
}

// Symmetric, diagonally dominant, with a variable band: row i couples back up to `reach` rows.
inline std::vector<double> randomBandedSpd(int n, int reach, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<int> back(0, reach);
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = std::max(0, i - back(rng)); j < i; ++j) at(A, n, i, j) = at(A, n, j, i) = value(rng);
  }
  for (int i = 0; i < n; ++i) {
    double s = 1.0;
    for (int j = 0; j < n; ++j) {
      if (j != i) s += std::fabs(at(A, n, i, j));
    }
    at(A, n, i, i) = s;
  }
  return A;
}

// B B^T / n + a diagonal in [0.5, 1.5]: eigenvalues within about [0.5, 5.5].
inline std::vector<double> randomSpd(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_real_distribution<double> diag(0.5, 1.5);
  std::vector<double> B(static_cast<size_t>(n) * n);
  for (double& v : B) v = value(rng);
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += at(B, n, i, k) * at(B, n, j, k);
      at(A, n, i, j) = s / n;
    }
    at(A, n, i, i) += diag(rng);
  }
  return A;
}

// Stores a dense symmetric matrix: the lower triangle through setElement for the block matrix,
// both triangles of the array for the dense one. The matrix must be allocated for n.
inline void fillMatrix(LCPMatrix& m, const std::vector<double>& A, int n) {
  if (smv_matrix* s = dynamic_cast<smv_matrix*>(&m)) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) s->A[i * n + j] = at(A, n, i, j);
    }
    return;
  }
  m.reset_sparse_maps();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) m.setElement(i, j, at(A, n, i, j));
  }
}

// The tile kernel variants this machine runs, and a guard that goes back to no choice.
inline std::vector<ZandsBvbKernel> runnableKernels() {
  std::vector<ZandsBvbKernel> out;
  for (ZandsBvbKernel v : {ZandsBvbKernel::Plain, ZandsBvbKernel::SSE, ZandsBvbKernel::AVX, ZandsBvbKernel::AVXFMA}) {
    if (ZandsGetBvbKernel(v)) out.push_back(v);
  }
  return out;
}

inline const char* kernelName(ZandsBvbKernel v) {
  switch (v) {
    case ZandsBvbKernel::Plain: return "plain";
    case ZandsBvbKernel::SSE: return "SSE";
    case ZandsBvbKernel::AVX: return "AVX";
    case ZandsBvbKernel::AVXFMA: return "AVX+FMA";
    default: return "none";
  }
}

struct KernelChoiceReset {
  ~KernelChoiceReset() { ZandsForceBvbKernel(ZandsBvbKernel::None); }
};

// Gives the work arrays of lcp_problem_data_allocate back to their handler.
inline void releaseWork(problem_data& work, ZanMemoryHandler& handler) {
  for (void* a : {static_cast<void*>(work.mjj), static_cast<void*>(work.z0), static_cast<void*>(work.zbest),
                  static_cast<void*>(work.idxbest), static_cast<void*>(work.w), static_cast<void*>(work.qjj),
                  static_cast<void*>(work.tight), static_cast<void*>(work.P)}) {
    if (a) handler.destroy_aligned(a);
  }
  work = problem_data{};
}

// A record that only carries statistics, for LCP function calls on hand-made matrices.
struct StatisticsRecord {
  ZandsSolverStatistics stats{};
  ZandsConstraints record{};
  StatisticsRecord() {
    ZandsSolverStatisticsReset(&stats);
    record.statistics = &stats;
  }
};

// Checks the complementarity conditions of a boxed LCP solution with w = A x - b, from the
// test's own dense A: x within the box, w = 0 on free rows, w >= 0 at the lower bound, w <= 0 at
// the upper bound, x = 0 on fixed rows, and each state matching x.
inline void expectLcpConditions(const std::vector<double>& A, int n, const double* x, const double* b,
                                const double* lo, const double* hi, const int32_t* state, double tau,
                                const std::string& what) {
  SCOPED_TRACE(what);
  const std::vector<double> Ax = denseMultiply(A, n, x);
  for (int i = 0; i < n; ++i) {
    const double w = Ax[i] - b[i];
    SCOPED_TRACE("row " + std::to_string(i) + " state " + std::to_string(state[i]));
    EXPECT_GE(x[i], lo[i] - tau);
    EXPECT_LE(x[i], hi[i] + tau);
    switch (state[i]) {
      case 0:
        EXPECT_LE(std::fabs(w), tau);
        break;
      case 2:
      case 6:
        EXPECT_EQ(x[i], lo[i]);
        EXPECT_GE(w, -tau);
        break;
      case 4:
        EXPECT_EQ(x[i], hi[i]);
        EXPECT_LE(w, tau);
        break;
      case 48:
        EXPECT_EQ(x[i], 0.0);
        EXPECT_LT(std::fabs(lo[i]), tau);
        EXPECT_LT(std::fabs(hi[i]), tau);
        break;
      default:
        ADD_FAILURE() << "unexpected state";
    }
  }
}

}  // namespace lcptest
