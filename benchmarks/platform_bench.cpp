// Cost of the pool's execute next to a plain parallel_for over the same trivial work, and of
// KyArray appends next to std::vector.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/ThreadPool.h"

namespace {

using KyPlatform::ThreadPool;

struct TrivialUnit : ThreadPool::WorkUnit {
  void execute() override { benchmark::DoNotOptimize(++value); }
  int64_t value = 0;
};

// Seconds per call of each way, kept to report their ratio.
double gParallelForSeconds[3] = {0, 0, 0};

int slotOf(int64_t units) { return units == 1 ? 0 : units == 8 ? 1 : 2; }

void BM_ParallelFor(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<TrivialUnit> units(n);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    tbb::parallel_for(size_t{0}, n, [&](size_t i) { units[i].execute(); });
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  gParallelForSeconds[slotOf(state.range(0))] = spent.count() / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ThreadPoolExecute(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  Ky::KySmartPtr<ThreadPool> pool = ThreadPool::instance(0);
  std::vector<TrivialUnit> units(n);
  std::vector<ThreadPool::WorkUnit*> list;
  for (TrivialUnit& u : units) list.push_back(&u);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    pool->execute(list);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double perCall = spent.count() / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // execute time over parallel_for time for the same number of units (runs after it).
  const double reference = gParallelForSeconds[slotOf(state.range(0))];
  if (reference > 0) state.counters["ratio_to_parallel_for"] = perCall / reference;
}

// Registered in this order so each ratio finds its reference already measured.
BENCHMARK(BM_ParallelFor)->Arg(1)->Arg(8)->Arg(1000)->UseRealTime();
BENCHMARK(BM_ThreadPoolExecute)->Arg(1)->Arg(8)->Arg(1000)->UseRealTime();

template <typename Array>
void appendInts(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Array a;
    for (int i = 0; i < n; ++i) a.push_back(i);
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KyArrayAppend(benchmark::State& state) { appendInts<Ky::KyArray<int>>(state); }
void BM_StdVectorAppend(benchmark::State& state) { appendInts<std::vector<int>>(state); }

BENCHMARK(BM_KyArrayAppend)->Arg(16)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdVectorAppend)->Arg(16)->Arg(1000)->Arg(100000);

}  // namespace
