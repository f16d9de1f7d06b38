// The SPH force's apply on 50,000 particles of a settled box: 4 work units against 1 (`speedup`,
// target at least 2.0 on 4 cores), and per particle against a brute-force O(n^2) density pass on
// 5,000 particles (`ns_per_particle`, `brute_ns_per_particle`, `ratio` = brute / apply). The box is
// a lattice at twice the particle radius, where the density sits near the rest density. `allocs`
// counts the memory table's calls during the timed applies (the units are plain objects).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "KyBenchAllocationCount.h"

namespace {

using namespace Ky;
// With the lattice spacing at two radii (0.05), a smoothing length of 0.1 reaches two spacings
// along each axis.
constexpr float kRadius = 0.025f;
constexpr float kSmoothing = 0.1f;

// side^3 particles at spacing 2r around the origin, sorted into their grid.
std::unique_ptr<KySphParticleSystem> settledBox(int side, int units) {
  const int n = side * side * side;
  std::unique_ptr<KySphParticleSystem> ps(
      new KySphParticleSystem(n, kRadius, kSmoothing, 1000.0f, units, KyParticleSystem::kLayoutSeparate));
  ps->build();
  const double spacing = 2.0 * kRadius;
  // One grid cell per smoothing length, rounded up, plus two spare. For side 37: 37 * 0.05 / 0.1 =
  // 18.5, rounded up to 19, so 21 cells per axis.
  const uint32_t cells = static_cast<uint32_t>(std::ceil(side * spacing / kSmoothing)) + 2;
  const uint32_t counts[3] = {cells, cells, cells};
  ps->setGrid(new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, kSmoothing));
  // Centres the lattice on the origin: side 37 runs from -0.9 to 0.9 on each axis.
  const double origin = -0.5 * spacing * (side - 1);
  for (int k = 0; k < side; ++k)
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        const double p[3] = {origin + spacing * i, origin + spacing * j, origin + spacing * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  ps->initAddedParticles();
  ps->updateGrid(true);
  return ps;
}

// The forces are cleared before each apply, so repeated calls on the same box start alike instead
// of piling up force.
void applyOnce(KySphParticleSystem& ps) {
  ps.resetForces();
  ps.getSphForce()->apply(&ps);
}

void SphApplyFourUnitsAgainstOne(benchmark::State& state) {
  KyFrame::instance();
  auto four = settledBox(37, 4);  // 50,653 particles
  int64_t iterations = 0;
  // Two untimed applies come before the allocation scope opens, so whatever the first calls set up
  // is neither timed nor counted.
  for (int k = 0; k < 2; ++k) applyOnce(*four);
  double fourSeconds = 0.0;
  {
    KyBench::AllocationCount<> allocations(state);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
      applyOnce(*four);
      benchmark::ClobberMemory();
      // Counted by hand because the one-unit box below must replay exactly as many applies.
      ++iterations;
    }
    // Read inside the scope, so ending the allocation count and building the second box stay out
    // of the time.
    fourSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  auto one = settledBox(37, 1);
  applyOnce(*one);
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t k = 0; k < iterations; ++k) applyOnce(*one);
  const double oneSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Both totals cover the same number of applies, so they divide directly: 2.0 s against 0.8 s
  // gives 2.5.
  state.counters["speedup"] = oneSeconds / fourSeconds;
  state.counters["ns_per_particle"] = 1e9 * fourSeconds / (static_cast<double>(iterations) * four->getParticleCount());
  state.counters["pairs"] = gPsSphPairsInteracting;
}

// Every particle against every other, with the force's own density table.
double bruteDensity(const KySphParticleSystem& ps, std::vector<float>& density) {
  const int32_t n = ps.getParticleCount();
  const KyPsInteractionTable& table = ps.getSphForce()->getDensityKernelTable();
  // Distances stay squared, both for this cutoff and for the table lookup, so no square root is
  // needed.
  const double r2 = static_cast<double>(kSmoothing) * kSmoothing;
  const float* x = ps.getParticlePositionStream();
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    // Starts from the particle's own share at distance zero, which the loop leaves out by skipping
    // j == i.
    float rho = static_cast<float>(table.getValue(0.0));
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const float dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1], dz = x[3 * i + 2] - x[3 * j + 2];
      const float d2 = (dy * dy + dx * dx) + dz * dz;
      if (static_cast<double>(d2) < r2) rho += static_cast<float>(table.getValue(d2));
    }
    // The mass is multiplied in once at the end, with particle 0's value standing for all of them.
    density[static_cast<size_t>(i)] = rho * ps.getParticleMassValue(0);
    sum += density[static_cast<size_t>(i)];
  }
  return sum;
}

void SphApplyAgainstBruteForceDensity(benchmark::State& state) {
  KyFrame::instance();
  auto big = settledBox(37, 4);
  auto small = settledBox(17, 1);  // 4,913 particles
  // Sized before the clock starts, so the brute-force time holds no allocation.
  std::vector<float> density(static_cast<size_t>(small->getParticleCount()));
  applyOnce(*big);
  int64_t iterations = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    applyOnce(*big);
    benchmark::ClobberMemory();
    ++iterations;
  }
  const double applySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto t1 = std::chrono::steady_clock::now();
  // A single pass is timed. Its cost per particle grows with the box, since each of the 4,913
  // particles tests 4,912 others.
  benchmark::DoNotOptimize(bruteDensity(*small, density));
  const double bruteSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  // Each time is divided by its own particle count, and the apply's by its iterations too, which
  // lets boxes of different sizes be compared.
  const double applyPerParticle = 1e9 * applySeconds / (static_cast<double>(iterations) * big->getParticleCount());
  const double brutePerParticle = 1e9 * bruteSeconds / small->getParticleCount();
  state.counters["ns_per_particle"] = applyPerParticle;
  state.counters["brute_ns_per_particle"] = brutePerParticle;
  state.counters["ratio"] = brutePerParticle / applyPerParticle;
}

BENCHMARK(SphApplyFourUnitsAgainstOne)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SphApplyAgainstBruteForceDensity)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
