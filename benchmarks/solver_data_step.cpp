// Stepping host-made solver problems against the world step on the same chain, and a world of
// 100 loaded hinges stepped with geometric stiffness against without.
//
// Counters: "vs_world" the time of ZandsStepSolverData against ZandsStep on the chain (run
// first); "vs_plain" the hinges' step with geometric stiffness against without (run first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Ky/parts/KyPart.h"
#include "Ky/universe/KySolverData.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandStepSolverData.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandcPointJoints.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"

namespace {

// Three benchmarks over bodies hanging in a Scene hand their mean times on through globals, so the
// reference runs must come first; with no reference time the ratio counter is left out. To get a
// host-made problem, capture is installed as the coupling's step function for one ZandsStep,
// copies the first active frame into gChain and then runs the solve. The solver-data benchmark
// steps that copy repeatedly, with the hook removed.
constexpr double kH = 1.0 / 60.0;
// Mean seconds per iteration. The library may call a benchmark several times while it settles the
// iteration count, and the last call's value stays.
double gWorldStepSeconds = 0.0;
double gPlainHingeSeconds = 0.0;

// Bodies hanging from the world: a chain of ball joints, or each bob on its own hinge.
class Scene {
 public:
  // Chain bodies sit one unit apart at x = 0.5 + i. Hinged bobs sit at x = 1, three units apart in
  // z, so that their joints are independent of each other.
  Scene(int count, bool chain, bool stiffness) : world_(ZandWorldCreate()) {
    ZandWorldSetGravity(world_, 0, -9.81, 0);
    ZandBody* previous = nullptr;
    const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    for (int i = 0; i < count; ++i) {
      ZandBody* b = ZandBodyCreate();
      const double px = chain ? 0.5 + i : 1.0;
      const double pz = chain ? 0.0 : 3.0 * i;
      double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, px, 0, pz, 1};
      ZandBodySetTransform(b, m);
      b->solver.mass = 10.0;
      // Set by hand beside the mass, so the two must be changed together.
      b->solver.inverseMass = 0.1;
      const double tensor[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      ZandsBodySetInertiaTensor(&b->solver, tensor);
      ZandWorldInsertBody(world_, b);
      ZandBodyWake(b, 0);
      bodies_.push_back(b);
      ZandBaseConstraint* r = (chain ? ZandBallAndSocketCreate : ZandHingeCreate)(&world_->constraintPool);
      r->world = world_;
      ++world_->constraintRecordCount;
      // A null second body ties the joint to the world: the first link of a chain, and each hinge.
      ZandConstraintSetBodies(r, b, chain ? previous : nullptr);
      for (int s = 0; s < 2; ++s) {
        // Both sides get the same point, so the joint starts closed. Chain joint 3 is at x = 3,
        // midway between bodies at 2.5 and 3.5; a hinge is at x = 0, one unit from its bob, so
        // gravity pulls at right angles to the arm and loads it.
        ZandConstraintSetAttachmentPosition(r, s, chain ? i : 0.0, 0.0, pz);
        if (!chain) ZandConstraintSetAttachmentAxes(r, s, z, x);
      }
      r->core.hasGeometricStiffness = stiffness ? 1 : 0;
      // Zeroed with or without stiffness, so the two hinge runs differ in the flag alone.
      for (double& t : r->core.geometricStiffnessScales[0]) t = 0.0;
      ZandWorldInsertConstraint(r);
      records_.push_back(r);
      previous = b;
    }
  }
  // Joints go first, then the bodies they held, and the world last, since removing a body still
  // needs it.
  ~Scene() {
    for (ZandBaseConstraint* r : records_) ZandConstraintDestroy(r);
    for (ZandBody* b : bodies_) {
      ZandBodyRemoveConstraints(b);
      ZandWorldRemoveBody(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world_);
  }
  // A copy would hold the same raw pointers and destroy the world, bodies and joints a second
  // time.
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  ZandWorld* world() { return world_; }
  void step() {
    ZandsStep(world_, kH);
    ZandWorldIntegrate(world_);
  }

 private:
  ZandWorld* world_;
  std::vector<ZandBody*> bodies_;
  std::vector<ZandBaseConstraint*> records_;
};

// The chain's problem, taken from the frame of a world step.
std::unique_ptr<Ky::KySolverData> gChain;

// Copies the frame before calling work, so gChain holds the problem as it was about to be solved.
// It reads frame 0 alone, which suits a chain whose bodies are all joined together. The closing
// call to work is needed because this function runs in place of the coupling's usual step.
void capture(ZandsConstraintFrames* coupling, bool threaded) {
  const StepperData* frame = coupling->activeFrames[0];
  const ZandsConstraints* c = frame->constraints;
  gChain.reset(new Ky::KySolverData(frame->bodyCount, c->constraintCount, c->rowCount));
  Ky::KySolverData& d = *gChain;
  d.timeStep = kH;
  for (int32_t j = 0; j < frame->bodyCount; ++j) {
    const ZandsBody* b = frame->bodies[j];
    d.mass[j] = b->mass;
    // Row-major, nine values per body: row 1, column 0 of body 2 lands at 18 + 3 = 21.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) d.inertia[9 * j + 3 * r + k] = b->bodyInertia[r][k];
    for (int i = 0; i < 3; ++i) {
      d.pos[3 * j + i] = b->transform[12 + i];
      // Forces have a stride of six per body, of which the first three are filled here.
      d.force[6 * j + i] = b->externalForce[i];
    }
    for (int i = 0; i < 4; ++i) d.quat[4 * j + i] = b->orientation[i];
  }
  for (int32_t r = 0; r < c->rowCount; ++r) {
    d.phi[r] = c->phi[r];
    d.low[r] = c->lower[r];
    d.upp[r] = c->upper[r];
    d.eps[r] = c->epsilon[r];
    d.gam[r] = c->gamma[r];
    d.v0[r] = c->velocityTerm[r];
    d.refn[r] = -1;
  }
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t first = c->constraintFirstBlock[k];
    d.type[k] = c->constraintType[k];
    d.bcount[k] = c->constraintBlockCount[k];
    // One row count serves the whole constraint, taken from its first block.
    d.rcount[k] = c->blockRowCount[first];
    for (int32_t s = first; s < first + c->constraintBlockCount[k]; ++s) {
      // The two counts double as write positions, so ids and Jacobians are packed without gaps in
      // constraint order. A ball joint between two bodies adds 2 ids and 2 × 18 = 36 values.
      d.bids[d.bidsCount++] = c->blockBodyIndex[s];
      for (int32_t v = 0; v < 6 * c->blockRowCount[s]; ++v) d.jac[d.jacobianCount++] = c->blockJacobian[s][v];
    }
  }
  coupling->work(threaded);
}

// Keeps its own clock beside the library's, because the mean has to be available to a later
// benchmark. The guard avoids dividing by zero if no iteration ran.
template <typename F>
double timed(benchmark::State& state, F&& f) {
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    f();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
}

// Times ZandsStep without ZandWorldIntegrate, to match the solver-data run, which does not
// integrate either.
void BM_ChainWorldStep(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), true, false);
  gWorldStepSeconds = timed(state, [&] { ZandsStep(scene.world(), kH); });
}

