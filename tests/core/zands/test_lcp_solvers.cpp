// The pivoting LCP solver and the Keller solver, every solution checked by the complementarity
// conditions themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "ZanMemoryPool.h"
#include "ZandsParameters.h"
#include "lcp_cycle_detect.h"
#include "lcp_problem_data.h"
#include "smv_boxed_keller.h"
#include "test_lcp_helpers.h"

namespace {

using lcptest::kMax;

// One boxed LCP: dense A, right-hand side, bounds and a warm start.
struct Problem {
  int n = 0;
  std::vector<double> A, b, lo, hi;
  std::vector<int32_t> warm;
};

// Boxes of every kind: finite around 0, one-sided either way, unbounded, closed at 0, closed
// elsewhere, finite away from 0. Warm starts put a row at a bound it has.
Problem randomProblem(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 6);
  Problem p;
  p.n = n;
  p.A = lcptest::randomSpd(n, rng);
  p.b.resize(n);
  p.lo.resize(n);
  p.hi.resize(n);
  p.warm.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    p.b[i] = 4.0 * u(rng) - 2.0;
    switch (kind(rng)) {
      case 0: p.lo[i] = -u(rng); p.hi[i] = u(rng); break;
      case 1: p.lo[i] = u(rng) - 0.5; p.hi[i] = kMax; break;
      case 2: p.lo[i] = -kMax; p.hi[i] = u(rng) - 0.5; break;
      case 3: p.lo[i] = -kMax; p.hi[i] = kMax; break;
      case 4: p.lo[i] = 0.0; p.hi[i] = 0.0; break;
      case 5: p.lo[i] = p.hi[i] = u(rng) - 0.5; break;
      default: p.lo[i] = 0.2; p.hi[i] = 0.2 + u(rng); break;
    }
    const int pick = static_cast<int>(3 * u(rng));
    if (pick == 1 && p.lo[i] != -kMax) p.warm[i] = 2;
    if (pick == 2 && p.hi[i] != kMax) p.warm[i] = 4;
  }
  return p;
}

// The contact rows of two 20 kg boxes of 0.4 m in a row on the floor, the first pushed by a
// paddle: four points on each touching face, each a normal row and two friction rows whose boxes
// come from the normal forces estimated before the solve. Four points per face make the rows
// nearly dependent (the rows' compliance alone keeps A regular), and the points' right-hand
// sides differ a little, as their depths do: forces on the free rows answer such differences over
// the compliance.
Problem pushedRowProblem(double mu) {
  constexpr int kBoxes = 2;
  constexpr double h = 0.2, mass = 20.0, inertia = mass * 8.0 * h * h / 12.0;
  constexpr double kNormalCompliance = 6e-8, kFrictionCompliance = 3.6e-7;
  constexpr double kGravity = 9.8066, kPaddle = 10.0;
  struct Point {
    int a, b;  // the bodies the row pushes apart (b = -1: the floor or the paddle)
    double p[3], d[3];
  };
  std::vector<Point> rows;
  Problem q;
  const auto contact = [&](int a, int b, const double p[3], const double n[3], const double t1[3],
                           const double t2[3], double rhs, double estimate) {
    for (const double* d : {n, t1, t2}) rows.push_back({a, b, {p[0], p[1], p[2]}, {d[0], d[1], d[2]}});
    q.b.insert(q.b.end(), {rhs, 0.0, 0.0});
    q.lo.insert(q.lo.end(), {0.0, -mu * estimate, -mu * estimate});
    q.hi.insert(q.hi.end(), {kMax, mu * estimate, mu * estimate});
  };
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  for (int i = 0; i < kBoxes; ++i) {
    const double cx = h + 2 * h * i;
    for (int c = 0; c < 4; ++c) {
      const double floor[3] = {cx + (c & 1 ? h : -h), c & 2 ? h : -h, 0.0};
      contact(i, -1, floor, z, x, y, kGravity + 1e-4 * c, 49.0);
      const double behind[3] = {cx - h, c & 1 ? h : -h, c & 2 ? 0.38 : 0.02};
      contact(i, i - 1, behind, x, y, z, i == 0 ? kPaddle : 1e-5 * c, 100.0);
    }
  }
  // A = J M^-1 J' plus the rows' compliance.
  const int n = static_cast<int>(rows.size()), dofs = 6 * kBoxes;
  std::vector<double> J(static_cast<size_t>(n) * dofs, 0.0);
  for (int r = 0; r < n; ++r) {
    const Point& pt = rows[r];
    for (int side = 0; side < 2; ++side) {
      const int body = side == 0 ? pt.a : pt.b;
      if (body < 0) continue;
      const double s = side == 0 ? 1.0 : -1.0;
      const double arm[3] = {pt.p[0] - (h + 2 * h * body), pt.p[1], pt.p[2] - h};
      const double turn[3] = {arm[1] * pt.d[2] - arm[2] * pt.d[1], arm[2] * pt.d[0] - arm[0] * pt.d[2],
                              arm[0] * pt.d[1] - arm[1] * pt.d[0]};
      for (int k = 0; k < 3; ++k) {
        J[r * dofs + 6 * body + k] = s * pt.d[k];
        J[r * dofs + 6 * body + 3 + k] = s * turn[k];
      }
    }
  }
  q.n = n;
  q.A.assign(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < dofs; ++k) sum += J[i * dofs + k] * J[j * dofs + k] / (k % 6 < 3 ? mass : inertia);
      q.A[static_cast<size_t>(i) * n + j] = sum + (i != j ? 0.0 : i % 3 == 0 ? kNormalCompliance : kFrictionCompliance);
    }
  }
  q.warm.assign(n, 0);
  return q;
}

