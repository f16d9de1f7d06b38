// The direct solve's friction rescaling passes, seen through a counting LCP function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "KyTestSupport.h"
#include "ZandsStdSolver.h"
#include "lcp_cycle_detect.h"
#include "lcp_problem_data.h"
#include "smv_matrix.h"
#include "test_lcp_helpers.h"
#include "test_solver_fixture.h"

using namespace SolverTest;

namespace {

int gCalls = 0;
double gValues[3];

// Writes gValues into x on every call.
int32_t fixedLcp(ZandsConstraints*, LCPMatrix* A, double* x, const double*, const double*, const double*, int32_t*,
                 const ZandsLCPSolverParameters*, ZanMemoryPool*, problem_data*) {
  ++gCalls;
  for (int i = 0; i < A->size; ++i) x[i] = gValues[i];
  return 7;
}

struct PassCase {
  const char* name;
  uint8_t scaleBoxFriction;
  int32_t scaledRows, fastRows, maximum;
  double values[3];
  int calls, passes;
  double error;
  double expected[3];
};

class DirectPasses : public ::testing::TestWithParam<PassCase> {};

TEST_P(DirectPasses, CountsTheLcpCalls) {
  const PassCase& t = GetParam();
  Partition part(1, 1, 3);
  part.addContact(0, 0.5);
  part.c->scaledBoxRowCount = t.scaledRows;
  part.c->scaledBoxFastRowCount = t.fastRows;
  part.p.lcp.scaleBoxFriction = t.scaleBoxFriction;
  part.p.lcp.scaleBoxMaxIteration = t.maximum;
  smv_matrix matrix;
  matrix.allocate(3);
  std::copy(t.values, t.values + 3, gValues);
  gCalls = 0;
  EXPECT_EQ(ZandsStdSolve(&matrix, part.c, &part.p, fixedLcp), 7);
  EXPECT_EQ(gCalls, t.calls);
  EXPECT_EQ(part.c->scaledBoxPassCount, t.passes);
  EXPECT_EQ(part.c->scaledBoxError, t.error);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(part.c->lambda[i], t.expected[i]) << i;
  part.pool()->cleanup();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectPasses,
    ::testing::Values(PassCase{"FlagClear", 0, 2, 0, 3, {1, 2, 3}, 1, 0, 0.0, {1, 2, 3}},
                      PassCase{"OnlyFastRowsMaximumOne", 1, 0, 2, 1, {1, 2, 3}, 1, 0, 0.0, {1, 2, 3}},
                      // Friction within the box its normal force gives: the first solve is the answer.
                      PassCase{"InsideItsBoxNeedsNoPass", 1, 2, 0, 3, {4, -1, 0.5}, 1, 0, 0.0, {4, -1, 0.5}},
                      // Outside it (|-3| > 0.5 x 4): a pass, whose same answer ends the passes.
                      PassCase{"SameSolutionEndsThePasses", 1, 2, 0, 3, {4, -3, 0.5}, 2, 1, 0.0, {4, -3, 0.5}},
                      PassCase{"NonFiniteBecomesZero",
                               0,
                               0,
                               0,
                               1,
                               {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2},
                               1,
                               0,
                               0.0,
                               {0, 0, 2}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(DirectSolver, PassesStopAtTheTolerance) {
  // The real pivoting solver: the first rescaling moves the friction force; its forces already
  // lie within the boxes they give, so no second pass is solved.
  Partition part(1, 1, 3);
  part.body(0)->externalForce[0] = 5.0;
  part.body(0)->externalForce[1] = -19.62;
  part.addContact(0, 0.5);
  part.p.lcp.scaleBoxMaxIteration = 5;
  part.step(0);
  EXPECT_EQ(part.c->scaledBoxPassCount, 1);
  EXPECT_LE(part.c->scaledBoxError, part.p.lcp.scaleBoxTolerance);
  EXPECT_NEAR(part.c->lambda[1], -5.0, 1e-9);
}

// A friction pass after a first solve that is nearly the answer: a row at a bound stays there
// as the bound moves, and a stalled pivoting would descend from the first answer. Started from
// free rows, the pivoting on a face's nearly dependent rows can land on another of its nearly
// equal answers, whose normal forces move the bounds back: a resting pile then alternates
// between two answers from step to step and never settles to one pass a step.
int gStatesSeen = -1;
const double* gStallStart = nullptr;
double gFriction = 0.0;

int32_t atTheBoundLcp(ZandsConstraints*, LCPMatrix*, double* x, const double*, const double* lo, const double*,
                      int32_t* state, const ZandsLCPSolverParameters*, ZanMemoryPool*, problem_data* work) {
  ++gCalls;
  if (gCalls == 2) {
    gStatesSeen = state[1];
    gStallStart = work->stall_start;
  }
  x[0] = 4.0;
  x[1] = gCalls == 1 ? gFriction : lo[1];
  x[2] = 0.5;
  state[0] = kLcpStateFree;
  state[1] = kLcpStateLower;
  state[2] = kLcpStateFree;
  return kLcpSolved;
}

TEST(DirectSolver, AFrictionPassNearTheAnswerKeepsTheRowsAtTheirBounds) {
  // The normal force 4 gives the box [-2, 2]. At -1.99 the forces lie within 1e-2 of it (more
  // than the tolerance: a pass runs); at -1 far from it.
  for (const double friction : {-1.99, -1.0}) {
    Partition part(1, 1, 3);
    part.addContact(0, 0.5);
    smv_matrix matrix;
    matrix.allocate(3);
    gCalls = 0;
    gStatesSeen = -1;
    gStallStart = nullptr;
    gFriction = friction;
    EXPECT_EQ(ZandsStdSolve(&matrix, part.c, &part.p, atTheBoundLcp), kLcpSolved);
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(gStatesSeen, friction == -1.99 ? kLcpStateLower : kLcpStateFree) << friction;
    EXPECT_NE(gStallStart, nullptr);
    EXPECT_EQ(part.c->lower[1], -2.0);
    EXPECT_EQ(part.c->lambda[1], -2.0);
    part.pool()->cleanup();
  }
}

}  // namespace

namespace {

// f(x) = x'Ax/2 - b'x over the solved matrix: what forces x change of the kinetic energy, with the
// rows' compliance, beyond the motion without them (f(0) = 0).
double energyAdded(LCPMatrix& A, const double* x, const double* b) {
  const int n = A.size;
  std::vector<double> padded(static_cast<size_t>(A.getPaddedSize()), 0.0), y(padded.size());
  std::copy(x, x + n, padded.begin());
  A.multiply(padded.data(), y.data());
  double f = 0.0;
  for (int i = 0; i < n; ++i) f += x[i] * (0.5 * y[i] - b[i]);
  return f;
}

// Rows an LCP function could never have made: normals pulling, friction beyond any bound.
constexpr double kWild[3] = {-400.0, 900.0, -700.0};

int32_t wildLcp(ZandsConstraints*, LCPMatrix* A, double* x, const double*, const double*, const double*, int32_t*,
                const ZandsLCPSolverParameters*, ZanMemoryPool*, problem_data*) {
  for (int i = 0; i < A->size; ++i) x[i] = kWild[i % 3];
  return kLcpIterationLimit;
}

// A box of 2 kg on the ground on its four bottom corners, pushed down and sideways: four contacts
// of three rows each for a body's six freedoms, held apart only by their compliance.
// With `boxes` > 1, that many such boxes side by side, each pushed a little differently.
struct CornerBox : Partition {
  explicit CornerBox(double mu, int boxes = 1) : Partition(boxes, 4 * boxes, 12 * boxes) {
    for (int k = 0; k < boxes; ++k) {
      body(k)->externalForce[0] = 6.0 - 0.5 * k;
      body(k)->externalForce[1] = -19.62;
      body(k)->externalForce[2] = -3.0 + 0.25 * k;
      for (const double rx : {-0.2, 0.2}) {
        for (const double rz : {-0.2, 0.2}) {
          const double ry = -0.2;
          const double normal[6] = {0, 1, 0, -rz, 0, rx};
          const double tx[6] = {1, 0, 0, 0, rz, -ry};
          const double tz[6] = {0, 0, 1, ry, -rx, 0};
          Row n = row(normal, 0.0, kNoUpper), fx = row(tx, 0.0, 0.0), fz = row(tz, 0.0, 0.0);
          fx.refIndex = 1, fz.refIndex = 2;
          fx.coefficient = fz.coefficient = mu;
          for (Row* r : {&n, &fx, &fz}) r->epsilon = 1e-8;
          add(kContactType, {k}, {n, fx, fz});
        }
      }
    }
  }
};

// A pivoting solve that fails with forces that would throw the box: the solve does not hand them
// on but the descent's answer, which is the LCP's solution and adds no energy.
TEST(DirectSolver, AFailedPivotingSolveGivesForcesThatAddNoEnergy) {
  CornerBox solved(0.5);
  EXPECT_EQ(solved.step(0, 1, false), kLcpSolved);
  const double expected = energyAdded(solved.set()->directMatrix, solved.c->lambda, solved.c->solveRhs);
  solved.set()->stepper.cleanup();

  CornerBox box(0.5);
  box.set()->lcpFunctions[0] = wildLcp;
  KyTest::LogCapture log;
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  EXPECT_EQ(box.step(0, 1, false), kLcpSolved);
  ZandsConstraints* c = box.c;
  LCPMatrix& A = box.set()->directMatrix;
  std::vector<double> wild(12);
  for (int i = 0; i < 12; ++i) wild[static_cast<size_t>(i)] = kWild[i % 3];
  EXPECT_GT(energyAdded(A, wild.data(), c->solveRhs), 1.0);
  const double added = energyAdded(A, c->lambda, c->solveRhs);
  EXPECT_LE(added, 0.0);
  EXPECT_NEAR(added, expected, 1e-9 * std::fabs(expected));
  for (int i = 0; i < 12; ++i) {
    EXPECT_GE(c->lambda[i], c->lower[i] - 1e-12) << i;
    EXPECT_LE(c->lambda[i], c->upper[i] + 1e-12) << i;
  }
  box.set()->stepper.cleanup();
  // Logged once for the world the frame belongs to, not once per failed solve.
  EXPECT_EQ(box.step(0), kLcpSolved);
  size_t logged = 0;
  for (const std::string& line : log.texts(Ky::KY_LOG_DEBUG)) logged += line.find("pivoting solve") != std::string::npos;
  EXPECT_EQ(logged, 1u);
}

// Friction rows whose contact has no normal force yet (their boxes closed at zero) carry no force:
// the solve leaves them out of the matrix and gives the other rows the answer of the whole one.
TEST(DirectSolver, RowsHeldAtZeroAreLeftOutWithTheSameAnswer) {
  CornerBox box(0.5);
  box.p.lcp.scaleBoxFriction = 0;
  ASSERT_EQ(box.step(0, 1, false), kLcpSolved);
  ZandsConstraints* c = box.c;
  LCPMatrix& A = box.set()->directMatrix;
  ASSERT_EQ(A.size, 12);
  const int padded = A.getPaddedSize();
  std::vector<double> x(padded, 0.0), b(padded, 0.0);
  std::copy(c->solveRhs, c->solveRhs + 12, b.begin());
  std::vector<int32_t> state(12, 0);
  problem_data work{};
  lcp_problem_data_allocate(&work, 12, box.pool());
  ASSERT_EQ(cycle_detect_lcp_solver(nullptr, &A, x.data(), b.data(), c->lower, c->upper, state.data(), &box.p.lcp,
                                    box.pool(), &work),
            kLcpSolved);
  double largest = 0.0;
  for (int i = 0; i < 12; ++i) largest = std::max(largest, std::fabs(x[i]));
  ASSERT_GT(largest, 1.0);
  double total[2] = {0.0, 0.0};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    if (i % 3 != 0) {
      EXPECT_EQ(c->lambda[i], 0.0);
      EXPECT_EQ(c->indexSet[i], kLcpStateFixedZero);
      continue;
    }
    // Four points on one face: how the load spreads over them answers the rows' compliance, so
    // rounding moves it more than it moves the total.
    EXPECT_NEAR(c->lambda[i], x[i], 1e-6 * largest);
    total[0] += c->lambda[i];
    total[1] += x[i];
  }
  EXPECT_NEAR(total[0], total[1], 1e-8 * std::fabs(total[1]));
  box.set()->stepper.cleanup();
}

// Many friction rows held at zero when the step starts: the setup leaves the whole matrix
// unfilled and the first solve runs without them. When the friction pass opens their boxes (the
// normal forces found) the whole matrix is filled after all; when it does not (friction passes
// off) it never is. Either way the forces are those of the whole matrix filled in setup (as a
// profiled partition is).
TEST(DirectSolver, HeldRowsLeftOutBeforeTheFillGiveTheWholeMatrixsAnswer) {
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes);
    CornerBox whole(0.5, 8), deferred(0.5, 8);
    for (CornerBox* box : {&whole, &deferred}) box->p.lcp.scaleBoxFriction = passes ? 1 : 0;
    whole.c->statistics->statisticsEnabled = 1;
    ASSERT_EQ(whole.step(0, 1, false), kLcpSolved);
    ASSERT_EQ(deferred.step(0, 1, false), kLcpSolved);
    EXPECT_EQ(whole.set()->directMatrix.fill_deferred, 0);
    EXPECT_EQ(deferred.set()->directMatrix.fill_deferred, passes ? 0 : 1);
    const int n = whole.c->rowCount;
    ASSERT_EQ(n, 96);
    double largest = 0.0, friction = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(whole.c->lambda[i]));
    for (int i = 0; i < n; ++i) friction = std::max(friction, i % 3 ? std::fabs(whole.c->lambda[i]) : 0.0);
    ASSERT_GT(largest, 1.0);
    EXPECT_EQ(friction > 0.1, passes);
    // Per box, the total of each force: how the load spreads over four points of one face
    // answers the rows' compliance, so rounding moves it more than it moves the totals.
    for (int k = 0; k < 8; ++k) {
      for (int axis = 0; axis < 3; ++axis) {
        double sum[2] = {0.0, 0.0};
        for (int point = 0; point < 4; ++point) {
          const int i = 12 * k + 3 * point + axis;
          sum[0] += whole.c->lambda[i];
          sum[1] += deferred.c->lambda[i];
          EXPECT_NEAR(deferred.c->lambda[i], whole.c->lambda[i], 1e-5 * largest) << i;
        }
        EXPECT_NEAR(sum[1], sum[0], 1e-8 * largest) << k << " " << axis;
      }
    }
    whole.set()->stepper.cleanup();
    deferred.set()->stepper.cleanup();
  }
}

