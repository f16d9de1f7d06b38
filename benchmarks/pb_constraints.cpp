// Position-based constraints, in one run each:
//  - PoolRecords: create/destroy pairs of contact records from a KyPsPBConstraintPool against
//    new/delete of the same record. Counter "ratio" = pool time / heap time (expected <= 0.3);
//    "batch_ratio" the same over batches of 10,000 live records.
//  - JacobiKernel: a Jacobi container projecting 100,000 two-sided contact entries against direct
//    calls of the same contact function on the same records. Counter "overhead" = container time /
//    direct time (expected <= 1.3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Ky/pb/KyPsPBConstraintContainer.h"
#include "Ky/pb/KyPsPBConstraintFunctions.h"
#include "Ky/pb/KyPsPBParticleSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ky::KyPsPBParticleSystem;

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

void PoolRecords(benchmark::State& state) {
  constexpr int kPairs = 2000000;
  constexpr int kBatch = 10000;  // a step's worth of contacts, made then released
  Ky::KyPsPBConstraintPool<Ky::KyPsPBContactConstraint> pool(kBatch);
  auto poolPairs = [&] {
    for (int i = 0; i < kPairs; ++i) {
      Ky::KyPsPBConstraint* r = pool.create();
      benchmark::DoNotOptimize(r);
      r->destroy();
    }
  };
  auto heapPairs = [&] {
    for (int i = 0; i < kPairs; ++i) {
      Ky::KyPsPBContactConstraint* r = new Ky::KyPsPBContactConstraint();
      benchmark::DoNotOptimize(r);
      delete r;
    }
  };
  std::vector<Ky::KyPsPBConstraint*> held(kBatch);
  auto poolBatch = [&] {
    for (auto& r : held) r = pool.create();
    for (auto* r : held) r->destroy();
  };
  auto heapBatch = [&] {
    for (auto& r : held) r = new Ky::KyPsPBContactConstraint();
    for (auto* r : held) delete r;
  };
  poolBatch();
  heapBatch();
  double poolTime = 0, heapTime = 0, poolBatchTime = 0, heapBatchTime = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    poolPairs();
    poolTime = seconds(a);
    a = Clock::now();
    heapPairs();
    heapTime = seconds(a);
    a = Clock::now();
    for (int i = 0; i < 20; ++i) poolBatch();
    poolBatchTime = seconds(a);
    a = Clock::now();
    for (int i = 0; i < 20; ++i) heapBatch();
    heapBatchTime = seconds(a);
  }
  state.counters["ratio"] = poolTime / heapTime;
  state.counters["pool_ns_per_pair"] = poolTime * 1e9 / kPairs;
  state.counters["heap_ns_per_pair"] = heapTime * 1e9 / kPairs;
  // The same over a batch of 10,000 live records, where memory traffic weighs in.
  state.counters["batch_ratio"] = poolBatchTime / heapBatchTime;
}
BENCHMARK(PoolRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

void JacobiKernel(benchmark::State& state) {
  constexpr int kParticles = 20000;
  constexpr int kEntries = 100000;
  constexpr int kRounds = 10;
  KyPsPBParticleSystem ps(kParticles, 0.1f);
  ps.setParticleMass(1.0f, 0.0f, true);
  ps.setParticleRadius(0.1f, 0.0f, true);
  ps.build();
  for (int i = 0; i < kParticles; ++i) {
    // Rows of overlapping particles 15 cm apart.
    const double p[3] = {0.15 * (i % 100), 0.5 * (i / 100), 0.0}, v[3] = {0, 0, 0};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
  Ky::VectorAccessor positions, predicted, projected;
  ps.getParticlePosition(&positions, 0);
  ps.getPredictedParticlePosition(&predicted, 0);
  ps.getProjectedParticlePosition(&projected, 0);
  predicted.set(&positions, kParticles);
  Ky::KyPsPBConstraintCountAccessor counts;
  ps.getParticleConstraintCount(&counts, 0);
  Ky::FloatAccessor masses;
  ps.getParticleMass(&masses, 0);

  Ky::ConstraintContainer container;
  for (int k = 0; k < kEntries; ++k) {
    const int i = k % kParticles;
    const int j = i % 100 == 99 ? i - 1 : i + 1;  // a touching neighbour in the row
    container.add(KyPsPBParticleSystem::kBidirectionalContactType, i, j, ps.getContactPool().create());
  }
  const Ky::KyPsPBBidirectionalContactConstraintFn_Version2018c direct(&ps);
  const Ky::KyPsPBConstraintRegistry& registry = ps.getConstraintFunctions();
  auto kernelRound = [&] {
    container.project(0, container.size(), projected, predicted, counts, masses, registry, 0, 0.01);
  };
  unsigned sink = 0;
  auto directRound = [&] {
    for (uint64_t k = 0; k < container.size(); ++k) {
      const Ky::ConstraintEntry& e = container[k];
      float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
      sink += direct(e.particle1, e.particle2, e.constraint, 0, 0.01, predicted.at(e.particle1),
                     predicted.at(e.particle2), c1, c2);
      benchmark::DoNotOptimize(c1);
    }
  };
  kernelRound();
  directRound();
  double kernelTime = 0, directTime = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    for (int i = 0; i < kRounds; ++i) kernelRound();
    kernelTime = seconds(a);
    a = Clock::now();
    for (int i = 0; i < kRounds; ++i) directRound();
    directTime = seconds(a);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["overhead"] = kernelTime / directTime;
  state.counters["kernel_ns_per_entry"] = kernelTime * 1e9 / (kRounds * kEntries);
  state.counters["direct_ns_per_entry"] = directTime * 1e9 / (kRounds * kEntries);
}
BENCHMARK(JacobiKernel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
