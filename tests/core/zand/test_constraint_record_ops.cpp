// The inner constraint record: creation and reset, links into the world and its bodies, frames
// across body changes, locking, waking, kinematic updates and coordinate forces.
#include <cfloat>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyTestSupport.h"
#include "ZanPool.h"
#include "ZandcTypeTable.h"
#include "test_rows_fixture.h"

namespace {

using namespace RowsTest;

const double kHalfPi = 1.57079632679489661923;

// An owner with a name and attachments the test sets.
class NamedConstraint : public Ky::KyConstraint {
 public:
  NamedConstraint(ZandBaseConstraint* record, const char* name) : KyConstraint(record, 2) { setName(name); }
  const char* getClassName() const override { return "NamedConstraint"; }
  Ky::KyConstraintAttachment& attachment(int i) { return m_attachments[i]; }
  void wake() { enableBodies(); }
  // The pool a constraint gives its record back to.
  static ZanPool* pool() { return getConstraintPool(); }
};

class ConstraintRecord : public WorldFixture {
 protected:
  // A record of this world for a NamedConstraint, taken from the pool the constraint returns it to.
  ZandBaseConstraint* makeOwnedRecord(ZandBody* a, ZandBody* b, int32_t type = 0, int32_t maximumRows = 16) {
    ZandBaseConstraint* record = ZandConstraintInit(NamedConstraint::pool());
    record->world = world;
    record->core.innerType = type;
    record->core.maximumRows = maximumRows;
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(record, a, b);
    return record;
  }
  KyTest::LogCapture log;
};

TEST_F(ConstraintRecord, InitGivesTheCommonDefaults) {
  const int32_t inUse = world->constraintPool.in_use;
  ZandBaseConstraint* record = ZandConstraintInit(&world->constraintPool);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(world->constraintPool.in_use, inUse + 1);
  const ZandcConstraint& core = record->core;
  EXPECT_EQ(core.innerType, -1);
  EXPECT_EQ(core.maximumRows, -1);
  EXPECT_EQ(core.bodyCount, 2);
  EXPECT_EQ(record->kinematicIndex, -1);
  EXPECT_EQ(record->coupledGroup, kZandNoCoupledGroup);
  EXPECT_EQ(record->bodyChanged, ZandConstraintOnBodyChanged);
  EXPECT_EQ(record->kinematicUpdate, ZandConstraintUpdateKinematics);
  EXPECT_EQ(record->rowBuilder, nullptr);
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(core.geometricStiffnessScales[0][r], 1.0);
    EXPECT_EQ(core.geometricStiffnessScales[1][r], 1.0);
    EXPECT_EQ(core.relaxationMinimumForce[r], -DBL_MAX);
    EXPECT_EQ(core.relaxationMaximumForce[r], DBL_MAX);
  }
  for (const Ky::KyConstraintFriction& f : core.friction) {
    EXPECT_FALSE(f.getEnabled());
    EXPECT_FALSE(f.isProportional());
    EXPECT_EQ(f.getStaticFrictionScale(), 1.0);
    EXPECT_EQ(f.getMaxForce(), 0.0);
    EXPECT_EQ(f.getConstraintProportionalFlag(), &record->core.proportionalFriction);
    EXPECT_EQ(f.getConstraint(), nullptr);
  }
  EXPECT_FALSE(core.proportionalFriction);
}

