// The partition filter over a world stepped once: row bits, integration state, parts of a record
// with an empty slot, the Jacobian printout and the mass matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandcRowBlocks.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"

namespace {

using Ky::KyPartitionFilter;

// One linear row on slots 0 and 2 (slot 1 stays empty); a tiny value in slot 0's row.
int32_t threeSlotBuilder(ZandsConstraints* rows, ZandcConstraint* core, void* /*context*/) {
  ZandcJacobianScratch scratch;
  ZandcRowView view;
  ZandcRowViewBegin(&view, &scratch, rows, core->maximumRows);
  // The values are picked to be found again: 5e-8 is small enough for the printout to show as 0,
  // and 0.25 at index 4 of slot 2 is read back through the view as part 1, row 0.
  const double j0[6] = {1.0, 5e-8, 0, 0, 0, 0};
  const double j2[6] = {-1.0, 0, 0, 0, 0.25, 0};
  for (int k = 0; k < 6; ++k) {
    scratch.slots[0][k] = j0[k];
    scratch.slots[2][k] = j2[k];
  }
  view.phi[0] = 0.0;
  view.velocityTerm[0] = 0.0;
  // The row starts without a limit on either side, so the upper force of 3 that a test sets later
  // can only come from that call.
  view.lower[0] = kZandsNoLowerBound;
  view.upper[0] = kZandsNoUpperBound;
  view.epsilon[0] = 1e-6;
  view.gamma[0] = 1.0;
  view.rowMode[0] = 10;
  view.lambda[0] = 0.0;
  view.indexSet[0] = 0;
  // The 3 counts slots, not bodies, and agrees with core.bodyCount in SetUp; the empty middle slot
  // is included.
  ZandsConstraintsAddConstraintRows(rows, &view, core->solverBodies, 3, 1, 1);
  return 1;
}

// Each test gets a fresh world holding two bodies joined by one three-slot record and stepped
// once. The step calls the row builder, and the tests then look at the partition data it left in
// the world, so a filter is only made after SetUp.
class PartitionFilter : public ::testing::Test {
 protected:
  ZandWorld* world = ZandWorldCreate();
  std::vector<ZandBody*> bodies;
  ZandBaseConstraint* record = nullptr;

