/*
 * Tabulates a function of distance at evenly spaced points. The base class holds the samples and
 * their spacing; a subclass supplies the function through computeValue and fills the table from
 * its own constructor. A self-check evaluates the function again at the sample points and prints
 * any mismatch.
 */
#include "Ky/particles/KyPsInteractionTable.h"

#include <cmath>
#include <cstdio>

namespace Ky {

KyPsInteractionTable::KyPsInteractionTable() {
  for (double& v : values) v = 0.0;
}

KyPsInteractionTable::KyPsInteractionTable(int32_t samples, double minDist, double maxDist, double coefficient)
    : sampleCount(samples <= kMaxSamples ? samples : kMaxSamples),
      minDist(minDist),
      maxDist(maxDist),
      coefficient(coefficient) {
  for (double& v : values) v = 0.0;
}

KyPsInteractionTable::~KyPsInteractionTable() = default;

double KyPsInteractionTable::computeValue(double /*x*/) const { return 0.0; }

void KyPsInteractionTable::setTableContent() {
  const double step = (maxDist - minDist) / static_cast<double>(sampleCount - 1);
  // Holds the spacing itself while the samples are computed, and its reciprocal only afterwards.
  // Five samples from 1 to 3 give a spacing of 0.5 and a final value of 2. At least two samples
  // are needed, since the divisor is the count less one.
  inverseStep = step;
  for (int32_t k = 0; k < sampleCount; ++k) values[k] = computeValue(static_cast<double>(k) * step + minDist);
  inverseStep = 1.0 / step;
}

void KyPsInteractionTable::copyFrom(const KyPsInteractionTable* other) {
  sampleCount = other->sampleCount;
  minDist = other->minDist;
  maxDist = other->maxDist;
  coefficient = other->coefficient;
  inverseStep = other->inverseStep;
  for (int32_t k = 0; k < sampleCount && k < kMaxSamples; ++k) values[k] = other->values[k];
}

namespace {
// Accepts its bounds in either order, so rising and falling tables both pass.
bool between(double v, double a, double b) { return (a <= v && v <= b) || (b <= v && v <= a); }
}  // namespace

void KyPsInteractionTable::testTable() const {
  // The check's points are the table's own abscissae, computed as the samples were, so a correct
  // table matches exactly.
  const double d = (maxDist - minDist) / static_cast<double>(sampleCount - 1);
  for (int32_t i = 1; i < kMaxSamples - 1; ++i) {
    const double x = static_cast<double>(i - 1) * d + minDist;
    const double scaled = x * inverseStep + 0.5;
    // Out of int range counts as past the end.
    const int32_t idx = std::fabs(scaled) < 2.0e9 ? static_cast<int32_t>(scaled) : (scaled < 0.0 ? -1 : sampleCount);
    if (idx <= 0) {
      std::printf("reach lower bound at i=%d with extracted index %d\n", i, idx);
    } else if (idx >= sampleCount) {
      std::printf("reach upper bound at i=%d with extracted index %d\n", i, idx);
    } else {
      const double v = computeValue(x);
      if (!between(v, values[i], values[i + 1]) && !between(v, values[i - 1], values[i])) std::printf("table error\n");
    }
  }
}

KyPsLennardJonesInteractionTable::KyPsLennardJonesInteractionTable(int32_t samples, double minDist, double maxDist,
                                                                   double coefficient)
    : KyPsInteractionTable(samples, minDist, maxDist, coefficient) {
  // Cannot move to the base constructor, where a virtual call would still reach the base
  // computeValue and yield zeros.
  setTableContent();
}

// A coefficient of 4096 at r = 2 gives 1; r = 0 gives infinity, so minDist must stay above zero.
double KyPsLennardJonesInteractionTable::computeValue(double r) const { return coefficient * std::pow(r, -12.0); }

}  // namespace Ky
