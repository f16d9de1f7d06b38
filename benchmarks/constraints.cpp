// The public hinge: what its life costs against plain new and delete, and what a universe step
// of hinge pendulums costs against the same pendulums on bare inner hinge records.
//
// Counters: "vs_new_delete" is the create-and-destroy time of 10,000 hinges over that of new and
// delete of as many blocks of sizeof(KyHinge); "vs_bare_world" is a universe step of 1,000
// pendulums over a bare world's step of the same pendulums (should stay near 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandcPointJoints.h"
#include "ZandsBodyDynamics.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHinges = 10000;
constexpr int kPendulums = 1000;
constexpr double kH = 1.0 / 60.0;
const double kInertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
const double kTensor[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_HingeCreateDestroy(benchmark::State& state) {
  std::vector<Ky::KyHinge*> hinges(kHinges);
  std::vector<char*> blocks(kHinges);
  Ky::KyHinge keepsThePool;
  double hingeTime = 0.0, plainTime = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (Ky::KyHinge*& h : hinges) h = new Ky::KyHinge();
    for (Ky::KyHinge* h : hinges) delete h;
    const Clock::time_point t1 = Clock::now();
    for (char*& b : blocks) b = new char[sizeof(Ky::KyHinge)];
    benchmark::DoNotOptimize(blocks.data());
    for (char* b : blocks) delete[] b;
    const Clock::time_point t2 = Clock::now();
    hingeTime += seconds(t0, t1);
    plainTime += seconds(t1, t2);
  }
  state.counters["vs_new_delete"] = plainTime > 0.0 ? hingeTime / plainTime : 0.0;
}
BENCHMARK(BM_HingeCreateDestroy)->Unit(benchmark::kMillisecond);

// A pendulum bob 1 m from its pivot on the world, pivot i placed apart from the others.
void pendulumPose(int i, double out[16]) {
  for (int k = 0; k < 16; ++k) out[k] = (k % 5 == 0) ? 1.0 : 0.0;
  out[12] = 3.0 * i + 1.0;
}

void BM_PendulumStep(benchmark::State& state) {
  // The universe's pendulums.
  Ky::KyUniverse universe;
  std::vector<std::unique_ptr<Ky::KyPart>> parts;
  std::vector<std::unique_ptr<Ky::KyHinge>> hinges;
  for (int i = 0; i < kPendulums; ++i) {
    parts.emplace_back(new Ky::KyPart(1.0));
    Ky::KyPart* bob = parts.back().get();
    bob->setMassAndInertia(1.0, kInertia);
    bob->setPosition(3.0 * i + 1.0, 0, 0);
    universe.addPart(bob);
    const double pivot[3] = {3.0 * i, 0, 0}, axis[3] = {0, 1, 0};
    hinges.emplace_back(new Ky::KyHinge(bob, nullptr, pivot, axis));
    universe.addConstraint(hinges.back().get());
  }
  // The same on bare records.
  ZandWorld* world = ZandWorldCreate();
  ZandWorldSetGravity(world, 0, 0, -9.81);
  // The universe's world settings, so that only the public layer differs.
  const ZandWorld* model = universe.getZandWorld();
  world->crossGroupingOn = model->crossGroupingOn;
  world->maxSimultaneousSolverCount = model->maxSimultaneousSolverCount;
  world->autoSleep = model->autoSleep;
  world->partitionCallback = model->partitionCallback;
  ZandWorldSetPartitionCouplingMethod(world, model->couplingMethod);
  ZandWorldSetGravity(universe.getZandWorld(), 0, 0, -9.81);
  std::vector<ZandBaseConstraint*> records;
  std::vector<ZandBody*> bodies;
  for (int i = 0; i < kPendulums; ++i) {
    ZandBody* body = ZandBodyCreate();
    double pose[16];
    pendulumPose(i, pose);
    ZandBodySetTransform(body, pose);
    ZandsBodySetInertiaTensor(&body->solver, kTensor);
    ZandWorldInsertBody(world, body);
    ZandBodyWake(body, 0);
    bodies.push_back(body);
    ZandBaseConstraint* r = ZandHingeCreate(&world->constraintPool);
    r->world = world;
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(r, body, nullptr);
    const double axis[3] = {0, 1, 0};
    ZandConstraintSetAttachmentAxis(r, 0, axis);
    ZandConstraintSetAttachmentAxis(r, 1, axis);
    ZandConstraintSetAttachmentPosition(r, 0, 3.0 * i, 0, 0);
    ZandConstraintSetAttachmentPosition(r, 1, 3.0 * i, 0, 0);
    ZandWorldInsertConstraint(r);
    records.push_back(r);
  }
  double kyTime = 0.0, bareTime = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (Ky::KyPart* p : universe.getParts()) p->preStep();
    for (Ky::KyPart* p : universe.getParts()) p->_forwardForces();
    ZandsStep(universe.getZandWorld(), kH);
    ZandWorldIntegrate(universe.getZandWorld());
    for (Ky::KyPart* p : universe.getParts()) p->postStep();
    const Clock::time_point t1 = Clock::now();
    ZandsStep(world, kH);
    ZandWorldIntegrate(world);
    const Clock::time_point t2 = Clock::now();
    kyTime += seconds(t0, t1);
    bareTime += seconds(t1, t2);
  }
  state.counters["vs_bare_world"] = bareTime > 0.0 ? kyTime / bareTime : 0.0;
  for (ZandBaseConstraint* r : records) ZandWorldRemoveConstraint(r);
  for (ZandBody* b : bodies) ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
  ZandWorldDestroy(world);
  hinges.clear();
  for (auto& p : parts) universe.removePart(p.get());
}
BENCHMARK(BM_PendulumStep)->Unit(benchmark::kMillisecond);

}  // namespace
