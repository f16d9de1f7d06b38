// Host-made solver problems stepped through the world's coupling: a free body under a force, a
// refused inconsistent list, and a chain and a box on four contacts taken from a world step,
// which must give that step's multipliers, velocities and positions.
#include <cmath>
#include <memory>
#include <vector>

#include "Ky/universe/KySolverData.h"
#include "KyTestSupport.h"
#include "ZandStepSolverData.h"
#include "test_box_corners.h"
#include "test_step_fixture.h"

namespace {

using StepTest::StepWorld;

// A problem of one free body.
std::unique_ptr<Ky::KySolverData> freeBody(double mass, const double v[3], const double f[3]) {
  std::unique_ptr<Ky::KySolverData> d(new Ky::KySolverData(1, 0, 0));
  d->mass[0] = mass;
  for (int i = 0; i < 3; ++i) {
    // Elements 0, 4 and 8 are the diagonal of the 3x3 tensor.
    d->inertia[4 * i] = 0.4;
    d->vel[i] = v[i];
    d->force[i] = f[i];
  }
  d->quat[0] = 1.0;
  return d;
}

class StepSolverData : public StepWorld {};

TEST_F(StepSolverData, AFreeBodyIsIntegratedAndReported) {
  // A force of -19.62 on mass 2 accelerates by -9.81, and one step of 1/60 turns that into a
  // velocity of -0.1635; at an x velocity of 1 the body moves 1/60.
  const double v[3] = {1, 0, 0}, f[3] = {0, -19.62, 0};
  std::unique_ptr<Ky::KySolverData> d = freeBody(2.0, v, f);
  Ky::KySolverData* list[1] = {d.get()};
  ZandsStepSolverData(world, list, 1);
  const Ky::KySolverData::Result* r = d->getResult();
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r->vel[0], 1.0, 1e-12);
  EXPECT_NEAR(r->vel[1], -0.1635, 1e-12);
  EXPECT_NEAR(r->vel[2], 0.0, 1e-12);
  EXPECT_NEAR(r->pos[0], 1.0 / 60.0, 1e-12);
  EXPECT_EQ(r->solverName, "std_constraint_solver");
  EXPECT_NEAR(r->invMassMatrix[0], 0.5, 1e-12);
  EXPECT_NEAR(r->globalInertia[4], 0.4, 1e-12);
}

class StepSolverDataLog : public StepWorld {
 protected:
  KyTest::LogCapture log;
};

TEST_F(StepSolverDataLog, AnInconsistentListIsRefusedWhole) {
  const double v[3] = {1, 0, 0}, f[3] = {0, 0, 0};
  std::unique_ptr<Ky::KySolverData> a = freeBody(1.0, v, f), b = freeBody(1.0, v, f);
  std::unique_ptr<Ky::KySolverData> secondary(new Ky::KySolverData(1, 0, 0));
  secondary->primary = 0;
  // The list holds three one-body problems, so index 5 names nothing in it. The first two problems
  // are valid alone, yet a must end without a result: one bad entry keeps the whole list from
  // being stepped.
  secondary->primaryIdx[0] = 5;
  Ky::KySolverData* list[3] = {a.get(), b.get(), secondary.get()};
  ZandsStepSolverData(world, list, 3);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandsStepSolverData: problem 2 is inconsistent; nothing stepped.\n"));
  EXPECT_EQ(a->getResult(), nullptr);
  // Named properly, the secondary reports its primary's integrated body.
  secondary->primaryIdx[0] = 1;
  ZandsStepSolverData(world, list, 3);
  ASSERT_NE(secondary->getResult(), nullptr);
  EXPECT_NEAR(secondary->getResult()->pos[0], 1.0 / 60.0, 1e-12);
}

// What the world step solved: each frame's problem before the solve, its multipliers after.
struct Capture {
  // The three vectors run in parallel, one entry per frame. The problems are owned here; the body
  // pointers only borrow the world's bodies and need them alive.
  std::vector<std::unique_ptr<Ky::KySolverData>> problems;
  std::vector<std::vector<double>> lambda;
  std::vector<std::vector<ZandsBody*>> bodies;
};
// The step function takes no user pointer, so the running test hands its Capture over through this
// global.
Capture* gCapture = nullptr;