struct Outcome {
  int32_t code;
  std::vector<double> x;
  std::vector<int32_t> state;
};

class LcpSolvers : public ::testing::Test {
 protected:
  ZandsLCPSolverParameters params;
  StdMemoryAllocator allocator;
  lcptest::StatisticsRecord rec;

  void SetUp() override {
    params.stdSolverTolerance = 1e-10;
    params.stdSolverMaxIteration = 200;
  }

  // cycle_detect_lcp_solver on a block matrix (or a dense one) holding A; with `descent`,
  // lcp_descent_solve from no force instead; with `anew`, every pass factors the tight block anew.
  // m holding p's A, factored, and work for it; returns p's b padded to m's size.
  std::vector<double> prepare(const Problem& p, LCPMatrix& m, problem_data& work) {
    m.memory_handler = &allocator;
    m.allocate(p.n);
    lcptest::fillMatrix(m, p.A, p.n);
    m.factorize();
    lcp_problem_data_allocate(&work, p.n, &allocator);
    std::vector<double> b(static_cast<size_t>(m.getPaddedSize()), 0.0);
    std::copy(p.b.begin(), p.b.end(), b.begin());
    return b;
  }

  Outcome pivoting(const Problem& p, bool dense = false, bool descent = false, bool anew = false) {
    bvbCholRRT block;
    smv_matrix small;
    LCPMatrix& m = dense ? static_cast<LCPMatrix&>(small) : static_cast<LCPMatrix&>(block);
    problem_data work{};
    const std::vector<double> b = prepare(p, m, work);
    Outcome out;
    out.x.assign(b.size(), 0.0);
    out.state = p.warm;
    if (anew) work.tight_position = nullptr;
    if (descent) {
      out.code = lcp_descent_solve(&rec.record, &m, out.x.data(), b.data(), p.lo.data(), p.hi.data(),
                                   out.state.data(), &params, 20 * p.n + 200, &work);
    } else {
      out.code = cycle_detect_lcp_solver(&rec.record, &m, out.x.data(), b.data(), p.lo.data(), p.hi.data(),
                                         out.state.data(), &params, nullptr, &work);
    }
    lcptest::releaseWork(work, allocator);
    m.destroy();
    return out;
  }

  Outcome keller(const Problem& p) {
    smv_matrix m;
    m.allocate(p.n);
    lcptest::fillMatrix(m, p.A, p.n);
    Outcome out;
    out.x.assign(p.n, 0.0);
    out.state = p.warm;
    out.code = smv_boxed_keller(&rec.record, &m, out.x.data(), p.b.data(), p.lo.data(), p.hi.data(),
                                out.state.data(), &params, nullptr, nullptr);
    return out;
  }

  void check(const Problem& p, const Outcome& o, const std::string& what, double tolerance = 1e-10) {
    lcptest::expectLcpConditions(p.A, p.n, o.x.data(), p.b.data(), p.lo.data(), p.hi.data(), o.state.data(),
                                 tolerance, what);
  }
};

TEST_F(LcpSolvers, RandomBoxedProblemsSatisfyTheConditions) {
  std::mt19937 rng(2024);
  int kellerSolved = 0;
  int total = 0;
  for (int n = 1; n <= 16; ++n) {
    for (int trial = 0; trial < 60; ++trial) {
      const Problem p = randomProblem(n, rng);
      const std::string what = "n " + std::to_string(n) + " trial " + std::to_string(trial);
      ++total;
      const Outcome block = pivoting(p);
      ASSERT_EQ(block.code, 0) << what;
      check(p, block, what + " pivoting, block matrix");

      const Outcome dense = pivoting(p, true);
      ASSERT_EQ(dense.code, 0) << what;
      check(p, dense, what + " pivoting, dense matrix");
      for (int i = 0; i < n; ++i) EXPECT_NEAR(dense.x[i], block.x[i], 1e-8) << what;

      const Outcome k = keller(p);
      EXPECT_TRUE(k.code == 0 || k.code == 3) << what << " code " << k.code;
      if (k.code != 0) continue;  // the pivot limit: exempt
      ++kellerSolved;
      check(p, k, what + " Keller");
      for (int i = 0; i < n; ++i) EXPECT_NEAR(k.x[i], block.x[i], 1e-8) << what << " row " << i;
    }
  }
  // Most Keller solves end solved; the pivot limit is the exception.
  EXPECT_GT(kellerSolved, total / 2);
  RecordProperty("KellerSolved", std::to_string(kellerSolved) + "/" + std::to_string(total));
}

