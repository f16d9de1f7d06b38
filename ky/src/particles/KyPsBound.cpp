/*
 * Tests one property of each particle against a limit and reports the indices of those that reach
 * or cross it to the particle system's event listeners. Each apply builds a predicate and passes
 * it to collect, which borrows the system's scratch array, fills it with matching indices and
 * hands it to report. The limit is a fixed value with optional random spread, a second property of
 * the same particle, or a squared vector length.
 */
#include "Ky/particles/KyPsBound.h"

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// The watched values from particle 0; a fixed property (one entry) reads with stride 0.
template <typename T>
KyStructuredArrays::SingleDataAccessor<T> view(KyParticleSystem* system, int32_t property) {
  KyStructuredArrays::SingleDataAccessor<T> a;
  a.loadAt(*system->getPropertyData(property), 0);
  return a;
}

template <typename T>
T threshold(T value, T spread) {
  // With no spread the limit stays exact and no random number is consumed.
  if (spread == 0) return value;
  // For int32_t the cast truncates toward zero, so a draw of 9.7 becomes 9.
  return static_cast<T>(KyPsBoundThreshold(static_cast<double>(value), static_cast<double>(spread)));
}

}  // namespace

// Maps the random draw r linearly onto value ± spread: value 10, spread 2 and r = 0.25 give 10 - 2
// + 1 = 9.
double KyPsBoundThreshold(double value, double spread) {
  const double r = static_cast<double>(gKyRandomNumberGenerator.next()) /
                   static_cast<double>(KyRandomNumberGenerator::kLargestOutput);
  return value - spread + r * 2.0 * spread;
}

KyPsBound::~KyPsBound() = default;

// On null the caller must stop without calling report, since there is nothing to release.
int32_t* KyPsBound::borrowList(KyParticleSystem* system, const char* who) {
  int32_t* list = system->getTmpArray();
  if (!list) LogDebug("%s::apply: the particle system's scratch array is not available.\n", who);
  return list;
}

// Releases the array even when nothing matched; listeners run first because they read the list
// from it.
void KyPsBound::report(KyParticleSystem* system, int32_t* list, int32_t count) {
  if (count > 0) system->notifyEventListeners(event, list, count, 0, this);
  system->releaseTmpArray();
}

template <typename Violates>
void KyPsBound::collect(KyParticleSystem* system, Violates violates) {
  int32_t* list = borrowList(system, getClassName());
  if (!list) return;
  const int32_t n = system->getParticleCount();
  int32_t found = 0;
  for (int32_t i = 0; i < n; ++i)
    if (violates(i)) list[found++] = i;
  report(system, list, found);
}

// The threshold is drawn again for every particle.
template <typename T>
void KyPsLowerBound<T>::apply(KyParticleSystem* system) {
  const auto x = view<T>(system, this->propertyIndex);
  this->collect(system, [&](int32_t i) { return x[i] <= threshold(this->value, this->spread); });
}

template <typename T>
void KyPsUpperBound<T>::apply(KyParticleSystem* system) {
  const auto x = view<T>(system, this->propertyIndex);
  this->collect(system, [&](int32_t i) { return x[i] >= threshold(this->value, this->spread); });
}

template <typename T>
void KyPsLowerPropBound<T>::apply(KyParticleSystem* system) {
  const auto x = view<T>(system, this->propertyIndex);
  const auto y = view<T>(system, this->otherPropertyIndex);
  this->collect(system, [&](int32_t i) { return x[i] <= y[i]; });
}

template <typename T>
void KyPsUpperPropBound<T>::apply(KyParticleSystem* system) {
  const auto x = view<T>(system, this->propertyIndex);
  const auto y = view<T>(system, this->otherPropertyIndex);
  this->collect(system, [&](int32_t i) { return x[i] >= y[i]; });
}

// The template bodies are visible only here, so another element type needs its own instantiation
// to link.
template class KyPsValueBound<int32_t>;
template class KyPsValueBound<float>;
template class KyPsPropBound<float>;
template class KyPsLowerBound<int32_t>;
template class KyPsUpperBound<int32_t>;
template class KyPsLowerBound<float>;
template class KyPsUpperBound<float>;
template class KyPsLowerPropBound<float>;
template class KyPsUpperPropBound<float>;

void KyPsVectorBound::apply(KyParticleSystem* system) {
  const auto x = view<float>(system, propertyIndex);
  // Passes the address of the particle's first component; the predicates read three consecutive
  // floats from it.
  collect(system, [&](int32_t i) { return violates(&x[i]); });
}

namespace {
// Comparing squares avoids a square root: (3, 4, 0) gives 25, which meets a squaredValue of 25 in
// both bounds.
double squaredLength(const float* v) { return static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
}  // namespace

bool KyPsVectorMagnitudeLowerBound::violates(const float* v) const { return squaredLength(v) <= squaredValue; }
bool KyPsVectorMagnitudeUpperBound::violates(const float* v) const { return squaredLength(v) >= squaredValue; }

}  // namespace Ky