  ZandBody* body(double x) {
    ZandBody* b = ZandBodyCreate();
    // The translation sits in elements 12 to 14 of the matrix, so x moves the body along the first
    // axis.
    const double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    ZandBodySetTransform(b, t);
    ZandWorldInsertBody(world, b);
    ZandBodyWake(b, 0);
    bodies.push_back(b);
    return b;
  }
  void SetUp() override {
    // The stepper option is a shared instance, so a mode set by an earlier test would otherwise
    // carry over into this step.
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    ZandBody* a = body(0.0);
    ZandBody* c = body(1.0);
    record = ZandConstraintInit(&world->constraintPool);
    record->world = world;
    record->core.innerType = 0;
    record->core.bodyCount = 3;
    record->core.maximumRows = 1;
    // The builder and the bodies have to be in place before ZandsStep, which builds the rows.
    // bodies[1] is left unassigned to give the gap the tests rely on.
    record->rowBuilder = threeSlotBuilder;
    record->bodies[0] = a;
    record->bodies[2] = c;
    ZandWorldInsertConstraint(record);
    ZandsStep(world, 1.0 / 60.0);
  }
  void TearDown() override {
    // Each body is detached from its constraints and taken out of the world before its memory goes
    // back to the pool; the world goes last because the removals still need it.
    for (ZandBody* b : bodies) {
      ZandBodyRemoveConstraints(b);
      ZandWorldRemoveBody(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world);
  }
};

TEST_F(PartitionFilter, RowModeBits) {
  EXPECT_TRUE(KyPartitionFilter::Constraint::isRowLinear(10));
  EXPECT_TRUE(KyPartitionFilter::Constraint::isRowPosition(10));
  EXPECT_FALSE(KyPartitionFilter::Constraint::isRowControlled(10));
  EXPECT_TRUE(KyPartitionFilter::Constraint::isRowControlled(32));
}

TEST_F(PartitionFilter, ViewsTheOnePassPartitions) {
  KyPartitionFilter filter(world);
  ASSERT_EQ(filter.getPartitionCount(), 1);
  EXPECT_FALSE(filter.isLastCallBack());  // cleared after the step
  KyPartitionFilter::Partition p = filter.getPartition(0);
  EXPECT_TRUE(p.isPrimary());
  EXPECT_EQ(p.getPartCount(), 2);
  EXPECT_EQ(p.getConstraintCount(), 1);
  EXPECT_EQ(p.getRowCount(), 1);
  EXPECT_DOUBLE_EQ(p.getTimeStep(), 1.0 / 60.0);
  KyPartitionFilter::Constraint c = p.getConstraint(0);
  // The record has three slots, but the view counts only those holding a body, giving 2.
  EXPECT_EQ(c.getPartCount(), 2);
  EXPECT_EQ(c.getRowCount(), 1);
  EXPECT_EQ(c.getRowMode(0), 10u);
  EXPECT_FALSE(c.isContact());
  // The second present part is the third slot's body.
  EXPECT_EQ(c.getPart(0).getZandBody(), record->bodies[0]);
  EXPECT_EQ(c.getPart(1).getZandBody(), record->bodies[2]);
  EXPECT_EQ(c.getPartJacobianRow(1, 0)[4], 0.25);
  // The limit is set through the constraint and read back through the partition's own vector, so
  // both views have to reach the same stored row. With a single row, its index is 0 in both.
  c.setRowUpperForce(0, 3.0);
  EXPECT_EQ(c.getRowUpperForce(0), 3.0);
  EXPECT_EQ(p.getUpperVector()[0], 3.0);

  std::vector<KyPartitionFilter::PartitionStatistics> statistics;
  filter.getPartitionStatistics(statistics);
  ASSERT_EQ(statistics.size(), 1u);
  EXPECT_TRUE(statistics[0].primary);
  EXPECT_EQ(statistics[0].partCount, 2);
  EXPECT_EQ(statistics[0].rowCount, 1);
}

TEST_F(PartitionFilter, IntegrationStateKeepsOnlyOneAndTwo) {
  // The filter is a temporary that is gone after this statement, so the partition has to work
  // without it.
  KyPartitionFilter::Partition p = KyPartitionFilter(world).getPartition(0);
  for (int32_t state : {1, 2, 5, 0, -1}) {
    // State 5 comes right after 2 and must read back as 0, which shows that an unknown value
    // resets the state instead of leaving the previous one.
    p.setIntegrationState(state);
    EXPECT_EQ(p.getIntegrationState(), state == 1 || state == 2 ? state : 0) << state;
  }
}

// An index below zero is out of range as much as one past the end: each is the view's
// assertion (an error, thrown by the default log handler), never a read before the arrays.
TEST_F(PartitionFilter, IndexesOutOfRangeOnEitherSideAreAssertions) {
  const KyPartitionFilter filter(world);
  const KyPartitionFilter::Partition p = filter.getPartition(0);
  const KyPartitionFilter::Constraint c = p.getConstraint(0);
  for (int32_t i : {-1, -1000, INT32_MIN}) {
    EXPECT_THROW(filter.getPartition(i), std::runtime_error) << i;
    EXPECT_THROW(filter.getPartitionStatistics(i), std::runtime_error) << i;
    EXPECT_THROW(p.getPart(i), std::runtime_error) << i;
    EXPECT_THROW(p.getConstraint(i), std::runtime_error) << i;
    EXPECT_THROW(c.getPart(i), std::runtime_error) << i;
    EXPECT_THROW(c.getPartForce(i), std::runtime_error) << i;
    EXPECT_THROW(c.getJacobian(i), std::runtime_error) << i;
  }
  // These are the first indexes past the end: one partition, two parts, one constraint. Part 2 of
  // the constraint is refused although slot 2 is filled, because the view numbers present parts 0
  // and 1.
  EXPECT_THROW(filter.getPartition(1), std::runtime_error);
  EXPECT_THROW(p.getPart(2), std::runtime_error);
  EXPECT_THROW(p.getConstraint(1), std::runtime_error);
  EXPECT_THROW(c.getPart(2), std::runtime_error);
  EXPECT_THROW(c.getJacobianInvM(2), std::runtime_error);
}

TEST_F(PartitionFilter, PrintsJacobiansWithTinyValuesAsZero) {
  std::ostringstream s;
  s << KyPartitionFilter(world).getPartition(0);
  // The empty slot prints no group of its own, and 5e-8 in the first group comes out as 0.
  EXPECT_EQ(s.str(),
            "Partition 0:\nConstraint Jacobians:\nc0={\n    (1, 0, 0, 0, 0, 0)    (-1, 0, 0, 0, 0.25, 0)\n}\n");
}

TEST_F(PartitionFilter, MassMatricesAndTheirInverse) {
  KyPartitionFilter::Part part(bodies[0]);
  const Ky::KyTransform mass = part.getMassMatrix();
  // Element 3 holds the mass and element 0 the first inertia term. The inverse takes each
  // reciprocal: 1 / 0.4 = 2.5 for the inertia, and 1 for the unit mass.
  EXPECT_EQ(mass.data()[3], 1.0);
  EXPECT_NEAR(mass.data()[0], 0.4, 1e-15);
  Ky::KyTransform inverse;
  ASSERT_TRUE(KyPartitionFilter::Part::inverseMassMatrix(mass, inverse));
  EXPECT_NEAR(inverse.data()[0], 2.5, 1e-12);
  EXPECT_EQ(inverse.data()[3], 1.0);
  EXPECT_EQ(inverse.data()[15], 1.0);
  Ky::KyTransform singular = mass;
  singular.data()[0] = 0.0;
  Ky::KyTransform untouched = Ky::KyTransform::createIdentity();
  // The 7 marks the output, so a refused inversion that had still written an identity or a partial
  // result there would show.
  untouched.data()[5] = 7.0;
  EXPECT_FALSE(KyPartitionFilter::Part::inverseMassMatrix(singular, untouched));
  EXPECT_EQ(untouched.data()[5], 7.0);
}

}  // namespace
