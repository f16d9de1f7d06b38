// The row commit and the joint friction rows, at h = 1/60 and the group's defaults.
#include <cfloat>

#include "lcp_problem_data.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;

// A record on two bodies with hand-written rows, committed through a view on the rows.
struct CommitFixture {
  Scene scene;
  ZandBody* a;
  ZandBody* b;
  ZandBaseConstraint* record;
  Rows rows;
  ZandcRowView view;
  ZandcJacobianScratch scratch;

  explicit CommitFixture(bool sameBody = false)
      : a(scene.addBody(1.0, 0.4)), b(scene.addBody(2.0, 0.5)), rows({a, b}) {
    record = scene.addJoint(ZandBallAndSocketCreate, a, sameBody ? a : b);
    scene.link(record);
    begin();
  }
  void begin() {
    rows.clear();
    ZandcRowViewBegin(&view, &scratch, rows.c, record->core.maximumRows);
  }
  void row(int32_t r, uint32_t mode, const double j0[6], const double j1[6]) {
    view.rowMode[r] = mode;
    view.lower[r] = -DBL_MAX;
    view.upper[r] = DBL_MAX;
    for (int i = 0; i < 6; ++i) {
      view.jacobian[0][6 * r + i] = j0[i];
      view.jacobian[1][6 * r + i] = j1[i];
    }
  }
  int32_t commit(int32_t n) { return ZandcCommitRows(rows.c, &record->core, &view, n, scene.constants(kH)); }
};

const double kJ0[6] = {1, 2, 3, 4, 5, 6};
const double kJ1[6] = {-1, 0.5, 0, 2, 0, -3};

TEST(CommitRows, SoftnessFromTheGroupTheFloorAndRelaxation) {
  CommitFixture f;
  f.row(0, 10, kJ0, kJ1);
  f.row(1, 74, kJ0, kJ1);
  f.row(2, 10, kJ0, kJ1);
  f.row(3, 20, kJ0, kJ1);
  ZandcConstraint& core = f.record->core;
  core.relaxationEnabled[2] = 1;
  core.relaxationCompliance[2] = 1e-3;
  core.relaxationDamping[2] = 10.0;
  core.relaxationMinimumForce[2] = -5.0;
  core.relaxationMaximumForce[2] = 7.0;
  ASSERT_EQ(f.commit(4), 4);
  const ZandsConstraints* c = f.rows.c;
  // Exactly 10: the group's linear pair, no floor mark.
  EXPECT_NEAR(c->epsilon[0], 6e-8, 1e-20);
  EXPECT_NEAR(c->gamma[0], 1.0 / 6.0, 1e-15);
  EXPECT_EQ(core.rowBoundStates[0], 0);
  // 74 gets nothing from the exact values, the same pair through the floor, with the mark.
  EXPECT_NEAR(c->epsilon[1], 6e-8, 1e-20);
  EXPECT_NEAR(c->gamma[1], 1.0 / 6.0, 1e-15);
  EXPECT_EQ(core.rowBoundStates[1], kZandcBoundFloored);
  // Relaxed: its own softness, never floored, bounds narrowed to the relaxation range.
  EXPECT_NEAR(c->gamma[2], 1.0 / 1.6, 1e-15);
  EXPECT_NEAR(c->epsilon[2], 3600.0 * 1e-3 / 1.6, 1e-12);
  EXPECT_EQ(c->lower[2], -5.0);
  EXPECT_EQ(c->upper[2], 7.0);
  EXPECT_EQ(core.rowBoundStates[2], 0);
  // Angular velocity-level: the angular loss factor.
  EXPECT_NEAR(c->epsilon[3], 6e-9 * 60.0, 1e-20);
  EXPECT_EQ(c->gamma[3], 0.0);
}

TEST(CommitRows, ARigidControlledRowTakesTheFloorAndARelaxedOneNever) {
  CommitFixture f;
  f.row(0, 8 | 2 | 32, kJ0, kJ1);  // epsilon 0 set by its builder
  f.row(1, 8 | 2 | 32, kJ0, kJ1);
  f.record->core.relaxationEnabled[1] = 1;
  ASSERT_EQ(f.commit(2), 2);
  EXPECT_NEAR(f.rows.c->epsilon[0], 6e-8, 1e-20);
  EXPECT_EQ(f.record->core.rowBoundStates[0], kZandcBoundFloored);
  EXPECT_EQ(f.rows.c->epsilon[1], 0.0);
  EXPECT_EQ(f.record->core.rowBoundStates[1], 0);
}

