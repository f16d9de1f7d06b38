// The frame's own cost: KyFrame::step over 1, 8 and 32 empty steppers against the seven phase
// drivers called directly (FrameStepOverhead reports the ratio), a step cut into ten sub-steps,
// and a world step of 256 free bodies with the per-batch KyCheckAcceleration2 on against the check
// action off (CheckedWorldStepRatio reports the ratio).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "frame/KyFrameTestHooks.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/parts/KyPart.h"
#include "Ky/frame/KyStepChecks.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyTimer.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"

namespace {

// All seven phase hooks do nothing, so what is timed is the dispatch around them.
class Empty : public Ky::KyStepperBase {
 public:
  const char* getClassName() const override { return "Empty"; }

 protected:
  void preUpdateImpl() override {}
  void detectCollisionsImpl(double) override {}
  void advanceKinematicsImpl(double) override {}
  void solveDynamicsImpl(double) override {}
  void revertDynamicsImpl() override {}
  void advanceDynamicsImpl(double) override {}
  void postUpdateImpl() override {}
};

// A fresh frame holding n empty steppers; released with the frame.
std::vector<Empty*> freshFrame(int n) {
  // Dropping the old frame first keeps steppers of an earlier benchmark out of this one. The
  // options are a separate singleton and need their own reset.
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  std::vector<Empty*> steppers;
  for (int i = 0; i < n; ++i) {
    // The frame takes these over, so the returned pointers are good only until the next
    // KyFrame::release().
    steppers.push_back(new Empty());
    Ky::KyFrame::instance()->addStepper(steppers.back());
  }
  return steppers;
}

// Finishes each phase for all steppers before starting the next, rather than taking one stepper
// through all seven phases.
void driveDirectly(const std::vector<Empty*>& steppers, double h) {
  for (Empty* s : steppers) s->preUpdate();
  for (Empty* s : steppers) s->detectCollisions(h);
  for (Empty* s : steppers) s->advanceKinematics(h);
  for (Empty* s : steppers) s->solveDynamics(h);
  for (Empty* s : steppers) s->revertDynamics();
  for (Empty* s : steppers) s->advanceDynamics(h);
  for (Empty* s : steppers) s->postUpdate();
}

void FrameStep(benchmark::State& state) {
  freshFrame(static_cast<int>(state.range(0)));
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  for (auto _ : state) frame->step();
  Ky::KyFrame::release();
}
BENCHMARK(FrameStep)->Arg(1)->Arg(8)->Arg(32)->ArgNames({"steppers"});

void FrameDriversDirect(benchmark::State& state) {
  const std::vector<Empty*> steppers = freshFrame(static_cast<int>(state.range(0)));
  for (auto _ : state) driveDirectly(steppers, 1.0 / 60.0);
  Ky::KyFrame::release();
}
BENCHMARK(FrameDriversDirect)->Arg(1)->Arg(8)->Arg(32)->ArgNames({"steppers"});

// Times both forms on the same steppers in one run, so the ratio does not depend on comparing
// separate benchmarks.
void FrameStepOverhead(benchmark::State& state) {
  const std::vector<Empty*> steppers = freshFrame(static_cast<int>(state.range(0)));
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  constexpr int kRounds = 20000;
  double stepTime = 0.0, directTime = 0.0;
  for (auto _ : state) {
    Ky::KyTimer timer(true);
    for (int i = 0; i < kRounds; ++i) frame->step();
    // Assigned rather than summed: the counters describe the last iteration, which is the only one
    // because the registration fixes the count at 1.
    stepTime = timer.stop();
    timer.start();
    for (int i = 0; i < kRounds; ++i) driveDirectly(steppers, 1.0 / 60.0);
    directTime = timer.stop();
  }
  // Seconds for 20,000 rounds become microseconds per step: 0.02 s in total would give 1 us.
  state.counters["step_us"] = stepTime / kRounds * 1e6;
  state.counters["step/direct"] = stepTime / directTime;
  Ky::KyFrame::release();
}
BENCHMARK(FrameStepOverhead)->Arg(1)->Arg(8)->Arg(32)->ArgNames({"steppers"})->Iterations(1);

void FrameStepTenSubSteps(benchmark::State& state) {
  freshFrame(static_cast<int>(state.range(0)));
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->addUniverse(new Ky::KyUniverse());
  // A safe time fixed at 0.001 against a time step of 0.01 cuts each step into ten. The hook is
  // asked per universe, which is why the frame is given one.
  Ky::KyFrameSetSafeTimeSourceForTest([](const Ky::KyUniverse&) { return 0.001; });
  frame->setTimeStep(0.01);
  frame->setContinuousCollisionDetection(true);
  for (auto _ : state) frame->step();
  // The hook is global and would go on cutting the steps of later benchmarks if it were left set.
  Ky::KyFrameSetSafeTimeSourceForTest({});
  Ky::KyFrame::release();
}
BENCHMARK(FrameStepTenSubSteps)->Arg(1)->Arg(8)->ArgNames({"steppers"});

// 256 free bodies of parts in a universe's world.
class FallingParts {
 public:
  FallingParts() {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    universe = new Ky::KyUniverse();
    Ky::KyFrame::instance()->addUniverse(universe);
    world = universe->getZandWorld();
    // With sleeping off, the bodies stay active and late steps cost as much work as early ones.
    world->autoSleep = 0;
    for (int i = 0; i < 256; ++i) {
      parts.push_back(std::make_unique<Ky::KyPart>(1.0));
      ZandBody* b = parts.back()->getZandBody();
      // Sixteen bodies to a row, 3 apart: body 17 sits at x = 3, y = 3, z = 0.
      const double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3.0 * (i % 16), 3.0 * (i / 16), 0, 1};
      ZandBodySetTransform(b, t);
      // The body goes straight into the world. The part itself is not added to the universe and
      // stays owned by the parts vector.
      ZandWorldInsertBody(world, b);
      ZandBodyWake(b, 0);
    }
  }
  // Subscribers are cleared because the array holds the address of a check local to the benchmark,
  // which is already gone by now. The parts go before the frame is released, so their bodies leave
  // while the world still exists.
  ~FallingParts() {
    Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
    options->getCheckSubscriberArray().clear();
    options->resetStepperMode();
    parts.clear();
    Ky::KyFrame::release();
  }
  FallingParts(const FallingParts&) = delete;
  FallingParts& operator=(const FallingParts&) = delete;

