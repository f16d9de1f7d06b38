#pragma once
// Shared by the partition, world-step and sleep tests: a world with bodies and records whose
// builder ties two points together (or a point to the world), stepped through ZandsStep and
// ZandWorldIntegrate. Every process-wide switch a test may touch is restored at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "KyPlatform/CPU.h"
#include "KyTestServices.h"
#include "frame/KyFrameServices.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KySolverParameters.h"
#include "PartitionOptimizer.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandContact.h"
#include "ZandcPointJoints.h"
#include "ZandcRowBlocks.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"

namespace StepTest {

constexpr double kH = 1.0 / 60.0;

// Ball-and-socket rows between the attachment points of slots 0 and 1 (slot 1 empty: a world
// point), softened by the step context's compliance.
inline int32_t tieBuilder(ZandsConstraints* rows, ZandcConstraint* core, void* stepContext) {
  const ZandStepConstants* c = static_cast<const ZandStepConstants*>(stepContext);
  ZandcJacobianScratch scratch;
  ZandcRowView view;
  ZandcRowViewBegin(&view, &scratch, rows, core->maximumRows);
  double frames[kZandConstraintMaxBodies][16];
  double arms[kZandConstraintMaxBodies][3];
  ZandcComputeAttachmentFrames(core, frames, arms);
  const int32_t n = ZandcAddSphericalRows(&view, scratch.slots, 0, frames, arms, -1);
  for (int32_t r = 0; r < n; ++r) {
    view.velocityTerm[r] = 0.0;
    view.epsilon[r] = c->linearComplianceFactor;
    view.gamma[r] = c->linearDampingFactor;
    view.lambda[r] = 0.0;
    view.indexSet[r] = 0;
  }
  ZandsConstraintsAddConstraintRows(rows, &view, core->solverBodies, core->bodyCount, n, 1);
  return n;
}

// The pool the test worlds step on: one thread per core (as the engine's default) until a test
// sets its own count. No frame is needed.
inline uint32_t defaultThreadCount() {
  const int32_t cores = KyPlatform::CPU::getCoreCount();
  return static_cast<uint32_t>(cores > 0 ? cores : 1);
}
inline KyTest::PoolServices& testPool() {
  static KyTest::PoolServices* const pool = new KyTest::PoolServices(defaultThreadCount());
  return *pool;
}
inline void setThreads(uint32_t threads) { testPool().setThreadCount(threads); }
inline uint32_t threadCount() { return testPool().pool()->getThreadCount(); }

// The test pool with the frame's step checks and aborted flag, for the tests of those checks.
inline const ZanServices* checkedServices() {
  static const ZanServices record = [] {
    ZanServices r = *Ky::getFrameServices();
    r.threadPool = [](void*) { return testPool().pool(); };
    return r;
  }();
  return &record;
}

// Process-wide switches as they are at load.
inline void restoreSwitches() {
  PartitionOptimizer::setEnabled(true);
  ZandWorldSetZandWorldOnePassPartitionSizeTreshold(128);
  gZandWorldLaneMask = 0;
  gZandPartitionParallelMinimumBodies = 256;
  Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
  options->resetStepperMode();
  options->getCheckSubscriberArray().clear();
  if (Ky::KyFrame* frame = Ky::KyFrame::currentInstance()) frame->setStepAborted(false);
}

class StepWorld : public ::testing::Test {
 protected:
  ZandWorld* world = ZandWorldCreate();
  std::vector<ZandBody*> bodies;
  std::vector<ZandBaseConstraint*> owned;

  StepWorld() { ZandWorldSetServices(world, testPool().get()); }
  void SetUp() override { restoreSwitches(); }