void BM_ChainSolverDataStep(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), true, false);
  // The hook is in place for a single untimed step, which must finish before gChain's pointer is
  // taken for the list below.
  ZandsConstraintFramesSetStepFunc(scene.world()->coupling, capture);
  ZandsStep(scene.world(), kH);
  ZandsConstraintFramesSetStepFunc(scene.world()->coupling, nullptr);
  // Does not own the problem, so gChain may be reset only after the timing.
  Ky::KySolverData* list[1] = {gChain.get()};
  const double seconds = timed(state, [&] { ZandsStepSolverData(scene.world(), list, 1); });
  if (gWorldStepSeconds > 0.0) state.counters["vs_world"] = seconds / gWorldStepSeconds;
  gChain.reset();
}

void BM_LoadedHinges(benchmark::State& state) {
  const bool stiffness = state.range(0) != 0;
  Scene scene(100, false, stiffness);
  // Three untimed steps come first. The timed ones integrate too, so the bobs keep moving and the
  // mean covers changing poses.
  for (int i = 0; i < 3; ++i) scene.step();
  const double seconds = timed(state, [&] { scene.step(); });
  if (!stiffness) gPlainHingeSeconds = seconds;
  else if (gPlainHingeSeconds > 0.0) state.counters["vs_plain"] = seconds / gPlainHingeSeconds;
}

// Both chain benchmarks must use the same length, as the ratio does not check it.
BENCHMARK(BM_ChainWorldStep)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainSolverDataStep)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadedHinges)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
