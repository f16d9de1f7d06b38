#pragma once
// Test hooks of the frame; not part of the public interface.
#include <functional>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyRefCount.h"

namespace KyPlatform {
class ThreadPool;
}

namespace Ky {

class KyUniverse;

// Replaces KyUniverse::getCollisionSafeTime in the frame's safe time; an empty function restores it.
KY_CORE_API void KyFrameSetSafeTimeSourceForTest(std::function<double(const KyUniverse&)> source);

// Puts a pool of the test's own in the frame's place (the frame is made when missing).
KY_CORE_API void KyFrameSetThreadPoolForTest(const KySmartPtr<KyPlatform::ThreadPool>& pool);

}  // namespace Ky
