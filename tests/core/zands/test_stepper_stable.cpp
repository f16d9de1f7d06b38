// The stable stepper and the solver set of a partition frame.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <typeinfo>

#include "KyTestSupport.h"
#include "ZanMatrix.h"
#include "ZandsHybridSolver.h"
#include "ZandsIterativeSolver.h"
#include "ZandsStdSolver.h"
#include "test_solver_fixture.h"

using namespace SolverTest;

namespace {

// Counts what the stepper asks of it.
class CountingSolver : public constraint_solver {
 public:
  // Forwards to the base class, since the tests read getRowCount() afterwards and that count is
  // recorded by the base setup.
  void setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints, ZandsParameters* parameters,
             ZandsLCPFunction lcpFunction, ZandsBody** bodies, int32_t bodyCount, void* userData) override {
    ++setups;
    constraint_solver::setup(rowCount, matrix, constraints, parameters, lcpFunction, bodies, bodyCount, userData);
  }
  // Returns 0 without calling the base, so no multipliers are computed and a test can watch the
  // stepper's calls alone.
  int32_t solve() override {
    ++solves;
    return 0;
  }
  void cleanup() override { ++cleanups; }
  int setups = 0, solves = 0, cleanups = 0;
};

}  // namespace

// ZandsStepperDataCreate must leave both the solver set and the memory pool in the parameters. The
// dynamic types are compared through typeid, so a factory registered in the wrong slot is caught
// even though the slots share one base pointer type.
TEST(SolverSet, EngineFactoriesFillTheFirstThreeSlots) {
  ZandsParameters p;
  ZandsParametersInit(&p);
  ZandsStepperDataCreate(&p);
  ASSERT_NE(p.lcp.solverSet, nullptr);
  ASSERT_NE(p.lcp.memoryPool, nullptr);
  const ZandsSolverSet* set = p.lcp.solverSet;
  EXPECT_EQ(typeid(*set->solvers[0]), typeid(std_constraint_solver));
  EXPECT_EQ(typeid(*set->solvers[1]), typeid(itr_constraint_solver));
  EXPECT_EQ(typeid(*set->solvers[2]), typeid(HybridDirectIterativeConstraintSolver));
  for (uint32_t i = 3; i < kZandsSolverSlotCount; ++i) EXPECT_EQ(set->solvers[i], nullptr) << i;
  EXPECT_NE(set->lcpFunctions[0], nullptr);
  EXPECT_EQ(set->lcpFunctions[1], nullptr);
  EXPECT_EQ(set->lcpFunctions[2], nullptr);
  EXPECT_STREQ(set->stepper.getDescription(), "stable rotational model: very stable with non-inertial forces");
  EXPECT_EQ(set->stepper.h, 1.0);
  ZandsStepperDataDestroy(&p);
  // Destroy also clears the two pointers, so the parameters do not keep addresses of released
  // objects.
  EXPECT_EQ(p.lcp.solverSet, nullptr);
  EXPECT_EQ(p.lcp.memoryPool, nullptr);
}

// An id without a solver of its own yields slot 0 and exactly one debug message that contains the
// id in decimal. 0xFFFFFFFF is in the list because it would turn negative if the lookup treated
// the id as signed.
TEST(SolverSet, UnknownIdsFallBackToSlotZero) {
  KyTest::LogCapture log;
  Partition part(1, 1, 1);
  ZandsLCPFunction f = nullptr;
  for (uint32_t id : {25u, 7u, 0xFFFFFFFFu}) {
    log.clear();
    EXPECT_EQ(part.solverFor(id, &f), part.set()->solvers[0]) << id;
    EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG).size(), 1u) << id;
    EXPECT_NE(log.texts(Ky::KY_LOG_DEBUG)[0].find(std::to_string(id)), std::string::npos);
  }
  // A valid id must stay silent; the log is emptied first because the loop left its last message
  // there.
  log.clear();
  EXPECT_EQ(part.solverFor(1, &f), part.set()->solvers[1]);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  // Function slots 1 and 2 are null after creation, and -1, 3 and 100 name no filled slot either,
  // so each of these indices has to end at function 0 and not at a null pointer.
  for (int32_t index : {-1, 1, 2, 3, 100}) {
    part.p.lcp.lcpFunctionIndex = index;
    part.solverFor(0, &f);
    EXPECT_EQ(f, part.set()->lcpFunctions[0]) << index;
  }
}

