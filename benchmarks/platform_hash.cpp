// MurmurHash3 with 64-bit arithmetic against its 32-bit variant over 1 MiB, and CRC-32 on the
// same buffer. BM_MurmurRatio times both in one run and reports x64_128 speed / x86_32 speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "KyPlatform/KyHash.h"

namespace {

// Being 2^20, the length is a multiple of both 4 and 16, so each MurmurHash3 variant runs just its
// block loop and leaves no tail bytes.
constexpr int kBytes = 1 << 20;

// Filled on the first call and shared afterwards. Each benchmark binds it before its loop, which
// keeps the fill out of the timings.
const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBytes);
    // A fixed seed gives the same bytes in each run; the unsigned arithmetic wraps modulo 2^32 by
    // definition.
    uint32_t x = 12345;
    for (uint8_t& b : d) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat quickly: with an odd
      // factor and an odd addend the lowest bit simply alternates.
      b = static_cast<uint8_t>(x >> 24);
    }
    return d;
  }();
  return data;
}

void BM_MurmurHash3_x86_32(benchmark::State& state) {
  const auto& d = buffer();
  uint32_t out = 0;
  for (auto _ : state) {
    MurmurHash3_x86_32(d.data(), kBytes, 7, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_MurmurHash3_x64_128(benchmark::State& state) {
  const auto& d = buffer();
  uint64_t out[2] = {};
  for (auto _ : state) {
    MurmurHash3_x64_128(d.data(), kBytes, 7, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_CRC32(benchmark::State& state) {
  const auto& d = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(Ky::calculateCRC32(d.data(), kBytes, 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
  // kIsRate divides by the elapsed seconds and 1e-9 turns that into nanoseconds: 1 MiB in 1 ms
  // reads as about 1.05.
  state.counters["bytes_per_ns"] =
      benchmark::Counter(double(kBytes) * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

void BM_MurmurRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& d = buffer();
  double x86 = 0, x64 = 0;
  for (auto _ : state) {
    uint32_t h32 = 0;
    uint64_t h128[2] = {};
    const auto t0 = Clock::now();
    MurmurHash3_x86_32(d.data(), kBytes, 7, &h32);
    benchmark::DoNotOptimize(h32);
    const auto t1 = Clock::now();
    MurmurHash3_x64_128(d.data(), kBytes, 7, h128);
    benchmark::DoNotOptimize(h128);
    const auto t2 = Clock::now();
    x86 += std::chrono::duration<double>(t1 - t0).count();
    x64 += std::chrono::duration<double>(t2 - t1).count();
  }
  // Both hash the same bytes, so the speed ratio is the inverted time ratio: 2 ms against 1 ms
  // gives 2.0.
  state.counters["x64_over_x86_speed"] = x64 > 0 ? x86 / x64 : 0;
}

BENCHMARK(BM_MurmurHash3_x86_32);
BENCHMARK(BM_MurmurHash3_x64_128);
BENCHMARK(BM_CRC32);
BENCHMARK(BM_MurmurRatio);

}  // namespace