TEST_F(LcpSolvers, UpdatedTightFactorGivesTheAnswerOfFactorsMadeAnew) {
  // Passes keep the factor of the tight block and update it by the rows that enter or leave; the
  // descent changes a few rows a pass, so its passes run through the updates.
  std::mt19937 rng(88);
  for (const int n : {24, 48, 96}) {
    for (int trial = 0; trial < 4; ++trial) {
      Problem p = randomProblem(n, rng);
      // The descent leaves a row whose bounds meet at either, whatever the sign of its w.
      for (int i = 0; i < n; ++i) {
        if (p.lo[i] == p.hi[i]) p.hi[i] = p.lo[i] + 0.5;
      }
      for (const bool descent : {false, true}) {
        const std::string what = "n " + std::to_string(n) + " trial " + std::to_string(trial) +
                                 (descent ? " descent" : " pivoting");
        const Outcome kept = pivoting(p, false, descent);
        const Outcome anew = pivoting(p, false, descent, true);
        ASSERT_EQ(anew.code, kLcpSolved) << what;
        ASSERT_EQ(kept.code, kLcpSolved) << what;
        check(p, kept, what, 1e-9);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(kept.x[i], anew.x[i], 1e-8) << what << " row " << i;
      }
    }
  }
}

TEST_F(LcpSolvers, DerivedCases) {
  Problem one;
  one.n = 1;
  one.A = {2.0};
  one.b = {4.0};
  one.lo = {0.0};
  one.hi = {1.0};
  one.warm = {0};
  for (const Outcome& o : {pivoting(one), pivoting(one, true), keller(one)}) {
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.x[0], 1.0);
    EXPECT_EQ(o.state[0], 4);
  }

  Problem two;
  two.n = 2;
  two.A = {4.0, 1.0, 1.0, 3.0};
  two.b = {1.0, 2.0};
  two.lo = {-kMax, -kMax};
  two.hi = {kMax, kMax};
  two.warm = {0, 0};
  for (const Outcome& o : {pivoting(two), pivoting(two, true), keller(two)}) {
    EXPECT_EQ(o.code, 0);
    EXPECT_NEAR(o.x[0], 1.0 / 11.0, 1e-14);
    EXPECT_NEAR(o.x[1], 7.0 / 11.0, 1e-14);
    EXPECT_EQ(o.state[0], 0);
    EXPECT_EQ(o.state[1], 0);
  }
}

TEST_F(LcpSolvers, KellerIterationCountsAndFreeRows) {
  // Unbounded rows: all free from the start, no major step, no pivot counted.
  Problem p;
  p.n = 3;
  p.A = {4, 1, 0, 1, 3, 1, 0, 1, 2};
  p.b = {1, -1, 2};
  p.lo.assign(3, -kMax);
  p.hi.assign(3, kMax);
  p.warm = {4, 2, 4};  // not a warm start for Keller
  const Outcome o = keller(p);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(rec.stats.iterationSum, 0);
  check(p, o, "free rows");

  // A row with a finite lower bound starts there; already complementary: no pivot.
  Problem q;
  q.n = 1;
  q.A = {2.0};
  q.b = {-1.0};
  q.lo = {0.0};
  q.hi = {kMax};
  q.warm = {0};
  const Outcome k = keller(q);
  EXPECT_EQ(k.code, 0);
  EXPECT_EQ(k.state[0], 2);
  EXPECT_EQ(k.x[0], 0.0);
  EXPECT_EQ(rec.stats.iterationSum, 0);
}

TEST_F(LcpSolvers, AllBoxesNearZeroAreFixedAndSolvedInOnePass) {
  std::mt19937 rng(9);
  Problem p = randomProblem(7, rng);
  for (int i = 0; i < p.n; ++i) {
    p.lo[i] = -0.5e-10;
    p.hi[i] = 0.5e-10;
  }
  const Outcome o = pivoting(p);
  EXPECT_EQ(o.code, 0);
  for (int i = 0; i < p.n; ++i) {
    EXPECT_EQ(o.state[i], 48);
    EXPECT_EQ(o.x[i], 0.0);
  }
  EXPECT_EQ(rec.stats.iterationSum, 1);
  EXPECT_EQ(rec.stats.iterationMax, 1);
  EXPECT_EQ(rec.stats.residual, 0.0);
}

TEST_F(LcpSolvers, ZeroOrNegativeIterationLimitReturnsTheUnconstrainedSolution) {
  std::mt19937 rng(10);
  const Problem p = randomProblem(6, rng);
  const std::vector<double> unconstrained = lcptest::denseSolve(p.A, p.n, p.b);
  for (int limit : {0, -4}) {
    SCOPED_TRACE(limit);
    KyTest::LogCapture log;
    params.stdSolverMaxIteration = limit;
    const int failures = rec.stats.failureCount;
    const Outcome o = pivoting(p);
    EXPECT_EQ(o.code, 3);
    for (int i = 0; i < p.n; ++i) EXPECT_NEAR(o.x[i], unconstrained[i], 1e-12);
    const std::vector<std::string> traces = log.texts(Ky::KY_LOG_TRACE);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "cycle_detect_lcp_solver: Maximum number of iterations [0] reached. Stopping.\n");
    EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);  // the key tables kept their room
    EXPECT_EQ(rec.stats.failureCount, failures + 1);
  }
}

