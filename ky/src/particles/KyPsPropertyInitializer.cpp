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

KY_DEFINE_ROOT_CLASS_TYPE(KyPsPropertyInitializer)
KY_DEFINE_CLASS_TYPE(KyPsFloatGaussianPropertyInitializer, KyPsPropertyInitializer)
KY_DEFINE_CLASS_TYPE(KyPsPropertyInitializerCopyOtherProp, KyPsPropertyInitializer)

void KyPsPropertyInitializerToZero::initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first,
                                                 int32_t count) {
  system->getPropertyData(propertyIndex)->setTo0(first, count);
}

void KyPsParticleIDPropertyInitializer::initProperty(KyParticleSystem* system, int32_t, int32_t first,
                                                     int32_t count) {
  KyStructuredArrays::SingleDataAccessor<uint32_t> ids;
  ids.loadAt(*system->getPropertyData(system->getParticleIDIndex()), first);
  for (int32_t k = 0; k < count; ++k) ids[k] = nextId++;
}

void KyPsFloatGaussianPropertyInitializer::initProperty(KyParticleSystem* system, int32_t propertyIndex,
                                                        int32_t first, int32_t count) {
  const KyStructuredArrays::SingleData& d = *system->getPropertyData(propertyIndex);
  const int32_t last = std::min(first + count, d.entryCount);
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
  const KyStructuredArrays::SingleData* source = system->getPropertyData(sourceIndex);
  // Nothing to copy from: the new entries start at zero rather than with a dead particle's values.
  if (!source || !source->data)
    target->setTo0(first, count);
  else
    target->copy(source, first, count);
}

}  // namespace Ky
