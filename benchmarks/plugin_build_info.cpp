// Validating a plug-in's entry points and seven-line build text, against the bare cost of
// splitting that text into a map. BM_IsValidRatio reports isValid time / split time in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KyPluginInfo.h"

namespace {

// Each line is a key, a colon and a value, the form that splitIntoMap cuts apart.
const char* kBuildText =
    "Plateform:1\nCompilerName:MSVC\nCompilerVersion:1900\nRelease:1\nKyVersionMajor:2020\nKyVersionMinor:3\n"
    "KyVersionServicePack:0\n";

bool infoFn(KyPluginSystem::KyPluginInfo& info) {
  info.setDisplayName("bench");
  return true;
}
bool initFn(KyPluginSystem::KyPluginManager&, int, char**, std::string*) { return true; }
bool uninitFn(KyPluginSystem::KyPluginManager&, std::string*) { return true; }
const char* buildFn() { return kBuildText; }

// The entry points are plain functions of this program, and buildFn hands out kBuildText, so both
// sides of the ratio concern the same text.
const KyPluginSystem::KyPluginFuncInterface kFunctions(nullptr, infoFn, initFn, uninitFn, buildFn);

// Cuts each line at its first colon: "KyVersionMinor:3" has it at index 14, giving the key before
// it and the value "3". A line without a colon is skipped and a repeated key keeps its last value.
// The final newline adds no empty line, so kBuildText yields 7.
size_t splitIntoMap() {
  std::map<std::string, std::string> table;
  std::istringstream in(kBuildText);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) table[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return table.size();
}

void BM_IsValid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kFunctions.isValid(nullptr));
}

void BM_SplitIntoMap(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(splitIntoMap());
}

void BM_IsValidRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double valid = 0, split = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Timing 64 calls per block makes the clock reads small beside the work. Both blocks must use
    // the same count, because the ratio divides their totals directly.
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(kFunctions.isValid(nullptr));
    const auto t1 = Clock::now();
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(splitIntoMap());
    const auto t2 = Clock::now();
    valid += std::chrono::duration<double>(t1 - t0).count();
    split += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["isValid_over_split"] = split > 0 ? valid / split : 0;
}

BENCHMARK(BM_IsValid);
BENCHMARK(BM_SplitIntoMap);
BENCHMARK(BM_IsValidRatio);

}  // namespace
