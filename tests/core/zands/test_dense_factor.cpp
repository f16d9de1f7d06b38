// The dense LDL^T factor against the plain left-looking loop it replaced: every bit of the result,
// the untouched upper triangle included, on sizes that cross the column blocks, with each vector
// variant the machine runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ZandsKernels.h"
#include "smv_matrix.h"
#include "test_lcp_helpers.h"

namespace {

// Symmetric lower triangle with `diagonal` added on the diagonal; the upper triangle holds
// unrelated values so a write there shows.
std::vector<double> randomMatrix(int32_t m, double diagonal, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(m) * m);
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < i; ++j) a[i * m + j] = u(rng);
    a[i * m + i] = diagonal + u(rng);
    for (int32_t j = i + 1; j < m; ++j) a[i * m + j] = 7.0 + u(rng);
  }
  return a;
}

void expectSameBits(std::vector<double> a, int32_t m, const char* what) {
  std::vector<double> want = a;
  smv_factor_dense_left_looking(want.data(), m);
  smv_factor_dense(a.data(), m);
  EXPECT_EQ(std::memcmp(a.data(), want.data(), a.size() * sizeof(double)), 0) << what << " m " << m;
}

// The factor follows the solver's kernel choice in its use of AVX.
class DenseFactor : public ::testing::TestWithParam<ZandsBvbKernel> {
 protected:
  void SetUp() override {
    if (!ZandsForceBvbKernel(GetParam())) GTEST_SKIP() << "this machine does not run the variant";
  }
  lcptest::KernelChoiceReset reset;
};

TEST_P(DenseFactor, SameBitsAsLeftLookingLoopOnSpdMatricesOfEverySize) {
  std::mt19937 rng(4711);
  // Diagonally dominant: positive definite, with pivots far from zero.
  for (int32_t m = 1; m <= 300; ++m) expectSameBits(randomMatrix(m, m, rng), m, "spd");
}

TEST_P(DenseFactor, SameBitsOnIndefiniteAndZeroPivotMatrices) {
  std::mt19937 rng(815);
  // Small pivots, negative pivots, infinities and NaN after a zero pivot all follow the same
  // operations and so carry the same bits.
  for (int32_t m : {2, 3, 17, 64, 129, 200}) {
    expectSameBits(randomMatrix(m, 0.5, rng), m, "indefinite");
    std::vector<double> zeroPivot = randomMatrix(m, m, rng);
    zeroPivot[0] = 0.0;
    expectSameBits(zeroPivot, m, "zero pivot");
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, DenseFactor,
                         ::testing::Values(ZandsBvbKernel::SSE, ZandsBvbKernel::AVX));

}  // namespace
