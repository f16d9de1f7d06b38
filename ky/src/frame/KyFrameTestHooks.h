#pragma once
// Test hooks of the frame; not part of the public interface.
#include <functional>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyUniverse;

// Replaces KyUniverse::getCollisionSafeTime in the frame's safe time; an empty function restores it.
KY_CORE_API void KyFrameSetSafeTimeSourceForTest(std::function<double(const KyUniverse&)> source);

}  // namespace Ky