// Copies a frame's inputs into d, whose arrays reset() sizes first. Block data is appended through
// bidsCount and jacobianCount, so both have to start at zero, and the constraints are walked in
// order to keep the packed arrays in step with bcount and rcount.
void fill(const StepperData* frame, Ky::KySolverData& d) {
  const ZandsConstraints* c = frame->constraints;
  d.reset(frame->bodyCount, c->constraintCount, c->rowCount);
  d.timeStep = frame->parameters.timeStep;
  d.primary = c->secondary ? 0 : 1;
  d.couplingIterationCount = frame->iterationBudget;
  d.scaledBoxRowCount = c->scaledBoxRowCount;
  d.scaledBoxFastRowCount = c->scaledBoxFastRowCount;
  for (int32_t j = 0; j < frame->bodyCount; ++j) {
    const ZandsBody* b = frame->bodies[j];
    d.mass[j] = b->mass;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) d.inertia[9 * j + 3 * r + k] = b->bodyInertia[r][k];
    d.linearDamping[j] = b->linearDamping;
    d.angularDamping[j] = b->angularDamping;
    for (int i = 0; i < 3; ++i) {
      d.pos[3 * j + i] = b->transform[12 + i];
      d.vel[6 * j + i] = b->velocity[i];
      // The solver body keeps its linear and angular parts four apart, the problem packs them
      // three apart, hence index 4 + i on one side and 3 + i on the other.
      d.vel[6 * j + 3 + i] = b->velocity[4 + i];
      d.force[6 * j + i] = b->externalForce[i];
      d.force[6 * j + 3 + i] = b->externalForce[4 + i];
    }
    for (int i = 0; i < 4; ++i) d.quat[4 * j + i] = b->orientation[i];
    d.ids[j] = j;
  }
  for (int32_t r = 0; r < c->rowCount; ++r) {
    d.phi[r] = c->phi[r];
    d.low[r] = c->lower[r];
    d.upp[r] = c->upper[r];
    d.eps[r] = c->epsilon[r];
    d.gam[r] = c->gamma[r];
    d.v0[r] = c->velocityTerm[r];
    d.coef[r] = c->coefficient[r];
    d.refn[r] = static_cast<int32_t>(c->scaledBoxRefIndex[r]);
  }
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t first = c->constraintFirstBlock[k];
    d.type[k] = c->constraintType[k];
    d.bcount[k] = c->constraintBlockCount[k];
    // The row count comes from the constraint's first block, while each block's Jacobian is copied
    // by its own count: six values a row, so 18 for a block of 3 rows.
    d.rcount[k] = c->blockRowCount[first];
    for (int32_t s = first; s < first + c->constraintBlockCount[k]; ++s) {
      d.bids[d.bidsCount++] = c->blockBodyIndex[s];
      for (int32_t v = 0; v < 6 * c->blockRowCount[s]; ++v) d.jac[d.jacobianCount++] = c->blockJacobian[s][v];
    }
  }
}

// Runs in place of the coupling's plain step, so it has to call work() itself. Problems are filled
// before that call, while the frames still hold the inputs, and multipliers are read after it, in
// the same frame order.
void capturingStep(ZandsConstraintFrames* coupling, bool threaded) {
  const size_t frames = coupling->activeFrames.size();
  for (size_t k = 0; k < frames; ++k) {
    const StepperData* frame = coupling->activeFrames[k];
    gCapture->problems.emplace_back(new Ky::KySolverData);
    fill(frame, *gCapture->problems.back());
    gCapture->bodies.emplace_back(frame->bodies, frame->bodies + frame->bodyCount);
  }
  coupling->work(threaded);
  for (size_t k = 0; k < frames; ++k) {
    const ZandsConstraints* c = coupling->activeFrames[k]->constraints;
    gCapture->lambda.emplace_back(c->lambda, c->lambda + c->rowCount);
  }
}