TEST_F(LcpSolvers, WarmStartAtTheLowerBoundIsTightInTheFirstPass) {
  // Row 0 truly ends at its lower bound.
  Problem p;
  p.n = 2;
  p.A = {2.0, 0.5, 0.5, 2.0};
  p.b = {-1.0, 1.0};
  p.lo = {0.0, -kMax};
  p.hi = {kMax, kMax};
  p.warm = {2, 0};

  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(2);
  lcptest::fillMatrix(m, p.A, 2);
  m.factorize();
  problem_data work{};
  lcp_problem_data_allocate(&work, 2, &allocator);
  std::vector<double> x(4, 0.0), b = {-1.0, 1.0, 0.0, 0.0};
  std::vector<int32_t> state = p.warm;
  EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), p.lo.data(), p.hi.data(), state.data(),
                                    &params, nullptr, &work),
            0);
  EXPECT_EQ(m.column_solved[0], 1);
  EXPECT_EQ(m.column_solved[1], 0);
  EXPECT_EQ(rec.stats.iterationSum, 1);
  EXPECT_EQ(state[0], 2);
  EXPECT_EQ(x[0], 0.0);

  // Cold, the row is found in the second pass.
  m.destroy();
  m.allocate(2);
  lcptest::fillMatrix(m, p.A, 2);
  m.factorize();
  state = {0, 0};
  EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), p.lo.data(), p.hi.data(), state.data(),
                                    &params, nullptr, &work),
            0);
  EXPECT_EQ(rec.stats.iterationSum, 1 + 2);
  EXPECT_EQ(state[0], 2);
  m.destroy();
  lcptest::releaseWork(work, allocator);
}

TEST_F(LcpSolvers, PivotCountsAndSinglePivotingFromTheStart) {
  std::mt19937 rng(77);
  const Problem p = randomProblem(12, rng);
  const Outcome blockMode = pivoting(p);
  ASSERT_EQ(blockMode.code, 0);
  const int blockPasses = rec.stats.iterationSum;

  // Single pivoting moves one row per pass: at least as many passes, the same solution.
  params.stdSolverMaxBlockPivotingIterations = 0;
  std::vector<int32_t> counts(12, 0);
  rec.record.indexSetPivotCount = counts.data();
  const Outcome singleMode = pivoting(p);
  rec.record.indexSetPivotCount = nullptr;
  ASSERT_EQ(singleMode.code, 0);
  const int singlePasses = rec.stats.iterationSum - blockPasses;
  EXPECT_GE(singlePasses, blockPasses);
  int pivots = 0;
  for (int c : counts) pivots += c;
  EXPECT_EQ(pivots, singlePasses - 1);  // one move per pass but the last
  for (int i = 0; i < p.n; ++i) EXPECT_NEAR(singleMode.x[i], blockMode.x[i], 1e-10);
  check(p, singleMode, "single pivoting");
}

TEST_F(LcpSolvers, RepeatedStatesEndSinglePivotingWithTheBestPass) {
  // A = [-1] is no P-matrix: the row alternates between free and its lower bound for ever.
  smv_matrix m;
  m.allocate(1);
  m.A[0] = -1.0;
  m.factorize();
  problem_data work{};
  lcp_problem_data_allocate(&work, 1, &allocator);
  const double b[1] = {0.5}, lo[1] = {0.0}, hi[1] = {1.0};
  double x[1] = {0.0};
  int32_t state[1] = {0};
  {
    KyTest::LogCapture log;
    EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, x, b, lo, hi, state, &params, nullptr, &work), 2);
    // Free, lower, free: a block cycle; then single pivots until the lower state comes back.
    EXPECT_EQ(rec.stats.iterationSum, 5);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, "cycle_detect_lcp_solver Failed. code 2\n"));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE,
                             "cycle_detect_lcp_solver: Not able to find a solution, returning best result\n"));
  }
  // The first pass (free, x = -0.5) had the smallest residual, ahead of the tie at the bound.
  EXPECT_EQ(x[0], -0.5);
  EXPECT_EQ(state[0], 0);
  EXPECT_EQ(rec.stats.residual, 0.5);
  EXPECT_EQ(rec.stats.failureCount, 1);

  // Without cycle detection it runs to the limit (reached before the passes count as stalled).
  params.cycleDetection = 0;
  params.stdSolverMaxIteration = 3;
  state[0] = 0;
  m.reset_sparse_maps();
  EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, x, b, lo, hi, state, &params, nullptr, &work), 3);
  EXPECT_EQ(rec.stats.iterationSum, 5 + 3);
  EXPECT_EQ(rec.stats.iterationMax, 5);
  EXPECT_EQ(rec.stats.failureCount, 2);
  lcptest::releaseWork(work, allocator);
}

TEST_F(LcpSolvers, PushedRowOfBoxesIsSolvedWithTheDefaultPasses) {
  // Block passes on these rows swung between far-apart answers until the passes ran out, whatever
  // the friction; the solve now finishes from the best pass by descent.
  params = ZandsLCPSolverParameters{};
  for (double mu : {0.3, 0.5, 0.8}) {
    const Problem p = pushedRowProblem(mu);
    const int failures = rec.stats.failureCount;
    const Outcome o = pivoting(p);
    SCOPED_TRACE("mu " + std::to_string(mu));
    EXPECT_EQ(o.code, kLcpSolved);
    EXPECT_EQ(rec.stats.failureCount, failures);
    check(p, o, "pushed row", params.stdSolverTolerance);
  }
}