// A pile-like partition: each body on the ground and against the next one, three rows a contact
// (a normal row, two friction rows in fixed boxes), most of them pushed to a bound. Solved with
// the record as the source of A's entries (the passes on A at the free rows, descent from
// projected sweeps) and without it (on A^-1 at the tight rows), the answer is the same; a matrix
// changed after it was made from the rows is noticed and solved as it is.
TEST(DirectSolver, PassesOnTheRecordsRowsGiveTheMatrixsAnswer) {
  constexpr int kBodies = 12;
  Partition part(kBodies, 3 * kBodies, 9 * kBodies, 3.0);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < kBodies; ++k) {
    for (int contact = 0; contact < 3; ++contact) {
      const bool pair = contact == 2 && k + 1 < kBodies;
      std::vector<Row> rows;
      for (int r = 0; r < 3; ++r) {
        double j0[6];
        for (double& v : j0) v = u(rng);
        Row x = r == 0 ? row(j0, 0.0, kNoUpper) : row(j0, -0.3, 0.3);
        for (int d = 0; d < 6; ++d) x.jacobian[1][d] = pair ? -0.8 * j0[d] + 0.2 * u(rng) : 0.0;
        x.epsilon = 1e-4;
        rows.push_back(x);
      }
      part.add(kContactType, pair ? std::vector<int>{k, k + 1} : std::vector<int>{k}, rows);
    }
  }
  ASSERT_EQ(part.step(0, 1, false), kLcpSolved);
  ZandsConstraints* c = part.c;
  bvbCholRRT& A = part.set()->directMatrix;
  const int n = A.size;
  ASSERT_EQ(n, c->rowCount);
  const int padded = A.getPaddedSize();
  // Normal rows mostly pulled apart (at zero), friction rows pushed past their boxes.
  std::vector<double> b(padded, 0.0);
  for (int i = 0; i < n; ++i) b[i] = i % 3 == 0 ? 2.0 * u(rng) - 1.5 : 4.0 * u(rng);
  ZandsLCPSolverParameters params = part.p.lcp;
  params.stdSolverTolerance = 1e-7;
  params.stdSolverMaxIteration = 200;

  struct Answer {
    int32_t code;
    std::vector<double> x;
    std::vector<int32_t> state;
    int32_t sourceReady, freeRows, updates;
  };
  const auto solve = [&](bool withSource, bool descent = false, bool anew = false,
                         const std::vector<int32_t>* warm = nullptr) {
    problem_data work{};
    lcp_problem_data_allocate(&work, n, part.pool());
    // No kept factor: every pass factors its block anew.
    if (anew) work.tight_position = nullptr;
    std::vector<int32_t> rows(4 * static_cast<size_t>(n));
    std::vector<double> velocity(6 * static_cast<size_t>(c->bodyCount));
    if (withSource) {
      work.source = c;
      work.source_rows = rows.data();
      work.source_velocity = velocity.data();
    }
    Answer a{0, std::vector<double>(padded, 0.0), warm ? *warm : std::vector<int32_t>(n, 0), 0, 0, 0};
    if (descent) {
      a.code = lcp_descent_solve(nullptr, &A, a.x.data(), b.data(), c->lower, c->upper, a.state.data(), &params,
                                 10 * n, &work);
    } else {
      a.code = cycle_detect_lcp_solver(nullptr, &A, a.x.data(), b.data(), c->lower, c->upper, a.state.data(),
                                       &params, part.pool(), &work);
    }
    a.sourceReady = work.source_ready;
    a.freeRows = work.factor_free;
    a.updates = work.factor_updates;
    lcptest::releaseWork(work, *part.pool());
    return a;
  };
  const auto dense = [&] {
    std::vector<double> M(static_cast<size_t>(n) * n), e(padded, 0.0), y(padded, 0.0);
    for (int j = 0; j < n; ++j) {
      e[j] = 1.0;
      A.multiply(e.data(), y.data());
      e[j] = 0.0;
      for (int i = 0; i < n; ++i) M[static_cast<size_t>(i) * n + j] = y[i];
    }
    return M;
  };

  const std::vector<double> M = dense();
  const Answer inverse = solve(false);
  const Answer rows = solve(true);
  ASSERT_EQ(inverse.code, kLcpSolved);
  ASSERT_EQ(rows.code, kLcpSolved);
  EXPECT_EQ(rows.sourceReady, 1);
  EXPECT_EQ(rows.freeRows, 1);  // its last passes were on the free rows
  int tight = 0;
  for (int i = 0; i < n; ++i) tight += rows.state[i] != kLcpStateFree;
  EXPECT_GT(2 * tight, n);
  lcptest::expectLcpConditions(M, n, inverse.x.data(), b.data(), c->lower, c->upper, inverse.state.data(), 1e-7,
                               "on A^-1");
  lcptest::expectLcpConditions(M, n, rows.x.data(), b.data(), c->lower, c->upper, rows.state.data(), 1e-7,
                               "on the rows");
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(inverse.x[i]));
  ASSERT_GT(largest, 0.1);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(rows.x[i], inverse.x[i], 1e-5 * largest) << i;
  const Answer descent = solve(true, true);
  ASSERT_EQ(descent.code, kLcpSolved);
  lcptest::expectLcpConditions(M, n, descent.x.data(), b.data(), c->lower, c->upper, descent.state.data(), 1e-7,
                               "descent from sweeps");
  for (int i = 0; i < n; ++i) EXPECT_NEAR(descent.x[i], inverse.x[i], 1e-5 * largest) << i;
  // From near the answer's states (two rows off them) the passes change a row or two each: the
  // factor of A at the free rows is updated by the rows entering and leaving, and gives the answer
  // of factors made anew each pass.
  std::vector<int32_t> near = inverse.state;
  for (int i = 0; i < n; i += n / 2) near[i] = near[i] == kLcpStateFree ? kLcpStateLower : kLcpStateFree;
  const Answer updated = solve(true, false, false, &near);
  ASSERT_EQ(updated.code, kLcpSolved);
  EXPECT_EQ(updated.freeRows, 1);
  EXPECT_GT(updated.updates, 0);
  const Answer anew = solve(false, false, true, &near);
  ASSERT_EQ(anew.code, kLcpSolved);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(updated.x[i], anew.x[i], 1e-5 * largest) << i;
    EXPECT_NEAR(updated.x[i], inverse.x[i], 1e-5 * largest) << i;
  }

  // Rows that are no longer the matrix's (as after a coupling changed the matrix): noticed, and
  // the matrix's answer all the same.
  int changedRows = 0;
  for (int i = 0; i < n && changedRows < 3; ++i) {
    if (inverse.state[i] != kLcpStateFree) continue;
    c->epsilon[i] += 0.5;
    ++changedRows;
  }
  ASSERT_EQ(changedRows, 3);
  const Answer changed = solve(true);
  ASSERT_EQ(changed.code, kLcpSolved);
  EXPECT_EQ(changed.sourceReady, -1);
  lcptest::expectLcpConditions(M, n, changed.x.data(), b.data(), c->lower, c->upper, changed.state.data(), 1e-7,
                               "rows not the matrix's");
  for (int i = 0; i < n; ++i) EXPECT_NEAR(changed.x[i], inverse.x[i], 1e-5 * largest) << i;
  part.set()->stepper.cleanup();
}

