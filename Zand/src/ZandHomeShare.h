#pragma once

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

// Work over items first .. last - 1 shared by the threads of a pool. Each arena slot first takes
// its home share, the slice of the items that the static split of a parallel loop gives that slot,
// then whatever is left, from a shared cursor. The phases of the world step split their records,
// bodies, seeds and islands this same way, so for a world built island after island an island's
// data stays in one core's caches from phase to phase: moving it to another core costs more than
// the work on it. The cursor still shares out what a late or slow thread leaves.
class ZandHomeShare {
 public:
  // Items first .. last - 1 free to take; the flags grow to `last` (never in a steady step).
  void open(int32_t first, int32_t last) {
    const size_t needed = static_cast<size_t>(std::max(last, 0));
    if (m_capacity < needed) {
      m_taken.reset(new std::atomic<uint8_t>[needed]);
      m_capacity = needed;
    }
    for (int32_t i = first; i < last; ++i) m_taken[i].store(0, std::memory_order_relaxed);
    m_next.store(first, std::memory_order_relaxed);
    m_first = first;
    m_last = last;
  }

  // Runs `carry(i)` on every item the calling thread takes.
  template <typename Carry>
  void take(Carry carry) {
    const int64_t slots = std::max(1, tbb::this_task_arena::max_concurrency());
    const int64_t slot = tbb::this_task_arena::current_thread_index();
    const int64_t n = m_last - m_first;
    if (slot >= 0 && slot < slots) {
      const int32_t begin = m_first + static_cast<int32_t>(n * slot / slots);
      const int32_t end = m_first + static_cast<int32_t>(n * (slot + 1) / slots);
      for (int32_t i = begin; i < end; ++i)
        if (claim(i)) carry(i);
    }
    for (int32_t i = m_next.fetch_add(1, std::memory_order_relaxed); i < m_last;
         i = m_next.fetch_add(1, std::memory_order_relaxed)) {
      if (claim(i)) carry(i);
    }
  }

 private:
  bool claim(int32_t i) { return m_taken[i].exchange(1, std::memory_order_relaxed) == 0; }

  std::unique_ptr<std::atomic<uint8_t>[]> m_taken;
  size_t m_capacity = 0;
  // Every thread reads and bumps it: alone on its cache line.
  alignas(64) std::atomic<int32_t> m_next{0};
  int32_t m_first = 0;
  int32_t m_last = 0;
};