// The row pushes along +y with a lower bound of 0 and no upper bound, against a force of -19.62 on
// y. Holding the body takes a multiplier of 19.62, which shows that slot 0 really solved the
// system for id 25 and was not just selected.
TEST(SolverSet, SolverIdTwentyFiveIsSolvedBySlotZero) {
  Partition part(1, 1, 1);
  part.body(0)->externalForce[1] = -19.62;
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  part.add(kJointType, {0}, {row(ny, 0.0, kNoUpper)});
  KyTest::LogCapture log;
  part.step(25);
  EXPECT_NEAR(part.c->lambda[0], 19.62, 1e-9);
  EXPECT_EQ(part.set()->stepper.solver, part.set()->solvers[0]);
}

// Compares the stepper's right-hand side with one computed here from the bodies' updated state.
// The fixed seed makes a failure repeatable.
TEST(StableStepper, RightHandSideFromTheRowsAndBodies) {
  const double inertia[3] = {0.7, 1.3, 2.1};
  // Two bodies and two constraints with 4 + 3 = 7 rows; unequal inertia values make a mix-up of
  // axes show in the result.
  Partition part(2, 2, 7, 1.7, inertia);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Row> rows(4);
  for (Row& r : rows) {
    for (double& j : r.jacobian[0]) j = u(random);
    for (double& j : r.jacobian[1]) j = u(random);
    r.phi = u(random), r.gamma = u(random), r.velocityTerm = u(random);
  }
  part.add(kJointType, {0, 1}, rows);
  std::vector<Row> single(3);
  for (Row& r : single) {
    for (double& j : r.jacobian[0]) j = u(random);
    r.phi = u(random), r.gamma = u(random), r.velocityTerm = u(random);
  }
  // This constraint acts on body 1 alone, so its rows fill just the first Jacobian. Body 1 is then
  // part of both constraints, and its rows start at index 4.
  part.add(kJointType, {1}, single);
  for (int b = 0; b < 2; ++b) {
    // A turned body gives a world inertia with off-diagonal terms. The values are divided by their
    // norm because they are not of unit length, and the transform is set from the same quaternion
    // so that both describe one orientation.
    const double q[4] = {0.9, 0.1 * b, -0.3, 0.2};
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) part.body(b)->orientation[i] = q[i] / norm;
    ZanMatrix4TMSetRotationFromQuaternion(part.body(b)->transform, part.body(b)->orientation);
    // The vectors are stored four wide: linear parts at 0 to 2, angular parts at 4 to 6. Elements
    // 3 and 7 are not components and are left alone.
    for (int i : {0, 1, 2, 4, 5, 6}) {
      part.body(b)->velocity[i] = u(random);
      part.body(b)->externalForce[i] = 5 * u(random);
    }
  }
  const double h = 0.004;
  part.p.timeStep = h;
  CountingSolver solver;
  StableStepper& stepper = part.set()->stepper;
  // The LCP function and matrix can be null here because this test never calls solve().
  stepper.setup(part.c, &part.p, part.bodies(), 2, 0, nullptr, nullptr, &solver, true);
  EXPECT_EQ(solver.setups, 1);
  EXPECT_EQ(solver.getRowCount(), 7);
  EXPECT_EQ(stepper.invH, 1.0 / h);

  // Reference: G = J M_s^-1 from the body's stabilized inverse mass, p its momentum, with the
  // external torque including the gyroscopic term the stepper added.
  const ZandsConstraints* c = part.c;
  for (int i = 0; i < 7; ++i) {
    double gp = 0.0, gf = 0.0;
    for (int s = 0; s < c->jacobianBlockCount; ++s) {
      // A block covers rows blockFirstRow up to blockFirstRow + blockRowCount, end excluded. Row 5
      // skips the blocks of the first constraint and uses local row 1 of the block that starts at
      // row 4.
      if (i < c->blockFirstRow[s] || i >= c->blockFirstRow[s] + c->blockRowCount[s]) continue;
      const double* J = c->blockJacobian[s] + 6 * (i - c->blockFirstRow[s]);
      const ZandsBody* b = c->blockBody[s];
      double g[6];
      // The first three rows and columns of stabilizedInverseMass hold the angular inverse, and
      // the fourth element of row 0 the linear inverse mass, which is why one factor serves x, y
      // and z.
      for (int k = 0; k < 3; ++k) g[k] = J[k] * b->stabilizedInverseMass[0][3];
      for (int a = 0; a < 3; ++a) {
        g[3 + a] = 0.0;
        for (int k = 0; k < 3; ++k) g[3 + a] += J[3 + k] * b->stabilizedInverseMass[k][a];
      }
      for (int k = 0; k < 3; ++k) {
        gp += g[k] * b->momentum[k] + g[3 + k] * b->momentum[4 + k];
        gf += g[k] * b->externalForce[k] + g[3 + k] * b->externalForce[4 + k];
      }
    }
    // With h = 0.004 the position term is scaled by 1 / h^2 = 62500, so values can be large and
    // the tolerance below grows with the expected value.
    const double expected = (c->velocityTerm[i] - gp) / h - c->gamma[i] * c->phi[i] / (h * h) - gf;
    EXPECT_NEAR(c->rhs[i], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << i;
  }
}

