// Fluid forces: one fluid update step of 2,000 partly submerged geometries on 4 threads against 1,
// and the cost of one force-function call, in one run.
//
// Counters: "thread_ratio" is the time of a threaded step over the serial one (expected at most
// 0.6 where 4 cores exist); "sphere_call_ns" the time of one KyAddSphereFluidInteractionForce.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyFluidInteractionUniverseUpdate.h"
#include "Ky/KyFluidState.h"
#include "Ky/KyFrame.h"
#include "Ky/KyPart.h"
#include "Ky/KySphere.h"
#include "Ky/KyUniverse.h"
#include "KyPlatform/CPU.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vec = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Scene {
  Ky::KyUniverse* universe = new Ky::KyUniverse();
  std::vector<Ky::KyCollisionGeometry*> geometries;
  Scene() {
    Ky::KyFrame::instance()->addUniverse(universe);
    universe->addFluidState(new Ky::KyPlanarFluidState(0.0));
    for (int i = 0; i < 2000; ++i) {
      auto* part = new Ky::KyPart(100.0);
      auto* g = new Ky::KyCollisionGeometry(new Ky::KySphere(0.5));
      part->addCollisionGeometry(g);
      part->setPosition(2.0 * (i % 50), 2.0 * (i / 50), 0.4 * ((i % 5) - 2) / 2.0);
      part->setLinearVelocity(Vec(0.5, 0.2, 0.1));
      universe->addPart(part);
      g->enableFluidInteraction(true);
      geometries.push_back(g);
    }
  }
  ~Scene() { Ky::KyFrame::release(); }
};

double stepTime(Scene& scene, bool threaded, int reps) {
  Ky::KyFluidInteractionUniverseUpdate* update = scene.universe->fluidInteractionStepper();
  update->setMultithreaded(threaded);
  update->step();
  const auto a = Clock::now();
  for (int i = 0; i < reps; ++i) update->step();
  return seconds(a, Clock::now()) / reps;
}

void FluidStep(benchmark::State& state) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  Scene scene;
  double serial = 0, threaded = 0;
  for (auto _ : state) {
    serial = stepTime(scene, false, 20);
    threaded = stepTime(scene, true, 20);
  }
  state.counters["thread_ratio"] = threaded / serial;
  state.counters["cores"] = KyPlatform::CPU::getCoreCount();
  const Ky::KyFluidState* water = scene.universe->getFluidState(0);
  const auto a = Clock::now();
  const int calls = 20000;
  for (int i = 0; i < calls; ++i) Ky::KyAddSphereFluidInteractionForce(scene.geometries[i % 2000], water);
  state.counters["sphere_call_ns"] = seconds(a, Clock::now()) / calls * 1e9;
}
BENCHMARK(FluidStep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