TEST_F(LcpSolvers, ASolveAfterAStalledOneDescendsAtOnceFromItsStart) {
  // The pushed row's block passes stall; a caller that solves again (new friction bounds) says so,
  // and the next solve skips its passes: its descent starts from the forces handed to it.
  params = ZandsLCPSolverParameters{};
  const Problem p = pushedRowProblem(0.5);
  bvbCholRRT m;
  problem_data work{};
  const std::vector<double> b = prepare(p, m, work);
  auto solve = [&](const std::vector<double>& start, bool atOnce, Outcome& out) {
    out.x.assign(b.size(), 0.0);
    out.state.assign(p.n, 0);
    work.stall_start = start.empty() ? nullptr : start.data();
    work.descend_at_once = atOnce;
    const int before = rec.stats.iterationSum;
    out.code = cycle_detect_lcp_solver(&rec.record, &m, out.x.data(), b.data(), p.lo.data(), p.hi.data(),
                                       out.state.data(), &params, nullptr, &work);
    work.stall_start = nullptr;
    work.descend_at_once = 0;
    return rec.stats.iterationSum - before;
  };
  Outcome first, next, pivoted;
  EXPECT_GT(solve({}, false, first), 4);
  ASSERT_EQ(first.code, kLcpSolved);
  EXPECT_EQ(work.pivoting_stalled, 1);
  check(p, first, "first", params.stdSolverTolerance);
  // From the answer itself the descent needs one pass; the passes would have taken several.
  const std::vector<double> start(first.x.begin(), first.x.begin() + p.n);
  EXPECT_LE(solve(start, true, next), 2);
  EXPECT_EQ(next.code, kLcpSolved);
  EXPECT_EQ(work.pivoting_stalled, 1);
  check(p, next, "at once", params.stdSolverTolerance);
  EXPECT_GT(solve(start, false, pivoted), 4);
  lcptest::releaseWork(work, allocator);
  m.destroy();
}

TEST_F(LcpSolvers, PassesRunOutWhileImprovingAndDescentFinishes) {
  // Too few passes for the pivoting on these rows, however well it goes: the solve goes on by
  // descent from the best pass and still ends at the tolerance.
  params = ZandsLCPSolverParameters{};
  const Problem p = pushedRowProblem(0.5);
  for (int limit : {1, 2, 3}) {
    SCOPED_TRACE(limit);
    params.stdSolverMaxIteration = limit;
    const int failures = rec.stats.failureCount;
    const Outcome o = pivoting(p);
    EXPECT_EQ(o.code, kLcpSolved);
    EXPECT_EQ(rec.stats.failureCount, failures);
    check(p, o, "out of passes", params.stdSolverTolerance);
  }
}

TEST_F(LcpSolvers, DescentOnNearlyDependentRowsEndsAtThePivotingsAnswer) {
  // Four points on a face: the minimum over the free rows lies far outside the boxes along the
  // direction that only the compliance keeps regular, and the descent's steps to the first bound
  // are tiny there (down to under a millionth of the way). At a tight tolerance it must end at the
  // one answer (A is positive definite): the pivoting's, whether it starts from no force or from
  // the pivoting's states, and the same forces when the problem is solved again.
  params.stdSolverTolerance = 1e-8;
  // The free rows' w carries the face solve's rounding: about 1e-16 of the right-hand side over
  // the compliance.
  const double rounding = 1e-7;
  for (double mu : {0.3, 0.5, 0.8}) {
    SCOPED_TRACE("mu " + std::to_string(mu));
    Problem p = pushedRowProblem(mu);
    const Outcome exact = pivoting(p);
    ASSERT_EQ(exact.code, kLcpSolved);
    check(p, exact, "pivoting", rounding);
    const Outcome cold = pivoting(p, false, true);
    const Outcome again = pivoting(p, false, true);
    p.warm = exact.state;
    const Outcome warm = pivoting(p, false, true);
    double scale = 0.0;
    for (int i = 0; i < p.n; ++i) scale = std::max(scale, std::fabs(exact.x[i]));
    for (const Outcome* o : {&cold, &warm}) {
      EXPECT_EQ(o->code, kLcpSolved);
      check(p, *o, "descent", rounding);
      for (int i = 0; i < p.n; ++i) EXPECT_NEAR(o->x[i], exact.x[i], 1e-6 * scale) << "row " << i;
    }
    for (int i = 0; i < p.n; ++i) EXPECT_EQ(again.x[i], cold.x[i]) << "row " << i;
  }
}

