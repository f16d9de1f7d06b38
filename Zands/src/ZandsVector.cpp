/*
 * Elementwise kernels over arrays of doubles, each handing its per-element step to one shared loop
 * unrolled by four.
 */
#include "ZandsVector.h"

namespace {

template <typename F>
inline void forEach4(int32_t n, F f) {
  int32_t i = 0;
  // For n = 10 this runs at i = 0 and 4, and the loop below takes 8 and 9; n <= 0 touches nothing.
  for (; i + 4 <= n; i += 4) {
    f(i);
    f(i + 1);
    f(i + 2);
    f(i + 3);
  }
  for (; i < n; ++i) f(i);
}

}  // namespace

extern "C" {

void ZandsVectorCopy(int32_t n, const double* source, double* destination) {
  forEach4(n, [=](int32_t i) { destination[i] = source[i]; });
}

void ZandsVectorScale(int32_t n, double alpha, double* x) {
  // Zeros are stored, not multiplied in, since 0 times a NaN or infinity would leave NaN in x.
  if (alpha == 0.0) {
    forEach4(n, [=](int32_t i) { x[i] = 0.0; });
  } else {
    forEach4(n, [=](int32_t i) { x[i] = alpha * x[i]; });
  }
}

void ZandsVectorAxpy(int32_t n, double alpha, const double* x, double* y) {
  if (alpha == 1.0) {
    forEach4(n, [=](int32_t i) { y[i] = y[i] + x[i]; });
  } else {
    forEach4(n, [=](int32_t i) { y[i] = y[i] + alpha * x[i]; });
  }
}

// The result, b - a, replaces the second operand.
void ZandsVectorSubtract(int32_t n, const double* a, double* b) {
  forEach4(n, [=](int32_t i) { b[i] = b[i] - a[i]; });
}

void ZandsVectorMultiplyAdd(int32_t n, double alpha, const double* x, const double* y, double beta, double* out) {
  // A zero beta means out is never read, so it may hold stale or non-finite values.
  if (beta == 0.0) {
    if (alpha == 1.0) {
      forEach4(n, [=](int32_t i) { out[i] = x[i] * y[i]; });
    } else {
      forEach4(n, [=](int32_t i) { out[i] = alpha * x[i] * y[i]; });
    }
  } else if (alpha == 1.0) {
    forEach4(n, [=](int32_t i) { out[i] = beta * out[i] + x[i] * y[i]; });
  } else {
    forEach4(n, [=](int32_t i) { out[i] = beta * out[i] + alpha * x[i] * y[i]; });
  }
}

}  // extern "C"
