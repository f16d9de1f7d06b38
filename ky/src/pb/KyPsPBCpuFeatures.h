#pragma once
// The processor features the position-based solve reads, through one switch: the eight-lane
// projection and the eight-lane logarithm pick their code from it. Tests can switch features off,
// so every path runs on every machine; a feature the processor lacks is never switched on.
#include "Ky/KyCoreExport.h"

namespace Ky {

struct KyPsPBCpuFeatures {
  bool avx = false;
  bool avx2 = false;
};

KY_CORE_API KyPsPBCpuFeatures KyPsPBGetCpuFeatures();
// Keeps only what the processor has; work units read the features when they are made.
KY_CORE_API void KyPsPBSetCpuFeaturesForTest(bool avx, bool avx2);
// Back to what the processor has.
KY_CORE_API void KyPsPBResetCpuFeaturesForTest();

}  // namespace Ky
