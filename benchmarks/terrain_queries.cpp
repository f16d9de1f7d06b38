// Terrain queries.
//
// Counters: "box<k>_vs_scan" is the time of a scan of every triangle's bounds divided by the UV
// grid's box generator's, for a box covering k by k cells of a 512 x 512-quad terrain built with
// the default parameters (box1_vs_scan should stay at or above 100).
//
// Tiled height field: a patch query that reuses a cached 2 x 2-tile patch against one that has to
// make it (tiles of 64 x 64 vertices). "ratio" is reuse time over making time, measured in the
// same run; "allocs" counts memory-table creates and global operator new in the reuse loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyTiledHeightField.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "ZancTriangleList.h"

namespace {

using Clock = std::chrono::steady_clock;
using V3 = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Built once: 524,288 triangles.
Ky::KyTriangleMeshUVGrid* terrain() {
  static Ky::KySmartPtr<Ky::KyTriangleMeshUVGrid> grid = [] {
    const int n = 512;
    Ky::KySmartPtr<Ky::KyTriangleMeshUVGrid> g(new Ky::KyTriangleMeshUVGrid(2 * n * n));
    auto h = [](int i, int j) { return V3(i, j, 2.0 * std::sin(0.05 * i) * std::cos(0.03 * j)); };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        g->getMeshData()->addTriangle(h(i, j), h(i + 1, j), h(i, j + 1), 0.0);
        g->getMeshData()->addTriangle(h(i + 1, j), h(i + 1, j + 1), h(i, j + 1), 0.0);
      }
    g->createTerrain();
    return g;
  }();
  return grid.get();
}

void BM_UVGridBoxVsScan(benchmark::State& state) {
  Ky::KyTriangleMeshUVGrid* grid = terrain();
  ZancTriangleList* list = grid->getTriangleList();
  const Ky::KyTriangleMeshData* mesh = grid->getMeshData();
  const int triangles = mesh->getTriangleCount();
  const Ky::KyTriangleMeshData::HalfEdge* h = mesh->getHalfEdges();
  double du = 0, dv = 0;
  grid->getCellSize(&du, &dv);
  const double side = static_cast<double>(state.range(0)) * du * 0.999;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(10.0, 500.0 - side);
  double generator = 0.0, scan = 0.0;
  long sink = 0;
  for (auto _ : state) {
    // Aligned to the cells, so the box covers state.range(0) cells along each axis.
    const double x = std::floor(u(rng) / du) * du + 0.0005 * du, y = std::floor(u(rng) / dv) * dv + 0.0005 * dv;
    const double lo[3] = {x, y, -10}, hi[3] = {x + side, y + side, 10};
    const auto t0 = Clock::now();
    sink += list->aabbGenerator(nullptr, lo, hi, list);
    const auto t1 = Clock::now();
    for (int t = 0; t < triangles; ++t) {
      bool outside = false;
      for (int k = 0; k < 3 && !outside; ++k) {
        const double a = (*h[3 * t].vertex)[k], b = (*h[3 * t + 1].vertex)[k], c = (*h[3 * t + 2].vertex)[k];
        outside = std::max(a, std::max(b, c)) < lo[k] || std::min(a, std::min(b, c)) > hi[k];
      }
      sink += outside ? 0 : 1;
    }
    const auto t2 = Clock::now();
    generator += seconds(t0, t1);
    scan += seconds(t1, t2);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["box" + std::to_string(state.range(0)) + "_vs_scan"] = scan / generator;
}
BENCHMARK(BM_UVGridBoxVsScan)->Arg(1)->Arg(4)->Arg(16)->Iterations(30);

}  // namespace

namespace {

using Ky::KyTiledHeightField;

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