TEST_F(ConstraintRecord, InsertLinksTheRecordAndItsBodiesOnce) {
  ZandBody* a = makeBody();
  ZandBody* b = makeBody();
  ZandBaseConstraint* empty = makeRecord(nullptr, nullptr);
  ZandWorldInsertConstraint(empty);  // no body in slots 0 and 1
  EXPECT_EQ(empty->previousLink, nullptr);

  ZandBaseConstraint* record = makeRecord(a, b);
  ZandConstraintSetNeedKinematicUpdate(record, 1);
  EXPECT_EQ(world->kinematicUpdateList->count, 1);
  ZandWorldInsertConstraint(record);
  ZandWorldInsertConstraint(record);
  EXPECT_EQ(world->constraints, record);
  EXPECT_EQ(world->linkedConstraintCount, 1);
  EXPECT_EQ(world->kinematicUpdateList->count, 1);
  EXPECT_EQ(a->constraintNodes->record, record);
  EXPECT_EQ(b->constraintNodes->record, record);
  EXPECT_EQ(record->core.solverBodies[0], &a->solver);  // awake, uncontrolled and linked

  // Leaving the list moves the last entry into the freed place.
  ZandBaseConstraint* other = makeRecord(a, nullptr);
  ZandConstraintSetNeedKinematicUpdate(other, 1);
  ASSERT_EQ(world->kinematicUpdateList->count, 2);
  ZandWorldRemoveConstraint(record);
  EXPECT_EQ(record->kinematicIndex, -1);
  EXPECT_EQ(world->kinematicUpdateList->items[0], other);
  EXPECT_EQ(other->kinematicIndex, 0);
  EXPECT_EQ(world->linkedConstraintCount, 0);
  EXPECT_EQ(a->constraintNodes, nullptr);
  EXPECT_EQ(world->nodePool.in_use, 0);
  EXPECT_EQ(record->partitionState, kZandConstraintUnplaced);
}

TEST_F(ConstraintRecord, NeedOfKinematicUpdateComesFromMovingLocksAndLimits) {
  ZandCoordinateConstraint* typed = reinterpret_cast<ZandCoordinateConstraint*>(makeRecord(makeBody(), nullptr));
  ZandBaseConstraint* record = &typed->base;
  record->coordinateCount = 2;
  ZandcCoordinateInit(&typed->coordinates[0]);
  ZandcCoordinateInit(&typed->coordinates[1]);
  ZandConstraintResetNeedKinematicUpdate(record);
  EXPECT_EQ(record->needsKinematicUpdate, 0);
  typed->coordinates[1].limitState = kZandcLimitOn;
  typed->coordinates[1].limit.upper.velocity = std::nan("");
  ZandConstraintResetNeedKinematicUpdate(record);
  EXPECT_EQ(record->needsKinematicUpdate, 1);
  EXPECT_EQ(record->kinematicIndex, 0);
  typed->coordinates[1].limitState = kZandcLimitOff;
  typed->coordinates[0].control = kZandcControlLocked;
  typed->coordinates[0].lockVelocity = 0.5;
  ZandConstraintResetNeedKinematicUpdate(record);
  EXPECT_EQ(record->needsKinematicUpdate, 1);
  typed->coordinates[0].lockVelocity = 0.0;
  ZandConstraintResetNeedKinematicUpdate(record);
  EXPECT_EQ(record->needsKinematicUpdate, 0);
  EXPECT_EQ(world->kinematicUpdateList->count, 0);
}

TEST_F(ConstraintRecord, LockingInstallsTheLockedBuilderOnLockableTypesOnly) {
  ZandBaseConstraint* hinge = makeRecord(makeBody(), nullptr, kZandHinge, 13);
  hinge->rowBuilder = ZandcBuildHingeRows;
  EXPECT_EQ(ZandConstraintLockConstraint(hinge), 1);
  EXPECT_EQ(hinge->rowBuilder, ZandcBuildLockedRows);
  ZandConstraintUnlockConstraint(hinge);
  EXPECT_EQ(hinge->rowBuilder, ZandcBuildHingeRows);
  ZandConstraintUnlockConstraint(hinge);  // not locked: nothing, and no message
  EXPECT_EQ(hinge->rowBuilder, ZandcBuildHingeRows);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);

  ZandBaseConstraint* gear = makeOwnedRecord(makeBody(), nullptr, kZandGearRatio, 1);
  gear->rowBuilder = ZandcBuildGearRatioRows;
  NamedConstraint owner(gear, "gear");
  EXPECT_EQ(ZandConstraintLockConstraint(gear), 0);
  EXPECT_EQ(gear->rowBuilder, ZandcBuildGearRatioRows);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandConstraintLockConstraint: gear not supported on this constraint\n"));

  // An owner-less record reads as unnamed; the generic constraint is never lockable.
  ZandBaseConstraint* generic = makeRecord(makeBody(), nullptr, kZandGenericConstraint, 13);
  EXPECT_EQ(ZandConstraintLockConstraint(generic), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandConstraintLockConstraint:  not supported on this constraint\n"));
  // Unlocking a locked record of a type that cannot be locked says so and keeps the builder.
  generic->rowBuilder = ZandcBuildLockedRows;
  ZandConstraintUnlockConstraint(generic);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandConstraintUnlockConstraint: '' constraint is not lockable.\n"));
  EXPECT_EQ(generic->rowBuilder, ZandcBuildGenericConstraintRows);
}

