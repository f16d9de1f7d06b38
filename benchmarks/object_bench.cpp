// Engine object base: sorted sets against std::set, hybrid arrays against std::vector, and
// the cost of KyBase construction with the live list on and off. Each benchmark times both
// sides in the same run and reports their ratio as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Ky/util/KyHybridArray.h"
#include "Ky/util/KySet.h"
#include "KyFoundation/KyBase.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Object : public Ky::KyBase {};

// Small sets repeat their work so that each timed stretch is well above the clock's cost.
size_t roundsFor(size_t n) { return std::max<size_t>(1, 10000 / n); }

std::vector<std::unique_ptr<Object>> makeObjects(size_t n) {
  std::vector<std::unique_ptr<Object>> objects;
  objects.reserve(n);
  for (size_t i = 0; i < n; ++i) objects.push_back(std::make_unique<Object>());
  return objects;
}

// Insertion in creation order, then one ordered pass.
void BM_SetInsertAndIterate(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t rounds = roundsFor(n);
  auto objects = makeObjects(n);
  double kyTime = 0.0, stdTime = 0.0;
  uintptr_t sink = 0;
  for (auto _ : state) {
    kyTime += seconds([&] {
      for (size_t r = 0; r < rounds; ++r) {
        Ky::KySet<Ky::KyBase*, Ky::CompareKyBaseByCreationIndex> set;
        for (auto& o : objects) set.insert(o.get());
        for (Ky::KyBase* o : set) sink += reinterpret_cast<uintptr_t>(o);
        benchmark::DoNotOptimize(sink);
      }
    });
    stdTime += seconds([&] {
      for (size_t r = 0; r < rounds; ++r) {
        std::set<Ky::KyBase*, Ky::CompareKyBaseByCreationIndex> set;
        for (auto& o : objects) set.insert(o.get());
        for (Ky::KyBase* o : set) sink += reinterpret_cast<uintptr_t>(o);
        benchmark::DoNotOptimize(sink);
      }
    });
  }
  const double iterations = static_cast<double>(state.iterations() * rounds);
  state.counters["KySet_ns"] = kyTime / iterations * 1e9;
  state.counters["std_set_ns"] = stdTime / iterations * 1e9;
  state.counters["KySet/std_set"] = kyTime / stdTime;
}
BENCHMARK(BM_SetInsertAndIterate)->Arg(10)->Arg(1000)->Arg(100000);

// Iteration alone over a filled set, where contiguous storage pays off.
void BM_SetIterate(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto objects = makeObjects(n);
  Ky::KySet<Ky::KyBase*, Ky::CompareKyBaseByCreationIndex> kySet;
  std::set<Ky::KyBase*, Ky::CompareKyBaseByCreationIndex> stdSet;
  for (auto& o : objects) {
    kySet.insert(o.get());
    stdSet.insert(o.get());
  }
  const size_t rounds = roundsFor(n);
  double kyTime = 0.0, stdTime = 0.0;
  uintptr_t sink = 0;
  for (auto _ : state) {
    kyTime += seconds([&] {
      for (size_t r = 0; r < rounds; ++r) {
        for (Ky::KyBase* o : kySet) sink += reinterpret_cast<uintptr_t>(o);
        benchmark::DoNotOptimize(sink);
      }
    });
    stdTime += seconds([&] {
      for (size_t r = 0; r < rounds; ++r) {
        for (Ky::KyBase* o : stdSet) sink += reinterpret_cast<uintptr_t>(o);
        benchmark::DoNotOptimize(sink);
      }
    });
  }
  const double iterations = static_cast<double>(state.iterations() * rounds);
  state.counters["KySet_ns"] = kyTime / iterations * 1e9;
  state.counters["std_set_ns"] = stdTime / iterations * 1e9;
  state.counters["KySet/std_set"] = kyTime / stdTime;
}
BENCHMARK(BM_SetIterate)->Arg(10)->Arg(1000)->Arg(100000);

// 32 push_backs: inline storage against a fresh vector's heap growth.
void BM_HybridArrayPush32(benchmark::State& state) {
  double kyTime = 0.0, stdTime = 0.0;
  constexpr int kRounds = 256;  // enough work per sample for the clock
  for (auto _ : state) {
    kyTime += seconds([&] {
      for (int r = 0; r < kRounds; ++r) {
        Ky::KyHybridArray<uint32_t, 32> a;
        for (uint32_t i = 0; i < 32; ++i) a.push_back(i);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
      }
    });
    stdTime += seconds([&] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < 32; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
      }
    });
  }
  const double per = static_cast<double>(state.iterations()) * kRounds;
  state.counters["KyHybridArray_ns"] = kyTime / per * 1e9;
  state.counters["std_vector_ns"] = stdTime / per * 1e9;
  state.counters["KyHybridArray/std_vector"] = kyTime / stdTime;
}
BENCHMARK(BM_HybridArrayPush32);

// Construction and destruction of a batch of objects (destroyed in shuffled order) while
// `live` other objects stay alive.
double batchSeconds(size_t batch, std::mt19937& rng) {
  std::vector<std::unique_ptr<Object>> objects(batch);
  std::vector<size_t> order(batch);
  for (size_t i = 0; i < batch; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  return seconds([&] {
    for (auto& o : objects) o = std::make_unique<Object>();
    for (size_t i : order) objects[i].reset();
  });
}

void BM_KyBaseLifetime(benchmark::State& state) {
  constexpr size_t kBatch = 1000;
  const bool saved = Ky::KyBase::getEnableMemoryTracking();
  std::mt19937 rng(1);
  double offTime = 0.0, on1k = 0.0, on100k = 0.0;
  for (auto _ : state) {
    Ky::KyBase::setEnableMemoryTracking(false);
    offTime += batchSeconds(kBatch, rng);
    Ky::KyBase::setEnableMemoryTracking(true);
    {
      auto live = makeObjects(1000);
      on1k += batchSeconds(kBatch, rng);
    }
    {
      auto live = makeObjects(100000);
      on100k += batchSeconds(kBatch, rng);
    }
  }
  Ky::KyBase::setEnableMemoryTracking(saved);
  const double per = static_cast<double>(state.iterations()) * kBatch;
  state.counters["off_ns"] = offTime / per * 1e9;
  state.counters["on_1k_live_ns"] = on1k / per * 1e9;
  state.counters["on_100k_live_ns"] = on100k / per * 1e9;
  state.counters["on/off"] = on1k / offTime;
  // Stays near 1 when joining and leaving the live list are O(1).
  state.counters["100k/1k"] = on100k / on1k;
}
BENCHMARK(BM_KyBaseLifetime)->Unit(benchmark::kMillisecond);

}  // namespace
