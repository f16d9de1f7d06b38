// The direct solve's friction rescaling passes, seen through a counting LCP function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KyTestSupport.h"
#include "ZandsStdSolver.h"
#include "smv_matrix.h"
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
                      PassCase{"SameSolutionEndsThePasses", 1, 2, 0, 3, {4, -1, 0.5}, 2, 1, 0.0, {4, -1, 0.5}},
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
  // The real pivoting solver: the first rescaling moves the friction force, the second finds it
  // unchanged and ends the passes below the maximum.
  Partition part(1, 1, 3);
  part.body(0)->externalForce[0] = 5.0;
  part.body(0)->externalForce[1] = -19.62;
  part.addContact(0, 0.5);
  part.p.lcp.scaleBoxMaxIteration = 5;
  part.step(0);
  EXPECT_EQ(part.c->scaledBoxPassCount, 2);
  EXPECT_LE(part.c->scaledBoxError, part.p.lcp.scaleBoxTolerance);
  EXPECT_NEAR(part.c->lambda[1], -5.0, 1e-9);
}

}  // namespace
