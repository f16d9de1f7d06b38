/*
 * Checks the solver parameter groups of a world: what a new group holds, how its settings travel
 * and how the group array grows. Setters on group 0 also write the world's default blocks, and a
 * group added later starts from those blocks, so a change to group 0 reaches the groups created
 * after it. Header values such as strength stay with their own group. The group tests run on a
 * bare value-initialised world where only the groupings pool is set up. A separate test covers the
 * bounds arrays, which need no world.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "Ky/universe/KySolverParameters.h"
#include "KyTestSupport.h"
#include "ZandWorld.h"

namespace {

using Ky::KySolverParameters;

// The world is a plain member, not one made by ZandWorldCreate, so the fixture itself prepares the
// pool and frees both the pool and the pointer array.
class SolverGroups : public ::testing::Test {
 protected:
  ZandWorld world{};
  void SetUp() override {
    ZanPoolInit(&world.groupingsPool, 10, sizeof(KySolverParameters), 0, 2.0f, 0);
    world.groupingsPool.name = "Groupings Pool";
  }
  void TearDown() override {
    ZanPoolRelease(&world.groupingsPool);
    // The pointer array is separate from the pool and needs its own release. It is still null here
    // after the failed creation test.
    ZanMemoryAPI.destroy(world.solverGroups);
  }
};

// The comparisons are exact, so the literals keep every digit: 9.999999747378752e-05 is 1e-4
// rounded to float and widened to double, and a plain 0.0001 would not match. The standard solver
// tolerance is the double 0.001, while the iterative one is the float 0.001 widened.
void expectDefaults(const KySolverParameters& p) {
  EXPECT_EQ(p.getConstraintSolverMaxCouplingIteration(), 5);
  EXPECT_EQ(p.getConstraintStdSolverMaxIteration(), 35);
  EXPECT_EQ(p.getConstraintStdSolverMaxBlockPivotingIterations(), 20u);
  EXPECT_EQ(p.getConstraintStdSolverTolerance(), 0.001);
  EXPECT_EQ(p.getScaleBoxMaxIteration(), 1);
  EXPECT_EQ(p.getScaleBoxTolerance(), 9.999999747378752e-05);
  EXPECT_EQ(p.getConstraintIterativeSolverMaxIteration(), 20);
  EXPECT_EQ(p.getConstraintIterativeSolverTolerance(), 0.0010000000474974513);
  EXPECT_FALSE(p.isWarmStartingEnabled());
  EXPECT_EQ(p.getConstraintSolver(), 0u);
  EXPECT_EQ(p.getConstraintLinearCompliance(), 1e-10);
  EXPECT_EQ(p.getConstraintAngularCompliance(), 1e-10);
  EXPECT_EQ(p.getConstraintLinearDamping(), 833333333.3333333);
  EXPECT_EQ(p.getConstraintAngularDamping(), 833333333.3333333);
  EXPECT_EQ(p.getConstraintLinearKineticLoss(), 6e-09);
  EXPECT_EQ(p.getConstraintAngularKineticLoss(), 6e-09);
  EXPECT_EQ(p._getSolverBlock().timeStep, -1.0);
  EXPECT_EQ(p._getSolverBlock().lcp.reserved2, 1.01);
  EXPECT_EQ(p._getSolverBlock().lcp.scaleBoxFriction, 1);
}

TEST_F(SolverGroups, NewGroupsCarryTheDefaultsAndTheirHeader) {
  KySolverParameters* g0 = ZandWorldAddSolverGroup(&world);
  ASSERT_NE(g0, nullptr);
  EXPECT_EQ(world.solverGroupCount, 1);
  EXPECT_EQ(world.solverGroupCapacity, 10);
  EXPECT_EQ(world.solverGroups[0], g0);
  expectDefaults(*g0);
  EXPECT_EQ(g0->_getWorld(), &world);
  EXPECT_EQ(g0->getSolverGroup(), 0);
  // A new group is its own secondary group, here 0 and for the tenth group 9.
  EXPECT_EQ(g0->getSecondarySolverGroup(), 0);
  EXPECT_EQ(g0->getPartitionCrossGroupingDepth(), -1);
  EXPECT_EQ(g0->getStrength(), 0);
  EXPECT_FALSE(g0->isPartitionSplittingEnabled());
  EXPECT_EQ(g0->getPartitionPartMaxCount(), 50);

  // Asserts rather than expects, because the checks below dereference entry 9.
  for (int i = 1; i < 10; ++i) ASSERT_NE(ZandWorldAddSolverGroup(&world), nullptr);
  // The tenth group was added at count 9 with capacity 10: the array grew to 18.
  EXPECT_EQ(world.solverGroupCount, 10);
  EXPECT_EQ(world.solverGroupCapacity, 18);
  EXPECT_EQ(world.solverGroups[9]->getSolverGroup(), 9);
  EXPECT_EQ(world.solverGroups[9]->getSecondarySolverGroup(), 9);
  expectDefaults(*world.solverGroups[9]);
}

// Three groups exist before the setters run, so group 2 shows that only group 0 writes through to
// the world's defaults.
TEST_F(SolverGroups, GroupZeroMirrorsIntoTheDefaultBlock) {
  KySolverParameters* g0 = ZandWorldAddSolverGroup(&world);
  ZandWorldAddSolverGroup(&world);
  KySolverParameters* g2 = ZandWorldAddSolverGroup(&world);
  g0->setConstraintStdSolverTolerance(0.25);
  g0->setConstraintLinearDamping(42.0);
  g0->setConstraintSolver(2);
  g0->enableWarmStarting(true);  // the record only
  g2->setConstraintStdSolverMaxIteration(99);
  g2->setConstraintAngularCompliance(3e-5);
  EXPECT_EQ(world.defaultSolverParameters.lcp.stdSolverTolerance, 0.25);
  EXPECT_EQ(world.defaultStepConstants.linearDamping, 42.0);
  EXPECT_EQ(world.defaultSolverParameters.lcp.constraintSolver, 2u);
  EXPECT_EQ(world.defaultSolverParameters.lcp.warmStarting, 0);
  EXPECT_EQ(world.defaultSolverParameters.lcp.stdSolverMaxIteration, 35);
  EXPECT_EQ(world.defaultStepConstants.angularCompliance, 1e-10);

  // Group 3 starts from the default blocks: it gets 0.25, 42.0 and 2 from group 0, but neither the
  // 99 set on group 2 nor the warm starting flag, which never reached the defaults.
  KySolverParameters* g3 = ZandWorldAddSolverGroup(&world);
  EXPECT_EQ(g3->getConstraintStdSolverTolerance(), 0.25);
  EXPECT_EQ(g3->getConstraintLinearDamping(), 42.0);
  EXPECT_EQ(g3->getConstraintSolver(), 2u);
  EXPECT_EQ(g3->getConstraintStdSolverMaxIteration(), 35);
  EXPECT_EQ(g3->getConstraintAngularCompliance(), 1e-10);
  EXPECT_FALSE(g3->isWarmStartingEnabled());
}

TEST_F(SolverGroups, EverySetterStoresAndMirrors) {
  KySolverParameters* g0 = ZandWorldAddSolverGroup(&world);
  g0->setConstraintSolverMaxCouplingIteration(7);
  g0->setConstraintStdSolverMaxIteration(8);
  g0->setConstraintStdSolverMaxBlockPivotingIterations(9);
  g0->setScaleBoxMaxIteration(10);
  g0->setScaleBoxTolerance(0.5);
  g0->setConstraintIterativeSolverMaxIteration(-11);  // not checked
  g0->setConstraintIterativeSolverTolerance(0.125);
  // Six different values, so two swapped arguments or fields would show up in the getters.
  g0->setConstraintComplianceParameters(1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
  g0->setStrength(3);
  g0->enablePartitionSplitting(true);
  g0->setPartitionPartMaxCount(12);
  g0->setPartitionCrossGroupingDepth(2);
  const KySolverParameters copy(&world, 1);  // built from the default block
  // The cast gives both list elements the same pointer type; without it the braced list has no
  // single element type to deduce.
  for (const KySolverParameters* p : {static_cast<const KySolverParameters*>(g0), &copy}) {
    EXPECT_EQ(p->getConstraintSolverMaxCouplingIteration(), 7);
    EXPECT_EQ(p->getConstraintStdSolverMaxIteration(), 8);
    EXPECT_EQ(p->getConstraintStdSolverMaxBlockPivotingIterations(), 9u);
    EXPECT_EQ(p->getScaleBoxMaxIteration(), 10);
    EXPECT_EQ(p->getScaleBoxTolerance(), 0.5);
    EXPECT_EQ(p->getConstraintIterativeSolverMaxIteration(), -11);
    EXPECT_EQ(p->getConstraintIterativeSolverTolerance(), 0.125);
    EXPECT_EQ(p->getConstraintLinearCompliance(), 1.0);
    EXPECT_EQ(p->getConstraintAngularCompliance(), 2.0);
    EXPECT_EQ(p->getConstraintLinearDamping(), 3.0);
    EXPECT_EQ(p->getConstraintAngularDamping(), 4.0);
    EXPECT_EQ(p->getConstraintLinearKineticLoss(), 5.0);
    EXPECT_EQ(p->getConstraintAngularKineticLoss(), 6.0);
  }
  // Header settings stay in the record.
  EXPECT_EQ(g0->getStrength(), 3);
  EXPECT_TRUE(g0->isPartitionSplittingEnabled());
  EXPECT_EQ(g0->getPartitionPartMaxCount(), 12);
  EXPECT_EQ(g0->getPartitionCrossGroupingDepth(), 2);
  EXPECT_EQ(copy.getStrength(), 0);
  EXPECT_FALSE(copy.isPartitionSplittingEnabled());
}

// Assignment is tried from an existing group and from a temporary, and both must leave the target
// at its defaults. Only set() carries values over, and it copies the parameter and step constant
// blocks without the group numbers, strength or splitting flag.
TEST_F(SolverGroups, AssignmentChangesNothingAndSetCopiesTheBlocks) {
  KySolverParameters* g0 = ZandWorldAddSolverGroup(&world);
  KySolverParameters* g1 = ZandWorldAddSolverGroup(&world);
  g1->setConstraintStdSolverTolerance(0.5);
  g1->setConstraintAngularKineticLoss(1e-3);
  g1->setStrength(4);
  g1->enablePartitionSplitting(true);

  *g0 = *g1;
  *g0 = KySolverParameters(*g1);
  expectDefaults(*g0);
  EXPECT_EQ(g0->getSolverGroup(), 0);

  g0->set(*g1);
  EXPECT_EQ(g0->getConstraintStdSolverTolerance(), 0.5);
  EXPECT_EQ(g0->getConstraintAngularKineticLoss(), 1e-3);
  EXPECT_EQ(g0->getSolverGroup(), 0);
  EXPECT_EQ(g0->getSecondarySolverGroup(), 0);
  EXPECT_EQ(g0->getStrength(), 0);
  EXPECT_FALSE(g0->isPartitionSplittingEnabled());
  // Group 0 takes both blocks into the world's default block.
  EXPECT_EQ(world.defaultSolverParameters.lcp.stdSolverTolerance, 0.5);
  EXPECT_EQ(world.defaultStepConstants.angularKineticLoss, 1e-3);
}

TEST_F(SolverGroups, SecondaryGroupCreatesTheMissingGroups) {
  KySolverParameters* g0 = ZandWorldAddSolverGroup(&world);
  KySolverParameters* g1 = ZandWorldAddSolverGroup(&world);
  g0->setConstraintIterativeSolverMaxIteration(77);
  // The world holds groups 0 and 1, so naming group 7 adds groups 2 to 7 and the count becomes 8.
  g1->setSecondarySolverGroup(7);
  EXPECT_EQ(g1->getSecondarySolverGroup(), 7);
  ASSERT_EQ(world.solverGroupCount, 8);
  for (int i = 2; i < 8; ++i) {
    EXPECT_EQ(world.solverGroups[i]->getSolverGroup(), i);
    // The 77 set on group 0 reached the default block first, so the groups created on demand carry
    // it too.
    EXPECT_EQ(world.solverGroups[i]->getConstraintIterativeSolverMaxIteration(), 77);
  }
  g1->setSecondarySolverGroup(3);  // exists: nothing created
  EXPECT_EQ(world.solverGroupCount, 8);
  g1->setSecondarySolverGroup(-4);  // stored unchanged
  EXPECT_EQ(g1->getSecondarySolverGroup(), -4);
  EXPECT_EQ(world.solverGroupCount, 8);
}

TEST_F(SolverGroups, FailedGroupCreationChangesNothing) {
  KyTest::MemoryApiCounter counter;
  // Allocations fail from here on, after SetUp has already prepared the pool. The count and the
  // array must stay as they were, with no half-added group.
  counter.setFailing(true);
  EXPECT_EQ(ZandWorldAddSolverGroup(&world), nullptr);
  EXPECT_EQ(world.solverGroupCount, 0);
  EXPECT_EQ(world.solverGroups, nullptr);
}

TEST(KySolverBounds, Reset) {
  Ky::KySolverBounds b;
  EXPECT_EQ(b.getLower(), nullptr);
  EXPECT_EQ(b.getSize(), 0);
  b.reset(4);
  ASSERT_NE(b.getLower(), nullptr);
  ASSERT_NE(b.getUpper(), nullptr);
  EXPECT_EQ(b.getSize(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.getLower()[i], 0.0);
    b.getLower()[i] = 1.0 + i;
    b.getUpper()[i] = 2.0 + i;
  }
  double* lower = b.getLower();
  b.reset(2);  // smaller: same arrays, first two zeroed
  EXPECT_EQ(b.getLower(), lower);
  EXPECT_EQ(b.getSize(), 2);
  EXPECT_EQ(b.getLower()[0], 0.0);
  EXPECT_EQ(b.getUpper()[1], 0.0);
  // Index 3 is past the new size of 2 but still inside the four-element array, so the 1.0 + 3
  // written earlier survives.
  EXPECT_EQ(b.getLower()[3], 4.0);
  b.reset(-1);  // nothing changes
  EXPECT_EQ(b.getSize(), 2);
  EXPECT_EQ(b.getLower(), lower);
  b.reset(100);  // larger: all zero
  EXPECT_EQ(b.getSize(), 100);
  EXPECT_EQ(b.getUpper()[99], 0.0);
  // Growing clears everything, so the old 4.0 is gone instead of being carried over.
  EXPECT_EQ(b.getLower()[3], 0.0);
  Ky::KySolverBounds shared;
  shared = b;  // copies share the arrays
  EXPECT_EQ(shared.getLower(), b.getLower());
  // Zero differs from a negative size: it drops both arrays, while -1 left them alone.
  b.reset(0);
  EXPECT_EQ(b.getLower(), nullptr);
  EXPECT_EQ(b.getUpper(), nullptr);
  EXPECT_EQ(b.getSize(), 0);
}

}  // namespace
