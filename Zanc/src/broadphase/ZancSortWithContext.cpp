// Quicksort with three-way partitioning (Bentley and McIlroy) and a context for the comparison.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ZancTriangleMesh.h"

namespace {

struct Sorter {
  size_t width;
  ZancSortCompareFn compare;
  void* context;
  bool wordSwap;

  int cmp(const char* a, const char* b) const { return compare(a, b, context); }

  // Exchanges n bytes; the two ranges must be the same or disjoint.
  void swap(char* a, char* b, size_t n) const {
    if (wordSwap) {
      for (size_t k = 0; k < n; k += 4) {
        uint32_t x, y;
        std::memcpy(&x, a + k, 4);
        std::memcpy(&y, b + k, 4);
        std::memcpy(a + k, &y, 4);
        std::memcpy(b + k, &x, 4);
      }
    } else {
      for (size_t k = 0; k < n; ++k) std::swap(a[k], b[k]);
    }
  }
  void swap1(char* a, char* b) const { swap(a, b, width); }

  char* median(char* a, char* b, char* c) const {
    return cmp(a, b) < 0 ? (cmp(b, c) < 0 ? b : (cmp(a, c) < 0 ? c : a))
                         : (cmp(b, c) > 0 ? b : (cmp(a, c) < 0 ? a : c));
  }

  // Recurses into the elements below the pivot and loops on those above it.
  void sort(char* a, size_t n) const {
    for (;;) {
      const size_t es = width;
      if (n < 7) {
        for (char* pm = a + es; pm < a + n * es; pm += es)
          for (char* pl = pm; pl > a && cmp(pl - es, pl) > 0; pl -= es) swap1(pl, pl - es);
        return;
      }
      char* pm = a + (n / 2) * es;
      if (n > 7) {
        char* pl = a;
        char* pn = a + (n - 1) * es;
        if (n > 40) {
          // With n = 80, d spans 10 elements: the medians of elements 0, 10, 20, of 30, 40, 50 and
          // of 59, 69, 79 are the three candidates.
          const size_t d = (n / 8) * es;
          pl = median(pl, pl + d, pl + 2 * d);
          pm = median(pm - d, pm, pm + d);
          pn = median(pn - 2 * d, pn - d, pn);
        }
        pm = median(pl, pm, pn);
      }
      swap1(a, pm);
      char* pa = a + es;
      char* pb = pa;
      char* pc = a + (n - 1) * es;
      char* pd = pc;
      // The pivot stays at a. Elements equal to it gather at both ends, in [a, pa) and (pd, end);
      // [pa, pb) is less, (pc, pd] greater, and pb to pc is still unread.
      for (;;) {
        int r;
        while (pb <= pc && (r = cmp(pb, a)) <= 0) {
          if (r == 0) {
            swap1(pa, pb);
            pa += es;
          }
          pb += es;
        }
        while (pb <= pc && (r = cmp(pc, a)) >= 0) {
          if (r == 0) {
            swap1(pc, pd);
            pd -= es;
          }
          pc -= es;
        }
        if (pb > pc) break;
        swap1(pb, pc);
        pb += es;
        pc -= es;
      }
      char* pn = a + n * es;
      // Brings the equal runs to the middle. Swapping only the length of the shorter neighbouring
      // run is enough, since order within a run does not matter yet.
      size_t s = std::min<size_t>(pa - a, pb - pa);
      if (s > 0) swap(a, pb - s, s);
      s = std::min<size_t>(pd - pc, pn - pd - es);
      if (s > 0) swap(pb, pn - s, s);
      // Lengths in bytes. Equal elements are already in place and left out: of 10 elements with 4
      // less and 3 equal, runs of 4 and 3 remain to sort.
      const size_t left = pb - pa, right = pd - pc;
      if (left > es) sort(a, left / es);
      if (right <= es) return;
      a = pn - right;
      n = right / es;
    }
  }
};

}  // namespace

void ZancSortWithContext(void* base, size_t count, size_t width, ZancSortCompareFn compare, void* context) {
  if (count < 2 || width == 0) return;
  // Swapped lengths are multiples of width, so a width divisible by 4 leaves no odd bytes.
  const bool words = reinterpret_cast<uintptr_t>(base) % 4 == 0 && width % 4 == 0;
  Sorter sorter{width, compare, context, words};
  sorter.sort(static_cast<char*>(base), count);
}