// The world frames of slots 0 and 1.
void worldFrames(ZandBaseConstraint* record, double frames[6][16]) { ZandcComputeWorldFrames(&record->core, frames); }

void expectFramesEqual(const double a[16], const double b[16]) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << "element " << i;
}

TEST_F(ConstraintRecord, ChangingASlotsBodyKeepsItsFrameInTheWorld) {
  const double axis[3] = {0.6, 0.0, 0.8};
  double qa[4], qc[4];
  axisAngle(axis, 0.9, qa);
  axisAngle(axis, -2.1, qc);
  const double pa[3] = {1, 2, 3}, pc[3] = {-4, 0.5, 2};
  ZandBody* a = makeBody(qa, pa);
  ZandBody* b = makeBody();
  ZandBody* c = makeBody(qc, pc);
  ZandBaseConstraint* record = makeRecord(a, b);
  ZandConstraintSetAttachmentPosition(record, 0, 0.3, -0.2, 1.1);
  const double primary[3] = {0, 1, 0}, secondary[3] = {0, 0, 1};
  ZandConstraintSetAttachmentAxes(record, 0, primary, secondary);
  double before[6][16], after[6][16];
  worldFrames(record, before);
  ZandConstraintSetBodies(record, c, b);
  worldFrames(record, after);
  expectFramesEqual(before[0], after[0]);
  // To the world and back.
  ZandConstraintSetBodies(record, nullptr, b);
  worldFrames(record, after);
  expectFramesEqual(before[0], after[0]);
  EXPECT_EQ(record->core.bodyTransforms[0], nullptr);
  ZandConstraintSetBodies(record, a, b);
  worldFrames(record, after);
  expectFramesEqual(before[0], after[0]);
}

TEST_F(ConstraintRecord, AnOwnersValidAttachmentPlacesTheFrameEvenAtTheOrigin) {
  ZandBody* a = makeBody();
  const double pc[3] = {3, 0, 0};
  ZandBody* c = makeBody(nullptr, pc);
  ZandBaseConstraint* record = makeOwnedRecord(a, nullptr);
  ZandConstraintSetAttachmentPosition(record, 0, 0.5, 0.5, 0.5);
  NamedConstraint owner(record, "joint");
  // A world attachment at the origin: a real attachment, not an empty one.
  Ky::KyConstraintAttachment& attachment = owner.attachment(0);
  attachment.setType(Ky::KyConstraintAttachment::kAttachmentWorld);
  attachment.setAxis({0, 0, 1}, {1, 0, 0});
  ZandConstraintSetBodies(record, c, nullptr);
  double frames[6][16];
  worldFrames(record, frames);
  const double expected[16] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  expectFramesEqual(frames[0], expected);
  // An empty attachment leaves the frame to the record.
  attachment.reset();
  ZandConstraintSetBodies(record, a, nullptr);
  worldFrames(record, frames);
  expectFramesEqual(frames[0], expected);
}

TEST_F(ConstraintRecord, APartAttachmentFollowsThePartsBody) {
  Ky::KyPart part;
  ZandBody* body = part.getZandBody();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->ownerPart, &part);
  EXPECT_EQ(part.getRootZandBody(), body);
  const double z[3] = {0, 0, 1};
  double q[4];
  axisAngle(z, kHalfPi, q);
  const double p[3] = {2, 0, 0};
  placeBody(body, q, p);
  EXPECT_EQ(part.getCOMPositionAbsolute().x, 2.0);

  ZandBaseConstraint* record = makeOwnedRecord(makeBody(), nullptr);
  NamedConstraint owner(record, "joint");
  Ky::KyConstraintAttachment& attachment = owner.attachment(0);
  attachment.setPart(&part);
  attachment.setPosition({1, 0, 0});
  attachment.setAxis({1, 0, 0}, {0, 1, 0});
  ZandConstraintSetBodies(record, body, nullptr);
  double frames[6][16];
  worldFrames(record, frames);
  // The part turned a quarter about z at (2, 0, 0): x becomes y, the point lands at (2, 1, 0).
  const double expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 1, 0, 1};
  expectFramesEqual(frames[0], expected);
  // Relative to the centre of mass, with the part's orientation.
  attachment.setType(Ky::KyConstraintAttachment::kAttachmentCOM);
  Ky::KyTransform world;
  attachment.getTransform(world);
  expectFramesEqual(world.data(), expected);
  ZandConstraintSetBodies(record, nullptr, nullptr);
}

