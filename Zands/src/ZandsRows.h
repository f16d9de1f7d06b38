#pragma once
// Loops over the rows of one small block. With the row count known at compile time a loop is
// written out whole: the solvers' blocks have 1 to 6 rows, and their loops are short dependency
// chains that the branch of a rolled loop would only slow down.
#include <cstdint>
#include <utility>

// A row body is inlined whatever its size, or the unrolling gains nothing.
#if defined(__GNUC__)
#define KY_ROW_INLINE __attribute__((always_inline))
#else
#define KY_ROW_INLINE
#endif

template <class Body, int32_t... I>
KY_ROW_INLINE inline void ZandsForEachRowUnrolled(Body& body, std::integer_sequence<int32_t, I...>) {
  (body(I), ...);
}

// body(i) for i = 0 .. n-1 in order; written out whole when N > 0 (n is then N).
template <int32_t N, class Body>
KY_ROW_INLINE inline void ZandsForEachRow(int32_t n, Body&& body) {
  if constexpr (N > 0) {
    ZandsForEachRowUnrolled(body, std::make_integer_sequence<int32_t, N>());
  } else {
    for (int32_t i = 0; i < n; ++i) body(i);
  }
}
