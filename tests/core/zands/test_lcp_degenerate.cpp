// The two LCP functions on inputs without a solution: non-finite data and crossed boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "ZanMemoryPool.h"
#include "ZandsParameters.h"
#include "lcp_cycle_detect.h"
#include "lcp_problem_data.h"
#include "smv_boxed_keller.h"
#include "test_lcp_helpers.h"
#include "test_solver_fixture.h"

namespace lcpdegenerate {

struct Result {
  int32_t code = -1;
  std::vector<double> x;
  std::vector<int32_t> state;
  int32_t failures = 0;
};

// A 3-row SPD problem; `b`, `lo` and `hi` as the case gives them.
const std::vector<double> kA = {4, 1, 0, 1, 3, 1, 0, 1, 2};

// The pivoting solver, or with `descent` the descent solver it finishes with, on a block matrix.
Result runPivoting(const std::vector<double>& b, const std::vector<double>& lo, const std::vector<double>& hi,
                   bool descent) {
  ZandsLCPSolverParameters params;
  params.stdSolverTolerance = 1e-10;
  params.stdSolverMaxIteration = 30;
  StdMemoryAllocator allocator;
  lcptest::StatisticsRecord rec;
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(3);
  lcptest::fillMatrix(m, kA, 3);
  m.factorize();
  problem_data work{};
  lcp_problem_data_allocate(&work, 3, &allocator);
  std::vector<double> bp(static_cast<size_t>(m.getPaddedSize()), 0.0);
  std::copy(b.begin(), b.end(), bp.begin());
  Result r;
  r.x.assign(bp.size(), 0.0);
  r.state.assign(3, 0);
  r.code = descent ? lcp_descent_solve(&rec.record, &m, r.x.data(), bp.data(), lo.data(), hi.data(),
                                       r.state.data(), &params, 100, &work)
                   : cycle_detect_lcp_solver(&rec.record, &m, r.x.data(), bp.data(), lo.data(), hi.data(),
                                             r.state.data(), &params, nullptr, &work);
  r.failures = rec.stats.failureCount;
  lcptest::releaseWork(work, allocator);
  m.destroy();
  return r;
}

Result runKeller(const std::vector<double>& b, const std::vector<double>& lo, const std::vector<double>& hi) {
  ZandsLCPSolverParameters params;
  params.stdSolverTolerance = 1e-10;
  lcptest::StatisticsRecord rec;
  smv_matrix m;
  m.allocate(3);
  lcptest::fillMatrix(m, kA, 3);
  Result r;
  r.x.assign(3, 0.0);
  r.state.assign(3, 0);
  r.code = smv_boxed_keller(&rec.record, &m, r.x.data(), b.data(), lo.data(), hi.data(), r.state.data(), &params,
                            nullptr, nullptr);
  r.failures = rec.stats.failureCount;
  return r;
}

}  // namespace lcpdegenerate

// A right-hand side that is not finite has no solution: the states never change, which the pivot
// rule alone would read as solved. Each solver reports a failure instead.
TEST(LcpDegenerate, NonFiniteRightHandSideIsNoSolution) {
  using namespace lcpdegenerate;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double big = lcptest::kMax;
  const struct {
    const char* name;
    std::vector<double> b, lo, hi;
  } cases[] = {
      {"NaNFreeRows", {1, nan, 1}, {-big, -big, -big}, {big, big, big}},
      {"NaNUnilateral", {1, nan, 1}, {0, 0, 0}, {big, big, big}},
      {"InfinityBoxed", {inf, 1, 1}, {-1, -1, -1}, {1, 1, 1}},
      {"NaNEverywhere", {nan, nan, nan}, {0, -1, -big}, {big, 1, big}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KyTest::LogCapture log;
    for (const bool descent : {false, true}) {
      SCOPED_TRACE(descent ? "descent" : "pivoting");
      const Result r = runPivoting(c.b, c.lo, c.hi, descent);
      EXPECT_NE(r.code, kLcpSolved);
      EXPECT_EQ(r.failures, 1);
    }
    const Result k = runKeller(c.b, c.lo, c.hi);
    EXPECT_NE(k.code, kLcpSolved);
    EXPECT_EQ(k.failures, 1);
  }
}

// The same problems with finite data are solved, every row at a known place.
TEST(LcpDegenerate, FiniteNeighboursAreSolved) {
  using namespace lcpdegenerate;
  const double big = lcptest::kMax;
  const struct {
    const char* name;
    std::vector<double> b, lo, hi, x;
  } cases[] = {
      // A x = b: (4 1 0; 1 3 1; 0 1 2) (0.25 0 0.5) = (1 0.75 1).
      {"FreeRows", {1, 0.75, 1}, {-big, -big, -big}, {big, big, big}, {0.25, 0.0, 0.5}},
      // Every row pushed past its box: each at the bound it is pushed to.
      {"AllAtBounds", {10, 10, -10}, {-0.1, -0.1, -0.1}, {0.1, 0.1, 0.1}, {0.1, 0.1, -0.1}},
      // Pulled away from a contact: no force, every row at its lower bound.
      {"AllSeparating", {-1, -1, -1}, {0, 0, 0}, {big, big, big}, {0.0, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool descent : {false, true}) {
      SCOPED_TRACE(descent ? "descent" : "pivoting");
      const Result r = runPivoting(c.b, c.lo, c.hi, descent);
      EXPECT_EQ(r.code, kLcpSolved);
      EXPECT_EQ(r.failures, 0);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.x[i], c.x[i], 1e-9) << i;
    }
    const Result k = runKeller(c.b, c.lo, c.hi);
    EXPECT_EQ(k.code, kLcpSolved);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(k.x[i], c.x[i], 1e-9) << i;
  }
}

// A body whose applied force went NaN: every solver leaves its contact without force and counts the
// failed solve.
TEST(LcpDegenerate, NaNForceOnOneBodyLeavesFiniteContactForces) {
  for (const uint32_t id : {0u, 1u, 2u}) {
    SCOPED_TRACE(id);
    KyTest::LogCapture log;
    SolverTest::Partition part(1, 1, 3);
    part.body(0)->externalForce[1] = std::numeric_limits<double>::quiet_NaN();
    part.addContact(0, 0.5);
    part.step(id);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(part.c->lambda[i], 0.0) << i;
    EXPECT_GE(part.c->statistics->failureCount, 1);
  }
}
