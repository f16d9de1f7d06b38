#pragma once
// Loops over the rows of one small block. With the row count known at compile time a loop is
// written out whole: the solvers' blocks have 1 to 6 rows, and their loops are short dependency
// chains that the branch of a rolled loop would only slow down.
#include <cstdint>
#include <utility>

// Inlined whatever its size: a row body, or unrolling gains nothing, and the steps of a solver's
// innermost loop.
#if defined(__GNUC__)
#define KY_FORCE_INLINE __attribute__((always_inline))
#else
#define KY_FORCE_INLINE
#endif

template <class Body, int32_t... I>
KY_FORCE_INLINE inline void ZandsForEachRowUnrolled(Body& body, std::integer_sequence<int32_t, I...>) {
  (body(I), ...);
}

// body(i) for i = 0 .. n-1 in order; written out whole when N > 0 (n is then N).
template <int32_t N, class Body>
KY_FORCE_INLINE inline void ZandsForEachRow(int32_t n, Body&& body) {
  if constexpr (N > 0) {
    ZandsForEachRowUnrolled(body, std::make_integer_sequence<int32_t, N>());
  } else {
    for (int32_t i = 0; i < n; ++i) body(i);
  }
}
