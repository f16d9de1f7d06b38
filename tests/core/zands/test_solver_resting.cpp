// Bodies at rest on unilateral rows and contacts: the constraint forces balance the external
// forces exactly, whichever solver runs the partition.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "KyTestSupport.h"
#include "ZandsHybridSolver.h"
#include "ZandsIterativeSolver.h"
#include "ZandsStdSolver.h"
#include "test_solver_fixture.h"

using namespace SolverTest;

// The parameter is a solver id, which Partition::step writes to p.lcp.constraintSolver before
// looking the solver up. The expected forces never depend on it, so a case here has to hold for
// the direct, iterative and hybrid solvers alike.
class RestingBody : public ::testing::TestWithParam<uint32_t> {};

// The fixture's default mass is 2, so 19.62 is the weight at 9.81. With a lower bound of 0 and a
// unit Jacobian along +y the row can only push up, and its lambda equals the y component of the
// body's constraint force.
TEST_P(RestingBody, UnilateralRowCarriesTheWeight) {
  Partition part(1, 1, 1);
  part.body(0)->externalForce[1] = -19.62;
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  part.add(kJointType, {0}, {row(ny, 0.0, kNoUpper)});
  part.step(GetParam());
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-9);
  const ZandsBody* b = part.body(0);
  EXPECT_NEAR(b->constraintForce[0], 0.0, 1e-9);
  EXPECT_NEAR(b->constraintForce[1], 19.62, 1e-9);
  EXPECT_NEAR(b->constraintForce[2], 0.0, 1e-9);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b->acceleration[i], 0.0, 1e-9) << i;
}

// addContact leaves both friction rows with bounds of 0, so holding the push depends on the step
// widening them from the normal force. The box becomes 0.5 * 19.62 = 9.81, more than the push of
// 5, and lambda[1] is negative because the row points along +x, with the push.
TEST_P(RestingBody, ContactFrictionHoldsASidewaysPush) {
  Partition part(1, 1, 3);
  part.body(0)->externalForce[0] = 5.0;
  part.body(0)->externalForce[1] = -19.62;
  part.addContact(0, 0.5);
  part.step(GetParam());
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-9);
  EXPECT_NEAR(part.c->lambda[1], -5.0, 1e-9);
  EXPECT_NEAR(part.c->lambda[2], 0.0, 1e-9);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(part.body(0)->acceleration[i], 0.0, 1e-9) << i;
  // The friction box follows the normal force: +-mu lambda_n.
  EXPECT_NEAR(part.c->upper[1], 0.5 * 19.62, 1e-9);
  EXPECT_NEAR(part.c->lower[2], -0.5 * 19.62, 1e-9);
}

TEST_P(RestingBody, ContactSlidesWhenThePushBeatsFriction) {
  // mu lambda_n = 9.81 < 12: the body slides with a = (12 - 9.81) / 2.
  Partition part(1, 1, 3);
  part.body(0)->externalForce[0] = 12.0;
  part.body(0)->externalForce[1] = -19.62;
  part.addContact(0, 0.5);
  // The same count is passed to step below, which runs that many beginIteration, solve,
  // endIteration rounds before it computes accelerations.
  part.p.lcp.scaleBoxMaxIteration = 3;
  part.step(GetParam(), 3);
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-9);
  EXPECT_NEAR(part.c->lambda[1], -9.81, 1e-9);
  EXPECT_NEAR(part.body(0)->acceleration[0], (12.0 - 9.81) / 2.0, 1e-9);
  EXPECT_NEAR(part.body(0)->acceleration[1], 0.0, 1e-9);
}

