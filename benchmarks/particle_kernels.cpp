// An Euler step of 10,000 particles through the particle property views against a hand-written
// float loop over plain arrays on the same data. Each case reports `ratio` = view time / loop time;
// the cases cover the set the machine picks, the plain, SSE and AVX sets, and the interleaved layout.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "particles/StructuredArrayKernelTable.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsPropertyStepper.h"

namespace {

using namespace Ky;
namespace Sets = StructuredArrayKernelSets;
constexpr int32_t kCount = 10000;
constexpr double kStep = 1.0 / 120.0;

struct Plain {
  std::vector<float> x, v, f;
  Plain() : x(3 * kCount, 0.0f), v(3 * kCount, 0.1f), f(3 * kCount, -9.81f) {}
  void step(float m) {
    const float h = static_cast<float>(kStep);
    const float r = 1.0f / m;
    for (int32_t i = 0; i < 3 * kCount; ++i) f[i] = r * f[i];
    for (int32_t i = 0; i < 3 * kCount; ++i) v[i] = h * f[i] + v[i];
    for (int32_t i = 0; i < 3 * kCount; ++i) x[i] = h * v[i] + x[i];
  }
};

double handLoopSeconds(int64_t iterations) {
  Plain p;
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t k = 0; k < iterations; ++k) {
    p.step(2.0f);
    benchmark::DoNotOptimize(p.x.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// set < 0: the set the machine picks.
void EulerStep(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const auto layout = state.range(1) ? KyParticleSystem::kLayoutInterleaved : KyParticleSystem::kLayoutSeparate;
  KyStructuredArrays::selectKernels();
  if (set >= 0 && !Sets::available(static_cast<Sets::Set>(set))) {
    state.SkipWithError("set not available on this processor");
    return;
  }
  StructuredArrayKernels previous = KyStructuredArrays::kernels();
  if (set >= 0) previous = Sets::install(static_cast<Sets::Set>(set));
  {
    KyParticleSystem ps(kCount, layout);
    ps.setParticleMass(2.0f, 0.0f, false);
    ps.build();
    const double x[3] = {0, 0, 0}, v[3] = {0.1, 0.1, 0.1};
    for (int32_t i = 0; i < kCount; ++i) ps.addParticle(x, v);
    ps.initAddedParticles();
    KyPsEulerStepper euler;
    int64_t iterations = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
      euler.stepProperty(&ps, 0, kStep);
      benchmark::ClobberMemory();
      ++iterations;
    }
    const double viewSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ratio"] = viewSeconds / handLoopSeconds(iterations);
  }
  if (set >= 0) Sets::restore(previous);
}

BENCHMARK(EulerStep)
    ->ArgNames({"set", "interleaved"})
    ->Args({-1, 0})
    ->Args({static_cast<int>(Sets::Set::Plain), 0})
    ->Args({static_cast<int>(Sets::Set::Sse), 0})
    ->Args({static_cast<int>(Sets::Set::Avx), 0})
    ->Args({static_cast<int>(Sets::Set::AvxFma), 0})
    ->Args({-1, 1});

}  // namespace
