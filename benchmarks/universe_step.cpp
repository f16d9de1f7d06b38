// The universe's step: KyFrame::step of a universe of 1,000 free dynamic parts against the bare
// world step (ZandsStep + ZandWorldIntegrate) on the same world, with the ratio as a counter (the
// phases' overhead); and a universe snapshot taken and restored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/universe/KyUniverseState.h"
#include "KyPlatform/KyLog.h"
#include "ZandWorldStep.h"

namespace {

using Clock = std::chrono::steady_clock;

Ky::KyUniverse* scene(Ky::KyFrame* frame) {
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setAutoSleep(false);
  for (int i = 0; i < 1000; ++i) {
    auto* p = new Ky::KyPart(1.0);
    universe->addPart(p);
    p->setPosition(3.0 * (i % 32), 3.0 * (i / 32), 0.0);
  }
  return universe;
}

void BM_UniverseFrameStep(benchmark::State& state) {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  Ky::KyUniverse* universe = scene(frame);
  double phases = 0.0, bare = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    frame->step();
    auto t1 = Clock::now();
    ZandsStep(universe->getZandWorld(), 1.0 / 60.0);
    ZandWorldIntegrate(universe->getZandWorld());
    auto t2 = Clock::now();
    phases += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["frame/world"] = bare > 0.0 ? phases / bare : 0.0;
  Ky::KyFrame::release();
}
BENCHMARK(BM_UniverseFrameStep)->Unit(benchmark::kMicrosecond);

void BM_UniverseStateRoundTrip(benchmark::State& state) {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  Ky::KyUniverse* universe = scene(frame);
  for (int i = 0; i < 10; ++i) frame->step();
  for (auto _ : state) {
    std::unique_ptr<Ky::KyUniverseState> saved(universe->createState());
    universe->restoreState(saved.get());
    benchmark::DoNotOptimize(saved.get());
  }
  Ky::KyFrame::release();
}
BENCHMARK(BM_UniverseStateRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
