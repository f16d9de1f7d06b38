// The block solve's answers without pivoting (the unconstrained solution inside the bounds, the
// rows at bounds of the last solve, or the rows the unconstrained solution puts out of bounds held
// there) against the pivoting solve, on random blocks shaped like the
// iterative solver's: contacts (a normal row and two friction rows boxed by it) and mixed boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"
#include "test_lcp_helpers.h"

namespace {

constexpr double kUnbounded = kZandsNoUpperBound;

struct Block {
  int n = 0;
  std::vector<double> A, b, lo, hi;
};

// A contact (normal from 0 up, friction within mu times a normal force) when n is 3 and the coin
// says so, else rows of mixed boxes; the right-hand side pushes in any direction.
Block randomBlock(int n, bool contact, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Block k;
  k.n = n;
  k.A = lcptest::randomSpd(n, rng);
  k.b.resize(n);
  k.lo.resize(n);
  k.hi.resize(n);
  for (int i = 0; i < n; ++i) k.b[i] = 4.0 * u(rng) - 2.0;
  if (contact) {
    k.lo[0] = 0.0, k.hi[0] = kUnbounded;
    const double bound = u(rng) < 0.1 ? 0.0 : 0.5 * 2.0 * u(rng);
    for (int i = 1; i < 3; ++i) k.lo[i] = -bound, k.hi[i] = bound;
    return k;
  }
  for (int i = 0; i < n; ++i) {
    switch (static_cast<int>(5 * u(rng))) {
      case 0: k.lo[i] = -u(rng), k.hi[i] = u(rng); break;
      case 1: k.lo[i] = u(rng) - 0.5, k.hi[i] = kUnbounded; break;
      case 2: k.lo[i] = -kUnbounded, k.hi[i] = u(rng) - 0.5; break;
      case 3: k.lo[i] = -kUnbounded, k.hi[i] = kUnbounded; break;
      default: k.lo[i] = k.hi[i] = u(rng) - 0.5; break;
    }
  }
  return k;
}

struct Solution {
  int32_t code = 0;
  std::vector<double> x;
  std::vector<int32_t> state;
};

Solution pivoting(const Block& k, const ZandsLCPSolverParameters& params) {
  smv_matrix m;
  m.allocate(k.n);
  lcptest::fillMatrix(m, k.A, k.n);
  Solution s;
  s.x.assign(k.n, 0.0);
  s.state.assign(k.n, 0);
  s.code = smv_boxed_keller(nullptr, &m, s.x.data(), k.b.data(), k.lo.data(), k.hi.data(), s.state.data(), &params,
                            nullptr, nullptr);
  return s;
}

}  // namespace

// Each matrix is solved four times with new right-hand sides, as in the sweeps of one step, by the
// kept solve with the matrix's inverse; every answer is the pivoting solve's within its tolerance
// and meets the conditions, and the shortcuts are taken often.
TEST(KellerDirect, TenThousandRandomBlocksGiveThePivotingAnswer) {
  std::mt19937 rng(71);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  ZandsLCPSolverParameters params{};
  params.stdSolverTolerance = 1e-10;
  smv_boxed_keller_solver kept;
  int unguided = 0, remembered = 0, pivoted = 0, blocks = 0;
  while (blocks < 10000) {
    const bool contact = u(rng) < 0.6;
    const int n = contact ? 3 : 1 + static_cast<int>(8 * u(rng));
    Block k = randomBlock(n, contact, rng);
    std::vector<double> T(n * n), inverse(n * n);
    ASSERT_TRUE(smv_boxed_keller_inverse(k.A.data(), n, inverse.data()));
    smv_boxed_keller_start start{T.data(), 0};
    start.inverse = inverse.data();
    for (int solve = 0; solve < 4 && blocks < 10000; ++solve, ++blocks) {
      // Small changes of the right-hand side, as between sweeps.
      for (double& v : k.b) v += 0.2 * (u(rng) - 0.5);
      const std::string what = "block " + std::to_string(blocks) + " n " + std::to_string(n);
      const Solution reference = pivoting(k, params);
      if (reference.code != 0) continue;  // the pivot limit: no reference

      std::vector<double> probe(n, 0.0);
      std::vector<int32_t> probeState(n, 0);
      if (smv_boxed_keller_direct(k.A.data(), inverse.data(), n, probe.data(), k.b.data(), k.lo.data(),
                                  k.hi.data(), probeState.data(), 0, 0)) {
        ++unguided;  // inside, or the rows out of bounds held there
      } else if (smv_boxed_keller_direct(k.A.data(), inverse.data(), n, probe.data(), k.b.data(), k.lo.data(),
                                         k.hi.data(), probeState.data(), start.lowerRows, start.upperRows)) {
        ++remembered;
      } else {
        ++pivoted;
      }

      Solution fast;
      fast.x.assign(n, 0.0);
      fast.state.assign(n, 0);
      ASSERT_EQ(smv_boxed_keller_kept(&kept, &start, nullptr, k.A.data(), n, fast.x.data(), k.b.data(),
                                      k.lo.data(), k.hi.data(), fast.state.data(), &params),
                0)
          << what;
      lcptest::expectLcpConditions(k.A, n, fast.x.data(), k.b.data(), k.lo.data(), k.hi.data(), fast.state.data(),
                                   1e-9, what);
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(fast.x[i], reference.x[i], 1e-9) << what << " row " << i;
        ASSERT_EQ(fast.state[i], reference.state[i]) << what << " row " << i;
      }
    }
  }
  EXPECT_GT(unguided, 5000);
  EXPECT_GT(remembered, 300);
  EXPECT_GT(pivoted, 100);
  RecordProperty("UnguidedRememberedPivoted",
                 std::to_string(unguided) + "/" + std::to_string(remembered) + "/" + std::to_string(pivoted));
}

