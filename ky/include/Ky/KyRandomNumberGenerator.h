#pragma once
// A Mersenne twister (MT19937) stream with uniform draws. A new generator is seeded with 666,
// so two fresh generators draw the same numbers. One thread at a time.
#include <cstdint>
#include <random>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyRandomNumberGenerator {
 public:
  static constexpr uint32_t kDefaultSeed = 666;
  static constexpr double kLargestOutput = 4294967295.0;

  KyRandomNumberGenerator() : m_twister(kDefaultSeed) {}

  void seed(unsigned int value) { m_twister.seed(value); }
  // The next 32-bit output.
  uint32_t next() { return static_cast<uint32_t>(m_twister()); }

  // Uniform in [0, x].
  double generate(double x) { return unit() * x; }
  // Uniform in [-x, x].
  double generateSym(double x) { return unit() * 2.0 * x - x; }
  // Uniform in [a, b].
  double generateInRange(double a, double b) { return unit() * (b - a) + a; }

 private:
  double unit() { return static_cast<double>(next()) / kLargestOutput; }

  std::mt19937 m_twister;
};

// The process-wide generator (seed 666 at load): uniform in [-x, x].
KY_CORE_API double KyRandomSym(double x);

}  // namespace Ky