namespace {
std::string solverName(const ::testing::TestParamInfo<uint32_t>& info) {
  // Indexed directly by solver id, so an id added to the instantiation below needs its name here
  // at the same position.
  static const char* const names[] = {"Direct", "Iterative", "Hybrid"};
  return names[info.param];
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Solvers, RestingBody, ::testing::Values(0u, 1u, 2u), solverName);

TEST(RestingStack, TwoBoxesOnTheGroundBalanceTheirWeights) {
  // Box 1 rests on box 0, box 0 on the ground: the lower contact carries both weights.
  for (uint32_t id : {0u, 1u, 2u}) {
    Partition part(2, 2, 6);
    part.body(0)->externalForce[1] = -19.62;
    part.body(1)->externalForce[1] = -19.62;
    part.addContact(0, 0.5);
    // Jacobian slots follow the body order {1, 0} given to add, so a positive normal force lifts
    // box 1 and presses box 0 down by the same amount.
    const double up[6] = {0, 1, 0, 0, 0, 0}, down[6] = {0, -1, 0, 0, 0, 0};
    const double x1[6] = {1, 0, 0, 0, 0, 0}, x0[6] = {-1, 0, 0, 0, 0, 0};
    const double z1[6] = {0, 0, 1, 0, 0, 0}, z0[6] = {0, 0, -1, 0, 0, 0};
    Row n{}, fx{}, fz{};
    std::memcpy(n.jacobian[0], up, sizeof(up)), std::memcpy(n.jacobian[1], down, sizeof(down));
    std::memcpy(fx.jacobian[0], x1, sizeof(x1)), std::memcpy(fx.jacobian[1], x0, sizeof(x0));
    std::memcpy(fz.jacobian[0], z1, sizeof(z1)), std::memcpy(fz.jacobian[1], z0, sizeof(z0));
    // A Row starts unbounded on both sides. The zero lower bound keeps the normal force from
    // pulling the boxes together.
    n.lower = 0.0;
    fx.lower = fx.upper = fz.lower = fz.upper = 0.0;
    // These are distances back to the normal row: the contact starts at row 3, so rows 4 and 5
    // both refer to row 3.
    fx.refIndex = 1, fz.refIndex = 2;
    fx.coefficient = fz.coefficient = 0.5;
    part.add(kContactType, {1, 0}, {n, fx, fz});
    // Gauss-Seidel passes the upper box's weight down gradually: the ground force goes 19.62,
    // 29.43, 34.335 towards 39.24, halving its error each sweep. Reaching 1e-9 takes about 35
    // sweeps, hence the high limit and tight tolerance.
    part.p.lcp.iterativeSolverMaxIteration = 200;
    part.p.lcp.iterativeSolverTolerance = 1e-13;
    part.p.lcp.stdSolverTolerance = 1e-13;
    part.step(id);
    EXPECT_NEAR(part.c->lambda[0], 39.24, 1e-9) << id;
    EXPECT_NEAR(part.c->lambda[3], 19.62, 1e-9) << id;
    for (int b = 0; b < 2; ++b)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(part.body(b)->acceleration[i], 0.0, 1e-9) << id << " " << b;
  }
}

// The iterative solver on one bilateral constraint of 12 or 16 rows (more than the 8 entries its
// block buffers once held) solves (J M^-1 J^T + I) lambda = b exactly in one block solve.
class IterativeLargeBlock : public ::testing::TestWithParam<int> {};

TEST_P(IterativeLargeBlock, MatchesTheDenseSolve) {
  const int n = GetParam();
  const double inertia[3] = {1.0, 2.0, 3.0};
  Partition part(1, 1, n, 2.0, inertia);
  std::mt19937 random(7 + n);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Row> rows(n);
  for (Row& r : rows) {
    for (double& j : r.jacobian[0]) j = u(random);
    // One body gives J M^-1 J^T a rank of at most 6, fewer than the 12 or 16 rows. The unit
    // epsilon on the diagonal makes the matrix invertible and the expected forces unique.
    r.epsilon = 1.0;
    r.velocityTerm = u(random);
  }
  part.add(kJointType, {0}, rows);
  ZandsBody* b = part.body(0);
  // No spin: the stabilized inverse mass is then the plain one.
  for (int i : {0, 1, 2, 4, 5, 6}) {
    if (i < 4) b->velocity[i] = u(random);
    b->externalForce[i] = 10 * u(random);
  }
  part.p.lcp.iterativeSolverMaxIteration = 0;  // one sweep
  // Cleanup waits until the end of the test, after solveRhs has been copied and lambda compared.
  part.step(1, 1, false);

  // Reciprocals of mass 2 and inertia 1, 2, 3, in the six-column order of a Jacobian row.
  const double inverseMass[6] = {0.5, 0.5, 0.5, 1.0, 0.5, 1.0 / 3.0};
  // The right-hand side is the solver's own, so the comparison covers the block solve and not how
  // that vector was assembled.
  std::vector<double> a(n * n), rhs(part.c->solveRhs, part.c->solveRhs + n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < 6; ++k) s += rows[i].jacobian[0][k] * inverseMass[k] * rows[j].jacobian[0][k];
      a[i * n + j] = s;
    }
  }
  const std::vector<double> expected = denseSolve(a, rhs);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(part.c->lambda[i], expected[i], 1e-9) << i;
  part.set()->stepper.cleanup();
}