TEST_F(ConstraintRecord, DestroyCountsOutOnceAndGivesTheElementBack) {
  ZandBaseConstraint* record = makeRecord(makeBody(), makeBody(), kZandHinge, 13);
  ZandWorldInsertConstraint(record);
  const int32_t counted = world->constraintRecordCount;
  const int32_t inUse = world->constraintPool.in_use;
  ZandConstraintDestroy(record);
  EXPECT_EQ(world->constraintRecordCount, counted - 1);
  EXPECT_EQ(world->linkedConstraintCount, 0);
  EXPECT_EQ(world->constraintPool.in_use, inUse - 1);
  ZandConstraintDestroy(record);
  EXPECT_EQ(world->constraintRecordCount, counted - 1);
  EXPECT_EQ(world->constraintPool.in_use, inUse - 1);

  // A record without a world: nothing to count, nowhere to return it.
  ZandBaseConstraint* loose = ZandConstraintInit(&world->constraintPool);
  loose->core.innerType = kZandHinge;
  ZandConstraintDestroy(loose);
  EXPECT_EQ(loose->core.innerType, -1);
  EXPECT_EQ(world->constraintRecordCount, counted - 1);
  ZanPoolFree(&world->constraintPool, loose);
}

TEST_F(ConstraintRecord, CapacitiesFollowTheLargerOfCountedAndLinkedRecords) {
  ZandBaseConstraint* record = makeRecord(makeBody(), makeBody());
  ZandBaseConstraint* other = makeRecord(makeBody(), makeBody());
  ZandWorldInsertConstraint(record);
  ZandWorldInsertConstraint(other);
  world->constraintRecordCount = 0;  // linked by hand, never counted in
  world->capacitiesDirty = 1;
  ZandWorldUpdateCapacities(world);
  EXPECT_EQ(world->constraintCapacity, 2);
}

TEST_F(ConstraintRecord, KinematicUpdateMovesLocksAndLimits) {
  ZandBody* a = makeBody();
  ZandBody* b = makeBody();
  ZandCoordinateConstraint* typed = reinterpret_cast<ZandCoordinateConstraint*>(makeRecord(a, b));
  ZandBaseConstraint* record = &typed->base;
  record->coordinateCount = 1;
  ZandcCoordinate& c = typed->coordinates[0];
  ZandcCoordinateInit(&c);
  c.limitState = kZandcLimitOn;
  c.limit.lower.position = 0.0;
  c.limit.upper.position = 1.0;
  c.limit.lower.velocity = 2.0;
  c.limit.upper.velocity = -1.0;
  c.internalPosition = 0.5;
  ZandBodySleep(a, 0);
  ZandBodySleep(b, 0);
  ZandConstraintUpdateKinematics(record, 0.1);
  EXPECT_DOUBLE_EQ(c.limit.lower.position, 0.2);
  EXPECT_DOUBLE_EQ(c.limit.upper.position, 0.9);
  EXPECT_EQ(a->stillCounter, -1);  // still inside: nobody woken
  // Moved limits that would cross keep the old pair; the coordinate now lies outside them.
  c.internalPosition = 1.5;
  ZandConstraintUpdateKinematics(record, 0.5);
  EXPECT_DOUBLE_EQ(c.limit.lower.position, 0.2);
  EXPECT_DOUBLE_EQ(c.limit.upper.position, 0.9);
  EXPECT_EQ(a->stillCounter, 0);
  EXPECT_EQ(b->stillCounter, 0);
  // A moving lock advances and wakes; a locked coordinate widens the limits to its lock.
  ZandBodySleep(a, 0);
  c.limit.lower.velocity = c.limit.upper.velocity = 0.0;
  c.control = kZandcControlLocked;
  c.lockVelocity = 3.0;
  c.internalPosition = 0.5;
  ZandConstraintUpdateKinematics(record, 0.1);
  EXPECT_DOUBLE_EQ(c.lockPosition, 0.3);
  EXPECT_EQ(a->stillCounter, 0);
  c.limit.upper.velocity = -10.0;
  ZandConstraintUpdateKinematics(record, 0.1);
  EXPECT_DOUBLE_EQ(c.limit.upper.position, 0.3);  // max(lock 0.3, 0.9 - 1.0), before the lock moves on
  EXPECT_DOUBLE_EQ(c.lockPosition, 0.6);
}

