// Tile kernel variants, record pools and the stack pool against the plain allocator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"
#include "ZanPool.h"
#include "ZandsKernels.h"

namespace {

// Compares the tile kernel variants with the plain one, then times four ways of allocating and
// giving back a batch of 256 blocks: ZanPool, malloc, ZanMemoryPool and ZanMemoryAPI. Each kernel
// benchmark reads random tiles of 16 doubles, with 4 vector entries per tile, and adds its
// speed-up over the plain variant as a counter. The allocator benchmarks count one item per block,
// so their rates can be set side by side.
struct TileData {
  std::vector<double> tiles, vector;
  explicit TileData(int count) : tiles(16 * count), vector(4 * count) {
    // The fixed seed gives every variant the same input for a given tile count.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : tiles) v = u(rng);
    for (double& v : vector) v = u(rng);
  }
};

// Seconds per call of one kernel over `count` tiles, measured with a fixed repetition count so
// two variants can be compared within one run.
double secondsPerCall(ZandsBvbKernelFn fn, const TileData& d, int count) {
  constexpr int kCalls = 200000;
  double sums[4];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    fn(count, d.tiles.data(), d.vector.data(), sums);
    benchmark::DoNotOptimize(sums);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCalls;
}

void BM_Kernel(benchmark::State& state, ZandsBvbKernel variant) {
  const ZandsBvbKernelFn fn = ZandsGetBvbKernel(variant);
  // The lookup gives null for a variant this machine cannot run, so the check must come before the
  // first call.
  if (!fn) {
    state.SkipWithError("this machine cannot run the variant");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  TileData d(count);
  double sums[4];
  for (auto _ : state) {
    fn(count, d.tiles.data(), d.vector.data(), sums);
    benchmark::DoNotOptimize(sums);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  // Plain is timed again here, next to the variant, so both see similar machine conditions. 200 ns
  // against 50 ns reports 4; the plain variant itself should come out near 1.
  const double plain = secondsPerCall(ZandsGetBvbKernel(ZandsBvbKernel::Plain), d, count);
  const double mine = secondsPerCall(fn, d, count);
  state.counters["speedup_vs_plain"] = plain / mine;
}

BENCHMARK_CAPTURE(BM_Kernel, plain, ZandsBvbKernel::Plain)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_Kernel, sse, ZandsBvbKernel::SSE)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_Kernel, avx, ZandsBvbKernel::AVX)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_Kernel, avx_fma, ZandsBvbKernel::AVXFMA)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

constexpr int kBatch = 256;

void BM_ZanPoolAllocFree(benchmark::State& state) {
  ZanPool pool;
  ZanPoolInit(&pool, kBatch, 64, 0, 2.0f, 16);
  void* records[kBatch];
  for (auto _ : state) {
    for (void*& r : records) r = ZanPoolAlloc(&pool);
    benchmark::DoNotOptimize(records);
    // Records go back in the order they were handed out, after the whole batch was live at once.
    for (void* r : records) ZanPoolFree(&pool, r);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  ZanPoolRelease(&pool);
}
BENCHMARK(BM_ZanPoolAllocFree);

void BM_MallocFree(benchmark::State& state) {
  void* records[kBatch];
  for (auto _ : state) {
    for (void*& r : records) r = std::malloc(64);
    benchmark::DoNotOptimize(records);
    for (void* r : records) std::free(r);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocFree);

void BM_ZanMemoryPoolCreate(benchmark::State& state) {
  // Room for 256 blocks of 64 bytes plus 64 spare, 16,448 bytes in all; static keeps it off the
  // stack.
  static unsigned char region[kBatch * 64 + 64];
  ZanMemoryPool pool;
  for (auto _ : state) {
    // Each iteration starts again on the whole region, and cleanup() ends the batch in one call
    // instead of a free per block.
    pool.init(region, sizeof(region));
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(pool.create(64, "bench"));
    pool.cleanup();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ZanMemoryPoolCreate);

void BM_MemoryApiCreate(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    // The same pattern as the malloc benchmark, create all and then destroy all, but through the
    // ZanMemoryAPI functions.
    for (void*& b : blocks) b = ZanMemoryAPI.create(64);
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) ZanMemoryAPI.destroy(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MemoryApiCreate);

}  // namespace
