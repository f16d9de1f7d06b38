#pragma once
// Reads the counting global operator new of KyCountingNew.h. Any source file may include this
// header; the program must have exactly one source file that includes KyCountingNew.h.
#include <cstddef>
#include <thread>

namespace KyTest {

// Keeps a result alive so that the work counted is not optimised away.
template <typename T>
void sink(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

// Calls to any form of global operator new since the program started, from every thread.
size_t heapAllocationCount();

// Counts the calls to global operator new made since it was made, or until stop().
class HeapCounter {
 public:
  HeapCounter() : start_(heapAllocationCount()) {}
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

  size_t count() const { return stopped_ ? count_ : heapAllocationCount() - start_; }
  // Freezes the count, so the checks that follow are not counted.
  size_t stop() {
    if (!stopped_) count_ = heapAllocationCount() - start_, stopped_ = true;
    return count_;
  }

 private:
  size_t start_;
  size_t count_ = 0;
  bool stopped_ = false;
};

// Heap calls of a warm, repeatable run. The count is process-wide, and a pool worker that TBB
// starts late (on a loaded machine) allocates inside TBB while the run goes on, as may any worker
// taking its first share of the work: on a loaded machine that can be one worker in each of
// several tries, so up to one try per hardware thread and two more. An allocation of the run
// itself shows in every one.
template <class Run>
size_t steadyHeapCalls(Run&& run) {
  size_t calls = 0;
  const int attempts = static_cast<int>(std::thread::hardware_concurrency()) + 2;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    HeapCounter heap;
    run();
    calls = heap.stop();
    if (calls == 0) break;
  }
  return calls;
}

}  // namespace KyTest