TEST_F(ConstraintRecord, BodyWalksRefreshSlotsWakeNeighboursAndUnlink) {
  ZandBody* kinematic = makeBody();
  ZandBody* dynamicBody = makeBody();
  ZandBodySetKinematic(kinematic);
  ZandBodySleep(dynamicBody, 0);
  ZandBaseConstraint* record = makeRecord(kinematic, dynamicBody);
  ZandWorldInsertConstraint(record);
  const ZandcConstraint& core = record->core;
  // A kinematic body moves without taking part in the solve.
  EXPECT_EQ(core.solverBodies[0], nullptr);
  EXPECT_NE(core.bodyVelocities[0], nullptr);
  EXPECT_EQ(core.solverBodies[1], nullptr);
  EXPECT_EQ(core.bodyVelocities[1], nullptr);
  // Waking through the kinematic body wakes the neighbour, whose slot is refreshed.
  ZandBodyWakeConnected(kinematic);
  EXPECT_EQ(dynamicBody->stillCounter, 0);
  EXPECT_EQ(kinematic->stillCounter, -1);
  EXPECT_EQ(core.solverBodies[1], &dynamicBody->solver);
  EXPECT_EQ(core.bodyVelocities[1], dynamicBody->solver.velocity);
  // Its sleep clears the record's partition state and its slot.
  record->partitionState = kZandConstraintInternal;
  record->adaptationMark = 1;
  ZandBodySleep(dynamicBody, 1);
  EXPECT_EQ(record->partitionState, kZandConstraintUnplaced);
  EXPECT_EQ(record->adaptationMark, 0);
  EXPECT_EQ(core.solverBodies[1], nullptr);
  // Removing the body's constraints unlinks the record everywhere.
  ZandBodyRemoveConstraints(dynamicBody);
  EXPECT_EQ(world->constraints, nullptr);
  EXPECT_EQ(kinematic->constraintNodes, nullptr);
  EXPECT_EQ(world->nodePool.in_use, 0);
}

TEST_F(ConstraintRecord, DominanceFollowsSolverGroupStrength) {
  ZandBody* a = makeBody();
  ZandBody* b = makeBody();
  ZandBaseConstraint* record = makeRecord(a, b);
  Ky::KySolverParameters* weakGroup = ZandWorldAddSolverGroup(world);
  Ky::KySolverParameters* strongGroup = ZandWorldAddSolverGroup(world);
  a->solver.solverGroup = 0;
  b->solver.solverGroup = 1;
  // Equal strengths: nobody dominates.
  EXPECT_EQ(ZandConstraintGetDominantBody(record), nullptr);
  ZandConstraintResetStepState(record);
  EXPECT_EQ(record->core.stepDominantBody, nullptr);
  EXPECT_EQ(record->core.stepWeakerBody, nullptr);
  weakGroup->setStrength(1);
  strongGroup->setStrength(5);
  EXPECT_EQ(ZandConstraintGetDominantBody(record), b);
  ZandConstraintResetStepState(record);
  EXPECT_EQ(record->core.stepDominantBody, b);
  EXPECT_EQ(record->core.stepWeakerBody, a);
  // A body set by the owner dominates; a controlled body comes next.
  record->core.dominantBody = a;
  EXPECT_EQ(ZandConstraintGetDominantBody(record), a);
  record->core.dominantBody = nullptr;
  b->controlFlags = kZandBodyFrozen;
  EXPECT_EQ(ZandConstraintGetDominantBody(record), b);
  b->controlFlags = 0;
}

