#include "Ky/particles/KyPsPropertyInitializer.h"

#include <algorithm>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/util/KyRandomNumberGenerator.h"

namespace Ky {

void KyPsPropertyInitializer::assignSlot(KyPsPropertyInitializer*& slot, KyPsPropertyInitializer* initializer) {
  KyPsPropertyInitializer* const previous = slot;
  if (previous == initializer) return;
  slot = nullptr;
  if (initializer && initializer->getRefCountData()->addReference()) slot = initializer;
  if (previous) previous->getRefCountData()->release();
}

void KyPsPropertyInitializer::clearSlot(KyPsPropertyInitializer*& slot) {
  if (slot) slot->getRefCountData()->release();
  slot = nullptr;
}

namespace {

// The entries of [first, first + count) that the property holds: a fixed property holds one, and an
// index naming no property holds none, so nothing is written past the property's storage.
int32_t heldEnd(const KyStructuredArrays::SingleData* d, int32_t first, int32_t count) {
  if (!d || !d->data || first < 0 || count <= 0 || first >= d->entryCount) return first;
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(first) + count, d->entryCount));
}

}  // namespace

KY_DEFINE_ROOT_CLASS_TYPE(KyPsPropertyInitializer)
KY_DEFINE_CLASS_TYPE(KyPsFloatGaussianPropertyInitializer, KyPsPropertyInitializer)
KY_DEFINE_CLASS_TYPE(KyPsPropertyInitializerCopyOtherProp, KyPsPropertyInitializer)

void KyPsPropertyInitializerToZero::initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first,
                                                 int32_t count) {
  KyStructuredArrays::SingleData* d = system->getPropertyData(propertyIndex);
  const int32_t end = heldEnd(d, first, count);
  if (end > first) d->setTo0(first, end - first);
}

void KyPsParticleIDPropertyInitializer::initProperty(KyParticleSystem* system, int32_t, int32_t first,
                                                     int32_t count) {
  const KyStructuredArrays::SingleData* d = system->getPropertyData(system->getParticleIDIndex());
  const int32_t end = heldEnd(d, first, count);
  if (end <= first) return;
  KyStructuredArrays::SingleDataAccessor<uint32_t> ids;
  ids.loadAt(*d, first);
  for (int32_t k = 0; k < end - first; ++k) ids[k] = nextId++;
}

void KyPsFloatGaussianPropertyInitializer::initProperty(KyParticleSystem* system, int32_t propertyIndex,
                                                        int32_t first, int32_t count) {
  const KyStructuredArrays::SingleData* property = system->getPropertyData(propertyIndex);
  // A float drawn into a narrower datum would spill into its neighbour.
  if (!property || property->size < static_cast<int32_t>(sizeof(float))) return;
  const KyStructuredArrays::SingleData& d = *property;
  const int32_t last = heldEnd(property, first, count);
  auto draw = [this] { return static_cast<float>(gKyRandomNumberGenerator.generateGaussian(mean, deviation)); };
  // Even a deviation far above the mean leaves a draw above zero about every other time.
  constexpr int kMaxRedraws = 64;
  const bool redraw = positive && mean > 0.0f;
  for (int32_t i = first; i < last; ++i) {
    float value = deviation == 0.0f ? mean : draw();
    if (redraw) {
      for (int k = 0; !(value > 0.0f) && k < kMaxRedraws; ++k) value = draw();
      if (!(value > 0.0f)) value = mean;
    }
    *reinterpret_cast<float*>(d.getEntryAt(i)) = value;
  }
}

void KyPsPropertyInitializerCopyOtherProp::initProperty(KyParticleSystem* system, int32_t propertyIndex,
                                                        int32_t first, int32_t count) {
  KyStructuredArrays::SingleData* target = system->getPropertyData(propertyIndex);
  const int32_t end = heldEnd(target, first, count);
  if (end <= first) return;
  const KyStructuredArrays::SingleData* source = system->getPropertyData(sourceIndex);
  // Nothing to copy from: the new entries start at zero rather than with a dead particle's values.
  if (!source || !source->data)
    target->setTo0(first, end - first);
  else
    target->copy(source, first, end - first);
}

}  // namespace Ky