// Follows the constraint forces through two iterations. endIteration adds this frame's forces to
// the shared bodies, and the next beginIteration has to remove them, or the frame would take its
// own earlier answer for an external load.
TEST(StableStepper, SecondBeginIterationTakesOffWhatTheFirstEndPutOn) {
  Partition part(2, 1, 3);
  const double a[6] = {0, 1, 0, 0.2, 0, 0}, b[6] = {0, -1, 0, 0, 0.3, 0};
  Row r{};
  std::memcpy(r.jacobian[0], a, sizeof(a));
  std::memcpy(r.jacobian[1], b, sizeof(b));
  r.lower = 0.0;
  part.add(kJointType, {0, 1}, {r});
  part.body(0)->externalForce[1] = -10.0;
  part.body(1)->externalForce[1] = 30.0;

  ZandsLCPFunction f = nullptr;
  constraint_solver* solver = part.solverFor(0, &f);
  StableStepper& stepper = part.set()->stepper;
  stepper.setup(part.c, &part.p, part.bodies(), 2, 0, f, &part.set()->directMatrix, solver, true);
  stepper.resetIterations();
  stepper.beginIteration();  // nothing of this frame's own to take off yet
  for (int i = 0; i < 8; ++i) EXPECT_EQ(part.body(0)->constraintForce[i], 0.0);
  // No other frame has put a force on the bodies, so the right-hand side for the solve equals the
  // one from setup.
  EXPECT_EQ(part.c->solveRhs[0], part.c->rhs[0]);
  stepper.solve();
  stepper.endIteration();
  EXPECT_NE(part.body(0)->constraintForce[1], 0.0);
  // Starting from zero, adding a force and taking the same one off gives exactly zero, so the
  // checks need no tolerance.
  stepper.beginIteration();
  for (int b2 = 0; b2 < 2; ++b2)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(part.body(b2)->constraintForce[i], 0.0) << b2 << " " << i;
  EXPECT_EQ(part.c->solveRhs[0], part.c->rhs[0]);
  // Two begins, one solve and one end have run; a count of 1 shows that beginIteration does not
  // count.
  EXPECT_EQ(stepper.iterationCount, 1);
  stepper.cleanup();
}

TEST(StableStepper, ForcesOfAnotherFrameEnterTheSolveRightHandSide) {
  // A force another frame left on the shared body is felt as an external one.
  Partition part(1, 1, 1);
  const double ny[6] = {0, 1, 0, 0, 0, 0};
  part.add(kJointType, {0}, {row(ny, 0.0, kNoUpper)});
  part.body(0)->externalForce[1] = -19.62;
  ZandsLCPFunction f = nullptr;
  constraint_solver* solver = part.solverFor(0, &f);
  StableStepper& stepper = part.set()->stepper;
  stepper.setup(part.c, &part.p, part.bodies(), 1, 0, f, &part.set()->directMatrix, solver, true);
  stepper.resetIterations();
  // Set before beginIteration so that this frame's solve can see it. The row then has to carry
  // 19.62 - 7.62 = 12, and endIteration adds that to the 7.62 already there, giving 19.62 in
  // total.
  part.body(0)->constraintForce[1] = 7.62;  // another frame holds part of the weight
  stepper.beginIteration();
  stepper.solve();
  stepper.endIteration();
  EXPECT_NEAR(part.c->lambda[0], 12.0, 1e-9);
  EXPECT_NEAR(part.body(0)->constraintForce[1], 19.62, 1e-9);
  stepper.cleanup();
}

