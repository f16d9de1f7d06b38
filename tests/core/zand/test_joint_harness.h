#pragma once
// Steps one partition of a world the way the world step does: body preparation, the body index
// table, the frame setup, clearing the rows, the row builders and commit, the coupling's solve,
// the row results back into the records, then integration. Shared by the joint, commit, contact
// and pendulum tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMatrix.h"
#include "ZandBaseConstraint.h"
#include "ZandBits.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandWorld.h"
#include "ZandcPointJoints.h"
#include "ZandcRowBlocks.h"
#include "ZandcRowCommit.h"
#include "ZandcTypeTable.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"
#include "test_body_pose.h"

namespace JointTest {

constexpr double kH = 1.0 / 60.0;
constexpr double kPi = 3.14159265358979323846;

using ZandTest::axisAngle;
using ZandTest::placeBody;
using ZandTest::quaternionToTransform;

class Scene {
 public:
  ZandWorld* world = ZandWorldCreate();
  ZandsConstraintFrames* coupling;
  std::vector<ZandBody*> bodies;
  std::vector<ZandBaseConstraint*> records;
  double gravity[3] = {0.0, -9.81, 0.0};
  // Called before the rows are built, each step (the collision detector's place).
  std::function<void(int step)> beforeBuild;
  int steps = 0;
  // The records that registered rows in the last step, in partition order.
  std::vector<ZandBaseConstraint*> built;

