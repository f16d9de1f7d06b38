#pragma once
// A small deterministic generator for the tests' grids of random placements: the same grid on
// every run and every machine.
#include <cmath>
#include <cstdint>

#include "KyMath/KyMath.h"

namespace KyTest {

struct Lcg {
  uint64_t s;
  // In [0, 1).
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
  double in(double a, double b) { return a + (b - a) * next(); }
  // A unit vector, never quite along an axis.
  KyMath::Vector3T<double> direction() {
    const KyMath::Vector3T<double> v(in(-1, 1) + 1e-3, in(-1, 1), in(-1, 1));
    return v * (1.0 / std::sqrt(v.dot(v)));
  }
};

}  // namespace KyTest