  // As the frame's update does: the abort flag cleared, then the world stepped and integrated.
  void step() {
    Ky::KyFrame::instance()->setStepAborted(false);
    ZandsStep(world, 1.0 / 60.0);
    ZandWorldIntegrate(world);
  }

  Ky::KyUniverse* universe;
  ZandWorld* world;
  std::vector<std::unique_ptr<Ky::KyPart>> parts;
};

// Arg: 1 with the check action on and KyCheckAcceleration2 registered, 0 with the action off.
void CheckedWorldStep(benchmark::State& state) {
  FallingParts scene;
  Ky::KyCheckAcceleration2 check;
  Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
  // Registered in both settings, so the two runs differ only in the action switch. The check is
  // declared after the scene and dies first, so no step may follow the end of the benchmark body.
  options->getCheckSubscriberArray().push_back(&check);
  options->setUpdateActionCheck(state.range(0) != 0);
  // Three untimed steps let first-step costs settle before measuring.
  for (int i = 0; i < 3; ++i) scene.step();
  for (auto _ : state) scene.step();
  // step() clears the flag each time, so this tells only whether the last step was aborted.
  state.counters["aborted"] = Ky::KyFrame::instance()->getStepAborted();
}
BENCHMARK(CheckedWorldStep)->Arg(0)->Arg(1)->ArgNames({"checked"})->Unit(benchmark::kMicrosecond);

// Switches the check within one scene, so both timings use the same bodies and memory.
void CheckedWorldStepRatio(benchmark::State& state) {
  FallingParts scene;
  Ky::KyCheckAcceleration2 check;
  Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
  options->getCheckSubscriberArray().push_back(&check);
  constexpr int kSteps = 200;
  double on = 0.0, off = 0.0;
  for (auto _ : state) {
    for (bool checked : {false, true}) {
      options->setUpdateActionCheck(checked);
      // Repeated after each switch, so neither setting pays for the change.
      for (int i = 0; i < 3; ++i) scene.step();
      Ky::KyTimer timer(true);
      for (int i = 0; i < kSteps; ++i) scene.step();
      (checked ? on : off) = timer.stop();
    }
  }
  // Both times are overwritten on each pass, so this describes the last iteration; the
  // registration asks for just one.
  state.counters["on/off"] = on / off;
}
BENCHMARK(CheckedWorldStepRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