  void TearDown() override {
    for (ZandBaseConstraint* r : owned) ZandConstraintDestroy(r);
    for (ZandBody* b : bodies) {
      ZandBodyRemoveConstraints(b);
      ZandWorldRemoveBody(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world);
    restoreSwitches();
  }

  // An awake body of unit mass and inertia 0.4 at p, in solver group `group`.
  ZandBody* makeBody(double x, double y, double z, int32_t group = -1) {
    ZandBody* b = ZandBodyCreate();
    bodies.push_back(b);
    double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    ZandBodySetTransform(b, t);
    b->solver.solverGroup = group;
    ZandWorldInsertBody(world, b);
    ZandBodyWake(b, 0);
    return b;
  }

  // An awake body with a diagonal inertia at p.
  ZandBody* makeMassBody(double mass, double inertia, double x, double y, double z) {
    ZandBody* b = makeBody(x, y, z);
    b->solver.mass = mass;
    b->solver.inverseMass = 1.0 / mass;
    const double tensor[9] = {inertia, 0, 0, 0, inertia, 0, 0, 0, inertia};
    ZandsBodySetInertiaTensor(&b->solver, tensor);
    return b;
  }

  // A ball-and-socket between a and b (null: the world) at world point p, linked.
  ZandBaseConstraint* ball(ZandBody* a, ZandBody* b, const double p[3]) {
    ZandBaseConstraint* r = ZandBallAndSocketCreate(&world->constraintPool);
    r->world = world;
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(r, a, b);
    ZandConstraintSetAttachmentPosition(r, 0, p[0], p[1], p[2]);
    ZandConstraintSetAttachmentPosition(r, 1, p[0], p[1], p[2]);
    ZandWorldInsertConstraint(r);
    owned.push_back(r);
    return r;
  }

  // A contact of a on the world, not linked: the test places it each step.
  ZandBaseConstraint* contact(ZandBody* a) {
    ZandBaseConstraint* r = ZandContactCreate(world);
    ZandConstraintSetBodies(r, a, nullptr);
    owned.push_back(r);
    return r;
  }

  // A linked record on a and b (b may be null: the world) with the tie builder at world point p.
  ZandBaseConstraint* tie(ZandBody* a, ZandBody* b, const double p[3], int32_t maximumRows = 3) {
    ZandBaseConstraint* record = ZandConstraintInit(&world->constraintPool);
    record->world = world;
    record->core.innerType = 0;
    record->core.maximumRows = maximumRows;
    record->rowBuilder = tieBuilder;
    record->bodies[0] = a;
    record->bodies[1] = b;
    ZandConstraintSetAttachmentPosition(record, 0, p[0], p[1], p[2]);
    ZandConstraintSetAttachmentPosition(record, 1, p[0], p[1], p[2]);
    ZandWorldInsertConstraint(record);
    return record;
  }

  // A record without rows between a and b: partitioning only.
  ZandBaseConstraint* link(ZandBody* a, ZandBody* b) {
    ZandBaseConstraint* record = ZandConstraintInit(&world->constraintPool);
    record->world = world;
    record->core.innerType = 0;
    record->core.maximumRows = 0;
    record->bodies[0] = a;
    record->bodies[1] = b;
    ZandWorldInsertConstraint(record);
    return record;
  }

  void addGroups(int32_t count) {
    while (world->solverGroupCount < count) ZandWorldAddSolverGroup(world);
  }

  void round(double h = kH) {
    ZandsStep(world, h);
    ZandWorldIntegrate(world);
  }

  const ZandPartitionOutput& out() const { return world->partitionOutput; }
  int32_t partitions() const { return world->partitionOutput.partitionCount; }

  // The bodies of partition p in array order.
  std::vector<ZandBody*> bodiesOf(int32_t p) const {
    const ZandPartitionOutput& o = world->partitionOutput;
    return std::vector<ZandBody*>(o.bodies + o.bodyStart[p], o.bodies + o.bodyStart[p] + o.bodyCount[p]);
  }
  std::vector<ZandBaseConstraint*> recordsOf(int32_t p) const {
    const ZandPartitionOutput& o = world->partitionOutput;
    return std::vector<ZandBaseConstraint*>(o.constraints + o.constraintStart[p],
                                            o.constraints + o.constraintStart[p] + o.constraintCount[p]);
  }
};

// Both couplings.
class StepWorldCoupling : public StepWorld, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    StepWorld::SetUp();
    ZandWorldSetPartitionCouplingMethod(world, GetParam());
  }
};

}  // namespace StepTest
