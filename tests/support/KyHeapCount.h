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
// The same from the calling thread alone. A pool worker left by an earlier test may wake late and
// allocate on its own thread: work that runs on the caller alone is counted here.
size_t threadHeapAllocationCount();

enum class HeapScope { process, thisThread };

// Counts the calls to global operator new made since it was made, or until stop(): by every
// thread (work that may run on the pool) or by the calling one.
class HeapCounter {
 public:
  explicit HeapCounter(HeapScope scope = HeapScope::process) : scope_(scope), start_(now()) {}
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

  size_t count() const { return stopped_ ? count_ : now() - start_; }
  // Freezes the count, so the checks that follow are not counted.
  size_t stop() {
    if (!stopped_) count_ = now() - start_, stopped_ = true;
    return count_;
  }

 private:
  size_t now() const { return scope_ == HeapScope::thisThread ? threadHeapAllocationCount() : heapAllocationCount(); }

  HeapScope scope_;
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