TEST_F(StepSolverData, AChainAndABoxGiveTheWorldStepsResults) {
  ZandWorldSetGravity(world, 0, -9.81, 0);
  // A chain of three links hanging from the world, pushed sideways.
  ZandBody* previous = nullptr;
  for (int i = 0; i < 3; ++i) {
    ZandBody* link = makeMassBody(1.0 + i, 0.3, 0.5 + i, 2.0, 0.0);
    link->solver.velocity[2] = 0.5;
    // Joint i lies half a unit left of link i's centre, at x = i, so link 1 at 1.5 hangs from link
    // 0 at 0.5 through the joint at 1. The first link has no predecessor and ties to the world.
    const double joint[3] = {static_cast<double>(i), 2.0, 0.0};
    ball(link, previous, joint);
    previous = link;
  }
  // A unit box on four corner contacts, sliding.
  ZandBody* box = makeMassBody(1.0, 1.0 / 6.0, 5.0, 0.49, 0.0);
  box->solver.velocity[0] = 0.3;
  for (int i = 0; i < 4; ++i) {
    // contact() creates the record unlinked, so its data is written first and it is inserted
    // afterwards.
    ZandBaseConstraint* c = contact(box);
    ZandTest::writeBoxCornerContact(box, i, c, false);
    ZandWorldInsertConstraint(c);
  }
  Capture capture;
  gCapture = &capture;
  ZandsConstraintFramesSetStepFunc(world->coupling, capturingStep);
  round();
  ZandsConstraintFramesSetStepFunc(world->coupling, nullptr);
  // Cleared before the assertion below, which may return early and would leave the global pointing
  // at a dead local.
  gCapture = nullptr;
  ASSERT_EQ(capture.problems.size(), 2u) << "the chain and the box";

  std::vector<Ky::KySolverData*> list;
  for (auto& p : capture.problems) list.push_back(p.get());
  ZandsStepSolverData(world, list.data(), static_cast<int32_t>(list.size()));
  for (size_t k = 0; k < list.size(); ++k) {
    SCOPED_TRACE(k);
    const Ky::KySolverData::Result* r = list[k]->getResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->solverName, "std_constraint_solver");
    ASSERT_EQ(r->rowCount, static_cast<int32_t>(capture.lambda[k].size()));
    EXPECT_GT(r->rowCount, 0);
    for (int32_t i = 0; i < r->rowCount; ++i) EXPECT_NEAR(r->lambda[i], capture.lambda[k][i], 1e-9) << "row " << i;
    for (size_t j = 0; j < capture.bodies[k].size(); ++j) {
      // round() has already integrated these bodies, so they hold the reference state at the end
      // of the step.
      const ZandsBody* b = capture.bodies[k][j];
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r->vel[6 * j + i], b->velocity[i], 1e-9);
        EXPECT_NEAR(r->vel[6 * j + 3 + i], b->velocity[4 + i], 1e-9);
        EXPECT_NEAR(r->pos[3 * j + i], b->transform[12 + i], 1e-9);
      }
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(r->quat[4 * j + i], b->orientation[i], 1e-9);
    }
  }
}

}  // namespace

namespace {

TEST(SolverDataArrays, SizingKeepsShrinksZeroesAndFrees) {
  Ky::KySolverData d(3, 2, 5);
  EXPECT_EQ(d.timeStep, 1.0 / 60.0);
  EXPECT_EQ(d.partitionId, 2147483647);
  EXPECT_EQ(d.primary, 1);
  EXPECT_EQ(d.couplingIterationCount, 1);
  ASSERT_NE(d.jac, nullptr);
  d.mass[2] = 7.0;
  d.mass[0] = 4.0;
  d.jac[36 * 5 - 1] = 1.0;  // the last value a row group of 5 holds
  double* kept = d.mass;
  // mass[2] held 7.0 and falls outside the range when shrinking to 2 bodies; the later reset to 6
  // must give zero there too, not just in newly added elements.
  d.reset(2, 2, 5);
  EXPECT_EQ(d.mass, kept) << "a smaller count keeps the allocation";
  EXPECT_EQ(d.mass[0], 0.0) << "and zeroes the leading elements";
  EXPECT_EQ(d.partCount, 2);
  d.reset(6, 2, 5);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(d.mass[j], 0.0);
  d.reset(0, 0, 0);
  EXPECT_EQ(d.mass, nullptr);
  EXPECT_EQ(d.phi, nullptr);
  EXPECT_EQ(d.getResult(), nullptr);
  d.reset(1, 0, 2);
  // reset() alone makes no result; resetResult() does, sized from the problem's current counts,
  // here 1 body and 2 rows.
  d.resetResult();
  ASSERT_NE(d.getResult(), nullptr);
  EXPECT_EQ(d.getResult()->rowCount, 2);
  EXPECT_EQ(d.getResult()->partCount, 1);
  EXPECT_EQ(d.getResult()->solverId, 0);
  EXPECT_TRUE(d.getResult()->solverName.empty());
}

}  // namespace
