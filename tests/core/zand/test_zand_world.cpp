/*
 * Tests the world and its bodies together: defaults, step constants, body lists, sleeping and
 * waking, motion, frames and the partition sleep test. Most tests make bodies through the owner,
 * insert them into the fixture's world and then compare the body's counter with the world's active
 * list, which have to agree. A stillCounter of -1 marks a sleeping body and 0 a freshly woken one.
 * Constraint records and partitions are laid out by hand, so the list walks and the sleep test can
 * run without a solver step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Ky/parts/KyPart.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyTestSupport.h"
#include "PointForceCoupling.h"
#include "ZancVec3.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"

namespace {

using Ky::KySolverParameters;

// A body from the parts' pool, given back at the end of the test.
class BodyOwner {
 public:
  // Bodies go straight back to the pool without being taken out of a world first, so the world
  // must already be gone or must not use them again.
  ~BodyOwner() {
    for (ZandBody* b : bodies_) ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
  }
  ZandBody* make() {
    ZandBody* b = ZandBodyCreate();
    bodies_.push_back(b);
    return b;
  }

 private:
  std::vector<ZandBody*> bodies_;
};

// TearDown runs before the members are destroyed, so the world goes first and the owner frees the
// bodies afterwards. A test may therefore end with bodies still inserted.
class World : public ::testing::Test {
 protected:
  ZandWorld* world = ZandWorldCreate();
  BodyOwner owner;
  void TearDown() override { ZandWorldDestroy(world); }
};

TEST_F(World, DefaultsAndStepConstants) {
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->bodyCapacity, 1);
  EXPECT_EQ(world->constraintCapacity, 1);
  EXPECT_EQ(world->kinematicUpdateList->capacity, 128);
  EXPECT_STREQ(world->constraintPool.name, "world constraintPool");
  EXPECT_STREQ(world->nodePool.name, "world cNodePool");
  EXPECT_STREQ(world->groupingsPool.name, "Groupings Pool");
  EXPECT_EQ(world->constraintPool.record_size, getZandConstraintUnionSize());
  EXPECT_EQ(world->partitionOutput.partitionCapacity, 10);
  EXPECT_EQ(world->partitionSplitting, 1);
  EXPECT_EQ(world->partitionBuilder, &ZandPartitionBuild);
  EXPECT_EQ(world->partitionCallback, &ZandPartitionTrySleep);
  EXPECT_EQ(world->crossGroupingOn, 1);
  EXPECT_EQ(world->autoSleep, 1);
  EXPECT_EQ(world->partitionerMaxSecondarySize, 10);
  EXPECT_EQ(world->maxSimultaneousSolverCount, 0x7fffffff);
  EXPECT_EQ(world->couplingMethod, 0);
  ASSERT_NE(world->coupling, nullptr);
  // Method 0 stands for the point force coupling; the cast checks the dynamic type, not just that
  // an object exists.
  EXPECT_NE(dynamic_cast<PointForceCoupling*>(world->coupling), nullptr);
  EXPECT_EQ(world->coupling->multithreaded, 1);

  const ZandsParameters& p = world->defaultSolverParameters;
  EXPECT_EQ(p.timeStep, -1.0);
  EXPECT_EQ(p.maxCouplingIterations, 5);
  EXPECT_EQ(p.lcp.stdSolverMaxIteration, 35);
  EXPECT_EQ(p.lcp.stdSolverMaxBlockPivotingIterations, 20u);
  EXPECT_EQ(p.lcp.stdSolverTolerance, 0.001);
  EXPECT_EQ(p.lcp.reserved2, 1.01);
  EXPECT_EQ(p.lcp.cycleDetection, 1);
  EXPECT_EQ(p.lcp.scaleBoxMaxIteration, 1);
  EXPECT_EQ(p.lcp.scaleBoxTolerance, 9.999999747378752e-05);
  EXPECT_EQ(p.lcp.iterativeSolverMaxIteration, 20);
  EXPECT_EQ(p.lcp.iterativeSolverTolerance, 0.0010000000474974513);
  EXPECT_EQ(p.lcp.warmStarting, 0);
  EXPECT_EQ(p.lcp.constraintSolver, 0u);
  EXPECT_EQ(p.lcp.solverSet, nullptr);
  EXPECT_EQ(p.lcp.scaleBoxFriction, 1);

  // The numbers below hold only for this step size, so a different one stops the test here.
  ASSERT_EQ(world->timeStep, 1.0 / 60.0);
  ZandWorldComputeStepConstants(world);
  const ZandStepConstants& c = world->defaultStepConstants;
  EXPECT_EQ(c.timeStep, 1.0 / 60.0);
  EXPECT_DOUBLE_EQ(c.invTimeStep, 60.0);
  EXPECT_DOUBLE_EQ(c.invTimeStep2, 3600.0);
  // The factor is 1 / (compliance * damping / step + 1). With the defaults, 1e-10 * 833333333.33
  // is 1/12, times 60 is 5, which gives 1/6.
  EXPECT_DOUBLE_EQ(c.linearDampingFactor, 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(c.angularDampingFactor, 1.0 / 6.0);
  // Compliance times damping factor over the squared step: 1e-10 / 6 * 3600 = 6e-8.
  EXPECT_DOUBLE_EQ(c.linearComplianceFactor, 6e-8);
  EXPECT_DOUBLE_EQ(c.angularComplianceFactor, 6e-8);
  // Kinetic loss over the step: 6e-9 * 60 = 3.6e-7.
  EXPECT_DOUBLE_EQ(c.linearLossFactor, 3.6e-7);
  EXPECT_DOUBLE_EQ(c.angularLossFactor, 3.6e-7);
}

TEST_F(World, SolverGroupsGrowAndCopyTheDefaultBlock) {
  // Written before the first group exists, so each group added below starts with this tolerance;
  // the tenth one is checked for it.
  world->defaultSolverParameters.lcp.stdSolverTolerance = 0.125;
  KySolverParameters* g0 = ZandWorldAddSolverGroup(world);
  EXPECT_EQ(world->solverGroupCapacity, 10);
  for (int i = 1; i < 9; ++i) ZandWorldAddSolverGroup(world);
  KySolverParameters* g9 = ZandWorldAddSolverGroup(world);
  EXPECT_EQ(world->solverGroupCapacity, 18);
  EXPECT_EQ(g9->getConstraintStdSolverTolerance(), 0.125);
  EXPECT_EQ(g9->getSolverGroup(), 9);
  EXPECT_EQ(g9->getSecondarySolverGroup(), 9);
  EXPECT_EQ(g9->getPartitionCrossGroupingDepth(), -1);
  EXPECT_EQ(g9->getStrength(), 0);
  EXPECT_FALSE(g9->isPartitionSplittingEnabled());
  EXPECT_EQ(g9->getPartitionPartMaxCount(), 50);
  // Step constants reach every group.
  world->timeStep = 0.01;
  // One call refreshes the default block and the groups' own blocks; the first and the last group
  // stand for the rest.
  ZandWorldComputeStepConstants(world);
  EXPECT_DOUBLE_EQ(g0->_getStepConstants().invTimeStep, 100.0);
  EXPECT_DOUBLE_EQ(g9->_getStepConstants().invTimeStep2, 10000.0);
  // The derived constants are kept while the step stays, but follow a setter at once, in the
  // group's block and (for group 0) the world's default block, and a new step size.
  g0->setConstraintLinearCompliance(2.0);
  // The step stays at 0.01 here, so this catches a cache that looks at the step size alone and
  // misses changed settings.
  g9->setConstraintAngularKineticLoss(0.5);
  ZandWorldComputeStepConstants(world);
  // Same formula as for the defaults, now with the compliance of 2.0 and the step of 0.01. Damping
  // is read back because only the compliance was changed.
  const double damping = 1.0 / (2.0 * g0->getConstraintLinearDamping() / 0.01 + 1.0);
  EXPECT_DOUBLE_EQ(g0->_getStepConstants().linearDampingFactor, damping);
  // Read from the world, not from the group, because group 0 also feeds the default block.
  EXPECT_DOUBLE_EQ(world->defaultStepConstants.linearComplianceFactor, 2.0 * damping / (0.01 * 0.01));
  // 0.5 / 0.01 = 50; after the step doubles to 0.02 the same loss gives 25.
  EXPECT_DOUBLE_EQ(g9->_getStepConstants().angularLossFactor, 50.0);
  world->timeStep = 0.02;
  ZandWorldComputeStepConstants(world);
  EXPECT_DOUBLE_EQ(g9->_getStepConstants().angularLossFactor, 25.0);
  EXPECT_DOUBLE_EQ(world->defaultStepConstants.invTimeStep, 50.0);
}

TEST_F(World, CouplingMethodReplacesTheCouplingObject) {
  ZandWorldSetPartitionCouplingMethod(world, 1);
  EXPECT_EQ(world->couplingMethod, 1);
  EXPECT_EQ(world->schurCoupling, 1);
  EXPECT_NE(world->coupling, nullptr);
  // Restoring the defaults has to undo the method as well as the flag that goes with it, and must
  // leave a coupling object in place.
  ZandWorldSetDefaults(world);
  EXPECT_EQ(world->couplingMethod, 0);
  EXPECT_EQ(world->schurCoupling, 0);
  EXPECT_NE(world->coupling, nullptr);
  EXPECT_EQ(ZandsConstraintFramesCreate(&ZanMemoryAPI, 2), nullptr);
  ZandWorldSetZandWorldOnePassPartitionSizeTreshold(64);
  EXPECT_EQ(gZandWorldOnePassPartitionSizeTreshold, 64);
  // The threshold is a global that outlives the fixture, so the test does not leave it at 64 for
  // later ones.
  ZandWorldSetZandWorldOnePassPartitionSizeTreshold(128);
}

TEST_F(World, BodiesEnterLeaveAndCountCapacities) {
  KyTest::LogCapture log;
  ZandBody* a = owner.make();
  ZandBody* b = owner.make();
  EXPECT_EQ(a->stillCounter, -1);
  EXPECT_EQ(a->solver.bodyInertia[1][1], 0.4);
  EXPECT_EQ(a->solver.bodyInverseInertia[2][2], 2.5);
  EXPECT_EQ(a->minimumAwakeSteps, 10);
  EXPECT_EQ(a->wakeDepth, 2);
  EXPECT_EQ(a->sleepThresholds[0], 0.02);
  EXPECT_EQ(a->sleepThresholds[1], 0.001);
  EXPECT_EQ(a->rootBody, a);

  ZandWorldInsertBody(world, a);
  // The second insertion is only reported. The count of 1 below shows that the body was not linked
  // twice.
  ZandWorldInsertBody(world, a);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandWorldInsertBody: Body already in world.\n"));
  ZandWorld* other = ZandWorldCreate();
  // A body belongs to one world at a time: the other world turns it away, and the first one keeps
  // it.
  ZandWorldInsertBody(other, a);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandWorldInsertBody: Body already in a different world.\n"));
  ZandWorldDestroy(other);
  EXPECT_EQ(world->bodyCount, 1);
  EXPECT_EQ(world->activeBodyCount, 0);  // a new body sleeps

  ZandBodyWake(b, 1);  // awake before it enters: it joins the active list
  ZandWorldInsertBody(world, b);
  EXPECT_EQ(world->activeBodies, b);
  EXPECT_EQ(world->activeBodyCount, 1);
  EXPECT_EQ(world->bodies, b);
  // New bodies go to the head of the list, so b comes before a.
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(world->capacitiesDirty, 2);
  // Two accepted insertions have marked the capacities dirty; this call brings the world and its
  // partition output up to two bodies and clears the mark.
  ZandWorldUpdateCapacities(world);
  EXPECT_EQ(world->bodyCapacity, 2);
  EXPECT_EQ(world->partitionOutput.bodyCapacity, 2);
  EXPECT_EQ(world->capacitiesDirty, 0);

  // Returns the world the body has left. Since b was awake, it also has to leave the active list
  // and go back to sleep.
  EXPECT_EQ(ZandWorldRemoveBody(b), world);
  EXPECT_EQ(b->world, nullptr);
  EXPECT_EQ(b->stillCounter, -1);
  EXPECT_EQ(world->activeBodies, nullptr);
  EXPECT_EQ(world->activeBodyCount, 0);
  EXPECT_EQ(world->bodies, a);
  EXPECT_EQ(world->bodyCount, 1);
  // A body in no world: nothing happens.
  EXPECT_EQ(ZandWorldRemoveBody(b), nullptr);
  EXPECT_EQ(world->bodyCount, 1);
  EXPECT_EQ(ZandWorldRemoveBody(a), world);
  EXPECT_EQ(world->bodies, nullptr);
}

TEST(Bodies, ComeFromThePartsPool) {
  ZanPool* pool = Ky::KyPart::_getBodyPool();
  EXPECT_EQ(Ky::KyPart::_getBodyPool(), pool);
  EXPECT_EQ(pool->record_size, static_cast<int32_t>(sizeof(ZandBody)));
  EXPECT_EQ(pool->alignment, 16);
  // The pool is shared by all parts and outlives a single test, so the use count is compared with
  // its value on entry, not with zero.
  const int32_t inUse = pool->in_use;
  ZandBody* body = ZandBodyCreate();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(body) % 16, 0u);
  EXPECT_EQ(pool->in_use, inUse + 1);
  EXPECT_EQ(body->partition, -1);
  // The largest finite double, so by default the body sets no practical limit on the step.
  EXPECT_EQ(body->maximumTimeStep, 1.7976931348623157e308);
  EXPECT_EQ(body->solver.kind, 100);
  // This test has no owner object, so it returns the element itself.
  ZanPoolFree(pool, body);
}

TEST_F(World, GravityWakesOnlyUncontrolledSleepers) {
  ZandBody* dynamicBody = owner.make();
  ZandBody* frozen = owner.make();
  ZandBody* kinematic = owner.make();
  // All three enter asleep, so a counter of 0 after the gravity change can only come from a wake.
  for (ZandBody* b : {dynamicBody, frozen, kinematic}) ZandWorldInsertBody(world, b);
  frozen->controlFlags = kZandBodyFrozen;
  ZandBodySetKinematic(kinematic);
  EXPECT_EQ(kinematic->controlFlags, kZandBodyKinematic);
  EXPECT_NE(kinematic->solver.flags & kZandsBodyKinematic, 0u);
  ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
  EXPECT_EQ(world->gravity[1], -9.81);
  EXPECT_EQ(dynamicBody->stillCounter, 0);
  EXPECT_EQ(frozen->stillCounter, -1);
  EXPECT_EQ(kinematic->stillCounter, -1);
  EXPECT_EQ(world->activeBodies, dynamicBody);
  EXPECT_EQ(world->activeBodyCount, 1);
}

// Counts the static switches it is given.
class CountingGeometry : public Ky::KyCollisionGeometry {
 public:
  // Counts the call and still passes it on, so isStatic() keeps giving the real state. The
  // conditional yields one of the two counters itself, which is why it can be incremented
  // directly.
  void setStatic(bool isStatic) override {
    ++(isStatic ? toStatic : toDynamic);
    KyCollisionGeometry::setStatic(isStatic);
  }
  int toStatic = 0;
  int toDynamic = 0;
};

TEST_F(World, SleepAndWakeTellTheOwnerPartsGeometries) {
  Ky::KyPart part;
  auto* g1 = new CountingGeometry();
  auto* g2 = new CountingGeometry();
  EXPECT_TRUE(part.addCollisionGeometry(g1));
  EXPECT_TRUE(part.addCollisionGeometry(g2));
  // A geometry already in the part and a null pointer are both refused.
  EXPECT_FALSE(part.addCollisionGeometry(g1));
  EXPECT_FALSE(part.addCollisionGeometry(nullptr));
  EXPECT_EQ(g1->getPart(), &part);
  EXPECT_EQ(part.getMergeData(), nullptr);
  g1->toDynamic = g2->toDynamic = 0;  // the part set them moving as they came
  ZandBody* body = owner.make();
  // The link from the body to the geometries: sleeping and waking reach them through the owner
  // part.
  body->ownerPart = &part;
  ZandWorldInsertBody(world, body);
  ZandBodyWake(body, 1);
  EXPECT_EQ(g1->toDynamic, 1);
  EXPECT_EQ(g2->toDynamic, 1);
  EXPECT_FALSE(g1->isStatic());
  ZandBodyWake(body, 1);  // already awake: not told again
  EXPECT_EQ(g1->toDynamic, 1);
  ZandBodySleep(body, 1);
  EXPECT_EQ(g1->toStatic, 1);
  EXPECT_EQ(g2->toStatic, 1);
  EXPECT_TRUE(g2->isStatic());
  // The second argument decides whether the geometries hear of the change. The body is awake now,
  // but they still count as static.
  ZandBodyWake(body, 0);  // without notification
  EXPECT_EQ(g1->toDynamic, 1);
  ZandWorldRemoveBody(body);
  // Removal puts the awake body to sleep and does notify, which takes the count from 1 to 2.
  EXPECT_EQ(g1->toStatic, 2);
  delete g2;  // a geometry that goes leaves its part
  EXPECT_EQ(part.getCollisionGeometries().size(), 1u);
}

// Global because the callback is a plain function with no user data; a test that reads it resets
// it first.
int gBodyChanges = 0;
void countBodyChange(ZandBaseConstraint*, ZandBody*, int32_t) { ++gBodyChanges; }

// A record linked by hand the way the world links one: into the world's list and, through a
// node each, into its bodies' lists.
void linkRecord(ZandWorld* world, ZandBaseConstraint* record, ZandBody* a, ZandBody* b) {
  // Clears the whole record, so the fields not set below are zero or null. The cast to void*
  // avoids the compiler's warning about clearing a class type.
  std::memset(static_cast<void*>(record), 0, sizeof(*record));
  record->world = world;
  record->core.bodyCount = 2;
  record->kinematicIndex = -1;
  record->bodyChanged = countBodyChange;
  record->bodies[0] = a;
  record->bodies[1] = b;
  record->next = world->constraints;
  // previousLink holds the address of the pointer that leads to an element, not the previous
  // element. Unlinking can then write through it without a special case for the head, but the old
  // head must be redirected to the new record's next field.
  if (world->constraints) world->constraints->previousLink = &record->next;
  world->constraints = record;
  record->previousLink = &world->constraints;
  ++world->linkedConstraintCount;
  ZandBody* slots[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    // Nodes come from the world's own pool, so unlinking can return them there; the test ends by
    // checking that none is in use.
    auto* node = static_cast<ZandConstraintNode*>(ZanPoolAlloc(&world->nodePool));
    node->record = record;
    node->next = slots[i]->constraintNodes;
    if (node->next) node->next->previousLink = &node->next;
    slots[i]->constraintNodes = node;
    node->previousLink = &slots[i]->constraintNodes;
    // Lets the record find its node in each body's list without searching.
    record->bodyNodes[i] = node;
  }
}

TEST_F(World, RecordWalksReachNeighboursAndUnlink) {
  ZandBody* kinematic = owner.make();
  ZandBody* dynamicBody = owner.make();
  ZandWorldInsertBody(world, kinematic);
  ZandWorldInsertBody(world, dynamicBody);
  ZandBodySetKinematic(kinematic);
  // Raw storage, as a pool element is: a record is never destroyed as an object.
  alignas(ZandBaseConstraint) unsigned char storage[sizeof(ZandBaseConstraint)];
  ZandBaseConstraint& record = *reinterpret_cast<ZandBaseConstraint*>(storage);
  linkRecord(world, &record, kinematic, dynamicBody);
  record.partitionState = kZandConstraintInternal;
  gBodyChanges = 0;
  // A kinematic body wakes its sleeping dynamic neighbour and stays out of the active list.
  ZandBodyWakeConnected(kinematic);
  EXPECT_EQ(dynamicBody->stillCounter, 0);
  EXPECT_EQ(kinematic->stillCounter, -1);
  EXPECT_EQ(world->activeBodies, dynamicBody);
  EXPECT_EQ(gBodyChanges, 1);  // the neighbour's slot was refreshed
  // Its sleep resets the record's partition state.
  ZandBodySleep(dynamicBody, 1);
  // The sleep drops the placement that was set by hand above: state, first partition and coupled
  // group all go back to unplaced values.
  EXPECT_EQ(record.partitionState, kZandConstraintUnplaced);
  EXPECT_EQ(record.firstPartition, -1);
  EXPECT_EQ(record.coupledGroup, kZandNoCoupledGroup);
  // A record the body dominates keeps its state.
  record.partitionState = kZandConstraintCoupling;
  record.core.stepDominantBody = dynamicBody;
  // The body fell asleep above, so it has to be awake again for the next sleep to be a real
  // change.
  ZandBodyWake(dynamicBody, 1);
  ZandBodySleep(dynamicBody, 1);
  EXPECT_EQ(record.partitionState, kZandConstraintCoupling);
  // Removing the body's constraints unlinks the record everywhere.
  ZandBodyRemoveConstraints(dynamicBody);
  EXPECT_EQ(world->constraints, nullptr);
  EXPECT_EQ(world->linkedConstraintCount, 0);
  EXPECT_EQ(record.previousLink, nullptr);
  EXPECT_EQ(dynamicBody->constraintNodes, nullptr);
  // The call named only the dynamic body, yet the record's node in the other body's list must go
  // too, or it would point to an unlinked record.
  EXPECT_EQ(kinematic->constraintNodes, nullptr);
  EXPECT_EQ(record.bodyNodes[0], nullptr);
  EXPECT_EQ(world->nodePool.in_use, 0);
}

TEST_F(World, RestingBodyCountsAsMovingForTenPreparations) {
  ZandBody* body = owner.make();
  ZandWorldInsertBody(world, body);
  ZandBodyWake(body, 1);
  const double g[3] = {0.0, 0.0, 0.0};
  // At rest and with zero gravity only the number of preparations matters. Nine are below the
  // default minimumAwakeSteps of 10, and the tenth reaches it.
  for (int i = 0; i < 9; ++i) ZandBodyPrepareStep(body, 1.0 / 60.0, g);
  EXPECT_EQ(ZandBodyIsMoving(body), 1);
  ZandBodyPrepareStep(body, 1.0 / 60.0, g);
  EXPECT_EQ(ZandBodyIsMoving(body), 0);
  // Velocity slots 4 to 6 are angular. 0.0011 is over the default angular threshold of 0.001, so
  // the body counts as moving whatever its rest count.
  body->solver.velocity[4] = 0.0011;  // above the angular threshold
  EXPECT_EQ(ZandBodyIsMoving(body), 1);
  EXPECT_EQ(ZandBodyExceedsVelocityThresholds(body), 1);
}

TEST_F(World, PrepareStepAddsGravityAndPendingImpulses) {
  ZandBody* body = owner.make();
  body->solver.mass = 2.0;
  body->pendingLinearImpulse[0] = 0.5;
  body->pendingAngularImpulse[2] = 0.25;
  body->pendingImpulse = 1;
  const double g[3] = {0.0, -9.81, 0.0};
  // Pending impulses become forces over the step and gravity is scaled by mass: 0.5 / 0.5 = 1.0
  // along x, 2 * -9.81 = -19.62 along y, and 0.25 / 0.5 = 0.5 about z in slot 6.
  ZandBodyPrepareStep(body, 0.5, g);
  EXPECT_EQ(body->solver.externalForce[0], 1.0);
  EXPECT_EQ(body->solver.externalForce[1], -19.62);
  EXPECT_EQ(body->solver.externalForce[6], 0.5);
  // The impulse is used up by one preparation, so a second one would not apply it again.
  EXPECT_EQ(body->pendingImpulse, 0);
  EXPECT_EQ(body->pendingLinearImpulse[0], 0.0);
  // Exactly cancels gravity. The flush stores the sum of external and constraint force, -19.62 +
  // 19.62 = 0, before it clears the accumulators.
  body->solver.constraintForce[1] = 19.62;
  ZandBodyFlushForceAccumulators(body);
  EXPECT_EQ(body->lastAppliedForce[1], 0.0);
  EXPECT_EQ(body->lastAppliedForce[0], 1.0);
  EXPECT_EQ(body->lastAppliedTorque[2], 0.5);
  EXPECT_EQ(body->solver.externalForce[1], 0.0);
  ZandBodyFlushForceAccumulators(nullptr);
}

// Fills a 4x4 matrix with the identity rotation and the translation in elements 12 to 14, the
// layout the body transforms use.
void translation(double m[16], double x, double y, double z) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

TEST_F(World, MoveToCases) {
  struct Case {
    const char* what;
    int32_t control;
    double h;
    double x;
    const char* trace;  // expected message, or null
    double vx;          // expected velocity
    double expectX;     // position after the move
  };
  const Case cases[] = {
      {"frozen", kZandBodyFrozen, 0.01, 0.1, "ZandBodyMoveTo: Can't move a frozen body. Unfreeze the body first.\n",
       0.0, 0.0},
      {"zero step", 0, 0.0, 0.1, "ZandBodyMoveTo: time step must be larger than 0.\n", 0.0, 0.1},
      {"moved", 0, 0.01, 0.1, nullptr, 10.0, 0.1},
      {"unmoved", 0, 0.01, 0.0, nullptr, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so the count of zero messages is not upset by an earlier case.
    KyTest::LogCapture log;
    ZandBody* body = owner.make();
    ZandWorldInsertBody(world, body);
    body->controlFlags = c.control;
    double m[16];
    translation(m, c.x, 0.0, 0.0);
    ZandBodyMoveTo(body, m, c.h);
    if (c.trace) {
      EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, c.trace));
    } else {
      EXPECT_EQ(log.count(Ky::KY_LOG_TRACE), 0u);
    }
    EXPECT_DOUBLE_EQ(body->solver.velocity[0], c.vx);
    EXPECT_EQ(body->solver.velocity[1], 0.0);
    EXPECT_EQ(body->solver.velocity[4], 0.0);
    EXPECT_DOUBLE_EQ(body->partTransform[12], c.expectX);
    // Both transforms must agree; the bodies here have no centre of mass offset.
    EXPECT_DOUBLE_EQ(body->solver.transform[12], c.expectX);
    // Only a real move wakes the body.
    EXPECT_EQ(body->stillCounter == 0, c.vx != 0.0);
    ZandWorldRemoveBody(body);
  }
}

TEST_F(World, TransformsVelocitiesAndOffsets) {
  ZandBody* body = owner.make();
  // Part frame turned 90 degrees about z, at (1, 2, 3); centre of mass 0.5 along the part's x.
  double part[16];
  translation(part, 1.0, 2.0, 3.0);
  // Elements 0 to 2 hold the part's x axis in world space and 4 to 6 its y axis, so x points along
  // world y and y along world -x.
  part[0] = 0.0, part[1] = 1.0, part[4] = -1.0, part[5] = 0.0;
  translation(body->comOffset, -0.5, 0.0, 0.0);  // the part frame seen from the centre of mass
  body->hasOffset = 1;
  ZandBodySetTransform(body, part);
  EXPECT_NEAR(body->solver.transform[12], 1.0, 1e-15);
  // The part's x axis is world y, so the centre of mass lies at 2 + 0.5 = 2.5, with x and z
  // unchanged.
  EXPECT_NEAR(body->solver.transform[13], 2.5, 1e-15);
  // The scalar part comes first and z last: for a quarter turn about z both are the cosine and
  // sine of 45 degrees.
  EXPECT_NEAR(body->solver.orientation[0], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(body->solver.orientation[3], std::sqrt(0.5), 1e-15);
  // Part transform back from the centre of mass: com x offset.
  double back[16];
  ZanMatrix4Multiply(back, body->comOffset, body->solver.transform);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back[i], part[i], 1e-15);

  body->solver.velocity[0] = 1.0;
  body->solver.velocity[6] = 2.0;  // omega along z
  const double p[3] = {1.0, 3.5, 3.0};
  double v[3];
  // The point is (0, 1, 0) from the centre of mass. Spin 2 about z adds (-2, 0, 0) to the linear
  // velocity of 1, which leaves -1 along x.
  ZandBodyGetVelocityAtPoint(body, p, v);
  EXPECT_DOUBLE_EQ(v[0], 1.0 - 2.0);
  EXPECT_DOUBLE_EQ(v[1], 0.0);
  ZandBodyGetAccelerationAtPoint(body, p, v);
  EXPECT_DOUBLE_EQ(v[1], -4.0);  // centripetal: omega^2 r toward the centre
  // A null body stands for the fixed world, which has no velocity.
  ZandBodyGetVelocityAtPoint(nullptr, p, v);
  EXPECT_EQ(v[0], 0.0);

  body->solver.mass = 2.0;
  ZandsBody& s = body->solver;
  // Only the z entry matters, since the spin is purely about z: 0.5 * (2 * 1 + 0.4 * 4) = 1.8.
  s.worldInertia[2][2] = 0.4;
  EXPECT_DOUBLE_EQ(ZandBodyGetKineticEnergy(body), 0.5 * (2.0 * 1.0 + 0.4 * 4.0));

  // Axes and points between frames.
  const double x[3] = {1.0, 0.0, 0.0};
  double out[3];
  // A null body means the world frame, on either side of the conversion.
  ZandBodyTransformAxisToWorld(body, x, nullptr, out);
  EXPECT_NEAR(out[1], 1.0, 1e-15);
  // Input and output are the same array, so the function has to read its input before it
  // overwrites it.
  ZandBodyTransformAxisToWorld(nullptr, out, body, out);
  EXPECT_NEAR(out[0], 1.0, 1e-15);
  // Points are measured from the centre of mass, not from the part's origin: 2.5 + 1 = 3.5 along
  // y.
  ZandBodyTransformPointToWorld(body, x, nullptr, out);
  EXPECT_NEAR(out[0], 1.0, 1e-15);
  EXPECT_NEAR(out[1], 3.5, 1e-15);
  double local[3];
  ZandBodyTransformPointToWorld(nullptr, out, body, local);
  EXPECT_NEAR(local[0], 1.0, 1e-15);
  EXPECT_NEAR(local[1], 0.0, 1e-15);

  // The spin axis is kept in the body frame, normalised.
  const double axis[3] = {0.0, 2.0, 0.0};
  // World y is the body's x axis, so (0, 2, 0) is stored as (1, 0, 0) and the length 2 is dropped.
  ZandBodySetSpinAxis(body, axis);
  EXPECT_NE(body->solver.flags & kZandsBodyFastSpinAxis, 0u);
  EXPECT_NEAR(body->solver.spinAxis[0], 1.0, 1e-15);
  EXPECT_NEAR(body->solver.spinAxis[1], 0.0, 1e-15);
}

TEST(ZancVec3Normalize, ReturnsTheLengthAndFixesZero) {
  double v[3] = {3.0, 0.0, 4.0};
  EXPECT_EQ(ZancVec3Normalize(v), 5.0);
  EXPECT_EQ(v[0], 0.6);
  EXPECT_EQ(v[2], 0.8);
  double z[3] = {0.0, 0.0, 0.0};
  // A zero vector has no direction, so it becomes the x axis instead of a division by zero; the
  // returned 0 still tells the caller.
  EXPECT_EQ(ZancVec3Normalize(z), 0.0);
  EXPECT_EQ(z[0], 1.0);
  EXPECT_EQ(z[1], 0.0);
}

// Builds two partitions with one body each and lets the sleep test judge them in turn. The moving
// one stays, the still one is removed.
TEST_F(World, PartitionSleepTestDropsAStillPartition) {
  ZandBody* still = owner.make();
  ZandBody* moving = owner.make();
  ZandWorldInsertBody(world, still);
  ZandWorldInsertBody(world, moving);
  ZandBodyWake(still, 1);
  ZandBodyWake(moving, 1);
  // Both counters are at the default minimumAwakeSteps of 10, so only the velocity separates the
  // two bodies.
  still->stillCounter = 10;
  moving->stillCounter = 10;
  moving->solver.velocity[0] = 1.0;
  ZandPartitionOutput& out = world->partitionOutput;
  ZandPartitionOutputReserve(&out, 10, 4, 4, nullptr);
  // Two one-body partitions, each tested right after it was built.
  auto open = [&](ZandBody* b) {
    const int32_t p = out.partitionCount;
    // The partition's bodies start where the placed ones end: index 0 for the first partition, 1
    // for the second.
    out.bodyStart[p] = out.placedBodies;
    out.bodyCount[p] = 1;
    out.constraintCount[p] = 0;
    out.moving[p] = 0;
    out.couplingRecordCount[p] = 0;
    out.bodies[out.placedBodies++] = b;
    b->partition = p;
    // Counted before the test runs, because the test works on the partition just added.
    out.partitionCount = p + 1;
    ZandPartitionTrySleep(&out);
  };
  open(moving);
  EXPECT_EQ(out.partitionCount, 1);
  open(still);
  EXPECT_EQ(out.partitionCount, 1);
  // Dropping the partition also gives its body slot back, from 2 to 1, so the next partition would
  // reuse it.
  EXPECT_EQ(out.placedBodies, 1);
  EXPECT_EQ(still->stillCounter, -1);
  EXPECT_EQ(world->activeBodyCount, 1);
}

}  // namespace