TEST_F(LcpSolvers, PoolPositionIsRestoredAndASecondSolveAllocatesNothing) {
  std::vector<unsigned char> region(1 << 20);
  ZanMemoryPool pool;
  std::mt19937 rng(31);
  const Problem p = randomProblem(13, rng);
  auto round = [&]() {
    pool.init(region.data(), region.size());
    bvbCholRRT m;
    m.memory_handler = &pool;
    m.allocate(p.n);
    lcptest::fillMatrix(m, p.A, p.n);
    m.factorize();
    problem_data work{};
    lcp_problem_data_allocate(&work, p.n, &pool);
    std::vector<double> x(m.padded_size, 0.0), b(m.padded_size, 0.0);
    std::copy(p.b.begin(), p.b.end(), b.begin());
    std::vector<int32_t> state = p.warm;
    char* before = pool.currentPosition();
    const int marks = pool.markCount();
    const int32_t code = cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), p.lo.data(), p.hi.data(),
                                                 state.data(), &params, &pool, &work);
    EXPECT_EQ(pool.currentPosition(), before);
    EXPECT_EQ(pool.markCount(), marks);
    pool.cleanup();
    return code;
  };
  EXPECT_EQ(round(), 0);
  pool.extra_bytes_needed();
  {
    KyTest::MemoryApiCounter counter;
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(counter.allocations(), 0u);
  }
  EXPECT_EQ(pool.extra_bytes_needed(), 0u);
}

// The tight block's factor starts with room for 128 rows and the cached columns come in chunks
// of 16: a solve whose tight rows outgrow both, by rows entering the kept factor or by a factor
// made anew after forward columns gave way to whole ones, and a pool whose solve pops between the
// growths, still finds the answer that meets the conditions.
TEST_F(LcpSolvers, TightRowsOutgrowingTheFirstRoomKeepTheAnswer) {
  constexpr int n = 300;
  std::mt19937 rng(77);
  Problem p;
  p.n = n;
  p.A = lcptest::randomBandedSpd(n, 3, rng);
  // 140 rows pushed hard below zero end at their lower bound; the others are unbounded, so free.
  std::vector<int> bounded;
  for (int i = 0; i < n; ++i) {
    const bool low = i % 2 == 0 && i < 280;
    p.b.push_back(low ? -3.0 * lcptest::at(p.A, n, i, i) : 1.0);
    p.lo.push_back(low ? 0.0 : -kMax);
    p.hi.push_back(kMax);
    if (low) bounded.push_back(i);
  }
  struct Case {
    const char* what;
    int warm;         // bounded rows starting at their bound
    uint64_t region;  // bytes of the pool's region, 0: no pool
  };
  const Case cases[] = {
      {"rows enter the kept factor past its room", 120, 0},
      {"forward columns give way, factor anew past its room", 4, 0},
      {"rows enter, pool with room", 120, 8u << 20},
      {"factor anew, pool with room", 4, 8u << 20},
      {"rows enter, pool spilling", 120, 64u << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> region(c.region);
    ZanMemoryPool pool;
    ZanMemoryHandler* handler = &allocator;
    if (c.region > 0) {
      pool.init(region.data(), region.size());
      handler = &pool;
    }
    bvbCholRRT m;
    m.memory_handler = handler;
    m.allocate(n);
    lcptest::fillMatrix(m, p.A, n);
    m.factorize();
    problem_data work{};
    lcp_problem_data_allocate(&work, n, handler);
    EXPECT_EQ(work.factor_capacity, 128);
    std::vector<double> x(m.padded_size, 0.0), b(m.padded_size, 0.0);
    std::copy(p.b.begin(), p.b.end(), b.begin());
    std::vector<int32_t> state(n, 0);
    for (int a = 0; a < c.warm; ++a) state[bounded[a]] = 2;
    const int32_t code = cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), p.lo.data(), p.hi.data(),
                                                 state.data(), &params, c.region > 0 ? &pool : nullptr, &work);
    EXPECT_EQ(code, 0);
    for (int i : bounded) EXPECT_EQ(state[i], 2) << "row " << i;
    check(p, Outcome{code, x, state}, c.what);
    EXPECT_GE(work.factor_capacity, 140);
    // Rows that entered the kept factor, which was not made anew on the way (a factor carried over
    // badly would have been).
    EXPECT_EQ(work.factor_updates, c.warm == 120 ? 20 : 0);
    EXPECT_GE(m.chunk_count, 140 / bvbCholRRT::kColumnsPerChunk);
    // A second solve with the same A and b keeps the factor and the columns, and finds the same
    // answer at once, whatever its caller took from the pool meanwhile.
    if (c.region > 0) {
      const uint64_t bytes = 1u << 20;
      double* taken = static_cast<double*>(pool.create_aligned(bytes, 32, "caller"));
      std::fill(taken, taken + bytes / sizeof(double), std::nan(""));
    }
    work.z0_current = 1;
    std::vector<double> again(m.padded_size, 0.0);
    EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, again.data(), b.data(), p.lo.data(), p.hi.data(),
                                      state.data(), &params, c.region > 0 ? &pool : nullptr, &work),
              0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(again[i], x[i], 1e-12) << "row " << i;
    if (c.region == 0) {
      lcptest::releaseWork(work, allocator);
      m.destroy();
    }
  }
}

