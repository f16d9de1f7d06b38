#pragma once
// Seeded random numbers: a Mersenne twister (MT19937) stream with uniform, Gaussian, disc and
// direction draws, one process-wide instance behind the free functions, and a small quick
// generator for KyPoisson, KyGasDev and the direction draws. A new generator is seeded with 666,
// as is the process-wide one at start-up, so both give the same sequence. No locks: one thread
// at a time.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KyMersenneTwister.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyRandomNumberGenerator {
 public:
  using Vector3 = KyMath::Vector3T<double>;
  static constexpr uint32_t kDefaultSeed = 666;
  static constexpr uint32_t kLargestOutput = 4294967295u;

  constexpr KyRandomNumberGenerator() : m_twister(kDefaultSeed) {}

  void seed(unsigned int value) { m_twister.seed(value); }
  // The next 32-bit output.
  uint32_t next() { return m_twister.next(); }
  KyMersenneTwister& getTwister() { return m_twister; }

  // Uniform in [0, x].
  double generate(double x) { return unit() * x; }
  // Uniform in [-x, x].
  double generateSym(double x) { return unit() * 2.0 * x - x; }
  // Uniform in [a, b].
  double generateInRange(double a, double b) { return unit() * (b - a) + a; }
  // Uniform in [m - d, m + d].
  double generateMeanDev(double m, double d) { return unit() * 2.0 * d - d + m; }
  float generatef(float x) { return unitf() * x; }
  float generateSymf(float x) { return unitf() * 2.0f * x - x; }
  float generateInRangef(float a, float b) { return unitf() * (b - a) + a; }
  float generateMeanDevf(float m, float d) { return unitf() * 2.0f * d - d + m; }

  // Normal deviate of mean m and deviation d (polar method); d == 0 gives m without a draw.
  double generateGaussian(double m, double d);
  // A point of the unit disc.
  void generateDisc(double& x, double& y);
  // A unit vector in the cone of half-angle `angle` around +Y (quick generator).
  void generateVector(Vector3& v, double angle);
  // A unit vector on the sphere (quick generator).
  void generateDirection(Vector3& v);

 private:
  double unit() { return static_cast<double>(next()) / static_cast<double>(kLargestOutput); }
  float unitf() { return static_cast<float>(next()) / static_cast<float>(kLargestOutput); }

  KyMersenneTwister m_twister;
};

// The process-wide generator (seeded with 666 at start-up).
KY_CORE_API extern KyRandomNumberGenerator gKyRandomNumberGenerator;

// Re-seeds the process-wide generator.
inline void KyRandomStaticSeed(unsigned int seed) { gKyRandomNumberGenerator.seed(seed); }
inline double KyRandom(double x) { return gKyRandomNumberGenerator.generate(x); }
inline double KyRandomSym(double x) { return gKyRandomNumberGenerator.generateSym(x); }
inline double KyRandomInRange(double a, double b) { return gKyRandomNumberGenerator.generateInRange(a, b); }
// Uniform in [a - b, a + b].
inline double KyRandomFnLinear(double a, double b) { return gKyRandomNumberGenerator.generateMeanDev(a, b); }
inline double KyRandomFnGaussian(double m, double d) { return gKyRandomNumberGenerator.generateGaussian(m, d); }
inline void KyDiscRandom(double& x, double& y) { gKyRandomNumberGenerator.generateDisc(x, y); }
inline void KyRandomVector(KyRandomNumberGenerator::Vector3& v, double angle) {
  gKyRandomNumberGenerator.generateVector(v, angle);
}
inline void KyRandomDirection(KyRandomNumberGenerator::Vector3& v) { gKyRandomNumberGenerator.generateDirection(v); }
// A point of the unit sphere's surface.
KY_CORE_API void KySphereRandom(double& x, double& y, double& z);
// A uniform point of the triangle (a, b, c).
KY_CORE_API void KyRandomPointInTriangle(KyRandomNumberGenerator::Vector3& out, const KyRandomNumberGenerator::Vector3& a,
                                         const KyRandomNumberGenerator::Vector3& b,
                                         const KyRandomNumberGenerator::Vector3& c);

// The quick generator: a linear congruential state in [0, 86436), 1 at start-up, never re-seeded.
// A draw advances it and returns state / 86436 in [0, 1).
KY_CORE_API double KyRandomQuick();
KY_CORE_API int32_t KyRandomQuickState();
// Poisson-distributed count of the given mean (quick generator); 0 without a draw when mean <= 0.
KY_CORE_API int KyPoisson(double mean);
// Standard normal deviate from the quick generator; computes a pair and caches the second.
KY_CORE_API double KyGasDev();

}  // namespace Ky
