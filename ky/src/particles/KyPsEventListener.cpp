/*
 * Gives a listener inert defaults: both listen overloads discard their arguments, and listensTo
 * answers false whatever it is asked.
 */
#include "Ky/particles/KyPsEventListener.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPsEventListener, KyBase)

KyPsEventListener::~KyPsEventListener() = default;

void KyPsEventListener::listen(int32_t, KyParticleSystem*, double, int32_t, void*) {}

void KyPsEventListener::listen(int32_t, KyParticleSystem*, int32_t*, int32_t, int32_t, void*) {}

bool KyPsEventListener::listensTo(int32_t) const { return false; }

}  // namespace Ky