TEST_F(LcpSolvers, NonFinitePadEntriesOfXChangeNothing) {
  std::mt19937 rng(55);
  const Problem p = randomProblem(5, rng);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  problem_data work{};
  lcp_problem_data_allocate(&work, p.n, &allocator);
  std::vector<double> b(8, 0.0);
  std::copy(p.b.begin(), p.b.end(), b.begin());
  auto solveWithPad = [&](double pad, std::vector<int32_t>& state) {
    m.allocate(p.n);
    lcptest::fillMatrix(m, p.A, p.n);
    m.factorize();
    std::vector<double> x(8, pad);
    state = p.warm;
    EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), p.lo.data(), p.hi.data(), state.data(),
                                      &params, nullptr, &work),
              0);
    m.destroy();
    return x;
  };
  std::vector<int32_t> s1, s2;
  const std::vector<double> clean = solveWithPad(0.0, s1);
  const std::vector<double> dirty = solveWithPad(std::nan(""), s2);
  for (int i = 0; i < p.n; ++i) EXPECT_EQ(clean[i], dirty[i]);
  EXPECT_EQ(s1, s2);
  lcptest::releaseWork(work, allocator);
}

// A second solve with new bounds on the same A and b may keep A^-1 b from the first: the same
// bits as a fresh solve with those bounds.
TEST_F(LcpSolvers, KeptUnconstrainedSolutionGivesTheFreshSolvesBits) {
  std::mt19937 rng(91);
  const Problem p = randomProblem(11, rng);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(p.n);
  lcptest::fillMatrix(m, p.A, p.n);
  m.factorize();
  std::vector<double> b(m.padded_size, 0.0);
  std::copy(p.b.begin(), p.b.end(), b.begin());
  std::vector<double> lo2 = p.lo, hi2 = p.hi;
  for (int i = 0; i < p.n; ++i) {
    lo2[i] *= 0.5;
    hi2[i] *= 0.5;
  }
  auto solve = [&](problem_data& work, const std::vector<double>& lo, const std::vector<double>& hi,
                   std::vector<int32_t>& state) {
    std::vector<double> x(m.padded_size, 0.0);
    cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), lo.data(), hi.data(), state.data(), &params,
                            nullptr, &work);
    return x;
  };
  problem_data kept{};
  lcp_problem_data_allocate(&kept, p.n, &allocator);
  std::vector<int32_t> keptState = p.warm;
  solve(kept, p.lo, p.hi, keptState);
  kept.z0_current = 1;
  const std::vector<double> second = solve(kept, lo2, hi2, keptState);

  problem_data fresh{};
  lcp_problem_data_allocate(&fresh, p.n, &allocator);
  std::vector<int32_t> freshState = p.warm;
  solve(fresh, p.lo, p.hi, freshState);
  const std::vector<double> reference = solve(fresh, lo2, hi2, freshState);
  for (int i = 0; i < p.n; ++i) EXPECT_EQ(second[i], reference[i]) << "row " << i;
  EXPECT_EQ(keptState, freshState);
  lcptest::releaseWork(kept, allocator);
  lcptest::releaseWork(fresh, allocator);
  m.destroy();
}

TEST_F(LcpSolvers, KellerRayWarnsUnderTheRaisingHandlerAndCountsAFailure) {
  Problem p;
  p.n = 1;
  p.A = {0.0};
  p.b = {1.0};
  p.lo = {0.0};
  p.hi = {kMax};
  p.warm = {0};
  {
    Ky::KyLogHandler previous = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
    Outcome o;
    EXPECT_NO_THROW(o = keller(p));
    Ky::LogSetHandler(previous);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.x[0], 0.0);  // the current point
    EXPECT_EQ(rec.stats.failureCount, 1);
  }
  KyTest::LogCapture log;
  EXPECT_EQ(keller(p).code, 1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "Internal solver error: smv_boxed_keller: terminating on a ray\n"));
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
  EXPECT_EQ(rec.stats.failureCount, 2);
}

// A singular block of free rows is a ray too: never NaN reported as solved.
TEST_F(LcpSolvers, KellerSingularFreeBlockIsARayFromTheStartPoint) {
  struct Case {
    std::vector<double> A;
    std::vector<double> b;
  };
  const Case cases[] = {
      {{0.0}, {1.0}},
      {{1.0, 1.0, 1.0, 1.0}, {1.0, 2.0}},
  };
  int32_t failures = 0;
  for (const Case& c : cases) {
    Problem p;
    p.n = static_cast<int>(c.b.size());
    p.A = c.A;
    p.b = c.b;
    p.lo.assign(c.b.size(), -kMax);
    p.hi.assign(c.b.size(), kMax);
    p.warm.assign(c.b.size(), 0);
    KyTest::LogCapture log;
    const Outcome o = keller(p);
    EXPECT_EQ(o.code, 1) << p.n;
    for (int i = 0; i < p.n; ++i) EXPECT_EQ(o.x[i], 0.0) << p.n;
    EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "Internal solver error: smv_boxed_keller: terminating on a ray\n"));
    EXPECT_EQ(rec.stats.failureCount, ++failures);
  }
}