// Without rows the solver's setup and solve are skipped, while body update, iteration count,
// acceleration and integration still run.
TEST(StableStepper, PartitionWithoutConstraintsOnlyUpdatesItsBodies) {
  Partition part(2, 1, 1);
  part.body(1)->velocity[0] = 2.0;
  part.body(1)->velocity[5] = 3.0;
  part.body(1)->externalForce[0] = 4.0;
  CountingSolver solver;
  StableStepper& stepper = part.set()->stepper;
  stepper.setup(part.c, &part.p, part.bodies(), 2, 0, nullptr, nullptr, &solver, true);
  EXPECT_EQ(solver.setups, 0);
  // The fixture's mass is 2 here, so a velocity of 2 gives momentum 4 and the inverse is 0.5. The
  // angular momentum of 3 equals the angular velocity, as the inertia is 1.
  EXPECT_EQ(part.body(1)->worldInertia[0][3], 2.0);
  EXPECT_EQ(part.body(1)->momentum[0], 4.0);
  EXPECT_EQ(part.body(1)->momentum[5], 3.0);
  EXPECT_EQ(part.body(1)->stabilizedInverseMass[0][3], 0.5);
  stepper.resetIterations();
  stepper.beginIteration();
  EXPECT_EQ(stepper.solve(), 0);
  EXPECT_EQ(stepper.solve(), 0);
  stepper.endIteration();
  EXPECT_EQ(solver.solves, 0);
  // Both solve() calls count as iterations although neither reached the solver.
  EXPECT_EQ(stepper.iterationCount, 2);
  stepper.computeAccelerations();
  // Force 4 over mass 2 gives 2, which integrate() then adds to the velocity times h.
  EXPECT_EQ(part.body(1)->acceleration[0], 2.0);
  stepper.integrate();
  EXPECT_DOUBLE_EQ(part.body(1)->velocity[0], 2.0 + stepper.h * 2.0);
  stepper.cleanup();
  // Cleanup is passed on to the solver even though its setup was never called.
  EXPECT_EQ(solver.cleanups, 1);
}

TEST(StableStepper, SteadyStateSolvesTakeAllScratchFromThePool) {
  // After warm-up steps sized the region, no solver asks the memory table for anything.
  for (uint32_t id : {0u, 1u, 2u}) {
    Partition part(3, 3, 9);
    for (int b = 0; b < 3; ++b) part.body(b)->externalForce[1] = -19.62;
    part.addContact(0, 0.5);
    part.addContact(1, 0.5);
    const double a[6] = {1, 0, 0, 0, 0, 1}, b[6] = {-1, 0, 0, 0, 0, 0};
    Row r{};
    std::memcpy(r.jacobian[0], a, sizeof(a));
    std::memcpy(r.jacobian[1], b, sizeof(b));
    part.add(kJointType, {1, 2}, {r});
    std::vector<char> region;
    for (int warm = 0; warm < 4; ++warm) {
      // Each pass enlarges the region by 1024 bytes plus what the previous step lacked. With no
      // overflow the sizes are 1024, 2048, 3072 and 4096. The pool is initialised again each time
      // because assign may move the storage.
      region.assign(1024 + part.p.lcp.poolOverflow + region.size(), 0);
      // Cleared so that the next pass adds the shortfall of one step and not a running sum.
      part.p.lcp.poolOverflow = 0;
      part.pool()->init(region.data(), region.size());
      part.step(id);
    }
    part.pool()->init(region.data(), region.size());
    // Created after the warm-up and the pool's init, so that it counts the calls of the measured
    // step alone.
    KyTest::MemoryApiCounter counter;
    part.step(id);
    EXPECT_EQ(counter.creates(), 0u) << id;
    EXPECT_EQ(counter.resizes(), 0u) << id;
    EXPECT_EQ(part.p.lcp.poolOverflow, 0u) << id;
    EXPECT_EQ(part.pool()->extra_bytes_needed(), 0u) << id;
  }
}

TEST(SolverSet, FailedAllocationsLeaveNullFields) {
  ZandsParameters p;
  ZandsParametersInit(&p);
  {
    // The scope limits the failures to the create call. Destroy then runs with normal memory
    // functions and must accept parameters whose two pointers are null.
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    ZandsStepperDataCreate(&p);
  }
  EXPECT_EQ(p.lcp.solverSet, nullptr);
  EXPECT_EQ(p.lcp.memoryPool, nullptr);
  ZandsStepperDataDestroy(&p);
}
