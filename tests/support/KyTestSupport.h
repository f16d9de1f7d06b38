#pragma once
// Helpers shared by the test programs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "KyHeapCount.h"
#include "KyPlatform/KyMemory.h"

namespace KyTest {

struct LogLine {
  Ky::eLogLevel level;
  std::string text;  // the message as the handler expanded it, without time stamp or tag
};

// Installs a handler that records every message (it never throws nor exits) and puts the
// handler, level and filter back when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Texts of the recorded messages at one level.
  std::vector<std::string> texts(Ky::eLogLevel level) const;
  bool contains(Ky::eLogLevel level, const std::string& text) const;
  size_t count(Ky::eLogLevel level) const;
  void clear();

 private:
  static void handler(Ky::eLogLevel level, const char* format, va_list args);
  Ky::KyLogHandler previousHandler_;
  Ky::eLogLevel previousLevel_;
  std::string previousFilter_;
  LogCapture* previousActive_;
};

// A test whose log output is recorded in `log`.
class LogTest : public ::testing::Test {
 protected:
  LogCapture log;
};

// Counts the calls through the memory table while it lives, then restores the table.
class MemoryApiCounter {
 public:
  MemoryApiCounter();
  ~MemoryApiCounter();
  MemoryApiCounter(const MemoryApiCounter&) = delete;
  MemoryApiCounter& operator=(const MemoryApiCounter&) = delete;

  size_t creates() const { return creates_.load(); }
  size_t destroys() const { return destroys_.load(); }
  size_t resizes() const { return resizes_.load(); }
  // Any allocating entry: create, createZeroed, createAligned, resize.
  size_t allocations() const { return creates_.load() + resizes_.load(); }
  // While set, every allocating entry returns null.
  void setFailing(bool failing) { failing_.store(failing); }

 private:
  static void* create(uint64_t size);
  static void* createZeroed(uint64_t size);
  static void* createAligned(uint64_t size, uint64_t alignment);
  static void destroy(void* p);
  static void destroyAligned(void* p);
  static void* resize(void* p, uint64_t size);

  ZanMemoryAPIType saved_;
  std::atomic<size_t> creates_{0};
  std::atomic<size_t> destroys_{0};
  std::atomic<size_t> resizes_{0};
  std::atomic<bool> failing_{false};
};

// Memory-table allocations and heap calls of a warm, repeatable run, with steadyHeapCalls' three
// tries: a pool worker started late allocates during the count; the run's own calls show in every try.
struct AllocationCalls {
  size_t memory = 0;
  size_t heap = 0;
};
template <class Run>
AllocationCalls steadyAllocationCalls(Run&& run) {
  AllocationCalls calls;
  for (int attempt = 0; attempt < 3; ++attempt) {
    MemoryApiCounter memory;
    HeapCounter heap;
    run();
    calls.heap = heap.stop();
    calls.memory = memory.allocations();
    if (calls.memory == 0 && calls.heap == 0) break;
  }
  return calls;
}

}  // namespace KyTest