  explicit Scene(int32_t couplingMethod = 0) : coupling(ZandsConstraintFramesCreate(&ZanMemoryAPI, couplingMethod)) {}
  ~Scene() {
    for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
    for (ZandBody* b : bodies) {
      ZandBodyRemoveConstraints(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandsConstraintFramesDelete(coupling);
    ZandWorldDestroy(world);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // An awake body with a diagonal inertia at the pose (identity and origin by default).
  ZandBody* addBody(double mass, double inertia, const double q[4] = nullptr, const double p[3] = nullptr) {
    static const double identity[4] = {1, 0, 0, 0};
    static const double origin[3] = {0, 0, 0};
    ZandBody* b = ZandBodyCreate();
    bodies.push_back(b);
    placeBody(b, q ? q : identity, p ? p : origin);
    b->solver.mass = mass;
    b->solver.inverseMass = 1.0 / mass;
    const double tensor[9] = {inertia, 0, 0, 0, inertia, 0, 0, 0, inertia};
    ZandsBodySetInertiaTensor(&b->solver, tensor);
    ZandWorldInsertBody(world, b);
    ZandBodyWake(b, 0);
    return b;
  }

  // A joint of a creator on two bodies (null: the world), counted into the world, not linked.
  ZandBaseConstraint* addJoint(ZandConstraintCreator create, ZandBody* a, ZandBody* b) {
    ZandBaseConstraint* r = create(&world->constraintPool);
    r->world = world;
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(r, a, b);
    records.push_back(r);
    return r;
  }

  ZandBaseConstraint* addContact(ZandBody* a, ZandBody* b) {
    ZandBaseConstraint* r = ZandContactCreate(world);
    ZandConstraintSetBodies(r, a, b);
    records.push_back(r);
    return r;
  }

  void link(ZandBaseConstraint* r) { ZandWorldInsertConstraint(r); }

  // The step constants for h, with the warm-start switch as the step sets it.
  ZandStepConstants* constants(double h) {
    world->timeStep = h;
    ZandWorldComputeStepConstants(world);
    ZandStepConstants* k = &world->defaultStepConstants;
    k->warmStart = steps > 0 ? ZandWarmStartOf(&world->defaultSolverParameters) : 0;
    return k;
  }

  void step(double h = kH) {
    if (beforeBuild) beforeBuild(steps);
    ZandStepConstants* k = constants(h);
    std::vector<ZandsBody*> solver;
    for (ZandBody* b : bodies) {
      ZandBodyPrepareStep(b, h, gravity);
      solver.push_back(&b->solver);
    }
    std::vector<ZandsBodyTableEntry> entries;
    for (size_t i = 0; i < solver.size(); ++i) entries.push_back({solver[i], static_cast<int32_t>(i)});
    std::sort(entries.begin(), entries.end(),
              [](const ZandsBodyTableEntry& x, const ZandsBodyTableEntry& y) { return x.body < y.body; });
    ZandsBodyTable table{static_cast<int32_t>(entries.size()), entries.data()};

    std::vector<ZandBaseConstraint*> linked;
    int32_t maxRows = 0;
    for (ZandBaseConstraint* r : records) {
      if (!r->previousLink) continue;
      linked.push_back(r);
      maxRows += r->core.maximumRows;
    }
    maxRows = (maxRows + 3) / 4 * 4;
    int32_t constraintCount = static_cast<int32_t>(linked.size());
    int32_t bodyCount = static_cast<int32_t>(solver.size());
    const int32_t start = 0;
    uint8_t ignore = 0;
    coupling->setupFrames(0, 1, &constraintCount, &bodyCount, &maxRows, solver.data(), &start, nullptr, 0, &ignore,
                          false, nullptr);
    StepperData* frame = coupling->activeFrames[0];
    frame->parameters.timeStep = h;
    ZandsConstraints* rows = frame->constraints;
    rows->world = world;
    rows->bodyTable = &table;
    ZandsConstraintsClear(rows, maxRows, constraintCount, bodyCount);
    built.clear();
    for (ZandBaseConstraint* r : linked) {
      r->core.placements = 0;
      if (r->rowBuilder(rows, &r->core, k) > 0) built.push_back(r);
    }
    rows->bodyTable = nullptr;

    coupling->work(false);
    ++coupling->stepCounter;

    for (size_t i = 0; i < built.size(); ++i) {
      ZandBaseConstraint* r = built[i];
      double force[6][4], torque[6][4], phi[16];
      ZandsConstraintsGetRowResults(rows, static_cast<int32_t>(i), r->core.solverBodies, r->core.bodyCount, force,
                                    torque, r->core.rowForces, phi, r->core.rowSolverIndices,
                                    r->core.rowBoundStates);
      for (int32_t s = 0; s < r->core.bodyCount; ++s) {
        for (int c = 0; c < 3; ++c) {
          r->bodyForces[s][c] = force[s][c];
          r->bodyTorques[s][c] = torque[s][c];
        }
      }
    }
    for (ZandBody* b : bodies) {
      ZandsBodyIntegrate(&b->solver, h);
      std::memcpy(b->partTransform, b->solver.transform, sizeof(b->partTransform));
      ZandBodyFlushForceAccumulators(b);
    }
    ++steps;
  }

  ZandsConstraints* rows() { return coupling->activeFrames[0]->constraints; }
};

// Row arrays of a partition for builder tests without a solve: a frame-free ZandsConstraints
// with room for `rows` rows on the given bodies.
class Rows {
 public:
  Rows(std::vector<ZandBody*> bodies, int32_t rowCapacity = 32, int32_t constraintCapacity = 8) {
    c = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    c->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(c, constraintCapacity, static_cast<int32_t>(bodies.size()) + 1, rowCapacity);
    for (size_t i = 0; i < bodies.size(); ++i) entries.push_back({&bodies[i]->solver, static_cast<int32_t>(i)});
    std::sort(entries.begin(), entries.end(),
              [](const ZandsBodyTableEntry& x, const ZandsBodyTableEntry& y) { return x.body < y.body; });
    table = {static_cast<int32_t>(entries.size()), entries.data()};
    clear();
  }
  ~Rows() { ZandsConstraintsDestroy(c); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  void clear() {
    ZandsConstraintsClear(c, c->rowCapacity, c->constraintCapacity, c->bodyCapacity);
    c->bodyTable = &table;
  }
  // Row r's Jacobian on the block of constraint k's slot-th registered body.
  const double* jacobian(int32_t k, int32_t block, int32_t r) const {
    return c->blockJacobian[c->constraintFirstBlock[k] + block] + 6 * r;
  }

  ZandsConstraints* c;
  std::vector<ZandsBodyTableEntry> entries;
  ZandsBodyTable table;
};

}  // namespace JointTest
