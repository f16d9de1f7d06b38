#pragma once
// For benchmarks: counts the memory table's create calls while an AllocationCount lives and
// reports them (plus `extra()`, e.g. a heap count) as the benchmark's "allocs" counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "KyPlatform/KyMemory.h"

namespace KyBench {

inline std::atomic<uint64_t> gTableCreates{0};
inline void* (*gSavedCreate)(uint64_t) = nullptr;
inline void* (*gSavedCreateZeroed)(uint64_t) = nullptr;

inline void* countingCreate(uint64_t size) {
  gTableCreates.fetch_add(1, std::memory_order_relaxed);
  return gSavedCreate(size);
}

inline void* countingCreateZeroed(uint64_t size) {
  gTableCreates.fetch_add(1, std::memory_order_relaxed);
  return gSavedCreateZeroed(size);
}

inline uint64_t noExtra() { return 0; }

template <uint64_t (*Extra)() = noExtra>
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state) {
    gSavedCreate = ZanMemoryAPI.create;
    gSavedCreateZeroed = ZanMemoryAPI.createZeroed;
    ZanMemoryAPI.create = countingCreate;
    ZanMemoryAPI.createZeroed = countingCreateZeroed;
    gTableCreates = 0;
    extraBefore_ = Extra();
  }
  ~AllocationCount() {
    ZanMemoryAPI.create = gSavedCreate;
    ZanMemoryAPI.createZeroed = gSavedCreateZeroed;
    state_.counters["allocs"] = static_cast<double>(gTableCreates.load() + Extra() - extraBefore_);
  }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

 private:
  benchmark::State& state_;
  uint64_t extraBefore_ = 0;
};

}  // namespace KyBench