TEST_F(LcpSolvers, KellerOnNearlySingularBlocksNeverReportsAPointOutsideTheBoxes) {
  // Blocks of rank 1 to 6 regularised by 1e-9 on the diagonal, the joints' redundant rows: round-off
  // of the basis updates can throw a free row out of its box. A solve reported solved satisfies
  // the conditions; any other keeps every row within its box.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int failed = 0;
  for (int n = 8; n <= 16; ++n) {
    for (const int rank : {1, 3, 6}) {
      for (int trial = 0; trial < 40; ++trial) {
        Problem p = randomProblem(n, rng);
        std::vector<double> J(static_cast<size_t>(n) * rank);
        for (double& v : J) v = 2.0 * u(rng) - 1.0;
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < n; ++j) {
            double sum = i == j ? 1e-9 : 0.0;
            for (int k = 0; k < rank; ++k) sum += J[i * rank + k] * J[j * rank + k];
            p.A[i * n + j] = sum;
          }
        }
        const std::string what = "n " + std::to_string(n) + " rank " + std::to_string(rank) + " trial " +
                                 std::to_string(trial);
        const int32_t failures = rec.stats.failureCount;
        KyTest::LogCapture log;
        const Outcome o = keller(p);
        for (int i = 0; i < n; ++i) {
          EXPECT_GE(o.x[i], p.lo[i] - 1e-9 * (1.0 + std::fabs(p.lo[i]))) << what << " row " << i;
          EXPECT_LE(o.x[i], p.hi[i] + 1e-9 * (1.0 + std::fabs(p.hi[i]))) << what << " row " << i;
        }
        if (o.code == 0) {
          // w = A x - b by the rows' own scale.
          for (int i = 0; i < n; ++i) {
            double w = -p.b[i], scale = 1.0 + std::fabs(p.b[i]);
            for (int j = 0; j < n; ++j) {
              w += p.A[i * n + j] * o.x[j];
              scale += std::fabs(p.A[i * n + j] * o.x[j]);
            }
            const double t = 1e-6 * scale;
            if (p.hi[i] - p.lo[i] <= t) continue;
            if (o.state[i] == 0) {
              EXPECT_LE(std::fabs(w), t) << what << " row " << i;
            } else if (o.state[i] == 2) {
              EXPECT_GE(w, -t) << what << " row " << i;
            } else {
              EXPECT_LE(w, t) << what << " row " << i;
            }
          }
        } else {
          ++failed;
          EXPECT_EQ(rec.stats.failureCount, failures + 1) << what;
        }
      }
    }
  }
  EXPECT_GT(failed, 0);
}

TEST_F(LcpSolvers, KellerZeroWidthBoxSwitchesBoundWithoutMoving) {
  Problem p;
  p.n = 2;
  p.A = {2.0, 0.5, 0.5, 1.0};
  p.b = {3.0, 0.0};  // row 0 wants to grow past its closed box
  p.lo = {0.5, -1.0};
  p.hi = {0.5, 1.0};
  p.warm = {0, 0};
  const Outcome o = keller(p);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.state[0], 4);
  EXPECT_EQ(o.x[0], 0.5);
  check(p, o, "closed box");
}

TEST_F(LcpSolvers, KellerPivotLimitEndsWithCodeThree) {
  // A = I with every row pushed past a small box: each row needs one pivot of its own, from the
  // lower to the upper bound. Fifteen rows fit in the pivot limit, sixteen do not.
  for (int n : {15, 16}) {
    SCOPED_TRACE(n);
    Problem p;
    p.n = n;
    p.A.assign(n * n, 0.0);
    for (int i = 0; i < n; ++i) p.A[i * n + i] = 1.0;
    p.b.assign(n, 2.0);
    p.lo.assign(n, 0.0);
    p.hi.assign(n, 0.1);
    p.warm.assign(n, 0);
    const int failures = rec.stats.failureCount;
    const int pivotsBefore = rec.stats.iterationSum;
    const Outcome o = keller(p);
    EXPECT_EQ(rec.stats.iterationSum - pivotsBefore, 15);
    if (n == 15) {
      EXPECT_EQ(o.code, 0);
      EXPECT_EQ(rec.stats.failureCount, failures);
      check(p, o, "within the limit");
    } else {
      EXPECT_EQ(o.code, 3);
      EXPECT_EQ(rec.stats.failureCount, failures + 1);
      // The current point: the first fifteen rows moved, the last is still at its lower bound.
      EXPECT_EQ(o.state[14], 4);
      EXPECT_EQ(o.x[14], 0.1);
      EXPECT_EQ(o.state[15], 2);
      EXPECT_EQ(o.x[15], 0.0);
    }
  }
}

TEST(SmvMlcp, ResetIndicesTreatsLargeBoundsAsAbsentAndRefusesLargeSizes) {
  const double lo[4] = {-20000.0, -20000.0, -1.0, -20000.0};
  const double hi[4] = {20000.0, 5.0, 20000.0, 9999.0};
  smv_mlcp m(4, nullptr, nullptr, lo, hi, nullptr, nullptr, nullptr);
  EXPECT_EQ(m.index, m.internal_index);
  EXPECT_EQ(m.reset_indices(), 0);
  EXPECT_EQ(m.index[0], 0);
  EXPECT_EQ(m.index[1], 4);
  EXPECT_EQ(m.index[2], 2);
  EXPECT_EQ(m.index[3], 4);
  int32_t mine[4] = {};
  EXPECT_EQ(m.reset(mine), 0);
  EXPECT_EQ(m.index, mine);

  KyTest::LogCapture log;
  smv_mlcp big(17, nullptr, nullptr, lo, hi, nullptr, nullptr, nullptr);
  EXPECT_EQ(big.n, 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "smv_mlcp::reset: size 17 exceeds 16.\n"));
}

}  // namespace
