// The universe: construction and deletion of the first universe (which starts and ends the
// collision library) and of a later one; adding 10,000 parts in creation order and removing them
// at random against a std::set of the same pointers (ratio as a counter); registering a response
// model among 6 and among 60.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs f exactly once and returns the elapsed time on a monotonic clock, so a change of the system
// time cannot distort it. Callers pass lambdas that capture by reference and sum the results
// themselves.
template <typename F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FirstUniverse(benchmark::State& state) {
  // Fetched ahead of the loop so that whatever the first instance() call sets up is not timed.
  Ky::KyFrame::instance();
  for (auto _ : state) {
    auto* universe = new Ky::KyUniverse();
    benchmark::DoNotOptimize(universe);
    delete universe;
  }
  Ky::KyFrame::release();
}
BENCHMARK(BM_FirstUniverse)->Unit(benchmark::kMicrosecond);

void BM_LaterUniverse(benchmark::State& state) {
  Ky::KyUniverse first;  // keeps the collision library running
  for (auto _ : state) {
    auto* universe = new Ky::KyUniverse();
    benchmark::DoNotOptimize(universe);
    delete universe;
  }
  Ky::KyFrame::release();
}
BENCHMARK(BM_LaterUniverse)->Unit(benchmark::kMicrosecond);

void BM_PartsAddedAndRemoved(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Ky::KyUniverse universe;
  std::vector<Ky::KyPart*> parts;
  for (size_t i = 0; i < n; ++i) parts.push_back(new Ky::KyPart(1.0));
  std::vector<Ky::KyPart*> shuffled = parts;
  // The fixed seed repeats the same removal order from run to run, which keeps the ratios
  // comparable.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  double universeTime = 0.0;
  double setTime = 0.0;
  for (auto _ : state) {
    universeTime += seconds([&] {
      for (Ky::KyPart* p : parts) universe.addPart(p);
      // Removing every part that was just added returns the universe to its starting state, so the
      // next iteration times the same work.
      for (Ky::KyPart* p : shuffled) universe.removePart(p);
    });
    setTime += seconds([&] {
      // The set is built and destroyed inside the timed lambda, so its node allocations count
      // towards setTime.
      std::set<Ky::KyPart*> set;
      for (Ky::KyPart* p : parts) set.insert(p);
      for (Ky::KyPart* p : shuffled) set.erase(p);
      benchmark::DoNotOptimize(set);
    });
  }
  state.counters["universe/set"] = setTime > 0.0 ? universeTime / setTime : 0.0;
  // The parts are created with new in this function and deleted here, after the last iteration has
  // taken them out of the universe.
  for (Ky::KyPart* p : parts) delete p;
  Ky::KyFrame::release();
}
BENCHMARK(BM_PartsAddedAndRemoved)->Arg(10000)->Unit(benchmark::kMillisecond);

class Model : public Ky::KyResponseModel {};

void BM_RegisterResponseModel(benchmark::State& state) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse universe;
  std::vector<Ky::KySmartPtr<Model>> others;
  // Filling up to a total, not by a fixed number, counts models the universe may already hold: if
  // it began with 2, Arg(6) would add 4.
  while (universe.getResponseModelCount() < static_cast<size_t>(state.range(0))) {
    others.emplace_back(new Model());
    universe.registerResponseModel(others.back());
  }
  Ky::KySmartPtr<Model> model = new Model();
  for (auto _ : state) {
    universe.registerResponseModel(model);
    // Unregistering inside the loop brings the count back, so each registration meets the same
    // number of models.
    universe.unregisterResponseModel(model);
  }
  Ky::KyFrame::release();
}
BENCHMARK(BM_RegisterResponseModel)->Arg(6)->Arg(60);

}  // namespace
