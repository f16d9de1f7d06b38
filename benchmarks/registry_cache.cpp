// A full open of the registry key cache against the stand-in's own open, count, enumeration
// and close of the same key of 200 values of mixed types.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "CRegistry.h"
#include "KyRegistry/Registry.h"

namespace {

const char kKey[] = "Software\\LomarinRobotics";
// Also the count cacheOpen checks against, so it must match what Hive writes.
constexpr int kValues = 200;

// A temporary user hive holding the key; removed at exit.
struct Hive {
  std::string folder;
  std::string file;
  Hive() {
    char pattern[] = "/tmp/ky_bench_registry_XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    folder = pattern;
    file = folder + "/hive.txt";
    ::setenv("KY_REGISTRY_USER", file.c_str(), 1);
    using namespace KyRegistry;
    KyRegistry::Key key = nullptr;
    // The qualifier is needed: inside this struct a plain Hive names the struct itself, not the
    // registry enumeration.
    if (openOrCreateKey(rootKey(KyRegistry::Hive::CurrentUser), kKey, ACCESS_SET, &key) != SUCCESS) std::abort();
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "Value_" + std::to_string(i);
      std::string data;
      uint32_t type = 0;
      // The four types take turns, giving 50 values of each.
      switch (i % 4) {
        // The terminator belongs to the stored data, so "text number 0" takes 14 bytes.
        case 0: type = TYPE_STRING, data = "text number " + std::to_string(i) + '\0'; break;
        // The braces build a four-byte string, low byte first: 5 becomes 05 00 00 00. Indices stay
        // under 200, so one byte holds them.
        case 1: type = TYPE_DWORD, data = std::string{char(i), 0, 0, 0}; break;
        case 2: type = TYPE_BINARY, data = std::string(16 + i % 32, char(i)); break;
        // The explicit length 15 is required, as construction from a plain literal would stop at
        // the first zero. It counts three terminated words and the extra zero that ends the list.
        default: type = TYPE_MULTI_STRING, data = std::string("one\0two\0three\0\0", 15); break;
      }
      setKeyValue(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
    }
    closeKey(key);
  }
  // The file goes first because rmdir removes just empty folders.
  ~Hive() {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
  }
};

Hive& hive() {
  static Hive instance;
  return instance;
}

// The cache object is local, so its construction and destruction are timed with the open. A wrong
// entry count aborts, so a partial read cannot pass as a fast one.
void cacheOpen() {
  CRegistry registry;
  const bool opened =
      registry.Open(kKey, KyRegistry::rootKey(KyRegistry::Hive::CurrentUser), KyRegistry::ACCESS_QUERY);
  if (!opened || registry.EntryCount() != kValues) std::abort();
}

void standInEnumerate() {
  using namespace KyRegistry;
  KyRegistry::Key key = nullptr;
  if (openKey(rootKey(KyRegistry::Hive::CurrentUser), kKey, ACCESS_QUERY, &key) != SUCCESS) std::abort();
  uint32_t count = 0;
  countValues(key, &count);
  // Ample room for what Hive writes: the longest name has 9 characters and the largest value 46
  // bytes.
  char name[260];
  char data[2048];
  for (uint32_t i = 0; i < count; ++i) {
    // The sizes are passed by address and may be changed by the call, so they are set afresh for
    // each value.
    uint32_t nameRoom = sizeof(name), dataRoom = sizeof(data), type = 0;
    enumValue(key, i, name, &nameRoom, &type, data, &dataRoom);
    benchmark::DoNotOptimize(data);
  }
  closeKey(key);
}

void BM_CacheOpen(benchmark::State& state) {
  hive();
  for (auto _ : state) cacheOpen();
}
BENCHMARK(BM_CacheOpen);

void BM_StandInEnumerate(benchmark::State& state) {
  hive();
  for (auto _ : state) standInEnumerate();
}
BENCHMARK(BM_StandInEnumerate);

// Both, alternating, in one run: the counter "ratio" is the cache's time over the stand-in's.
void BM_CacheOverStandIn(benchmark::State& state) {
  hive();
  using Clock = std::chrono::steady_clock;
  // The braces matter: without them the durations would start with indeterminate values.
  Clock::duration cache{}, standIn{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    cacheOpen();
    const auto t1 = Clock::now();
    standInEnumerate();
    cache += t1 - t0;
    standIn += Clock::now() - t1;
  }
  // Tick counts are integers, so they become doubles before the division; 3 over 2 has to give
  // 1.5, not 1.
  state.counters["ratio"] = standIn.count() ? double(cache.count()) / double(standIn.count()) : 0.0;
}
BENCHMARK(BM_CacheOverStandIn);

}  // namespace