TEST(CommitRows, ARigidGroupLeavesPositionRowsTheirErrorCorrection) {
  CommitFixture f;
  f.row(0, 74, kJ0, kJ1);
  f.row(1, 10, kJ0, kJ1);
  f.row(2, 8 | 2 | 32, kJ0, kJ1);  // controlled: epsilon and gamma 0 from its builder
  ZandStepConstants* k = &f.scene.world->defaultStepConstants;
  k->linearCompliance = 0.0;
  k->angularCompliance = 0.0;
  k->timeStep = 0.0;  // computed again for kH
  ASSERT_EQ(f.commit(3), 3);
  const ZandsConstraints* c = f.rows.c;
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(c->epsilon[r], 0.0) << r;
    EXPECT_EQ(c->gamma[r], 1.0) << r;
    EXPECT_EQ(f.record->core.rowBoundStates[r], 0) << r;
  }
  EXPECT_EQ(c->epsilon[2], 0.0);
  EXPECT_EQ(c->gamma[2], 0.0);
}

TEST(CommitRows, ARecordDueElsewhereRegistersNothingAndLeavesNothing) {
  CommitFixture f;
  f.row(0, 10, kJ0, kJ1);
  f.record->core.placements = 1;
  EXPECT_EQ(f.commit(1), 0);
  EXPECT_EQ(f.rows.c->rowCount, 0);
  EXPECT_EQ(f.rows.c->constraintCount, 0);
  // The next record built at the same place inherits no bound.
  EXPECT_EQ(f.rows.c->lower[0], 0.0);
  EXPECT_EQ(f.rows.c->upper[0], 0.0);
}

TEST(CommitRows, NoRowsRegisterOneForceFreeRow) {
  CommitFixture f;
  f.view.lower[0] = -3.0;
  f.view.upper[0] = 3.0;
  EXPECT_EQ(f.commit(0), 1);
  EXPECT_EQ(f.rows.c->rowCount, 1);
  EXPECT_EQ(f.rows.c->constraintCount, 1);
  EXPECT_EQ(f.rows.c->jacobianBlockCount, 2);
  EXPECT_EQ(f.rows.c->lower[0], 0.0);
  EXPECT_EQ(f.rows.c->upper[0], 0.0);
}

TEST(CommitRows, OneBodyInTwoSlotsActsThroughTheFirst) {
  CommitFixture f(true);
  f.row(0, 10, kJ0, kJ1);
  ASSERT_EQ(f.commit(1), 1);
  const double* first = f.rows.jacobian(0, 0, 0);
  const double* second = f.rows.jacobian(0, 1, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(first[i], kJ0[i] + kJ1[i]) << i;
    EXPECT_EQ(second[i], 0.0) << i;
  }
}

TEST(CommitRows, AKinematicSlotMovesItsMotionIntoTheTargets) {
  CommitFixture f;
  ZandBodySetKinematic(f.b);
  ZandConstraintSetBodies(f.record, f.a, f.b);
  ASSERT_EQ(f.record->core.solverBodies[1], nullptr);
  ASSERT_NE(f.record->core.bodyVelocities[1], nullptr);
  const double v[3] = {0.5, -1.0, 2.0}, w[3] = {0.25, 0.0, -1.5};
  for (int i = 0; i < 3; ++i) {
    f.b->solver.velocity[i] = v[i];
    f.b->solver.velocity[4 + i] = w[i];
  }
  f.begin();
  f.row(0, 10, kJ0, kJ1);
  f.row(1, 12, kJ1, kJ0);
  f.view.velocityTerm[0] = 1.0;
  ASSERT_EQ(f.commit(2), 2);
  const double jv0 = kJ1[0] * v[0] + kJ1[1] * v[1] + kJ1[2] * v[2] + kJ1[3] * w[0] + kJ1[4] * w[1] + kJ1[5] * w[2];
  const double jv1 = kJ0[0] * v[0] + kJ0[1] * v[1] + kJ0[2] * v[2] + kJ0[3] * w[0] + kJ0[4] * w[1] + kJ0[5] * w[2];
  EXPECT_DOUBLE_EQ(f.rows.c->velocityTerm[0], 1.0 - jv0);
  EXPECT_DOUBLE_EQ(f.rows.c->velocityTerm[1], -jv1);
  EXPECT_EQ(f.rows.c->jacobianBlockCount, 1);
  EXPECT_EQ(f.rows.c->blockBody[0], &f.a->solver);
}