// A's block at some rows filled from the record's Jacobian rows a row at a time (through lists of
// the rows on each body) has the bits of the entry-by-entry fill, and is A's block: rows on bodies
// shared by two, three or no other rows, listed in any order, first rows or a handful, and nothing
// right of the triangle touched.
TEST(DirectSolver, BlockOfTheMatrixFilledByRowsHasTheBitsOfItsEntries) {
  constexpr int kBodies = 6;
  Partition part(kBodies, 4 * kBodies, 12 * kBodies, 3.0);
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Each body on the ground, against the next and against the one two on: a body meets up to
  // four others; a joint's single row on one body between them.
  for (int k = 0; k < kBodies; ++k) {
    for (int contact = 0; contact < 4; ++contact) {
      std::vector<int> on{k};
      if (contact == 1 && k + 1 < kBodies) on.push_back(k + 1);
      if (contact == 2 && k + 2 < kBodies) on.push_back(k + 2);
      if (contact > 0 && on.size() == 1) continue;
      std::vector<Row> rows;
      for (int r = 0; r < (contact == 3 ? 1 : 3); ++r) {
        double j0[6];
        for (double& v : j0) v = u(rng);
        Row x = row(j0, -1.0, 1.0);
        if (on.size() == 2) {
          for (int d = 0; d < 6; ++d) x.jacobian[1][d] = u(rng);
        }
        x.epsilon = 1e-3 * (1.0 + u(rng));
        rows.push_back(x);
      }
      part.add(kContactType, on, rows);
    }
  }
  ASSERT_EQ(part.step(0, 1, false), kLcpSolved);
  ZandsConstraints* c = part.c;
  bvbCholRRT& A = part.set()->directMatrix;
  const int n = A.size;
  ASSERT_EQ(n, c->rowCount);
  const int padded = A.getPaddedSize();
  std::vector<double> M(static_cast<size_t>(n) * n), e(padded, 0.0), y(padded, 0.0);
  for (int j = 0; j < n; ++j) {
    e[j] = 1.0;
    A.multiply(e.data(), y.data());
    e[j] = 0.0;
    for (int i = 0; i < n; ++i) M[static_cast<size_t>(i) * n + j] = y[i];
  }
  std::vector<int32_t> all(n), shuffled(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  shuffled = all;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  struct Case {
    const char* what;
    std::vector<int32_t> rows;
  };
  const Case cases[] = {
      {"all rows in order", all},
      {"all rows shuffled", shuffled},
      {"every third row, backwards", [&] {
         std::vector<int32_t> r;
         for (int i = n - 1; i >= 0; i -= 3) r.push_back(i);
         return r;
       }()},
      {"a few shuffled rows", std::vector<int32_t>(shuffled.begin(), shuffled.begin() + 7)},
      {"one row", {n / 2}},
  };
  StdMemoryAllocator allocator;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int m = static_cast<int>(k.rows.size());
    problem_data work{};
    lcp_problem_data_allocate(&work, n, &allocator);
    std::vector<int32_t> sourceRows(4 * static_cast<size_t>(n));
    work.source = c;
    work.source_rows = sourceRows.data();
    const int64_t stride = m + 3;
    std::vector<double> byEntries(static_cast<size_t>(m * stride), -7.0), byRows = byEntries;
    ASSERT_TRUE(lcp_fill_source_block(&work, &A, k.rows.data(), m, byEntries.data(), stride, false));
    ASSERT_TRUE(lcp_fill_source_block(&work, &A, k.rows.data(), m, byRows.data(), stride, true));
    int shared = 0;
    for (int a = 0; a < m; ++a) {
      EXPECT_EQ(std::memcmp(&byRows[a * stride], &byEntries[a * stride], sizeof(double) * (a + 1)), 0) << "row " << a;
      for (int64_t j = a + 1; j < stride; ++j) EXPECT_EQ(byRows[a * stride + j], -7.0) << a << " " << j;
      for (int j = 0; j <= a; ++j) {
        const double want = M[static_cast<size_t>(k.rows[a]) * n + k.rows[j]];
        EXPECT_NEAR(byRows[a * stride + j], want, 1e-12 * (1.0 + std::fabs(want))) << a << " " << j;
        shared += j < a && byRows[a * stride + j] != 0.0;
      }
    }
    if (m > 10) {
      EXPECT_GT(shared, m);
    }
    lcptest::releaseWork(work, allocator);
  }
  part.set()->stepper.cleanup();
}