TEST_F(ConstraintRecord, WakesTheUncontrolledBodiesOnly) {
  ZandBody* a = makeBody();
  ZandBody* frozen = makeBody();
  ZandBodySleep(a, 0);
  frozen->controlFlags = kZandBodyFrozen;
  ZandBodySleep(frozen, 0);
  ZandBaseConstraint* record = makeRecord(a, frozen);
  ZandConstraintWakeBodies(record);
  EXPECT_EQ(a->stillCounter, 0);
  EXPECT_EQ(frozen->stillCounter, -1);
  // A kinematic neighbour propagates a wake to the others.
  ZandBody* kinematic = makeBody();
  ZandBodySetKinematic(kinematic);
  ZandBodySleep(a, 0);
  ZandBaseConstraint* pushed = makeRecord(kinematic, a);
  ZandConstraintPropagateWake(pushed);
  EXPECT_EQ(a->stillCounter, 0);
  // An awake body keeps its still count: a contact made or dropped next to it wakes nothing.
  a->stillCounter = 5;
  ZandConstraintPropagateWake(pushed);
  EXPECT_EQ(a->stillCounter, 5);
}

TEST_F(ConstraintRecord, CoordinateForcesReadTheirRows) {
  ZandCoordinateConstraint* typed = reinterpret_cast<ZandCoordinateConstraint*>(makeRecord(makeBody(), nullptr));
  ZandBaseConstraint* record = &typed->base;
  record->coordinateCount = 1;
  ZandcCoordinate& c = typed->coordinates[0];
  ZandcCoordinateInit(&c);
  record->core.rowForces[2] = -4.0;
  record->core.rowForces[3] = 1.5;
  c.firstRow = 3;
  EXPECT_EQ(ZandConstraintGetCoordinateControlForce(record, 0), 0.0);  // free
  c.control = kZandcControlLocked;
  EXPECT_EQ(ZandConstraintGetCoordinateControlForce(record, 0), 1.5);
  EXPECT_EQ(ZandConstraintGetCoordinateLimitForce(record, 0), 0.0);  // no limit acts
  c.limitState = kZandcLimitEnforced;
  c.limitRowBefore = 1;
  EXPECT_EQ(ZandConstraintGetCoordinateLimitForce(record, 0), -4.0);  // the row before the lock
  EXPECT_EQ(ZandConstraintGetCoordinateControlForce(record, 0), 1.5);
  // The limit's row alone (the lock got none): the limit carries it, the lock nothing.
  c.limitRowBefore = 0;
  EXPECT_EQ(ZandConstraintGetCoordinateLimitForce(record, 0), 1.5);
  EXPECT_EQ(ZandConstraintGetCoordinateControlForce(record, 0), 0.0);
  c.control = kZandcControlMotorized;
  c.motorDesiredVelocity = 1.0;
  c.motorMaximumForce = 10.0;
  EXPECT_EQ(ZandConstraintGetCoordinateControlForce(record, 0), 10.0);
  c.limitExcess = -0.1;  // below the lower limit, pushed up by 1.5 with the motor's 10 on top
  EXPECT_EQ(ZandConstraintGetCoordinateLimitForce(record, 0), 1.5 - 10.0);
  c.limitExcess = 0.1;  // a limit force of the excess's sign reads zero
  EXPECT_EQ(ZandConstraintGetCoordinateLimitForce(record, 0), 0.0);
}

TEST_F(ConstraintRecord, CoordinatePositionsAreMeasuredOnDemandAndOnReset) {
  const double p1[3] = {0, 0, -0.75};
  ZandCoordinateConstraint* typed =
      reinterpret_cast<ZandCoordinateConstraint*>(makeRecord(makeBody(), makeBody(nullptr, p1)));
  ZandBaseConstraint* record = &typed->base;
  ZandWorldInsertConstraint(record);
  ZandConstraintSetAttachmentPosition(record, 1, 0.0, 0.0, -0.75);
  record->coordinateCount = 2;
  ZandcCoordinate& free = typed->coordinates[0];
  ZandcCoordinate& locked = typed->coordinates[1];
  for (ZandcCoordinate* c : {&free, &locked}) {
    ZandcCoordinateInit(c);
    c->axisIndex = 2;
    c->internalPosition = 9.0;
    c->positionOffset = 0.5;
  }
  locked.control = kZandcControlLocked;
  // d . z = 0.75, plus the offset; the stored positions stay.
  EXPECT_DOUBLE_EQ(ZandConstraintGetCoordinatePosition(record, 0), 1.25);
  EXPECT_EQ(free.internalPosition, 9.0);
  ZandConstraintResetDynamics(record);
  // The free one is not measured: it keeps where it stood (an angle's whole turns with it).
  EXPECT_EQ(free.internalPosition, 9.0);
  EXPECT_DOUBLE_EQ(locked.internalPosition, 0.75);
  EXPECT_DOUBLE_EQ(locked.startPosition, 0.75);
}

