// Level-set triangle queries: a 0.3 m box on the surface of a unit-sphere field (h = 0.05), cold
// (every cell triangulated again: the cache is flushed before each query) against warm (every
// cell from the thread's cache). "ratio" in the last benchmark is cold time over warm time,
// measured in the same run; "allocs" counts memory-table creates and global operator new during
// the warm queries (none expected).
#include <benchmark/benchmark.h>

#include <chrono>

#include "Ky/frame/KyFrame.h"
#include "Ky/tools/KyLevelSetSDF.h"
#include "Ky/geometry/KySphere.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "core/ky/fixtures/level_set_fixture.h"

namespace {

uint64_t heapNews() { return KyTest::heapAllocationCount(); }
using AllocationCount = KyBench::AllocationCount<heapNews>;
using KyTest::LsVec;

struct SphereField {
  SphereField() {
    const uint32_t cells[3] = {8, 8, 8};
    Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
    levelSet = Ky::KyLevelSetSDF::createFromGeometry(sphere.get(), Ky::KyTransform::createIdentity(), 0.2f, cells,
                                                     0.05, 8, LsVec(0, 0, 0));
  }
  Ky::KySmartPtr<Ky::KyLevelSetSDF> levelSet;
  // 0.3 m around a point of the surface.
  const LsVec lo{0.85, -0.15, -0.15}, hi{1.15, 0.15, 0.15};
};

SphereField& field() {
  static SphereField f;
  return f;
}

void BM_LevelSetBoxQueryCold(benchmark::State& state) {
  SphereField& f = field();
  KyTest::TriangleListView list(*f.levelSet);
  int32_t n = 0;
  for (auto _ : state) {
    f.levelSet->flushCache();
    n = list.query(f.lo, f.hi);
    benchmark::DoNotOptimize(n);
  }
  state.counters["triangles"] = n;
}
BENCHMARK(BM_LevelSetBoxQueryCold);

void BM_LevelSetBoxQueryWarm(benchmark::State& state) {
  SphereField& f = field();
  KyTest::TriangleListView list(*f.levelSet);
  int32_t n = list.query(f.lo, f.hi);
  {
    AllocationCount allocations(state);
    for (auto _ : state) {
      n = list.query(f.lo, f.hi);
      benchmark::DoNotOptimize(n);
    }
  }
  state.counters["triangles"] = n;
}
BENCHMARK(BM_LevelSetBoxQueryWarm);

// Both in one run, timed by hand: the cold query over the warm one.
void BM_LevelSetBoxQueryColdOverWarm(benchmark::State& state) {
  SphereField& f = field();
  KyTest::TriangleListView list(*f.levelSet);
  typedef std::chrono::steady_clock Clock;
  double cold = 0.0, warm = 0.0;
  for (auto _ : state) {
    f.levelSet->flushCache();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(list.query(f.lo, f.hi));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(list.query(f.lo, f.hi));
    const auto t2 = Clock::now();
    cold += std::chrono::duration<double>(t1 - t0).count();
    warm += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = warm > 0.0 ? cold / warm : 0.0;
}
BENCHMARK(BM_LevelSetBoxQueryColdOverWarm);

}  // namespace
