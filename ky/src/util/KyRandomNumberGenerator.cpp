/*
 * Draws random numbers, vectors and points from two sources: the Mersenne Twister behind the
 * generator object, and a small process-wide congruential generator behind KyRandomQuick. Gaussian
 * and disc draws use rejection loops, so the count of numbers they consume varies. Functions built
 * on KyRandomQuick share its state, and a call to one shifts the sequence seen by the others.
 */
#include "Ky/util/KyRandomNumberGenerator.h"

#include <cmath>

namespace Ky {

namespace {

constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
constexpr uint32_t kMatrix = 0x9908b0dfu;
constexpr size_t kShift = 397;
constexpr double kTwoPi = 6.283185307179586;

// The quick generator and KyGasDev's cached deviate: process-wide, single-threaded.
int32_t gQuickState = 1;
// False while gGasDevCached holds a deviate not yet handed out.
bool gGasDevEmpty = true;
double gGasDevCached = 0.0;

}  // namespace

// Constant-initialised: usable from any static initialiser.
KyRandomNumberGenerator gKyRandomNumberGenerator;

void KyMersenneTwister::twist() {
  size_t i = 0;
  for (; i < kStateSize - kShift; ++i) {
    const uint32_t y = (m_state[i] & kUpperMask) | (m_state[i + 1] & kLowerMask);
    m_state[i] = m_state[i + kShift] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
  }
  // From here the shifted index wraps round to words the first loop has already renewed, so the
  // order of the loops matters.
  for (; i < kStateSize - 1; ++i) {
    const uint32_t y = (m_state[i] & kUpperMask) | (m_state[i + 1] & kLowerMask);
    m_state[i] = m_state[i + kShift - kStateSize] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
  }
  const uint32_t y = (m_state[kStateSize - 1] & kUpperMask) | (m_state[0] & kLowerMask);
  m_state[kStateSize - 1] = m_state[kShift - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
  m_index = 0;
}

double KyRandomNumberGenerator::generateGaussian(double m, double d) {
  // Returns without drawing, so a zero deviation doesn't advance the sequence.
  if (d == 0.0) return m;
  double a = 0.0;
  double s = 0.0;
  do {
    a = 2.0 * unit() - 1.0;
    const double b = 2.0 * unit() - 1.0;
    // Polar method: s must lie inside the unit circle and away from 0 and 1, where log(s) / s
    // fails or vanishes.
    s = a * a + b * b;
  } while (!(s > 1e-14 && s < 0.99999999999999));
  return a * d * std::sqrt(-2.0 * std::log(s) / s) + m;
}

void KyRandomNumberGenerator::generateDisc(double& x, double& y) {
  do {
    x = unit();
    y = unit();
  } while (x * x + y * y > 1.0);
  if (unit() < 0.5) x = -x;
  if (unit() < 0.5) y = -y;
}

void KyRandomNumberGenerator::generateVector(Vector3& v, double angle) {
  const double phi = KyRandomQuick() * kTwoPi;
  const double c = std::cos(angle);
  // Equal steps in y cover equal areas of a sphere, so this spreads evenly over the cap within
  // angle of the +y axis.
  const double y = KyRandomQuick() * (1.0 - c) + c;
  const double r = std::sqrt(1.0 - y * y);
  v = Vector3(std::sin(phi) * r, y, std::cos(phi) * r);
}

void KyRandomNumberGenerator::generateDirection(Vector3& v) {
  const double phi = KyRandomQuick() * kTwoPi;
  const double y = 2.0 * KyRandomQuick() - 1.0;
  const double r = std::sqrt(1.0 - y * y);
  v = Vector3(std::sin(phi) * r, y, std::cos(phi) * r);
}

void KySphereRandom(double& x, double& y, double& z) {
  x = KyRandom(1.0);
  y = KyRandom(1.0);
  z = KyRandom(1.0);
  const double length = std::sqrt(x * x + y * y + z * z);
  x /= length;
  y /= length;
  z /= length;
  if (KyRandom(1.0) < 0.5) x = -x;
  if (KyRandom(1.0) < 0.5) y = -y;
  if (KyRandom(1.0) < 0.5) z = -z;
}

void KyRandomPointInTriangle(KyRandomNumberGenerator::Vector3& out, const KyRandomNumberGenerator::Vector3& a,
                             const KyRandomNumberGenerator::Vector3& b, const KyRandomNumberGenerator::Vector3& c) {
  double s = KyRandom(1.0);
  double t = KyRandom(1.0);
  // Folds the far half of the parallelogram back into the triangle: 0.75, 0.5 becomes 0.25, 0.5.
  if (s + t > 1.0) {
    s = 1.0 - s;
    t = 1.0 - t;
  }
  out = a + (b - a) * s + (c - a) * t;
}

double KyRandomQuick() {
  // The product stays below 2^31 for states under 86436. State 1 gives 19350, returned as about
  // 0.224.
  gQuickState = (1093 * gQuickState + 18257) % 86436;
  return gQuickState / 86436.0;
}

int32_t KyRandomQuickState() { return gQuickState; }

int KyPoisson(double mean) {
  if (mean <= 0.0) return 0;
  if (mean > 88.0) return static_cast<int>(KyGasDev() * std::sqrt(mean) + mean + 0.5);
  const double limit = std::exp(-mean);
  int draws = 0;
  double product = 1.0;
  do {
    // Counts factors until the product falls to e^-mean. For mean 1 the limit is about 0.368:
    // draws 0.5, 0.9, 0.6 give 0.5, 0.45, 0.27, so the result is 2.
    product *= KyRandomQuick();
    ++draws;
  } while (product > limit);
  return draws - 1;
}

double KyGasDev() {
  if (!gGasDevEmpty) {
    gGasDevEmpty = true;
    return gGasDevCached;
  }
  double a = 0.0;
  double b = 0.0;
  double s = 0.0;
  do {
    a = KyRandomQuick() - 0.5;
    b = KyRandomQuick() - 0.5;
    s = a * a + b * b;
  } while (!(s > 0.0 && s < 0.25));
  // The pair lies in a circle of radius 0.5, so 4 * s is its squared radius on the unit circle.
  const double f = std::sqrt(-2.0 * std::log(4.0 * s) / s);
  gGasDevCached = a * f;
  gGasDevEmpty = false;
  return b * f;
}

}  // namespace Ky