TEST_F(ConstraintRecord, CommonResetClearsStateWithoutWakingAndGivesNodesBack) {
  ZandBody* a = makeBody();
  ZandBody* b = makeBody();
  ZandBaseConstraint* record = makeOwnedRecord(a, b, kZandHinge, 13);
  NamedConstraint owner(record, "hinge");
  ZandWorldInsertConstraint(record);
  record->core.friction[3].setProportional(true);
  record->core.friction[3].setMaxForce(9.0);
  record->core.relaxationEnabled[4] = 1;
  record->rowBuilder = ZandcBuildLockedRows;
  ZandConstraintSetNeedKinematicUpdate(record, 1);
  ZandBodySleep(a, 0);
  ZandBodySleep(b, 0);
  ZandConstraintResetState(record);
  EXPECT_EQ(a->stillCounter, -1);
  EXPECT_EQ(record->owner, nullptr);
  EXPECT_EQ(record->core.friction[3].getConstraint(), nullptr);
  EXPECT_FALSE(record->core.friction[3].isProportional());
  EXPECT_FALSE(record->core.proportionalFriction);
  EXPECT_EQ(record->core.relaxationEnabled[4], 0);
  EXPECT_EQ(record->rowBuilder, ZandcBuildHingeRows);
  EXPECT_EQ(record->needsKinematicUpdate, 0);
  EXPECT_EQ(world->kinematicUpdateList->count, 0);
  EXPECT_EQ(record->bodies[0], nullptr);
  EXPECT_EQ(a->constraintNodes, nullptr);
  EXPECT_EQ(world->nodePool.in_use, 0);
  ZandWorldRemoveConstraint(record);
}

TEST_F(ConstraintRecord, CommonAxisBecomesEverySlotsFrame) {
  const double axis[3] = {0, 0, 1};
  double q[4];
  axisAngle(axis, 1.0, q);
  ZandBody* a = makeBody(q);
  ZandBaseConstraint* record = makeRecord(a, nullptr);
  ZandConstraintSetCommonAxis(record, 0.0, 0.0, 2.0);
  double frames[6][16];
  worldFrames(record, frames);
  for (int s = 0; s < 2; ++s) {
    EXPECT_NEAR(frames[s][0], 0.0, 1e-12);
    EXPECT_NEAR(frames[s][2], 1.0, 1e-12);
    // The perpendicular pair, right-handed.
    EXPECT_NEAR(frames[s][4], 1.0, 1e-12);
    EXPECT_NEAR(frames[s][9], 1.0, 1e-12);
  }
}

// Records are made, linked, unlinked and given back every step: once the pools have grown, the
// cycle and the row blocks touch no memory.
TEST_F(ConstraintRecord, TheSteadyCycleMakesNoMemoryCalls) {
  ZandBody* a = makeBody();
  ZandBody* b = makeBody();
  std::vector<ZandBaseConstraint*> records(200);
  auto cycle = [&] {
    for (ZandBaseConstraint*& r : records) {
      r = makeRecord(a, b, kZandHinge, 13);
      ZandWorldInsertConstraint(r);
    }
    RowArrays rows;
    double frames[6][16], arms[6][3];
    ZandcComputeAttachmentFrames(&records[0]->core, frames, arms);
    ZandcAddSphericalRows(&rows.view, rows.view.jacobian, 0, frames, arms, -1);
    ZandcAddHingeAxisRows(&records[0]->core, &rows.view, rows.view.jacobian, 3, frames);
    for (ZandBaseConstraint* r : records) {
      ZandWorldRemoveConstraint(r);
      ZandConstraintDestroy(r);
    }
  };
  cycle();
  KyTest::MemoryApiCounter counter;
  cycle();
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.destroys(), 0u);
  EXPECT_EQ(world->constraintRecordCount, 0);
}

}  // namespace
