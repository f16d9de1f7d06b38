// One preCollision + step of 20,000 position-based particles packed in a box (Jacobi, 5
// iterations), in one run:
//  - Threads: the step on a 4-thread pool against a 1-thread pool. Counter "ratio" = 1-thread
//    time / 4-thread time (expected >= 2.0 on 4 cores); "ns_per_particle" for 4 threads.
//  - Lanes: the eight-lane projection of every unit's pair range against the scalar pass over the
//    same ranges. Counter "ratio" = scalar time / lane time (expected >= 2.5 where AVX exists).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "core/ky/pb/test_ps_pb_access.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ky::KyPsPBParticleSystem;
using Access = Ky::KyPsPBParticleSystemTestAccess;
using Vec = KyMath::Vector3T<double>;

constexpr int kSide = 28;  // 28^3 = 21,952 places, 20,000 used
constexpr int kParticles = 20000;
constexpr float kRadius = 0.05f;

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// The particles in a lattice a little tighter than touching, so every one has neighbours.
std::unique_ptr<KyPsPBParticleSystem> packedBox(int threads) {
  Ky::KyFrame::release();
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  Ky::KyFrame::instance()->setTimeStep(1.0 / 60.0);
  auto ps = std::make_unique<KyPsPBParticleSystem>(kParticles, kRadius);
  ps->setParticleMass(1.0f, 0.0f, true);
  ps->setParticleRadius(kRadius, 0.0f, true);
  ps->build();
  const uint32_t counts[3] = {32, 32, 32};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  const double spacing = 1.9 * kRadius;
  for (int n = 0; n < kParticles; ++n) {
    const int i = n % kSide, j = (n / kSide) % kSide, k = n / (kSide * kSide);
    const double p[3] = {(i - kSide / 2) * spacing, (j - kSide / 2) * spacing, (k - kSide / 2) * spacing};
    const double v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
  }
  ps->setSolverIterationCount(5);
  for (int warm = 0; warm < 3; ++warm) {
    ps->preCollision();
    ps->step();
  }
  return ps;
}

double stepTime(KyPsPBParticleSystem& ps, int steps) {
  const auto a = Clock::now();
  for (int s = 0; s < steps; ++s) {
    ps.preCollision();
    ps.step();
  }
  return seconds(a) / steps;
}

void Threads(benchmark::State& state) {
  double one = 0.0, four = 0.0;
  for (auto _ : state) {
    one = stepTime(*packedBox(1), 5);
    four = stepTime(*packedBox(4), 5);
  }
  Ky::KyFrame::release();
  state.counters["one_thread_ms"] = one * 1e3;
  state.counters["four_threads_ms"] = four * 1e3;
  state.counters["ratio"] = one / four;
  state.counters["ns_per_particle"] = four * 1e9 / kParticles;
}
BENCHMARK(Threads)->Iterations(1)->Unit(benchmark::kMillisecond);

void Lanes(benchmark::State& state) {
  std::unique_ptr<KyPsPBParticleSystem> ps = packedBox(1);
  ps->preCollision();
  Access::resizeUnits(*ps);
  Access::fill(*ps);
  Ky::ProjectionWorkUnit* unit = Access::units(*ps)[0];
  const uint64_t pairs = unit->pairContactEnd;
  // Both passes once first: the caches then hold every entry's factors, as after a step's first
  // iteration.
  Access::contactLanes(*ps, unit->container, 0, pairs, 0, true);
  Access::scalarPass(*ps, unit->container, 0, pairs, 0);
  double scalar = 0.0, lanes = 0.0;
  for (auto _ : state) {
    auto a = Clock::now();
    for (int r = 0; r < 10; ++r) Access::contactLanes(*ps, unit->container, 0, pairs, 1, true);
    lanes = seconds(a);
    a = Clock::now();
    for (int r = 0; r < 10; ++r) Access::scalarPass(*ps, unit->container, 0, pairs, 1);
    scalar = seconds(a);
  }
  ps.reset();
  Ky::KyFrame::release();
  state.counters["entries"] = static_cast<double>(pairs);
  state.counters["ratio"] = scalar / lanes;
}
BENCHMARK(Lanes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