// Only rows marked for it take the last step's results: the host's warm start forces and states,
// the direct solver's default states alone. A state is taken only where this step's box can hold
// it: a bound state on a finite bound; a row pinned at zero last step starts free.
TEST(CommitRows, WarmStartSeedsOnlyWarmStartRows) {
  const struct {
    uint32_t mode;
    double lo, hi;
    int32_t lastState;
    int32_t state;  // the start
  } rows[] = {
      {74, -3.0, 3.0, kLcpStateLower, kLcpStateLower},        // at a finite bound
      {10, -3.0, 3.0, kLcpStateLower, kLcpStateFree},         // not marked
      {74, -DBL_MAX, DBL_MAX, kLcpStateUpper, kLcpStateFree}, // that bound is gone
      {74, -1.0, 2.0, kLcpStateFixedZero, kLcpStateFree},     // held at zero last step
      {74, -1.0, 2.0, kLcpStateUpper, kLcpStateUpper},
  };
  constexpr int32_t n = 5;
  for (const uint8_t warm : {uint8_t(kZandWarmStartForces | kZandWarmStartStates), uint8_t(kZandWarmStartStates)}) {
    CommitFixture f;
    for (int32_t r = 0; r < n; ++r) {
      f.row(r, rows[r].mode, kJ0, kJ1);
      f.view.lower[r] = rows[r].lo;
      f.view.upper[r] = rows[r].hi;
      f.record->core.rowForces[r] = 4.5 + r;
      f.record->core.rowSolverIndices[r] = rows[r].lastState;
    }
    ZandStepConstants* k = f.scene.constants(kH);
    k->warmStart = warm;
    ASSERT_EQ(ZandcCommitRows(f.rows.c, &f.record->core, &f.view, n, k), n);
    const bool forces = (warm & kZandWarmStartForces) != 0;
    for (int32_t r = 0; r < n; ++r) {
      const bool marked = (rows[r].mode & kZandcRowWarmStart) != 0;
      EXPECT_EQ(f.rows.c->lambda[r], forces && marked ? 4.5 + r : 0.0) << int(warm) << " row " << r;
      EXPECT_EQ(f.rows.c->indexSet[r], rows[r].state) << int(warm) << " row " << r;
    }
  }
}

// The host's switch gives the same start through the step's setting.
TEST(CommitRows, HostWarmStartTakesForcesAfterTheFirstStep) {
  CommitFixture f;
  f.scene.steps = 1;
  f.scene.world->defaultSolverParameters.lcp.warmStarting = 1;
  f.row(0, 74, kJ0, kJ1);
  f.view.lower[0] = 0.0;
  f.record->core.rowForces[0] = 4.5;
  f.record->core.rowSolverIndices[0] = kLcpStateLower;
  ASSERT_EQ(f.commit(1), 1);
  EXPECT_EQ(f.rows.c->lambda[0], 4.5);
  EXPECT_EQ(f.rows.c->indexSet[0], kLcpStateLower);
}

// A friction object whose row did not end at a bound (sticking) gets its static scale.
TEST(FrictionRows, StickingRowTakesTheStaticScale) {
  Scene scene;
  ZandBody* a = scene.addBody(1.0, 0.4);
  ZandBaseConstraint* r = scene.addJoint(ZandBallAndSocketCreate, a, nullptr);
  scene.link(r);
  Ky::KyConstraintFriction& friction = r->core.friction[0];
  friction.setEnabled(true);
  friction.setMaxForce(2.0);
  friction.setStaticFrictionScale(1.5);
  friction.setLoss(0.01);
  Rows rows({a});
  const struct {
    int32_t boundState;  // of row 3 after the last solve
    double bound;
  } cases[] = {{-1, 2.0}, {0, 3.0}, {kZandcBoundAtUpper, 2.0}, {kZandcBoundAtLower, 2.0}};
  for (const auto& c : cases) {
    if (c.boundState >= 0) r->core.rowBoundStates[3] = c.boundState;
    rows.clear();
    ASSERT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 4);
    EXPECT_EQ(rows.c->lower[3], -c.bound) << c.boundState;
    EXPECT_EQ(rows.c->upper[3], c.bound) << c.boundState;
    EXPECT_NEAR(rows.c->epsilon[3], 0.6, 1e-15);
    EXPECT_EQ(friction.getLastStepRow(), 3);
  }
  // Disabled, or without force: no row, last row 0.
  friction.setMaxForce(0.0);
  rows.clear();
  EXPECT_EQ(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 3);
  EXPECT_EQ(friction.getLastStepRow(), 0);
}

}  // namespace
