// Tiled height field: a patch query that reuses a cached 2 x 2-tile patch against one that has to
// make it (tiles of 64 x 64 vertices). "ratio" is reuse time over making time, measured in the
// same run; "allocs" counts memory-table creates and global operator new in the reuse loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Ky/KyFrame.h"
#include "Ky/KyTiledHeightField.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"

namespace {

using Ky::KyTiledHeightField;
using V3 = KyMath::Vector3T<double>;
using Clock = std::chrono::steady_clock;

uint64_t heapNews() { return KyTest::heapAllocationCount(); }
using AllocationCount = KyBench::AllocationCount<heapNews>;

constexpr uint64_t kRes = 64;

Ky::KySmartPtr<KyTiledHeightField> makeField() {
  Ky::KySmartPtr<KyTiledHeightField> field =
      new KyTiledHeightField(KyMath::Vector2T<uint64_t>(kRes, kRes), KyMath::Vector2T<double>(0.5, 0.5));
  std::vector<double> h(kRes * kRes);
  for (size_t k = 0; k < h.size(); ++k) h[k] = 0.01 * static_cast<double>(k % 97);
  for (int64_t ty = 0; ty < 2; ++ty)
    for (int64_t tx = 0; tx < 2; ++tx) {
      KyTiledHeightField::Tile* tile = nullptr;
      field->createTile(KyTiledHeightField::Coords(tx, ty), h.data(), tile);
    }
  field->updateBoundingBox();
  return field;
}

// A box across the middle of the four tiles.
const V3 kLo(28.0, 28.0, 0.0), kHi(36.0, 36.0, 1.0);

double secondsPerReuse(KyTiledHeightField* field, int n) {
  const auto t0 = Clock::now();
  for (int k = 0; k < n; ++k) benchmark::DoNotOptimize(field->_heightPatchQueryFn(kLo, kHi));
  return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

double secondsPerMake(int n) {
  double total = 0.0;
  for (int k = 0; k < n; ++k) {
    Ky::KySmartPtr<KyTiledHeightField> field = makeField();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(field->_heightPatchQueryFn(kLo, kHi));
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return total / n;
}

void BM_TiledPatchReuseAgainstMake(benchmark::State& state) {
  Ky::KySmartPtr<KyTiledHeightField> field = makeField();
  field->_heightPatchQueryFn(kLo, kHi);  // made once
  double reuse = 0.0, make = 0.0;
  for (auto _ : state) {
    {
      AllocationCount count(state);
      reuse = secondsPerReuse(field.get(), 2000);
    }
    make = secondsPerMake(20);
  }
  state.counters["reuse_ns"] = reuse * 1e9;
  state.counters["make_ns"] = make * 1e9;
  state.counters["ratio"] = make > 0.0 ? reuse / make : 0.0;
  Ky::KyFrame::release();
}
BENCHMARK(BM_TiledPatchReuseAgainstMake)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
