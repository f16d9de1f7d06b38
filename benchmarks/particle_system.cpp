// One pre-collision and step of 100,000 particles (gravity, damping, Euler, a life-time bound, 1%
// dying and as many born each step, no grid) against a plain loop over a vector of structs doing
// the same arithmetic and compaction. Reports `ratio` = system time / loop time and the memory
// table's allocations during the timed steps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsForce.h"
#include "KyBenchAllocationCount.h"

namespace {

using namespace Ky;
constexpr int32_t kCount = 100000;
constexpr int32_t kLifeSteps = 100;         // 1% die each step
constexpr double kStep = 1.0 / 64.0;        // ages stay exact in float
constexpr float kDamping = -0.1f;
constexpr float kGravity = -9.81f;

struct Particle {
  float x[3], v[3], f[3];
  float age;
  uint32_t id;
};

struct Plain {
  std::vector<Particle> p;
  std::vector<int32_t> dead;
  uint32_t nextId = 0;
  Plain() {
    p.reserve(kCount);
    dead.reserve(kCount);
    for (int32_t i = 0; i < kCount; ++i) add(static_cast<float>(i % kLifeSteps) * static_cast<float>(kStep));
  }
  void add(float age) { p.push_back(Particle{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, age, nextId++}); }
  void step() {
    while (static_cast<int32_t>(p.size()) < kCount) add(0.0f);
    // Compaction of the previous step's dead: each hole gets the last particle.
    for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
      if (*it < static_cast<int32_t>(p.size()) - 1) p[*it] = p.back();
      p.pop_back();
    }
    dead.clear();
    const float h = static_cast<float>(kStep);
    const float life = static_cast<float>(kLifeSteps) * h;
    const int32_t n = static_cast<int32_t>(p.size());
    for (Particle& q : p)
      for (int k = 0; k < 3; ++k) q.f[k] = (k == 2 ? kGravity : 0.0f) + kDamping * q.v[k];
    for (Particle& q : p)
      for (int k = 0; k < 3; ++k) {
        q.v[k] += h * q.f[k];
        q.x[k] += h * q.v[k];
      }
    for (Particle& q : p) q.age += h;
    for (int32_t i = 0; i < n; ++i)
      if (p[i].age >= life) dead.push_back(i);
  }
};

void ParticleSystemStep(benchmark::State& state) {
  KyFrame::instance()->setTimeStep(kStep);
  double systemSeconds = 0.0;
  int64_t iterations = 0;
  {
    KyParticleSystem ps(kCount, KyParticleSystem::kLayoutSeparate);
    ps.setParticleLifeTime(static_cast<float>(kLifeSteps * kStep), 0.0f);
    ps.build();
    KySmartPtr<KyPsGravityForce> gravity(new KyPsGravityForce);
    gravity->setGravity(KyMath::Vector3T<double>(0, 0, kGravity));
    KySmartPtr<KyVelocityDampingForce> damping(new KyVelocityDampingForce);
    damping->setDamping(kDamping);
    ps.addForce(gravity.get());
    ps.addForce(damping.get());
    const double zero[3] = {0, 0, 0};
    for (int32_t i = 0; i < kCount; ++i) ps.addParticle(zero, zero);
    ps.initAddedParticles();
    for (int32_t i = 0; i < kCount; ++i)
      *reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticleAgeIndex(), i)) =
          static_cast<float>(i % kLifeSteps) * static_cast<float>(kStep);
    auto stepOnce = [&] {
      while (ps.getParticleCount() + ps.getAddedParticleCount() < kCount) ps.addParticle(zero, zero);
      ps.preCollision();
      ps.step();
    };
    for (int k = 0; k < 3; ++k) stepOnce();  // the pending list grows once
    KyBench::AllocationCount<> allocations(state);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
      stepOnce();
      benchmark::ClobberMemory();
      ++iterations;
    }
    systemSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Plain plain;
  for (int k = 0; k < 3; ++k) plain.step();
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t k = 0; k < iterations; ++k) {
    plain.step();
    benchmark::DoNotOptimize(plain.p.data());
    benchmark::ClobberMemory();
  }
  const double plainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ratio"] = systemSeconds / plainSeconds;
  KyFrame::release();
}

BENCHMARK(ParticleSystemStep)->Unit(benchmark::kMicrosecond);

}  // namespace
