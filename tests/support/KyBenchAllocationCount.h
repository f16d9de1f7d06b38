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

// Routes create and createZeroed through the counters above, from zero.
inline void startCountingCreates() {
  gSavedCreate = ZanMemoryAPI.create;
  gSavedCreateZeroed = ZanMemoryAPI.createZeroed;
  ZanMemoryAPI.create = countingCreate;
  ZanMemoryAPI.createZeroed = countingCreateZeroed;
  gTableCreates = 0;
}

inline void stopCountingCreates() {
  ZanMemoryAPI.create = gSavedCreate;
  ZanMemoryAPI.createZeroed = gSavedCreateZeroed;
}

inline uint64_t noExtra() { return 0; }

template <uint64_t (*Extra)() = noExtra>
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state) {
    startCountingCreates();
    extraBefore_ = Extra();
  }
  ~AllocationCount() {
    stopCountingCreates();
    state_.counters["allocs"] = static_cast<double>(gTableCreates.load() + Extra() - extraBefore_);
  }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

 private:
  benchmark::State& state_;
  uint64_t extraBefore_ = 0;
};

// Counts the memory table's create and createZeroed calls from construction until stop(), which
// puts them back and returns the count.
class CreateCallCount {
 public:
  CreateCallCount() { startCountingCreates(); }
  ~CreateCallCount() { stop(); }
  CreateCallCount(const CreateCallCount&) = delete;
  CreateCallCount& operator=(const CreateCallCount&) = delete;

  uint64_t stop() {
    if (!stopped_) stopCountingCreates();
    stopped_ = true;
    return gTableCreates.load();
  }

 private:
  bool stopped_ = false;
};

// Counts every allocating entry of the memory table (create, zeroed, aligned, resize) from
// construction until stop(), which puts the table back and returns the count.
inline std::atomic<uint64_t> gTableCalls{0};
inline ZanMemoryAPIType gSavedTable;

class TableCallCount {
 public:
  TableCallCount() {
    gSavedTable = ZanMemoryAPI;
    ZanMemoryAPI.create = [](uint64_t n) { return ++gTableCalls, gSavedTable.create(n); };
    ZanMemoryAPI.createZeroed = [](uint64_t n) { return ++gTableCalls, gSavedTable.createZeroed(n); };
    ZanMemoryAPI.createAligned = [](uint64_t n, uint64_t a) { return ++gTableCalls, gSavedTable.createAligned(n, a); };
    ZanMemoryAPI.resize = [](void* p, uint64_t n) { return ++gTableCalls, gSavedTable.resize(p, n); };
    gTableCalls = 0;
  }
  ~TableCallCount() { stop(); }
  TableCallCount(const TableCallCount&) = delete;
  TableCallCount& operator=(const TableCallCount&) = delete;

  uint64_t stop() {
    if (!stopped_) ZanMemoryAPI = gSavedTable;
    stopped_ = true;
    return gTableCalls.load();
  }

 private:
  bool stopped_ = false;
};

}  // namespace KyBench