INSTANTIATE_TEST_SUITE_P(Rows, IterativeLargeBlock, ::testing::Values(12, 16));

TEST(HybridSolver, TwelveRowContactOnAnEmptyPoolRegion) {
  // Every work array spills to its own heap block, so an overrun of any of them is seen.
  Partition part(1, 1, 12);
  // Must come before step, so that the solver's allocations find the pool already empty.
  part.pool()->init(nullptr, 0);
  ZandsBody* b = part.body(0);
  b->externalForce[0] = 3.0;
  b->externalForce[1] = -19.62;
  b->externalForce[2] = -1.0;
  std::vector<Row> rows(12);
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  rows[0] = row(ny, 0.0, kNoUpper);
  for (int r = 1; r < 12; ++r) {
    // Eleven directions evenly spaced round the contact plane, about 32.7 degrees apart.
    const double angle = 2.0 * M_PI * r / 11.0;
    const double t[6] = {std::cos(angle), 0, std::sin(angle), 0, 0, 0};
    rows[r] = row(t, 0.0, 0.0);
    // Row r lies r places after the normal row 0.
    rows[r].refIndex = r;
    rows[r].coefficient = 0.8;
  }
  part.add(kContactType, {0}, rows);
  part.step(2, 2);
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-9);
  // Eleven friction rows act in a two-dimensional plane with no epsilon, so many force
  // combinations balance the push. Only finiteness is checked per row, and the balance itself
  // through the accelerations.
  for (int r = 0; r < 12; ++r) EXPECT_TRUE(std::isfinite(part.c->lambda[r]));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b->acceleration[i], 0.0, 1e-6) << i;
}

TEST(HybridSolver, JointPartitionMatchesTheDirectSolver) {
  // A five-row joint between two bodies, no contact: every row is direct.
  std::vector<double> lambda[2];
  for (uint32_t id : {0u, 2u}) {
    const double inertia[3] = {0.5, 1.0, 1.5};
    Partition part(2, 1, 5, 3.0, inertia);
    // Reseeded in each pass and drawn from in the same order, so both solvers get an identical
    // joint, velocities and forces.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Row> rows(5);
    for (Row& r : rows) {
      for (double& j : r.jacobian[0]) j = u(random);
      for (double& j : r.jacobian[1]) j = u(random);
      r.epsilon = 1e-3;
      r.phi = 0.01 * u(random);
      r.gamma = 0.2;
    }
    part.add(kJointType, {0, 1}, rows);
    for (int b = 0; b < 2; ++b) {
      for (int i : {0, 1, 2, 4, 5, 6}) {
        part.body(b)->velocity[i] = u(random);
        part.body(b)->externalForce[i] = 5 * u(random);
      }
    }
    part.step(id);
    // Ids 0 and 2 map to slots 0 and 1. The forces are copied out because the partition ends with
    // this pass.
    lambda[id / 2].assign(part.c->lambda, part.c->lambda + 5);
    EXPECT_EQ(dynamic_cast<HybridDirectIterativeConstraintSolver*>(part.set()->solvers[2])->getContactBlockCount(), 0);
  }
  for (int r = 0; r < 5; ++r) EXPECT_NEAR(lambda[1][r], lambda[0][r], 1e-10) << r;
}
