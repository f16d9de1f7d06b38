// Particle collision: one grid update plus the simple collision force over 100,000 particles
// (radius 0.05, cells of 0.1, about six neighbours each) on 4 threads against 1, in one run.
//
// Counters: "speedup" is the serial time over the threaded one (expected at least 2.5 where 4
// cores exist); "serial_ms" and "threaded_ms" the times of one update and force pass,
// "update_ms" that of the (serial) grid update alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsCollisionForce.h"
#include "KyPlatform/CPU.h"

namespace {

using Clock = std::chrono::steady_clock;
using Force = Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>;

constexpr int kParticles = 100000;
// Six neighbours within 2r = 0.1 need about 1,430 particles per cubic metre: a cube of 4.1 m.
constexpr double kSide = 4.12;

struct Cloud {
  Ky::KyParticleSystem ps{kParticles, Ky::KyParticleSystem::kLayoutSeparate};
  Cloud() {
    ps.setParticleRadius(0.05f, 0.0f, false);
    ps.build();
    const uint32_t n = static_cast<uint32_t>(kSide / 0.1) + 2;
    const uint32_t counts[3] = {n, n, n};
    ps.setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.1));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-kSide / 2, kSide / 2);
    for (int i = 0; i < kParticles; ++i) {
      const double p[3] = {u(rng), u(rng), u(rng)}, v[3] = {0, 0, 0};
      ps.addParticle(p, v);
    }
    ps.initAddedParticles();
  }
};

double passTime(Cloud& cloud, Force& force, int reps) {
  auto pass = [&] {
    cloud.ps.getGrid()->updateCells(true);
    force.apply(&cloud.ps);
  };
  pass();
  const auto a = Clock::now();
  for (int i = 0; i < reps; ++i) pass();
  return std::chrono::duration<double>(Clock::now() - a).count() / reps;
}

double updateTime(Cloud& cloud, int reps) {
  const auto a = Clock::now();
  for (int i = 0; i < reps; ++i) cloud.ps.getGrid()->updateCells(true);
  return std::chrono::duration<double>(Clock::now() - a).count() / reps;
}

void ParticleCollision(benchmark::State& state) {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setMaxThreadCount(1);
  Force serialForce(0.05f);
  frame->setMaxThreadCount(4);
  Force threadedForce(0.05f);
  Cloud cloud;
  double serial = 0, threaded = 0;
  for (auto _ : state) {
    serial = passTime(cloud, serialForce, 5);
    threaded = passTime(cloud, threadedForce, 5);
  }
  state.counters["speedup"] = serial / threaded;
  state.counters["serial_ms"] = serial * 1e3;
  state.counters["threaded_ms"] = threaded * 1e3;
  state.counters["update_ms"] = updateTime(cloud, 5) * 1e3;
  state.counters["cores"] = KyPlatform::CPU::getCoreCount();
}
BENCHMARK(ParticleCollision)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