// Passes on the free rows through a band factor of A at those rows (made anew, or kept and
// bordered by the rows that entered or left since) give the answer of the dense factor of that
// block and of A^-1 at the tight rows: on a stack (each body on the one below), on a pile (each
// body against the ground and two others) and on a stack of faces (a body's contacts nearly
// dependent, as the points of one face are), from no states and from near the answer's,
// by pivoting and by descent; the pool is left where it was.
struct BandCase {
  const char* name;
  int bodies;
  bool pile;
  // Each body's contacts on the one below nearly dependent (the points of one face), kept regular
  // by a small compliance alone.
  bool face = false;
};

class FreeRowsBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(FreeRowsBand, GivesTheDenseFactorsAnswer) {
  const BandCase& t = GetParam();
  const int kBodies = t.bodies;
  Partition part(kBodies, 3 * kBodies, 9 * kBodies, 3.0);
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, kBodies - 1);
  for (int k = 0; k < kBodies; ++k) {
    double face[3][6];
    for (auto& j : face) {
      for (double& v : j) v = t.face ? u(rng) : 0.0;
    }
    for (int contact = 0; contact < 3; ++contact) {
      // A stack: the ground under the first body, each body against the one below it (twice);
      // a pile: the ground under each body and two others anywhere in the pile.
      int other = -1;
      if (t.pile) {
        other = contact == 0 ? -1 : pick(rng);
        if (other == k) other = -1;
      } else {
        other = k == 0 ? -1 : k - 1;
      }
      std::vector<Row> rows;
      for (int r = 0; r < 3; ++r) {
        double j0[6];
        for (int d = 0; d < 6; ++d) j0[d] = t.face ? face[r][d] + 5e-2 * u(rng) : u(rng);
        Row x = r == 0 ? row(j0, 0.0, kNoUpper) : row(j0, -0.3, 0.3);
        for (int d = 0; d < 6; ++d) x.jacobian[1][d] = other >= 0 ? -0.8 * j0[d] + 0.2 * u(rng) : 0.0;
        x.epsilon = t.face ? 1e-5 : 1e-4;
        rows.push_back(x);
      }
      part.add(kContactType, other >= 0 ? std::vector<int>{k, other} : std::vector<int>{k}, rows);
    }
  }
  ASSERT_EQ(part.step(0, 1, false), kLcpSolved);
  ZandsConstraints* c = part.c;
  bvbCholRRT& A = part.set()->directMatrix;
  const int n = A.size;
  ASSERT_EQ(n, c->rowCount);
  const int padded = A.getPaddedSize();
  std::vector<double> b(padded, 0.0);
  for (int i = 0; i < n; ++i) b[i] = i % 3 == 0 ? 2.0 * u(rng) + 0.5 : 4.0 * u(rng);
  ZandsLCPSolverParameters params = part.p.lcp;
  params.stdSolverTolerance = 1e-7;
  params.stdSolverMaxIteration = 200;

  struct Answer {
    int32_t code;
    std::vector<double> x;
    std::vector<int32_t> state;
    int32_t bands, passes;
  };
  // band: 1 always, -1 never (the dense factor); no source: A^-1 at the tight rows.
  const auto solve = [&](int32_t band, bool withSource, bool descent, const std::vector<int32_t>* warm) {
    problem_data work{};
    lcp_problem_data_allocate(&work, n, part.pool());
    work.free_band = band;
    std::vector<int32_t> rows(4 * static_cast<size_t>(n));
    std::vector<double> velocity(6 * static_cast<size_t>(c->bodyCount));
    if (withSource) {
      work.source = c;
      work.source_rows = rows.data();
      work.source_velocity = velocity.data();
    }
    ZandsSolverStatistics stats{};
    ZandsConstraints record{};
    record.statistics = &stats;
    Answer a{0, std::vector<double>(padded, 0.0), warm ? *warm : std::vector<int32_t>(n, 0), 0, 0};
    char* const position = part.pool()->currentPosition();
    if (descent) {
      a.code = lcp_descent_solve(&record, &A, a.x.data(), b.data(), c->lower, c->upper, a.state.data(), &params,
                                 10 * n, &work);
    } else {
      a.code = cycle_detect_lcp_solver(&record, &A, a.x.data(), b.data(), c->lower, c->upper, a.state.data(),
                                       &params, part.pool(), &work);
    }
    EXPECT_EQ(part.pool()->currentPosition(), position);
    EXPECT_EQ(work.free_band_kept, nullptr);
    a.bands = work.free_band_count;
    a.passes = stats.iterationSum;
    lcptest::releaseWork(work, *part.pool());
    return a;
  };
  std::vector<double> M(static_cast<size_t>(n) * n), e(padded, 0.0), y(padded, 0.0);
  for (int j = 0; j < n; ++j) {
    e[j] = 1.0;
    A.multiply(e.data(), y.data());
    e[j] = 0.0;
    for (int i = 0; i < n; ++i) M[static_cast<size_t>(i) * n + j] = y[i];
  }

  const Answer inverse = solve(0, false, false, nullptr);
  ASSERT_EQ(inverse.code, kLcpSolved);
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(inverse.x[i]));
  ASSERT_GT(largest, 0.1);
  std::vector<int32_t> near = inverse.state;
  for (int i = 0; i < n; i += n / 3) near[i] = near[i] == kLcpStateFree ? kLcpStateLower : kLcpStateFree;
  int free = 0;
  for (int i = 0; i < n; ++i) free += inverse.state[i] == kLcpStateFree;
  // A face's nearly dependent contacts leave more of their rows at a bound.
  EXPECT_GT(free, t.face ? n / 8 : n / 4);
  struct Way {
    const char* name;
    bool descent;
    const std::vector<int32_t>* warm;
  };
  for (const Way& way : {Way{"pivoting", false, nullptr}, Way{"pivoting from near", false, &near},
                         Way{"descent", true, nullptr}}) {
    SCOPED_TRACE(way.name);
    const Answer band = solve(1, true, way.descent, way.warm);
    const Answer dense = solve(-1, true, way.descent, way.warm);
    ASSERT_EQ(band.code, kLcpSolved);
    ASSERT_EQ(dense.code, kLcpSolved);
    EXPECT_EQ(dense.bands, 0);
    EXPECT_GT(band.bands, 0);
    // Most passes change a few rows: the kept band is bordered, not made anew.
    if (!way.descent) {
      EXPECT_LT(band.bands, band.passes);
    }
    lcptest::expectLcpConditions(M, n, band.x.data(), b.data(), c->lower, c->upper, band.state.data(), 1e-7, "band");
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(band.x[i], dense.x[i], 1e-6 * largest) << i;
      EXPECT_NEAR(band.x[i], inverse.x[i], 1e-6 * largest) << i;
    }
  }
  part.set()->stepper.cleanup();
}