// Shortcuts are refused, writing nothing, where they would not be the one solution: here the
// unconstrained answer puts rows 0 and 2 below 0, but the solution holds row 0 alone, so only the
// last solve's rows can show the way; a guess at a missing bound or a right-hand side that is not
// a number is refused too.
TEST(KellerDirect, RefusedGuessesWriteNothing) {
  const std::vector<double> A = {2.0, 1.2, 0.0, 1.2, 2.0, 1.2, 0.0, 1.2, 2.0};
  double inverse[9];
  ASSERT_TRUE(smv_boxed_keller_inverse(A.data(), 3, inverse));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {kUnbounded, kUnbounded, kUnbounded};
  struct Case {
    const char* name;
    double b0, b1, b2;
    uint32_t lower, upper;
    bool accepted;
  };
  const Case cases[] = {
      {"inside", 3.2, 4.4, 3.2, 0u, 0u, true},
      {"the last solve held row 0", -1.5, 1.4, 1.1, 1u, 0u, true},
      {"the last solve held row 2", -1.5, 1.4, 1.1, 4u, 0u, false},
      {"no row held last", -1.5, 1.4, 1.1, 0u, 0u, false},
      {"held at a missing upper bound", -1.5, 1.4, 1.1, 0u, 1u, false},
      {"not a number", nan, 1.4, 1.1, 1u, 0u, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const double b[3] = {t.b0, t.b1, t.b2};
    double x[3] = {7.0, 7.0, 7.0};
    int32_t state[3] = {9, 9, 9};
    const bool accepted = smv_boxed_keller_direct(A.data(), inverse, 3, x, b, lo, hi, state, t.lower, t.upper);
    EXPECT_EQ(accepted, t.accepted);
    if (!accepted) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(x[i], 7.0);
        EXPECT_EQ(state[i], 9);
      }
      continue;
    }
    lcptest::expectLcpConditions(A, 3, x, b, lo, hi, state, 1e-12, t.name);
  }
}

// No inverse, so no shortcut, for a block that is not symmetric positive definite.
TEST(KellerDirect, OnlySymmetricPositiveDefiniteBlocksGetAnInverse) {
  struct Case {
    const char* name;
    std::vector<double> A;
    bool inverse;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"positive definite", {4, 1, 0, 1, 3, 1, 0, 1, 2}, true},
      {"singular", {1, 1, 0, 1, 1, 0, 0, 0, 1}, false},
      {"indefinite", {1, 2, 0, 2, 1, 0, 0, 0, 1}, false},
      {"negative diagonal", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
      {"not symmetric", {4, 1, 0, 0, 3, 1, 0, 1, 2}, false},
      {"not a number", {4, 1, 0, 1, nan, 1, 0, 1, 2}, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    double inverse[9];
    ASSERT_EQ(smv_boxed_keller_inverse(t.A.data(), 3, inverse), t.inverse);
    if (!t.inverse) continue;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += t.A[i * 3 + k] * inverse[k * 3 + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
      }
  }
}
