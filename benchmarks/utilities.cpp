// Engine utilities against the plain library forms they replace, each pair timed in one run.
//
// Counters:
//   "random_ratio": KyRandom(1.0) over std::mt19937 with the same division by 4294967295
//     (expected at most 1.5).
//   "pool_ratio": KyMemoryPool get/put of 64-byte records over new/delete of the same size, in
//     batches of 256 live records (expected at most 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "Ky/KyMemoryPool.h"
#include "Ky/KyRandomNumberGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---------------------------------------------------------------------------------------------
// Random numbers and the record pool.
// ---------------------------------------------------------------------------------------------

void BM_KyRandomAgainstStdMersenneTwister(benchmark::State& state) {
  constexpr int kDraws = 1000000;
  Ky::KyRandomStaticSeed(666u);
  std::mt19937 reference(666u);
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    double sum = 0.0;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kDraws; ++i) sum += Ky::KyRandom(1.0);
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kDraws; ++i) sum += static_cast<double>(reference()) / 4294967295.0;
    Clock::time_point t2 = Clock::now();
    benchmark::DoNotOptimize(sum);
    ours += seconds(t0, t1);
    theirs += seconds(t1, t2);
  }
  state.counters["random_ratio"] = ours / theirs;
}
BENCHMARK(BM_KyRandomAgainstStdMersenneTwister)->Iterations(10)->Unit(benchmark::kMillisecond);

struct Record64 {
  uint64_t words[8];
};

void BM_KyMemoryPoolAgainstNewDelete(benchmark::State& state) {
  constexpr int kBatch = 256;
  constexpr int kRounds = 2000;
  Ky::KyMemoryPool pool(sizeof(Record64), kBatch, 8);
  Record64* live[kBatch];
  double pooled = 0.0, heap = 0.0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        live[i] = pool.get<Record64>();
        live[i]->words[0] = static_cast<uint64_t>(i);
      }
      benchmark::DoNotOptimize(live);
      for (int i = kBatch - 1; i >= 0; --i) pool.put(live[i]);
    }
    Clock::time_point t1 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        live[i] = new Record64;
        live[i]->words[0] = static_cast<uint64_t>(i);
      }
      benchmark::DoNotOptimize(live);
      for (int i = kBatch - 1; i >= 0; --i) delete live[i];
    }
    Clock::time_point t2 = Clock::now();
    pooled += seconds(t0, t1);
    heap += seconds(t1, t2);
  }
  state.counters["pool_ratio"] = pooled / heap;
}
BENCHMARK(BM_KyMemoryPoolAgainstNewDelete)->Iterations(10)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Interpolated 2-D function and line-segment queries: added with those classes.
// ---------------------------------------------------------------------------------------------

}  // namespace