INSTANTIATE_TEST_SUITE_P(DirectSolver, FreeRowsBand,
                         ::testing::Values(BandCase{"stack", 40, false}, BandCase{"pile", 40, true},
                                           BandCase{"faces", 40, false, true}),
                         [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

// The last resort, when even the descent runs out of passes: sweeps from the wild forces, or from
// none when those add more, stay in the box and never add energy.
TEST(DirectSolver, TheFallbackSweepsAddNoEnergy) {
  for (const int sweeps : {0, 1, 50}) {
    SCOPED_TRACE(sweeps);
    CornerBox box(0.5);
    box.step(0, 1, false);
    ZandsConstraints* c = box.c;
    LCPMatrix& A = box.set()->directMatrix;
    for (int i = 0; i < 12; ++i) c->lambda[i] = kWild[i % 3];
    const double start = energyAdded(A, c->lambda, c->solveRhs);
    std::vector<double> dense(12 * 12), vectors(3 * static_cast<size_t>(A.getPaddedSize()));
    ZandsStdSolveFallback(&A, c, sweeps, dense.data(), vectors.data(), vectors.data() + A.getPaddedSize());
    const double added = energyAdded(A, c->lambda, c->solveRhs);
    EXPECT_LE(added, 0.0);
    EXPECT_LT(added, start);
    for (int i = 0; i < 12; ++i) {
      EXPECT_GE(c->lambda[i], c->lower[i]) << i;
      EXPECT_LE(c->lambda[i], c->upper[i]) << i;
    }
    box.set()->stepper.cleanup();
  }
}

}  // namespace
