// Edge cases of the iterative and hybrid solvers and of the helpers they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "KyTestSupport.h"
#include "ZandsBlockOps.h"
#include "ZandsHybridSolver.h"
#include "ZandsIterativeSolver.h"
#include "ZandsVector.h"
#include "test_solver_fixture.h"

using namespace SolverTest;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Two boxes stacked on the ground: block Gauss-Seidel needs many sweeps for it.
void stack(Partition& part) {
  part.body(0)->externalForce[1] = -19.62;
  part.body(1)->externalForce[1] = -19.62;
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  part.add(kJointType, {0}, {row(ny, 0.0, kNoUpper)});
  Row r{};
  r.jacobian[0][1] = 1.0;
  r.jacobian[1][1] = -1.0;
  r.lower = 0.0;
  part.add(kJointType, {1, 0}, {r});
}

}  // namespace

// The statistics' iteration counts hold the sweeps and, besides, the block solver's pivots.
TEST(IterativeSolver, OneRowIsSolvedInOneSweep) {
  Partition part(1, 1, 1);
  part.body(0)->externalForce[1] = -19.62;
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  part.add(kJointType, {0}, {row(ny, 0.0, kNoUpper)});
  part.step(1);
  EXPECT_EQ(part.c->statistics->iterationMax, 1);
  EXPECT_EQ(part.c->statistics->residual, 0.0);
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-12);
}

TEST(IterativeSolver, MaximumIterationsZeroRunsOneSweep) {
  // One Gauss-Seidel sweep from zero: the ground row takes the lower box's weight alone, the
  // upper row then half of what it needs with the lower force fixed.
  Partition part(2, 2, 2);
  stack(part);
  part.p.lcp.iterativeSolverMaxIteration = 0;
  part.step(1);
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-12);
  EXPECT_NEAR(part.c->lambda[1], 9.81, 1e-12);
}

TEST(IterativeSolver, SweepsStopAtTheMaximum) {
  for (int32_t maximum : {3, 20}) {
    Partition part(2, 2, 2);
    stack(part);
    part.p.lcp.iterativeSolverMaxIteration = maximum;
    part.p.lcp.iterativeSolverTolerance = 1e-14;
    part.step(1);
    EXPECT_EQ(part.c->statistics->iterationMax, maximum + 1);
  }
}

TEST(IterativeSolver, RepeatedSolvesOfOneStepStartAfresh) {
  // Each coupling iteration's cold solve gives the same forces as the first.
  Partition part(2, 2, 2);
  stack(part);
  part.p.lcp.iterativeSolverMaxIteration = 200;
  part.p.lcp.iterativeSolverTolerance = 1e-14;
  part.step(1, 4);
  EXPECT_NEAR(part.c->lambda[0], 39.24, 1e-9);
  EXPECT_NEAR(part.c->lambda[1], 19.62, 1e-9);
  for (int b = 0; b < 2; ++b) EXPECT_NEAR(part.body(b)->acceleration[1], 0.0, 1e-9) << b;
}

TEST(IterativeSolver, ReturnsNoFrictionBeyondItsFinalNormalForce) {
  // A body of 2 kg lifting off its contact while pushed sideways, its friction box still the one
  // of a 20 N normal force: the sweep that finds no normal force must not keep the sideways hold.
  for (int32_t maximum : {0, 20}) {
    SCOPED_TRACE(maximum);
    Partition part(1, 1, 3);
    part.body(0)->externalForce[0] = 3.0;
    part.body(0)->externalForce[1] = 5.0;
    const int first = part.addContact(0, 0.5);
    for (int r = first + 1; r < first + 3; ++r) {
      part.c->lower[r] = -10.0;
      part.c->upper[r] = 10.0;
    }
    part.p.lcp.iterativeSolverMaxIteration = maximum;
    part.step(1);
    for (int r = first; r < first + 3; ++r) EXPECT_EQ(part.c->lambda[r], 0.0) << r;
    EXPECT_NEAR(part.body(0)->acceleration[0], 1.5, 1e-12);
    EXPECT_NEAR(part.body(0)->acceleration[1], 2.5, 1e-12);
  }
}

TEST(HybridSolver, SingleRowContactIsDirect) {
  Partition part(1, 2, 4);
  part.body(0)->externalForce[1] = -19.62;
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  part.add(kContactType, {0}, {row(ny, 0.0, kNoUpper)});
  part.addContact(0, 0.4);
  part.step(2, 1, false);
  auto* hybrid = dynamic_cast<HybridDirectIterativeConstraintSolver*>(part.set()->solvers[2]);
  ASSERT_NE(hybrid, nullptr);
  EXPECT_EQ(hybrid->getDirectRowCount(), 2);  // the lone normal row and the contact's normal row
  EXPECT_EQ(hybrid->getDirectToFull()[0], 0);
  EXPECT_EQ(hybrid->getDirectToFull()[1], 1);
  EXPECT_EQ(hybrid->getContactBlockCount(), 1);
  EXPECT_NEAR(part.c->lambda[0] + part.c->lambda[1], 19.62, 1e-9);
  part.set()->stepper.cleanup();
}

