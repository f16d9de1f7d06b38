// A disc emitter making 10,000 particles in one step against writing 10,000 precomputed
// positions and velocities with addParticle and admitting them with initAddedParticles. Both
// run in turn in every iteration (the reported time is the emitter's); `ratio` = emitter time /
// addParticle time (target: at most 3 without history). The second case spaces the particles
// with a history of 16 and 8 tries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsEmitterShapes.h"

namespace {

using namespace Ky;
using Clock = std::chrono::steady_clock;
constexpr int32_t kCount = 10000;
constexpr double kStep = 0.01;

struct Precomputed {
  Precomputed() : ps(kCount, KyParticleSystem::kLayoutSeparate), x(3 * kCount), v(3 * kCount) {
    ps.build();
    for (int32_t i = 0; i < 3 * kCount; ++i) {
      x[static_cast<size_t>(i)] = 0.001 * i;
      v[static_cast<size_t>(i)] = 2.0 - 0.0001 * i;
    }
  }
  void run() {
    ps.reset(nullptr);
    for (int32_t i = 0; i < kCount; ++i) ps.addParticle(&x[3 * static_cast<size_t>(i)], &v[3 * static_cast<size_t>(i)]);
    ps.initAddedParticles();
  }
  KyParticleSystem ps;
  std::vector<double> x, v;
};

void DiscEmission(benchmark::State& state) {
  KyParticleSystem ps(kCount, KyParticleSystem::kLayoutSeparate);
  ps.build();
  KySmartPtr<KyDiscEmitter> disc(new KyDiscEmitter);
  disc->setNormal(0.0, 0.0, 1.0);
  disc->setSpeedMeanAndDev(2.0, 0.0);
  disc->setNumToGenerate(kCount);
  disc->setHistorySize(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  disc->emitInto(&ps);
  Precomputed baseline;
  double emitterSeconds = 0.0;
  double baselineSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ps.reset(nullptr);
    disc->reset();
    disc->listen(5, &ps, kStep, 0, nullptr);
    benchmark::DoNotOptimize(ps.getParticlePositionStream());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    baseline.run();
    benchmark::DoNotOptimize(baseline.ps.getParticlePositionStream());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    const double emitter = std::chrono::duration<double>(t1 - t0).count();
    emitterSeconds += emitter;
    baselineSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(emitter);
  }
  if (ps.getParticleCount() != kCount) state.SkipWithError("the emitter did not fill the system");
  state.counters["ratio"] = emitterSeconds / baselineSeconds;
}

BENCHMARK(DiscEmission)->ArgNames({"history", "tries"})->Args({0, 0})->Args({16, 8})->UseManualTime();

}  // namespace
