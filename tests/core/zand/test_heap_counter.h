#pragma once
// The counting global operator new of this test program (defined beside the point-force coupling
// tests): counts allocations made while a HeapCounter lives.
#include <cstddef>

namespace ZandTest {

void startHeapCounting();
// Stops counting and returns the allocations counted since the start.
size_t stopHeapCounting();

class HeapCounter {
 public:
  HeapCounter() { startHeapCounting(); }
  ~HeapCounter() { stop(); }
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;
  size_t stop() {
    if (!stopped_) count_ = stopHeapCounting(), stopped_ = true;
    return count_;
  }

 private:
  size_t count_ = 0;
  bool stopped_ = false;
};

}  // namespace ZandTest