TEST(HybridSolver, FrictionBoundsFromTheNormalForce) {
  struct Case {
    double normal, mu, lower, upper;
    size_t warnings;
  };
  const Case cases[] = {
      {10.0, 0.5, -5.0, 5.0, 0},  {-10.0, 0.5, -5.0, 5.0, 0}, {0.0, 0.5, 0.0, 0.0, 0},
      {10.0, 0.0, 0.0, 0.0, 0},   {kInf, 0.5, 0.0, 0.0, 2},   {kNaN, 0.5, 0.0, 0.0, 2},
      {10.0, kInf, 0.0, 0.0, 2},
  };
  for (const Case& t : cases) {
    KyTest::LogCapture log;
    double lambda[3] = {t.normal, 1.0, 1.0}, lower[3] = {0, 7, 7}, upper[3] = {9, 7, 7};
    const uint32_t link[3] = {0xFFFFFFFFu, 1, 2};
    const double mu[3] = {0, t.mu, t.mu};
    ZandsHybridFrictionBounds(3, lambda, lower, upper, link, mu);
    EXPECT_EQ(lower[0], 0.0);
    EXPECT_EQ(upper[0], 9.0);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(lower[i], t.lower) << t.normal << " " << t.mu;
      EXPECT_EQ(upper[i], t.upper) << t.normal << " " << t.mu;
    }
    EXPECT_EQ(log.count(Ky::KY_LOG_WARN), t.warnings) << t.normal << " " << t.mu;
    if (std::isinf(t.normal)) {
      EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "Overriding a normal force that was infinite.\n"));
    }
    if (std::isinf(t.mu)) {
      EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "Overriding a friction coefficient that was infinite\n"));
    }
  }
}

TEST(SolverHelpers, ExactZeroFactorsDoNotReadTheirTarget) {
  double x[5] = {kNaN, 1, 2, kNaN, 3};
  ZandsVectorScale(5, 0.0, x);
  for (double v : x) EXPECT_EQ(v, 0.0);
  double out[5] = {kNaN, kNaN, kNaN, kNaN, kNaN};
  const double a[5] = {1, 2, 3, 4, 5}, b[5] = {2, 2, 2, 2, 2};
  ZandsVectorMultiplyAdd(5, 0.5, a, b, 0.0, out);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], a[i]);
  ZandsVectorMultiplyAdd(5, 1.0, a, b, 2.0, out);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 4 * a[i]);
  double y[5] = {1, 1, 1, 1, 1};
  ZandsVectorAxpy(5, -2.0, a, y);
  ZandsVectorSubtract(5, a, y);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], 1 - 3 * a[i]);
  double c[5];
  ZandsVectorCopy(5, a, c);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], a[i]);
}

TEST(SolverHelpers, ConstraintsMultiplyMatchesTheDenseMatrix) {
  // Three constraints sharing bodies: w = (J M^-1 J^T + diag(epsilon)) x through the body sums.
  const double inertia[3] = {0.6, 1.1, 1.9};
  Partition part(3, 3, 7, 1.3, inertia);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto rows = [&](int n, int bodies) {
    std::vector<Row> r(n);
    for (Row& x : r) {
      for (int b = 0; b < bodies; ++b)
        for (double& j : x.jacobian[b]) j = u(random);
      x.epsilon = 0.1 + 0.1 * u(random);
    }
    return r;
  };
  part.add(kJointType, {0, 1}, rows(3, 2));
  part.add(kJointType, {2}, rows(2, 1));
  part.add(kJointType, {1, 2}, rows(2, 2));
  ZandsLCPFunction f = nullptr;
  part.set()->stepper.setup(part.c, &part.p, part.bodies(), 3, 0, f, nullptr, nullptr, false);
  const ZandsConstraints* c = part.c;
  const int n = c->rowCount;
  std::vector<double> x(n), w(n), dense(n * n, 0.0);
  for (double& v : x) v = u(random);
  for (int s = 0; s < c->jacobianBlockCount; ++s) {
    for (int t = 0; t < c->jacobianBlockCount; ++t) {
      if (c->blockBody[s] != c->blockBody[t]) continue;
      for (int r = 0; r < c->blockRowCount[s]; ++r) {
        for (int q = 0; q < c->blockRowCount[t]; ++q) {
          double g = 0.0;
          for (int k = 0; k < 6; ++k) g += c->blockJacobianInvM[s][6 * r + k] * c->blockJacobian[t][6 * q + k];
          dense[(c->blockFirstRow[s] + r) * n + c->blockFirstRow[t] + q] += g;
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) dense[i * n + i] += c->epsilon[i];
  ZandsConstraintsMultiply(n, c, x.data(), w.data());
  for (int i = 0; i < n; ++i) {
    double expected = 0.0;
    for (int j = 0; j < n; ++j) expected += dense[i * n + j] * x[j];
    EXPECT_NEAR(w[i], expected, 1e-12) << i;
  }
  // The iterative solver's form, each body's sum formed once, gives the same bits.
  std::vector<ZandsBodyVector> sums(static_cast<size_t>(c->bodyCount));
  std::vector<double> w2(n, kNaN);
  ZandsConstraintsMultiplyWithBodySums(n, c, x.data(), sums.data(), w2.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(std::memcmp(&w[i], &w2[i], sizeof(double)), 0) << i;
}
