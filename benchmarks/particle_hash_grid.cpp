// The particle hash grid's steady update: 100,000 particles, each moved 0.01 cell per step, the
// storage already in grid order from the step before. Against it, std::sort of the same
// (macro, local) keys plus the permuting copy of the particle storage, in one run.
//
// Counters: "ratio" is the grid update's time over the sort-and-copy baseline (expected at most
// 1.0); "speedup" the one-thread update's time over the four-thread one (expected at least 1/0.6
// where 4 cores exist); the times are per update in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dHashGrid.h"
#include "Ky/particles/KyStructuredArrays.h"
#include "KyPlatform/CPU.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParticles = 100000;
constexpr double kSide = 4.12;
constexpr float kCell = 0.1f;
constexpr uint32_t kCellsPerMacro = 8;

struct Cloud {
  Ky::KyParticleSystem ps{kParticles, Ky::KyParticleSystem::kLayoutSeparate};
  Ky::KyPs3dHashGrid* grid;
  std::vector<float> direction;  // a unit step per particle, by particle ID
  Cloud() {
    ps.build();
    grid = new Ky::KyPs3dHashGrid(KyMath::Vector3T<double>(0, 0, 0), kCellsPerMacro, kCellsPerMacro, kCellsPerMacro,
                                  kCell, 64);
    ps.setGrid(grid);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-kSide / 2, kSide / 2);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int i = 0; i < kParticles; ++i) {
      const double p[3] = {u(rng), u(rng), u(rng)}, v[3] = {0, 0, 0};
      ps.addParticle(p, v);
      float d[3] = {g(rng), g(rng), g(rng)};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (float c : d) direction.push_back(c / len);
    }
    ps.initAddedParticles();
    grid->updateCells(true);
  }
  // 0.01 cell along each particle's own direction.
  void move() {
    Ky::VectorAccessor positions;
    ps.getParticlePosition(&positions, 0);
    const uint32_t* ids = ps.getParticleIDStream();
    for (int i = 0; i < kParticles; ++i) {
      float* p = positions.at(i);
      const float* d = &direction[3 * static_cast<size_t>(ids[i])];
      for (int a = 0; a < 3; ++a) p[a] += 0.01f * kCell * d[a];
    }
  }
};

// Time of one steady update (motion excluded).
double updateTime(Cloud& cloud, int reps) {
  double total = 0;
  for (int r = 0; r < reps; ++r) {
    cloud.move();
    const auto a = Clock::now();
    cloud.grid->updateCells(true);
    total += std::chrono::duration<double>(Clock::now() - a).count();
  }
  return total / reps;
}

// The same keys sorted with std::sort, then the storage permuted through a copy and back.
double baselineTime(Cloud& cloud, int reps) {
  Ky::KyStructuredArrays scratch(cloud.ps);
  std::vector<std::pair<uint64_t, uint32_t>> keys(kParticles);
  const uint32_t n = kCellsPerMacro;
  double total = 0;
  for (int r = 0; r < reps; ++r) {
    cloud.move();
    const auto a = Clock::now();
    Ky::VectorAccessor positions;
    cloud.ps.getParticlePosition(&positions, 0);
    for (int i = 0; i < kParticles; ++i) {
      int32_t m[3], u[3];
      cloud.grid->computeMacroMicroCellCoords(positions.at(i), m[0], m[1], m[2], u[0], u[1], u[2]);
      uint64_t key = 0;
      for (int c = 0; c < 3; ++c) key = (key << 16) | static_cast<uint16_t>(m[c] + 32768);
      key = (key << 16) | static_cast<uint64_t>((u[2] * n + u[1]) * n + u[0]);
      keys[static_cast<size_t>(i)] = {key, static_cast<uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end());
    // The permuting copy struct by struct, then back.
    for (int32_t k = 0; k < cloud.ps.getPersistentStructCount(); ++k) {
      const int32_t st = cloud.ps.getPersistentStructs()[k];
      const char* from = cloud.ps.getStructData(st).data;
      char* to = scratch.getStructData(st).data;
      const size_t stride = static_cast<size_t>(cloud.ps.getStructData(st).stride);
      for (int i = 0; i < kParticles; ++i)
        std::memcpy(to + static_cast<size_t>(i) * stride, from + keys[static_cast<size_t>(i)].second * stride, stride);
    }
    Ky::KyStructuredArrays::copyEntries(&scratch, &cloud.ps, 0, kParticles);
    total += std::chrono::duration<double>(Clock::now() - a).count();
  }
  return total / reps;
}

void ParticleHashGridUpdate(benchmark::State& state) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  Cloud cloud;  // four work units
  double grid = 0, baseline = 0, serial = 0, threaded = 0;
  for (auto _ : state) {
    cloud.grid->setMinNumParticlesPerThread(std::numeric_limits<int>::max());
    grid = updateTime(cloud, 10);
    baseline = baselineTime(cloud, 10);
    cloud.grid->updateCells(true);  // grid order again after the baseline's own order
    serial = updateTime(cloud, 10);
    cloud.grid->setMinNumParticlesPerThread(100);
    threaded = updateTime(cloud, 10);
  }
  state.counters["ratio"] = grid / baseline;
  state.counters["grid_ms"] = grid * 1e3;
  state.counters["baseline_ms"] = baseline * 1e3;
  state.counters["speedup"] = serial / threaded;
  state.counters["threaded_over_serial"] = threaded / serial;
  state.counters["threaded_ms"] = threaded * 1e3;
  state.counters["cores"] = KyPlatform::CPU::getCoreCount();
}
BENCHMARK(ParticleHashGridUpdate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
